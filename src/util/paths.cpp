#include "util/paths.hpp"

#include <cstdlib>
#include <system_error>

namespace tolvanmere::util {
namespace {

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::filesystem::path(home) : temp_dir();
}

// An XDG base directory: the variable when it holds an absolute path, else the fallback under
// the home folder.
std::filesystem::path xdg_dir(const char* variable, const char* fallback_under_home) {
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
  auto base = std::filesystem::canonical(dir, error);
  if (error) return false;
  auto target = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
  if (error) return false;
  auto b = base.begin();
  auto t = target.begin();
  for (; b != base.end(); ++b, ++t) {
    if (t == target.end() || *t != *b) return false;
  }
  return t != target.end();
}

std::optional<std::string_view> path_file_name(std::string_view path) {
  while (!path.empty()) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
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
