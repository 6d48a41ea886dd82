/*
 * Drives a descriptor write to its end and turns an errno into an Error whose text and code agree
 * on what a full disk is.
 */
#include "util/fd_io.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tolvanmere::util {

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A write of nothing sets no errno and could repeat forever, so it counts as an error.
    if (n == 0) return EIO;
    // After 3 of 10 bytes, the next turn offers the other 7.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::string write_error_text(int error) {
  if (error == ENOSPC || error == EDQUOT) return "the disk is full";
  return std::strerror(error);
}

ErrorCode write_error_code(int error) {
  return error == ENOSPC || error == EDQUOT ? ErrorCode::disk_full : ErrorCode::io;
}

Error write_failure(std::string_view step, int error) {
  const ErrorCode code = write_error_code(error);
  Error failure(code, write_error_text(error));
  if (step.empty()) return failure;
  return std::move(failure).within(step);
}

}  // namespace tolvanmere::util
