#include "media/media_kind.hpp"

#include "util/text.hpp"

namespace tolvanmere::media {

std::string media_kind_for_path(std::string_view path) {
  std::string lower = util::unicode_lower(path);
  for (std::string_view ext : {".mp4", ".mov", ".webm", ".mkv", ".m4v", ".avi"}) {
    if (lower.ends_with(ext)) return "video";
  }
  return "audio";
}

}  // namespace tolvanmere::media
