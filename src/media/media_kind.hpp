#pragma once
// The kind of media a file holds, as the library records it, by its name alone.
#include <string>
#include <string_view>

namespace tolvanmere::media {

// "video" for the usual video extensions (any letter case), else "audio".
std::string media_kind_for_path(std::string_view path);

}  // namespace tolvanmere::media
