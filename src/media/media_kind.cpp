#include "media/media_kind.hpp"

#include "util/text.hpp"

namespace tolvanmere::media {

std::string media_kind_for_path(std::string_view path) {
  std::string lower = util::unicode_lower(path);
  // A .3gp is left to sound: phones write voice notes in it more often than films.
  for (std::string_view ext : {".mp4", ".mov", ".webm", ".mkv", ".m4v", ".avi", ".wmv", ".mpeg",
                               ".mpg", ".ts", ".mts", ".m2ts", ".ogv"}) {
    if (lower.ends_with(ext)) return "video";
  }
  return "audio";
}

}  // namespace tolvanmere::media
