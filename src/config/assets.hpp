#pragma once
// The built web interface, compiled into the executable as Brotli-compressed files, and how a
// request on the app scheme is answered from it.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace tolvanmere::config {

// Pages load from tolvanmere://localhost/...; local media reach the player through the media
// scheme, which only serves files inside the asset scope. The content security policy names
// both, so the shell registers exactly these.
inline constexpr std::string_view kAppOrigin = "tolvanmere://localhost";
inline constexpr std::string_view kMediaScheme = "tolvanmere-media";

struct EmbeddedAsset {
  std::string_view key;     // path inside the built interface behind a leading "/"
  std::string_view stored;  // the file, Brotli-compressed
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedAsset> entries);

  // The plain bytes of the file; none when the key is not in the table (exact byte match) or
  // its bytes do not decompress. Nothing is cached: every call decompresses anew.
  std::optional<std::string> get(std::string_view key) const;
  std::vector<std::string_view> keys() const;

 private:
  std::vector<EmbeddedAsset> entries_;  // sorted by key
};

// The table generated from the interface build at compile time.
const AssetTable& embedded_assets();

// Steps before the lookup: cut at "?"/"#", take the part after the app origin, drop one
// trailing "/", percent-decode, name "index.html" when empty, drop one leading "/".
std::string request_name(std::string_view url);
// The table key for a name: parts split at "/" and "\", empty and "." parts dropped, joined
// behind a leading "/". A ".." part is refused so that no name can climb out of the root.
Result<std::string> asset_key(std::string_view name);

std::string_view content_type_for(std::string_view key);

struct AssetResponse {
  std::string key;  // the file actually served, after any fallback
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Answers one app-scheme request: the file, else name + ".html", name + "/index.html", and
// finally "/index.html", so routes of the interface get the page. Pages carry `csp`.
Result<AssetResponse> answer_request(const AssetTable& table, std::string_view url,
                                     std::string_view csp);

}  // namespace tolvanmere::config
