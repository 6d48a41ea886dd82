#pragma once
// A file descriptor that closes itself: the one owner of descriptors from open, socket, pipe,
// accept and dup, so that no early return leaks one.
#include <utility>

namespace tolvanmere::util {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor (if any) and holds `fd`.
  void reset(int fd = -1);
  // Closes now and tells whether the close succeeded: a file's last write error may show only
  // there. False when nothing was held.
  bool close();

 private:
  int fd_ = -1;
};

}  // namespace tolvanmere::util
