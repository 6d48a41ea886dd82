/*
 * Takes hesitations out of segments by looking at their word lists, not at their text. A segment
 * that loses words is rebuilt from those left, so that words, text and times still agree. One that
 * has no word list passes through as it is, even if its text holds a hesitation.
 */
#include "stt/filler_words.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tolvanmere::stt {
namespace {

// `lower` must be a lower-case ASCII letter: for 'u' the second test compares with 'U'.
bool lower_ascii_equals(char a, char lower) {
  return a == lower || a == static_cast<char>(lower - 'a' + 'A');
}

bool is_hesitation(std::string_view word, bool english) {
  if (word.ends_with(',')) word.remove_suffix(1);
  // After one comma is cut, exactly two bytes must remain: "Uh," matches, while "uh,,", "uh." and
  // "uhm" do not.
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
  // Malformed UTF-8 at the start gives a negative value, and the word is left alone.
  if (c < 0) return;
  std::string upper;
  // The root locale keeps the result independent of the machine's language; Turkish rules, for
  // one, would give "i" a dotted capital.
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

std::vector<SttSegment> strip_filler_words(std::vector<SttSegment> segments,
                                           std::string_view language) {
  const bool english = language == "en";
  std::vector<SttSegment> kept;
  kept.reserve(segments.size());
  for (SttSegment& segment : segments) {
    auto& words = segment.words;
    if (words.empty()) {
      kept.push_back(std::move(segment));
      continue;
    }
    // Must be read before the erase, which removes the word it looks at. "Uh, so we" then becomes
    // "So we".
    const bool capitalised =
        is_hesitation(words.front().word, english) && words.front().word.starts_with('U');
    const auto removed = std::erase_if(
        words, [english](const Word& word) { return is_hesitation(word.word, english); });
    if (removed == 0) {
      kept.push_back(std::move(segment));
      continue;
    }
    // Also guards the front() and back() calls below, which need at least one word.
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
