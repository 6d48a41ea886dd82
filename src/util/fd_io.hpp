#pragma once
// Whole writes to a file descriptor: a write may take fewer bytes than it was given, or be
// interrupted by a signal, and goes on until every byte is written or an error stops it.
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace tolvanmere::util {

// Writes every byte of `bytes` to `fd`. Returns 0 when all were written, else the errno of the
// failed write (EIO when the descriptor takes no bytes at all).
int write_all(int fd, std::string_view bytes);

// A failed write in plain words: "the disk is full" for ENOSPC and EDQUOT (the user's quota),
// else the system's description.
std::string write_error_text(int error);

// `disk_full` for ENOSPC and EDQUOT, `io` for any other cause of a failed write.
ErrorCode write_error_code(int error);

// The failure of a write, flush, close or rename that failed with `error` at `step`:
// "{step}: {cause}" in the words above, `disk_full` for ENOSPC and EDQUOT and `io` for any other
// cause. An empty `step` gives the cause alone, for a caller that puts its own step in front.
Error write_failure(std::string_view step, int error);

}  // namespace tolvanmere::util
