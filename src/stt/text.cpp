/*
 * Joins recognised words into text and removes hesitation words from segments. Spacing is decided
 * by the characters on either side of the join, decoded from UTF-8 with ICU. Filtering works on a
 * segment's word list and then derives its times and text from the words that are left.
 */
#include "stt/text.hpp"

#include <algorithm>
#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tolvanmere::stt {
namespace {

// The first range also takes in CJK punctuation and the last one full-width punctuation, so no
// space is put around "、" or "，" between such characters. Hangul syllables, from U+AC00, lie
// outside all ranges.
bool is_ideographic(UChar32 c) {
  return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

// The text must not be empty. Ill-formed UTF-8 gives a negative value, which is in no ideographic
// range and so is spaced like a Latin letter.
UChar32 first_char(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(bytes, i, length, c);
  return c;
}

UChar32 last_char(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto i = static_cast<std::int32_t>(text.size());
  UChar32 c = 0;
  U8_PREV(bytes, 0, i, c);
  return c;
}

// `lower` must be a lower-case ASCII letter.
bool lower_ascii_equals(char a, char lower) {
  return a == lower || a == static_cast<char>(lower - 'a' + 'A');
}

// One comma is cut, so "Uh," matches but "uh,," does not. The size test also protects the two
// index reads.
bool is_hesitation(std::string_view word, bool english) {
  if (word.ends_with(',')) word.remove_suffix(1);
  if (word.size() != 2 || !lower_ascii_equals(word[0], 'u')) return false;
  return lower_ascii_equals(word[1], 'h') || (english && lower_ascii_equals(word[1], 'm'));
}

// The first character replaced by its full upper-case mapping, which may be longer ("ß" → "SS").
void capitalise_first(std::string& word) {
  if (word.empty()) return;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(word.data());
  std::int32_t end = 0;
  UChar32 c = 0;
  U8_NEXT(bytes, end, static_cast<std::int32_t>(word.size()), c);
  // Ill-formed UTF-8 leaves the word as it is.
  if (c < 0) return;
  std::string upper;
  // The root locale keeps the result independent of the user's locale: "i" becomes "I" even under
  // a Turkish one.
  icu::UnicodeString(c).toUpper(icu::Locale::getRoot()).toUTF8String(upper);
  word.replace(0, static_cast<std::size_t>(end), upper);
}

std::string join_words(const std::vector<Word>& words) {
  std::string text;
  for (const Word& word : words) {
    if (!text.empty()) text += ' ';
    text += word.word;
  }
  return text;
}

}  // namespace

void push_word_with_space(std::string& text, std::string_view word) {
  if (word.empty()) return;
  if (!text.empty() && !(is_ideographic(last_char(text)) && is_ideographic(first_char(word)))) {
    text += ' ';
  }
  text += word;
}

std::vector<SttSegment> strip_filler_words(std::vector<SttSegment> segments,
                                           std::string_view language) {
  const bool english = language == "en";
  std::vector<SttSegment> kept;
  kept.reserve(segments.size());
  for (SttSegment& segment : segments) {
    auto& words = segment.words;
    // Without words there is nothing to filter or to take times from, so the text is kept as it
    // stands.
    if (words.empty()) {
      kept.push_back(std::move(segment));
      continue;
    }
    // Read before the erase, which removes the word it looks at. In English, "Uh, so um yes"
    // becomes "So yes", starting at the time of "so".
    const bool capitalised =
        is_hesitation(words.front().word, english) && words.front().word.starts_with('U');
    const auto removed = std::erase_if(
        words, [english](const Word& word) { return is_hesitation(word.word, english); });
    // Returning early keeps the segment's original text, whose spacing a rebuild could change.
    if (removed == 0) {
      kept.push_back(std::move(segment));
      continue;
    }
    if (words.empty()) continue;
    if (capitalised) capitalise_first(words.front().word);
    segment.start = words.front().start;
    segment.end = words.back().end;
    segment.text = join_words(words);
    kept.push_back(std::move(segment));
  }
  return kept;
}

}  // namespace tolvanmere::stt
