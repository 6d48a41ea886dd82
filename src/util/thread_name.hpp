#pragma once
// Thread names as top, gdb and /proc/<pid>/task/<tid>/comm show them. Linux keeps at most 15
// bytes and refuses a longer name outright, which leaves the thread unnamed, so every name is
// checked when the program is compiled.
#include <pthread.h>

#include <cstddef>
#include <string_view>

namespace tolvanmere::util {

inline constexpr std::size_t kThreadNameMax = 15;

class ThreadName {
 public:
  // Not a constant expression (so the build fails) when `text` is empty or longer than 15 bytes.
  consteval ThreadName(const char* text) : text_(text) {  // NOLINT: implicit on purpose
    const std::size_t size = std::string_view(text).size();
    if (size == 0 || size > kThreadNameMax) throw "a thread name holds 1 to 15 bytes";
  }
  const char* c_str() const { return text_; }

 private:
  const char* text_;
};

// Names the calling thread.
inline void name_this_thread(ThreadName name) {
  pthread_setname_np(pthread_self(), name.c_str());
}

}  // namespace tolvanmere::util
