/*
 * Replaces or closes the held descriptor; close releases it first, so the destructor cannot close
 * the same number again.
 */
#include "util/unique_fd.hpp"

#include <unistd.h>

namespace tolvanmere::util {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool UniqueFd::close() {
  return ::close(release()) == 0;
}

}  // namespace tolvanmere::util
