/*
 * Writes files by staging them under a temporary name and renaming them into place. create_temp
 * draws a name, notes it and opens the file; a StagedFile then owns both the temporary and its
 * note until commit renames it or discard removes it. A non-empty temp_ marks a file still
 * pending, and the destructor discards such a file. The order of note, file, flush, rename and
 * forgetting the note is what keeps an interrupted run recoverable.
 */
#include "export/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "util/env_flag.hpp"
#include "util/fd_io.hpp"
#include "util/noted_files.hpp"
#include "util/paths.hpp"
#include "util/user_files.hpp"

namespace tolvanmere::exports {
namespace {

namespace fs = std::filesystem;

// Limits the draws in create_temp; names taken by a note and names taken by a file both count.
constexpr int kMaxNames = 65536;
constexpr std::string_view kNameChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Milliseconds a written file waits before it is handed back, for tests that stop the program
// in that moment.
constexpr const char* kPauseVariable = "TOLVANMERE_EXPORT_PAUSE_MS";

std::string errno_text(int code) {
  return std::strerror(code);
}

// Six characters out of 62 give about 57 billion names, so a second draw is rare.
std::string temp_name(std::mt19937_64& random) {
  std::uniform_int_distribution<std::size_t> pick(0, kNameChars.size() - 1);
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name += kNameChars[pick(random)];
  return name;
}

Status write_all(int fd, std::string_view content, mode_t mode) {
  if (const int error = util::write_all(fd, content); error != 0) {
    return fail(util::write_error_text(error));
  }
  // The file was opened with mode 0600, so the requested mode arrives only after the content.
  // fchmod, unlike the mode passed to open, is not reduced by the umask.
  if (::fchmod(fd, mode) != 0) return fail(errno_text(errno));
  if (::fsync(fd) != 0) return fail(util::write_error_text(errno));
  return {};
}

// The folder's entry for the new name reaches the device; a failure here cannot undo the rename
// and is not reported.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void pause_for_tests() {
  const std::uint32_t pause = util::env_unsigned(kPauseVariable).value_or(0);
  if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
}

// Whoever receives this must close fd; the two paths pass on to a StagedFile.
struct Created {
  fs::path temp;
  fs::path note;
  int fd = -1;
};

// A fresh name, noted first and then made exclusively; a name taken by a file or by another
// writer's note is drawn again.
Result<Created> create_temp(const fs::path& folder) {
  std::error_code ec;
  // The note has to name the file whatever the working directory is when it is read later.
  const fs::path absolute = fs::absolute(folder, ec);
  if (ec) return fail(ec.message());
  const fs::path notes = util::noted_files_dir(util::app_data_dir());
  std::random_device seed;
  std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
  // Starts as EEXIST so that running out of names on notes alone also gives the "too many" text.
  int error = EEXIST;
  for (int attempt = 0; attempt < kMaxNames; ++attempt) {
    Created made{absolute / temp_name(random), {}, -1};
    auto note = util::note_file(notes, made.temp);
    if (!note && note.error().is(ErrorCode::stale)) continue;
    made.note = TRY(std::move(note));
    // O_EXCL makes the call fail on an existing name, so another file is never opened or
    // overwritten.
    made.fd = ::open(made.temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Saved at once, since forget_note below may change errno.
    error = errno;
    if (made.fd >= 0) return made;
    // No file of ours exists under this name; on EEXIST a note left behind would point at someone
    // else's file.
    util::forget_note(made.note);
    if (error != EEXIST) break;
  }
  return fail(error == EEXIST ? "too many temporary files exist" : errno_text(error));
}

}  // namespace

Result<StagedFile> StagedFile::create(const fs::path& target) {
  // A bare file name has no parent and is staged in the current folder here, whereas write refuses
  // it.
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  auto created = TRY(create_temp(folder));
  ::close(created.fd);
  return StagedFile(target, created.temp, created.note);
}

Result<StagedFile> StagedFile::write(const fs::path& target, std::string_view content) {
  const fs::path folder = target.parent_path();
  if (folder.empty()) return fail(fmt::format("no parent directory for {}", target.string()));
  auto created = create_temp(folder);
  if (!created) {
    return fail(created.error().within(fmt::format("create temp file in {}", folder.string())));
  }
  // Takes ownership before the content is written, so a failed write removes the temporary and its
  // note through the destructor.
  StagedFile staged(target, created->temp, created->note);
  const Status written = write_all(created->fd, content, util::requested_file_mode(target));
  ::close(created->fd);
  if (!written) return fail(written.error().within(fmt::format("write {}", target.string())));
  pause_for_tests();
  return staged;
}

// The source's paths are emptied explicitly, because its destructor would otherwise unlink the
// file that now belongs to this object.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::exchange(other.temp_, {})),
      note_(std::exchange(other.note_, {})) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    // A file still pending here is removed before the other one is taken over.
    discard();
    target_ = std::move(other.target_);
    temp_ = std::exchange(other.temp_, {});
    note_ = std::exchange(other.note_, {});
  }
  return *this;
}

StagedFile::~StagedFile() {
  discard();
}

// The file goes before its note: a stop in between leaves a note without a file, not a file that
// nothing names.
void StagedFile::discard() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  util::forget_note(note_);
  note_.clear();
}

Status StagedFile::commit() {
  // Reached on a second commit, after discard, or on an object that was moved from.
  if (temp_.empty()) {
    return fail(fmt::format("finalize {}: failed to persist temporary file: {}", target_.string(),
                            errno_text(ENOENT)));
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    // Read before discard, whose unlink may overwrite errno.
    const std::string cause = errno_text(errno);
    discard();
    return fail(
        fmt::format("finalize {}: failed to persist temporary file: {}", target_.string(), cause));
  }
  // The temporary name is gone after the rename; clearing it keeps the destructor from unlinking
  // anything. The note is dropped only now, so a stop before the rename still leaves the temporary
  // noted.
  temp_.clear();
  util::forget_note(note_);
  note_.clear();
  sync_folder(target_.parent_path());
  return {};
}

Status write_file_atomically(const fs::path& target, std::string_view content) {
  auto staged = TRY(StagedFile::write(target, content));
  return staged.commit();
}

}  // namespace tolvanmere::exports
