#include "platform/command_line.hpp"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>

namespace tolvanmere::platform {

Result<std::vector<std::string>> split_command_line(std::string_view line) {
  const std::string text(line);
  gint argc = 0;
  gchar** argv = nullptr;
  GError* error = nullptr;
  if (!g_shell_parse_argv(text.c_str(), &argc, &argv, &error)) {
    std::string cause = error ? error->message : "unreadable";
    g_clear_error(&error);
    return fail("cannot read the command line: " + cause);
  }
  std::vector<std::string> words(argv, argv + argc);
  g_strfreev(argv);
  return words;
}

Result<std::filesystem::path> find_program(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::filesystem::path(name);
  const char* list = std::getenv("PATH");
  std::string_view dirs = list ? list : "";
  while (!dirs.empty()) {
    const std::size_t end = dirs.find(':');
    const std::string_view dir = dirs.substr(0, end);
    dirs = end == std::string_view::npos ? std::string_view() : dirs.substr(end + 1);
    if (dir.empty()) continue;
    const std::filesystem::path there = std::filesystem::path(dir) / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(there, ec) && access(there.c_str(), X_OK) == 0) {
      return there;
    }
  }
  return fail(ErrorCode::not_found, std::string(name) + " not found on PATH");
}

}  // namespace tolvanmere::platform
