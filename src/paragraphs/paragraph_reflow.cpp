/*
 * Splits a segment in stages: its words are located in the text, cuts are chosen among the located
 * words, and text and word list are then divided at the same cuts. Each cut carries a byte offset
 * and a word index, which keeps a paragraph's words with its text. A stage that finds nothing to
 * split, or a final length check that fails, passes the segment on whole. Positions are byte
 * offsets, while the limits are compared in characters.
 */
#include "paragraphs/paragraph_reflow.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <string>

#include "util/text.hpp"

namespace tolvanmere::paragraphs {
namespace {

std::size_t count_chars(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts
    // characters: "é" is two bytes and counts as one.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool is_char_boundary(std::string_view text, std::size_t at) {
  if (at > text.size()) return false;
  // The end of the text counts as a boundary and is tested first, so the byte at that position is
  // never read.
  return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// The last code point of a non-empty text and the byte where it starts.
std::pair<UChar32, std::size_t> last_char(std::string_view text) {
  auto i = static_cast<int32_t>(text.size());
  UChar32 c = 0;
  // U8_PREV moves i back to the first byte of the code point it reads, so i is then the length of
  // the text without that character.
  U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, i, c);
  return {c, static_cast<std::size_t>(i)};
}

bool is_letter_or_digit(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

bool is_terminator(UChar32 c) {
  switch (c) {
    case U'.':
    case U'!':
    case U'?':
    case 0x3002:
    case 0xFF01:
    case 0xFF0E:
    case 0xFF1F:
    case 0xFF61:
      return true;
    default:
      return false;
  }
}

bool is_closer(UChar32 c) {
  return c == U'"' || c == U'\'' || c == U')' || c == U']' || c == 0x201D;
}

// The word without its trailing characters that are neither letters nor digits.
std::string_view word_core(std::string_view word) {
  // Only the end is trimmed: "(yes)," becomes "(yes", and a word of punctuation alone becomes
  // empty.
  while (!word.empty()) {
    auto [c, at] = last_char(word);
    if (is_letter_or_digit(c)) break;
    word = word.substr(0, at);
  }
  return word;
}

// The first position of `needle` from `cursor`: exact bytes in the text, else its lower-case form
// in the lower-case copy (the position is used in the text as it is).
std::size_t find_from(std::string_view text, std::string_view lower, std::string_view needle,
                      std::size_t cursor) {
  std::size_t found = text.find(needle, cursor);
  if (found == std::string_view::npos && cursor <= lower.size()) {
    found = lower.find(util::unicode_lower(needle), cursor);
  }
  return found;
}

// The text up to `end`, with closers removed from its end, ends in a sentence terminator.
bool ends_sentence(std::string_view text, std::size_t end) {
  std::string_view prefix = text.substr(0, end);
  // Closers are peeled off one at a time until another character decides: for `left.")` the
  // bracket and the quote go, and the full stop gives true. A text of closers alone gives false.
  while (!prefix.empty()) {
    auto [c, at] = last_char(prefix);
    if (!is_closer(c)) return is_terminator(c);
    prefix = prefix.substr(0, at);
  }
  return false;
}

struct Cut {
  std::size_t offset;
  std::size_t word_index;
};

std::vector<Cut> choose_cuts(std::string_view text, const std::vector<LocatedWord>& located,
                             const ReflowLimits& limits) {
  std::vector<Cut> cuts;
  std::size_t last = 0;
  // Starts at the second located word, since a cut before the first would leave a paragraph
  // without located words.
  for (std::size_t r = 1; r < located.size(); ++r) {
    std::size_t at = located[r].start;
    // A refused position leaves `last` where it is, so the piece keeps growing until a later
    // sentence end qualifies. With Balanced, a sentence end 340 characters in is passed over and
    // one at 360 is taken, provided at least 80 characters follow.
    if (count_chars(text.substr(last, at - last)) < limits.min_piece_chars) continue;
    if (count_chars(text.substr(at)) < limits.min_rest_chars) continue;
    if (!ends_sentence(text, located[r - 1].end)) continue;
    // Words that were not located between the two neighbours have smaller indexes than this one,
    // so they stay with the paragraph before the cut.
    cuts.push_back({at, located[r].index});
    last = at;
  }
  return cuts;
}

std::vector<TranscriptSegment> build_paragraphs(const TranscriptSegment& segment,
                                                const std::vector<Cut>& cuts) {
  // Both lists get the segment's start and end as outer bounds, so neighbouring entries delimit
  // one paragraph. A single cut at byte 420 and word 70, in 900 bytes and 150 words, gives 0, 420,
  // 900 and 0, 70, 150.
  std::vector<std::size_t> bytes{0}, words{0};
  for (const Cut& cut : cuts) {
    bytes.push_back(cut.offset);
    words.push_back(cut.word_index);
  }
  bytes.push_back(segment.text.size());
  words.push_back(segment.words.size());

  std::vector<TranscriptSegment> out;
  std::string_view text = segment.text;
  for (std::size_t m = 0; m + 1 < bytes.size(); ++m) {
    std::string_view piece =
        util::trim_unicode_space(text.substr(bytes[m], bytes[m + 1] - bytes[m]));
    // The word range must not be empty, because the paragraph's times come from its first and last
    // word.
    if (piece.empty() || words[m] >= words[m + 1]) continue;
    TranscriptSegment paragraph;
    paragraph.speaker_key = segment.speaker_key;
    paragraph.source = segment.source;
    paragraph.text = std::string(piece);
    paragraph.words.assign(segment.words.begin() + static_cast<std::ptrdiff_t>(words[m]),
                           segment.words.begin() + static_cast<std::ptrdiff_t>(words[m + 1]));
    paragraph.start = paragraph.words.front().start;
    paragraph.end = paragraph.words.back().end;
    out.push_back(std::move(paragraph));
  }
  return out;
}

// Joined with single blanks, the paragraphs may miss at most two characters each.
bool paragraphs_keep_text(const std::vector<TranscriptSegment>& paragraphs, std::size_t total) {
  auto k = static_cast<long long>(paragraphs.size());
  long long sum = 0;
  for (const auto& p : paragraphs) sum += static_cast<long long>(count_chars(p.text));
  // Signed arithmetic keeps a short text from wrapping: 3 characters in 2 paragraphs give -1,
  // raised to 0.
  long long floor = std::max(0LL, static_cast<long long>(total) - 2 * k);
  // k - 1 blanks join k paragraphs. For a total of 900, paragraphs of 500 and 398 give 899, above
  // the floor of 896.
  return k + sum - 1 >= floor;
}

void reflow_one(TranscriptSegment segment, const ReflowLimits& limits,
                std::vector<TranscriptSegment>& out) {
  std::size_t total = count_chars(segment.text);
  if (total <= limits.split_over_chars || segment.words.empty()) {
    out.push_back(std::move(segment));
    return;
  }
  auto located = map_words_to_text(segment.text, segment.words);
  if (located.size() < 2) {
    out.push_back(std::move(segment));
    return;
  }
  auto cuts = choose_cuts(segment.text, located, limits);
  if (cuts.empty()) {
    out.push_back(std::move(segment));
    return;
  }
  // Works on copies, so the segment is still intact if the check below rejects the result.
  auto paragraphs = build_paragraphs(segment, cuts);
  if (paragraphs.size() < 2 || !paragraphs_keep_text(paragraphs, total)) {
    out.push_back(std::move(segment));
    return;
  }
  for (auto& p : paragraphs) out.push_back(std::move(p));
}

}  // namespace

ReflowLimits reflow_limits(models::ParagraphStyle style) {
  if (style == models::ParagraphStyle::Balanced) return {400, 350, 80};
  // Zero limits let every sentence end through. Speaker gets them too, so reflow_segments has to
  // return before it asks for limits.
  return {};
}

std::vector<LocatedWord> map_words_to_text(std::string_view text, const std::vector<Word>& words) {
  const std::string lower = util::unicode_lower(text);
  std::vector<LocatedWord> located;
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view word = util::trim_unicode_space(words[i].word);
    if (word.empty()) continue;
    std::size_t found = find_from(text, lower, word, cursor);
    if (found == std::string_view::npos) {
      std::string_view core = word_core(word);
      // An empty core would match right at the cursor, and an unshortened one would only repeat
      // the failed search.
      if (core.empty() || core.size() == word.size()) continue;
      found = find_from(text, lower, core, cursor);
      if (found == std::string_view::npos) continue;
    }
    // The span has the full word's length even when only the core matched: "end." found through
    // "end" in "end! Next" covers the exclamation mark as well.
    std::size_t end = found + word.size();
    // Lower-casing can change byte lengths, so a position from the copy may fall inside a
    // character or past the end of the text. Such a word is left out.
    if (!is_char_boundary(text, found) || !is_char_boundary(text, end)) continue;
    located.push_back({i, found, end});
    // Moves only past a located word, so repeated words take successive places: in "the cat the
    // dog" the second "the" is found at 8, not 0.
    cursor = end;
  }
  return located;
}

std::vector<TranscriptSegment> reflow_segments(std::vector<TranscriptSegment> segments,
                                               models::ParagraphStyle style) {
  if (style == models::ParagraphStyle::Speaker) return segments;
  const ReflowLimits limits = reflow_limits(style);
  std::vector<TranscriptSegment> out;
  out.reserve(segments.size());
  for (auto& segment : segments) reflow_one(std::move(segment), limits, out);
  return out;
}

}  // namespace tolvanmere::paragraphs
