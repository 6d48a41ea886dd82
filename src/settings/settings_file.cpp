/*
 * Loads the settings at start-up and replaces their file on each save. Loading always yields
 * settings: a file that is missing, unreadable or malformed gives the defaults and is left
 * untouched. Saving writes and syncs a temporary file, copies aside an old file that does not
 * parse, then renames over it, so a reader sees either the old content or the new. A failure at
 * any step before the rename leaves the old file in place.
 */
#include "settings/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <expected>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "util/fd_io.hpp"
#include "util/json_strict.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/unique_fd.hpp"

namespace tolvanmere::settings {
namespace {

namespace fs = std::filesystem;

// Call this directly after the failing system call, before anything else can change errno.
std::error_code last_error() {
  return {errno, std::system_category()};
}

std::expected<std::string, std::error_code> read_whole(const fs::path& path) {
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_error());
  std::string content;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A signal interrupted the read before any bytes arrived; try again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    // Only zero means the end of the file; a read may return fewer bytes than the buffer holds
    // before that.
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

// Creates or truncates `path`, writes `content` and flushes it to the disk before closing.
std::expected<void, std::error_code> write_durably(const fs::path& path, std::string_view content) {
  util::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, util::kPrivateFileMode));
  if (fd.get() < 0) return std::unexpected(last_error());
  // A file left by an earlier version keeps its mode through O_TRUNC: narrow it too.
  if (::fchmod(fd.get(), util::kPrivateFileMode) != 0) return std::unexpected(last_error());
  if (const int error = util::write_all(fd.get(), content); error != 0) {
    return std::unexpected(std::error_code(error, std::system_category()));
  }
  // Some file systems report a failed write only at sync or close, so both results count. If fsync
  // fails, close is not tried here and errno is still that of fsync.
  if (::fsync(fd.get()) != 0 || !fd.close()) return std::unexpected(last_error());
  return {};
}

// Makes the rename itself durable. Some file systems cannot sync a directory; the new file is
// in place already, so that is no reason to report the save as failed.
void sync_directory(const fs::path& dir) {
  util::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

// Sixteen characters, with no colons or spaces, for use in a file name.
std::string utc_stamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

// A file that does not read as settings would be lost to the rename; keep its bytes beside it.
Status keep_unreadable(const fs::path& target) {
  std::error_code ec;
  // A first save finds no file and has nothing to keep; the error_code overload reports failure
  // without throwing.
  if (!fs::is_regular_file(target, ec)) return {};
  auto content = read_whole(target);
  if (!content) return {};  // nothing of it could be kept anyway
  // The same two tests as in load_boot_settings, so a file that made start-up fall back to
  // defaults is one that gets copied.
  if (util::json_strict::valid_utf8(*content) && deserialize_app_settings(*content)) return {};
  fs::path copy = target;
  // `+=` extends the file name itself, where `/` would name an entry below it.
  copy += ".corrupt-" + utc_stamp();
  // If the copy fails, its partial file is removed and the error ends the save, so the only full
  // set of old bytes is not replaced.
  if (auto written = write_durably(copy, *content); !written) {
    ::unlink(copy.c_str());
    return fail(file_error_code(written.error()),
                fmt::format("keep unreadable {} as {}: {}", target.string(), copy.string(),
                            util::write_error_text(written.error().value())));
  }
  return {};
}

void warn_defaults(std::string_view message, const fs::path& path, std::string error) {
  log::warn(kLogTarget, message, {{"path", path.string()}, {"error", std::move(error)}});
}

}  // namespace

// Sorts system errors into three codes: a missing path is not_found, a refusal or read-only file
// system is unavailable, and the rest, such as a full disk, is io.
ErrorCode file_error_code(std::error_code error) {
  if (error == std::errc::no_such_file_or_directory) return ErrorCode::not_found;
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
      error == std::errc::read_only_file_system) {
    return ErrorCode::unavailable;
  }
  return ErrorCode::io;
}

AppSettings load_boot_settings(const fs::path& dir) {
  fs::path path = dir / kSettingsFileName;
  auto content = read_whole(path);
  // No file yet is the normal first start, so this case gives the defaults without a warning.
  if (!content && content.error() == std::errc::no_such_file_or_directory) {
    return default_app_settings();
  }
  if (!content) {
    warn_defaults("settings read failed; using defaults", path, content.error().message());
    return default_app_settings();
  }
  if (!util::json_strict::valid_utf8(*content)) {
    warn_defaults("settings read failed; using defaults", path,
                  "stream did not contain valid UTF-8");
    return default_app_settings();
  }
  Result<AppSettings> settings = deserialize_app_settings(*content);
  if (!settings) {
    warn_defaults("settings parse failed; using defaults (existing file preserved)", path,
                  settings.error().text());
    return default_app_settings();
  }
  return std::move(*settings);
}

Status save_settings(const fs::path& dir, const AppSettings& settings) {
  if (auto made = util::make_private_dir(dir); !made) {
    return fail(made.error().within(fmt::format("create settings dir {}", dir.string())));
  }
  fs::path target = dir / kSettingsFileName;
  // Stands beside the target because rename cannot cross file systems. The name is fixed, so two
  // saves to one directory must not overlap.
  fs::path temporary = target;
  temporary += ".tmp";
  // Serialized before any file is opened: settings that cannot be written as JSON leave both files
  // alone.
  std::string text = TRY(serialize_app_settings(settings));
  // A failed save leaves no partial temporary file behind (a full disk leaves an empty one).
  auto drop_temporary = [&temporary] { ::unlink(temporary.c_str()); };
  if (auto written = write_durably(temporary, text); !written) {
    drop_temporary();
    return fail(file_error_code(written.error()),
                fmt::format("write {}: {}", temporary.string(),
                            util::write_error_text(written.error().value())));
  }
  // Comes after the new content is on disk, so a failed write makes no needless copy, and before
  // the rename, which would discard the old bytes.
  if (Status kept = keep_unreadable(target); !kept) {
    drop_temporary();
    return kept;
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    // Taken before the clean-up, whose unlink may overwrite errno.
    const std::error_code error = last_error();
    drop_temporary();
    return fail(file_error_code(error), fmt::format("rename {} -> {}: {}", temporary.string(),
                                                    target.string(), error.message()));
  }
  sync_directory(dir);
  return {};
}

}  // namespace tolvanmere::settings
