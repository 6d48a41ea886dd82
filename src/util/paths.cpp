/*
 * Puts together the paths of the application's folders from environment variables, and creates
 * folders and files that only their owner can open. The functions that return a folder neither
 * create nor check it, and they read the environment again on each call. The two make_private
 * functions touch the disk: each creates what is missing, then looks at what is really there and
 * narrows its mode if this user owns it. The remaining two judge paths, one by resolving links on
 * disk and one from the text alone.
 */
#include "util/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "util/fd_io.hpp"

namespace tolvanmere::util {
namespace {

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::filesystem::path(home) : temp_dir();
}

// An XDG base directory: the variable when it holds an absolute path, else the fallback under
// the home folder.
std::filesystem::path xdg_dir(const char* variable, const char* fallback_under_home) {
  // A relative value counts as unset: XDG_DATA_HOME=data still gives ~/.local/share.
  const char* value = std::getenv(variable);
  if (value && *value == '/') return value;
  return home_dir() / fallback_under_home;
}

}  // namespace

std::filesystem::path app_data_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share") / kAppIdentifier;
}

std::filesystem::path recordings_dir() {
  return app_data_dir() / "recordings";
}
std::filesystem::path imported_dir() {
  return app_data_dir() / "imported";
}
std::filesystem::path playback_dir() {
  return app_data_dir() / "playback";
}

std::filesystem::path imported_path(std::string_view name) {
  return imported_dir() / name;
}

bool resolves_inside(const std::filesystem::path& path, const std::filesystem::path& dir) {
  std::error_code error;
  // canonical fails for a missing folder, so nothing counts as inside a `dir` that does not exist
  // yet. The target below may have a missing tail.
  auto base = std::filesystem::canonical(dir, error);
  if (error) return false;
  auto target = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
  if (error) return false;
  auto b = base.begin();
  auto t = target.begin();
  for (; b != base.end(); ++b, ++t) {
    if (t == target.end() || *t != *b) return false;
  }
  // Something must remain after the base: for /a/b, the target /a/b/c is inside and /a/b itself is
  // not.
  return t != target.end();
}

std::optional<std::string_view> path_file_name(std::string_view path) {
  while (!path.empty()) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // "/a/b/./" loses its slash, then its ".", and the next round returns "b". The result is a
    // view into the caller's text.
    std::size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == ".") {
      path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
      continue;
    }
    if (last.empty() || last == "..") return std::nullopt;
    return last;
  }
  return std::nullopt;
}

Status make_private_dir(const std::filesystem::path& dir) {
  auto failed = [](int error) { return fail(std::strerror(error)); };
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec) && dir.has_parent_path() && dir.parent_path() != dir) {
    const auto parent = dir.parent_path();
    // Folders above the application's own keep the system's usual mode.
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(ec.message());
  }
  // An existing entry is accepted here and checked below.
  if (::mkdir(dir.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) return failed(errno);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return failed(errno);
  // lstat does not follow a link in the last component, so a link to a folder ends here, before
  // the chmod, which would follow it.
  if (!S_ISDIR(st.st_mode)) return failed(ENOTDIR);
  // Narrowed only when ours: a shared folder the user chose is not this program's to change.
  if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != kPrivateDirMode &&
      ::chmod(dir.c_str(), kPrivateDirMode) != 0) {
    return failed(errno);
  }
  return {};
}

Status make_private_file(const std::filesystem::path& file) {
  // Without O_TRUNC an existing file keeps its content. The later check and mode change use the
  // descriptor, so both concern the file opened here.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
  if (fd < 0) return fail(write_failure("create " + file.string(), errno));
  struct stat st {};
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    // Kept at once, since close may overwrite errno.
    error = errno;
  } else if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != kPrivateFileMode &&
             ::fchmod(fd, kPrivateFileMode) != 0) {
    error = errno;
  }
  ::close(fd);
  if (error != 0) return fail(write_failure("create " + file.string(), error));
  return {};
}

std::filesystem::path log_dir() {
  return xdg_dir("XDG_STATE_HOME", ".local/state") / kAppIdentifier / "logs";
}

std::filesystem::path temp_dir() {
  const char* value = std::getenv("TMPDIR");
  return value && *value ? std::filesystem::path(value) : std::filesystem::path("/tmp");
}

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path(ec) : exe.parent_path();
}

}  // namespace tolvanmere::util
