/*
 * Works out file and folder modes from the user's umask, which is kept in one atomic value.
 * remember_user_umask has to run before the process changes its umask, or user_umask falls back to
 * the changed one. Paths inside the program's own data folder are left out of the wider modes.
 */
#include "util/user_files.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "util/paths.hpp"

namespace tolvanmere::util {
namespace {

namespace fs = std::filesystem;

constexpr int kUnset = -1;
std::atomic<int> remembered{kUnset};

// The process's umask without changing it (umask(2) can only read by writing).
mode_t own_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:"))
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  // Used when the status file cannot be read or has no Umask line.
  return 022;
}

bool inside_own_data(const fs::path& path) {
  const fs::path own = app_data_dir();
  std::error_code ec;
  return resolves_inside(path, own) || fs::equivalent(path, own, ec);
}

}  // namespace

void remember_user_umask(mode_t mask) {
  remembered.store(static_cast<int>(mask & 0777));
}

mode_t user_umask() {
  const int mask = remembered.load();
  return mask == kUnset ? own_umask() : static_cast<mode_t>(mask);
}

mode_t user_file_mode() {
  return 0666 & ~user_umask();
}

mode_t user_dir_mode() {
  return 0777 & ~user_umask();
}

mode_t requested_file_mode(const fs::path& target) {
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  return inside_own_data(folder) ? static_cast<mode_t>(kPrivateFileMode) : user_file_mode();
}

Status make_requested_dirs(const fs::path& dir) {
  std::vector<fs::path> missing;
  std::error_code ec;
  // The missing folders are listed before any is made, since afterwards they could not be told
  // from existing ones, whose modes must stay. With only "a" present, "a/b/c" lists "a/b/c" and
  // "a/b".
  for (fs::path at = dir; !at.empty() && !fs::exists(fs::symlink_status(at, ec));
       at = at.parent_path()) {
    missing.push_back(at);
    // A root is its own parent, so the walk would not end there by itself.
    if (at == at.parent_path()) break;
  }
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  for (const fs::path& made : missing) {
    if (inside_own_data(made)) continue;
    // create_directories works under the process's umask, which may be narrower than the user's,
    // so the mode is set outright. A failure leaves the folders already made in place.
    if (::chmod(made.c_str(), user_dir_mode()) != 0) return fail(std::string(std::strerror(errno)));
  }
  return {};
}

}  // namespace tolvanmere::util
