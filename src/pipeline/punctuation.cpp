/*
 * Adds a closing mark, in place, to each segment whose trimmed text ends in an alphanumeric code
 * point, and applies the same test separately to the segment's last word.
 */
#include "pipeline/punctuation.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "util/env_flag.hpp"
#include "util/text.hpp"

namespace tolvanmere::pipeline {
namespace {

std::optional<UChar32> last_char(std::string_view text) {
  // U8_PREV steps back from i and needs at least one byte before it. Ill-formed UTF-8 gives a
  // negative c, which is_alphanumeric turns down.
  if (text.empty()) return std::nullopt;
  auto i = static_cast<int32_t>(text.size());
  UChar32 c = 0;
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, i, c);
  return c;
}

bool is_alphanumeric(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
         (U_GET_GC_MASK(c) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

bool is_cjk_type(UChar32 c) {
  return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

}  // namespace

bool ends_with_alphanumeric(std::string_view text) {
  auto c = last_char(util::trim_unicode_space_end(text));
  return c && is_alphanumeric(*c);
}

void add_terminal_punctuation(std::vector<TranscriptSegment>& segments) {
  for (auto& segment : segments) {
    std::string_view t = util::trim_unicode_space_end(segment.text);
    auto c = last_char(t);
    // Text that already ends in a mark keeps its trailing white space too, and a second run
    // changes nothing.
    if (!c || !is_alphanumeric(*c)) continue;
    const char* mark = is_cjk_type(*c) ? "\xE3\x80\x82" : ".";
    // t is a view into segment.text, so the new string is built in full before the assignment
    // replaces that text.
    segment.text = std::string(t) + mark;
    if (!segment.words.empty() && ends_with_alphanumeric(segment.words.back().word)) {
      auto& word = segment.words.back().word;
      word = std::string(util::trim_unicode_space_end(word)) + mark;
    }
  }
}

bool terminal_punctuation_enabled() {
  return util::env_flag("TOLVANMERE_TERMINAL_PUNCT", true);
}

}  // namespace tolvanmere::pipeline
