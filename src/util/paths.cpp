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
