#pragma once
// The media scheme: the player loads local files as tolvanmere-media://localhost/<path, percent
// encoded>. Only files the scope allows are served, decided on the real path, and byte ranges
// are honoured so that the player can seek without reading the whole file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace tolvanmere::platform {

inline constexpr std::string_view kMediaScheme = "tolvanmere-media";
inline constexpr std::string_view kMediaOrigin = "tolvanmere-media://localhost";

// One "Range" header against a file of `size` bytes. `whole` also stands for a header that asks
// for no single byte range (none at all, another unit, several ranges), which is answered with
// the whole file.
struct RangeRequest {
  enum class Kind { whole, partial, unsatisfiable };
  Kind kind = Kind::whole;
  std::uint64_t first = 0;  // partial: inclusive bounds inside the file
  std::uint64_t last = 0;

  bool operator==(const RangeRequest&) const = default;
};

RangeRequest parse_range(std::string_view header, std::uint64_t size);

// The absolute path a media address names.
Result<std::filesystem::path> media_file_path(std::string_view uri);

std::string media_content_type(const std::filesystem::path& file);

// Whether a file (its real path) may be served. Called on a worker thread.
using MediaAccess = std::function<bool(const std::filesystem::path& file)>;

// What to send for one request, without the file's bytes: those are `length` bytes from
// `offset` of `file`.
struct MediaAnswer {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::filesystem::path file;  // the real path; empty for an error answer
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string body;  // the short text of an error answer
};

MediaAnswer answer_media_request(std::string_view uri, std::string_view range_header,
                                 const MediaAccess& allowed);

// Registers the scheme on the shell's web context (after the first window exists). Requests from
// anything but a page of the application are refused.
Status register_media_scheme(MediaAccess allowed);

}  // namespace tolvanmere::platform
