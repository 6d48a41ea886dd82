#include "util/signal_stack.hpp"

#include <signal.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace tolvanmere::util {

namespace {

constexpr int kArchReqXcompPerm = 0x1023;
constexpr int kXfeatureXtiledata = 18;

// The frame size kernels before AT_MINSIGSTKSZ documented.
constexpr std::size_t kFloorFrameBytes = 2048;
// What a handler that formats, logs and walks the stack needs on top of the frame.
constexpr std::size_t kHandlerBytes = 256 * 1024;

}  // namespace

bool tile_state_permitted() {
#if defined(__x86_64__)
  static const bool granted = syscall(SYS_arch_prctl, kArchReqXcompPerm, kXfeatureXtiledata) == 0;
  return granted;
#else
  return false;
#endif
}

std::size_t alternate_stack_bytes() {
  const auto frame = static_cast<std::size_t>(getauxval(AT_MINSIGSTKSZ));
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t bytes = std::max(frame, kFloorFrameBytes) + kHandlerBytes;
  return (bytes + page - 1) / page * page;
}

bool install_alternate_stack() {
  thread_local const bool installed = [] {
    tile_state_permitted();
    const std::size_t bytes = alternate_stack_bytes();
    // Kept for the thread's whole life: a signal may arrive until its last instruction.
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return false;
    const stack_t stack{.ss_sp = memory, .ss_flags = 0, .ss_size = bytes};
    if (sigaltstack(&stack, nullptr) == 0) return true;
    munmap(memory, bytes);
    return false;
  }();
  return installed;
}

}  // namespace tolvanmere::util
