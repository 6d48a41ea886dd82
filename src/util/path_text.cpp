#include "util/path_text.hpp"

#include "util/json_strict.hpp"
#include "util/text.hpp"

namespace tolvanmere::util {
namespace {

constexpr std::string_view kFileScheme = "file://";

// '%' is not in the set, so it is written as %25 and cannot be mistaken for an escape when
// decoded.
bool kept_as_is(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || byte == '/' || byte == '-' || byte == '_' || byte == '.' ||
         byte == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the well-formed UTF-8 sequence at the start of `text`, 0 when there is none.
std::size_t utf8_sequence_at(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text.front());
  // Only a guess from the lead byte; a stray continuation byte gets 2 here and is refused by the
  // check below.
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (length > text.size()) return 0;
  return json_strict::valid_utf8(text.substr(0, length)) ? length : 0;
}

}  // namespace

std::string path_as_text(std::string_view path) {
  if (json_strict::valid_utf8(path)) return std::string(path);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(kFileScheme);
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (kept_as_is(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::string path_from_text(std::string_view text) {
  if (!text.starts_with(kFileScheme)) return std::string(text);
  const std::string_view rest = text.substr(kFileScheme.size());
  if (!rest.starts_with('/')) return std::string(text);
  std::string out;
  out.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      out += rest[i];
      continue;
    }
    // The bound makes sure both digits exist before either is read.
    const int high = i + 2 < rest.size() ? hex_value(rest[i + 1]) : -1;
    const int low = high >= 0 ? hex_value(rest[i + 2]) : -1;
    // One bad escape returns the whole text unchanged, never a half-decoded path.
    if (low < 0) return std::string(text);
    // "%C3" gives 12 * 16 + 3 = 195, the byte 0xC3.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string readable_name(std::string_view name) {
  if (json_strict::valid_utf8(name)) return std::string(name);
  std::string out;
  out.reserve(name.size() + name.size() / 2);
  while (!name.empty()) {
    if (const std::size_t length = utf8_sequence_at(name); length > 0) {
      out.append(name.substr(0, length));
      name.remove_prefix(length);
    } else {
      // A byte outside any valid sequence is passed on as the code point of the same number, so
      // 0xE9 shows as U+00E9. Moving on by one byte lets a valid character right after it survive.
      append_utf8(out, static_cast<unsigned char>(name.front()));
      name.remove_prefix(1);
    }
  }
  return out;
}

}  // namespace tolvanmere::util
