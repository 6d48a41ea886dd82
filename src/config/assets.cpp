/*
 * Serves the interface's files out of a table of Brotli-compressed entries. A request URL is
 * reduced to a name, the name to a normalized key, and the key is looked up by binary search and
 * its body decompressed on each request. Names without an entry go through a chain of fallbacks
 * that ends at index.html. The response then takes its type and headers from the key that matched,
 * not from the one asked for.
 */
#include "config/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include "util/log.hpp"

namespace tolvanmere::config {
namespace {

constexpr std::string_view kLogTarget = "tolvanmere_offline_lib::config";
constexpr size_t kDecodeStep = 4096;

// The constructor's sort and the search in get must use this same order.
bool key_less(const EmbeddedAsset& a, const EmbeddedAsset& b) {
  return a.key < b.key;
}

// Returns nothing if the decoder cannot be created or the data is corrupt or cut short.
std::optional<std::string> decompress(std::string_view stored) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::string plain;
  plain.reserve(stored.size());
  size_t available_in = stored.size();
  const auto* next_in = reinterpret_cast<const uint8_t*>(stored.data());
  // Preset so that the loop runs at least once.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::array<uint8_t, kDecodeStep> step;
    size_t available_out = step.size();
    uint8_t* next_out = step.data();
    // The decoder advances next_in and lowers available_in itself, so each round resumes where the
    // last stopped. A body of 10000 bytes needs at least three rounds of 4096.
    result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    plain.append(reinterpret_cast<const char*>(step.data()), step.size() - available_out);
  }
  // Input that ends too early leaves the loop with a request for more input, which counts as
  // failure here.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return plain;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: in "%41" i + 2 is 2, below the size 3, and gives 4 *
    // 16 + 1 = 65, "A"; "%4" stays. Decoding is a single pass, so "%2541" yields "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Drops the query and fragment, then the origin. What follows the origin must be empty or start
// with "/", so a longer host name that merely begins with the origin does not match. A mismatch
// gives an empty path.
std::string_view path_after_origin(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  if (!url.starts_with(kAppOrigin)) return {};
  std::string_view rest = url.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' ? rest : std::string_view{};
}

struct Found {
  std::string key;
  std::string body;
};

// A refused name, an absent key and a body that fails to decompress all give the same empty
// result.
std::optional<Found> lookup(const AssetTable& table, std::string_view name) {
  auto key = asset_key(name);
  if (!key) return std::nullopt;
  auto body = table.get(*key);
  if (!body) return std::nullopt;
  return Found{std::move(*key), std::move(*body)};
}

// For "about" the tries are "about", "about.html", "about/index.html" and "index.html". A missing
// script is therefore answered with the index page, and nothing is returned only when that fails
// too.
std::optional<Found> find_with_fallbacks(const AssetTable& table, const std::string& name) {
  struct Try {
    std::string name;
    const char* note;
  };
  const std::array<Try, 4> tries{
      {{name, nullptr},
       {name + ".html", "Asset `{}` not found; fallback to {}.html"},
       {name + "/index.html", "Asset `{}` not found; fallback to {}/index.html"},
       {"index.html", "Asset `{}` not found; fallback to index.html"}}};
  for (const Try& attempt : tries) {
    if (attempt.note) {
      // The pattern is chosen at run time, hence fmt::runtime. The last note has one placeholder
      // and ignores the second argument.
      log::debug(kLogTarget, fmt::format(fmt::runtime(attempt.note), name, name));
    }
    if (auto found = lookup(table, attempt.name)) return found;
  }
  return std::nullopt;
}

}  // namespace

// Generated at build time from the interface's build output.
std::span<const EmbeddedAsset> embedded_asset_entries();

AssetTable::AssetTable(std::span<const EmbeddedAsset> entries)
    : entries_(entries.begin(), entries.end()) {
  std::sort(entries_.begin(), entries_.end(), key_less);
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  // Gives the first entry not less than the key, which may be a different, larger key, so equality
  // is tested next.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), EmbeddedAsset{key, {}}, key_less);
  if (it == entries_.end() || it->key != key) return std::nullopt;
  return decompress(it->stored);
}

std::vector<std::string_view> AssetTable::keys() const {
  std::vector<std::string_view> keys;
  for (const auto& entry : entries_) keys.push_back(entry.key);
  return keys;
}

// Sorted once, on the first call, and shared by all later ones.
const AssetTable& embedded_assets() {
  static const AssetTable table(embedded_asset_entries());
  return table;
}

// "/docs/" becomes "docs", and an empty path becomes "index.html". Decoding comes after the query
// is cut, so an encoded "?" stays in the name, and before asset_key, so an encoded ".." is seen
// there.
std::string request_name(std::string_view url) {
  std::string_view path = path_after_origin(url);
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string name = percent_decode(path);
  if (name.empty()) return "index.html";
  if (name.front() == '/') name.erase(0, 1);
  return name;
}

// Splits at both kinds of slash and drops empty and "." parts, so "a//b/./c" gives "/a/b/c". Any
// part equal to ".." is refused, even where the path would stay inside; "..a" is an ordinary name.
Result<std::string> asset_key(std::string_view name) {
  std::string key;
  size_t start = 0;
  // start may equal the size, after a trailing slash or for an empty name; that last part is empty
  // and is skipped.
  while (start <= name.size()) {
    size_t end = std::min(name.find_first_of("/\\", start), name.size());
    std::string_view part = name.substr(start, end - start);
    if (part == "..") return fail(fmt::format("asset path {}: \"..\" is not allowed", name));
    if (!part.empty() && part != ".") key.append("/").append(part);
    start = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".wasm", "application/wasm"},
  }};
  const size_t slash = key.find_last_of('/');
  const size_t dot = key.find_last_of('.');
  // A dot before the last slash belongs to a directory: "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(key.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  for (const auto& [suffix, type] : kTypes) {
    if (ext == suffix) return type;
  }
  return "application/octet-stream";
}

Result<AssetResponse> answer_request(const AssetTable& table, std::string_view url,
                                     std::string_view csp) {
  const std::string name = request_name(url);
  // Checked apart from the lookup, which would treat a refused name as merely missing and go on to
  // the index page.
  if (auto key = asset_key(name); !key) {
    log::error(kLogTarget, key.error().text());
    return fail(key.error());
  }
  auto found = find_with_fallbacks(table, name);
  if (!found) {
    std::string text = fmt::format("asset {}: not found", name);
    log::error(kLogTarget, text);
    return fail(ErrorCode::not_found, text);
  }
  AssetResponse response{found->key,
                         std::move(found->body),
                         std::string(content_type_for(found->key)),
                         {{"Cache-Control", "no-cache"}}};
  // Tested on the matched key, so an index page sent as a fallback carries the policy too. Only
  // the body was moved out of found, so its key is still intact.
  if (found->key.ends_with(".html")) response.headers.emplace_back("Content-Security-Policy", csp);
  return response;
}

}  // namespace tolvanmere::config
