/*
 * Locates the ffmpeg executable and turns a media path into arguments that ffmpeg can only read as
 * a local file. A caller takes the command from converter_command() and the URL from
 * converter_input(), then places input_args() among the command's arguments. No state is kept, so
 * the search runs again for each command that names no program.
 */
#include "media/converter.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "util/paths.hpp"

namespace tolvanmere::media {
namespace {

// The file type is tested too, since a folder normally has execute permission as well. Errors
// count as "not executable", so the search simply moves on.
bool executable_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// A relative path whose first component holds a ':' is what ffmpeg would read as a protocol.
bool looks_like_url(const std::filesystem::path& path) {
  if (path.is_absolute()) return false;
  const std::string text = path.string();
  // Without a '/' the whole text is the first part. "concat:a" is refused, while "talks/10:30.wav"
  // passes because its colon comes after the first slash.
  const auto first = text.substr(0, text.find('/'));
  return first.find(':') != std::string::npos;
}

}  // namespace

Result<std::filesystem::path> find_media_tool(std::string_view name,
                                              const std::filesystem::path& beside,
                                              std::string_view path_list) {
  if (auto here = beside / name; executable_file(here)) return here;
  while (!path_list.empty()) {
    const auto end = path_list.find(':');
    const auto dir = path_list.substr(0, end);
    path_list = end == std::string_view::npos ? std::string_view() : path_list.substr(end + 1);
    // An empty entry in PATH stands for the current folder, so it is skipped like a relative one:
    // "bin::/usr/bin" leaves only /usr/bin to look in.
    if (dir.empty() || dir.front() != '/') continue;
    if (auto there = std::filesystem::path(dir) / name; executable_file(there)) return there;
  }
  return fail(ErrorCode::not_found, std::string(name) + " not found beside the program (" +
                                        beside.string() + ") or on PATH");
}

Result<std::filesystem::path> find_media_tool(std::string_view name) {
  const char* path_list = std::getenv("PATH");
  // With PATH unset the list is empty, and only the program's own folder is searched.
  return find_media_tool(name, util::executable_dir(), path_list ? path_list : "");
}

Result<platform::Command> converter_command(const ConverterOptions& options) {
  if (options.program) return platform::Command{*options.program, {}};
  auto program = TRY(find_media_tool("ffmpeg"));
  return platform::Command{std::move(program), {}};
}

Result<std::string> converter_input(const std::filesystem::path& path) {
  // Comes before the file system is touched, so a URL is reported as such and not as a missing
  // file.
  if (looks_like_url(path)) {
    return fail(ErrorCode::invalid_args, "input is a URL, not a local file: " + path.string());
  }
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found ||
      status.type() == std::filesystem::file_type::directory) {
    return fail(ErrorCode::not_found, "input file not found: " + path.string());
  }
  if (status.type() != std::filesystem::file_type::regular) {
    return fail(ErrorCode::invalid_args, "input is not a regular file: " + path.string());
  }
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return fail(ErrorCode::not_found, "input file not found: " + path.string());
  return "file:" + absolute.lexically_normal().string();
}

std::vector<std::string> input_args(const std::string& input_url) {
  // ffmpeg applies an option to the next input named after it, so the whitelist has to stand
  // before "-i".
  return {"-protocol_whitelist", "file", "-i", input_url};
}

}  // namespace tolvanmere::media
