#pragma once
// The media converter: the ffmpeg executable, run as a child process for every probe, decode
// and playback copy. No media library is linked.
//
// Every input handed to it goes through converter_input first: only a local regular file is
// accepted, and it reaches ffmpeg as an absolute "file:" URL with "-protocol_whitelist file", so
// that a path can never make ffmpeg fetch a URL or open other files through a protocol such as
// concat: or subfile:.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "util/result.hpp"

namespace tolvanmere::media {

inline constexpr std::string_view kMediaTarget = "tolvanmere_offline_lib::media";

// How a caller runs the converter. Tests name a stand-in program; everyone else leaves it empty.
struct ConverterOptions {
  std::optional<std::filesystem::path> program;  // empty: find "ffmpeg" (find_media_tool)
  std::stop_token stop;                          // a stop request kills the converter at once
};

// `name` in the folder of the running executable when an executable file is there, else in the
// first absolute folder of $PATH that has it. Relative $PATH entries are skipped, so the current
// folder is never searched. "{name} not found beside the program ({dir}) or on PATH".
Result<std::filesystem::path> find_media_tool(std::string_view name);
// The same search with the folder and the $PATH value given.
Result<std::filesystem::path> find_media_tool(std::string_view name,
                                              const std::filesystem::path& beside,
                                              std::string_view path_list);

// The converter command with no arguments yet: options.program or the ffmpeg found.
Result<platform::Command> converter_command(const ConverterOptions& options);

// Checks a media input before any process starts and gives the URL to hand to the converter:
// "file:" and the absolute path. Refused, with these texts:
//   "input is a URL, not a local file: {}"   a relative path whose first part holds a ':'
//                                            (http:, concat:, subfile,...:, any scheme:)
//   "input file not found: {}"               missing, unreadable or a directory
//   "input is not a regular file: {}"        a device, a pipe, a socket
Result<std::string> converter_input(const std::filesystem::path& path);

// The arguments that name a checked input: "-protocol_whitelist", "file", "-i", the URL.
std::vector<std::string> input_args(const std::string& input_url);

}  // namespace tolvanmere::media
