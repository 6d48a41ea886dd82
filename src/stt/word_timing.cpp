/*
 * Turns decoded segments into text with timed words. read_whisper_segment adds the raw bytes of
 * each non-special token to a pending buffer, take_piece releases the characters that are
 * complete, and SegmentReader joins those pieces into words. Times arrive in 10 ms units and leave
 * as seconds clamped to the segment. The segment's text is built from its own text field, not from
 * the words.
 */
#include "stt/word_timing.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "util/text.hpp"

namespace tolvanmere::stt {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

enum class Utf8Step { ok, incomplete, invalid };

struct Utf8Char {
  Utf8Step step;
  std::size_t length;  // bytes of the character, or of the invalid or unfinished part
  char32_t code = 0;
};

// The character at `at`. An invalid part is the longest prefix of a possible sequence.
Utf8Char decode_utf8(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return {Utf8Step::ok, 1, lead};
  std::size_t length = 0;
  // These bounds apply to the second byte, where some leads allow less than 80..BF: E0 and F0
  // exclude overlong forms, ED excludes surrogates and F4 excludes codes past U+10FFFF. The loop
  // widens them again for the bytes after it.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {Utf8Step::invalid, 1};
  }
  for (std::size_t k = 1; k < length; ++k) {
    // Running out of text differs from a wrong byte: E2 80 at the end is incomplete with length 2,
    // and more bytes may still finish it. E2 41 is invalid with length 1, so 41 is read again as a
    // character of its own.
    if (at + k >= text.size()) return {Utf8Step::incomplete, k};
    unsigned char next = byte(at + k);
    if (next < low || next > high) return {Utf8Step::invalid, k};
    low = 0x80;
    high = 0xBF;
    // Each continuation byte adds six bits: E2 80 99 goes from 2 to 0x80 to 0x2019.
    code = (code << 6) | (next & 0x3F);
  }
  return {Utf8Step::ok, length, code};
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = decode_utf8(text, i);
    if (c.step == Utf8Step::ok) {
      out.append(text.substr(i, c.length));
    } else {
      out.append(kReplacement);
    }
    i += c.length;
  }
  return out;
}

// The whole characters at the front of `pending`, removed from it. Bytes of an unfinished
// character at the end stay; an invalid sequence turns everything into text at once.
std::string take_piece(std::string& pending) {
  // A token holding only E2 80 yields an empty piece and leaves both bytes pending; if the next
  // token is 99, the whole character comes out with that later token.
  std::size_t i = 0;
  while (i < pending.size()) {
    auto c = decode_utf8(pending, i);
    if (c.step == Utf8Step::ok) {
      i += c.length;
    } else if (c.step == Utf8Step::incomplete) {
      break;
    } else {
      std::string piece = utf8_lossy(pending);
      pending.clear();
      return piece;
    }
  }
  std::string piece = pending.substr(0, i);
  pending.erase(0, i);
  return piece;
}

bool is_attaching_punctuation(char32_t c) {
  switch (c) {
    case U'!':
    case U'%':
    case U'\'':
    case U')':
    case U',':
    case U'.':
    case U':':
    case U';':
    case U'?':
    case U']':
    case U'}':
    case U'\u2019':
    case U'\u201D':
    case U'\u2026':
      return true;
    default:
      return false;
  }
}

// A piece that starts in these kana and Han ranges opens a new word, because such text has no
// spaces to show where words begin.
bool is_ideographic(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF);
}

bool is_special(const std::string& raw) {
  std::string text = utf8_lossy(raw);
  return text.size() >= 2 && (text.starts_with("<|") || text.starts_with("[_"));
}

struct OpenWord {
  std::string text;
  double start = 0;
  double end = 0;
  double p_sum = 0;
  std::uint32_t tokens = 0;
};

class SegmentReader {
 public:
  SegmentReader(double seg_start, double seg_end)
      : seg_start_(seg_start), seg_end_(std::max(seg_start, seg_end)) {}

  // The first character decides whether the piece joins the open word: " Hel", "lo", "," and "
  // wor" give "Hello," and "wor". The piece must not be empty, since its first byte is read
  // unconditionally.
  void add_piece(std::string piece, const whisper::TokenData& token) {
    auto [start, end] = token_times(token);
    char32_t first = decode_utf8(piece, 0).code;
    bool append = false;
    if (is_attaching_punctuation(first)) {
      // Punctuation with no word open has nothing to attach to and starts one itself.
      append = current_.has_value();
    } else if (first == U' ') {
      piece.erase(0, piece.find_first_not_of(' '));  // all of it when only spaces
    } else if (!is_ideographic(first)) {
      // A piece of spaces opens a word with empty text. Text that follows opens a fresh word
      // instead of joining it, so the time and probability of the spaces do not leak in.
      append = current_ && !current_->text.empty();
    }
    if (append) {
      current_->text += piece;
      // The start stays that of the word's first token, while the end can only move later.
      current_->end = std::max(current_->end, end);
      current_->p_sum += token.p;
      ++current_->tokens;
    } else {
      finish_word();
      current_ = OpenWord{std::move(piece), start, end, token.p, 1};
    }
  }

  // Closes the last word and settles the ends, which needs the start of each following word and so
  // waits until all are known. The list is moved out, so this is the reader's last call.
  std::vector<Word> take_words() {
    finish_word();
    for (std::size_t i = 0; i < words_.size(); ++i) {
      double bound = i + 1 < words_.size() ? words_[i + 1].start : seg_end_;
      Word& word = words_[i];
      // A word with no duration is stretched to the bound, and a longer one is cut there. If the
      // next word starts at 1.55, a word at 1.20 to 1.20 and one at 1.20 to 1.70 both end at 1.55.
      word.end = word.start < word.end ? std::min(word.end, bound) : bound;
    }
    return std::move(words_);
  }

 private:
  // In seconds, within the segment; 10 ms units from the engine.
  std::pair<double, double> token_times(const whisper::TokenData& token) const {
    // A DTW time is a single instant, so it serves as both start and end, and take_words supplies
    // the duration. Without one, t0 and t1 are used, with an unset t0 of -1 read as 0.
    std::int64_t start = token.t_dtw >= 0 ? token.t_dtw : std::max<std::int64_t>(token.t0, 0);
    std::int64_t end = token.t_dtw >= 0 ? token.t_dtw : std::max(token.t0, token.t1);
    auto clamp = [&](std::int64_t t) {
      return std::clamp(static_cast<double>(t) * 0.01, seg_start_, seg_end_);
    };
    return {clamp(start), clamp(end)};
  }

  void finish_word() {
    if (!current_) return;
    auto trimmed = util::trim_unicode_space(current_->text);
    if (!trimmed.empty()) {
      words_.push_back(Word{std::string(trimmed), current_->start, current_->end,
                            current_->p_sum / static_cast<double>(current_->tokens)});
    }
    current_.reset();
  }

  double seg_start_;
  double seg_end_;  // never before seg_start_, so the clamp is well defined
  std::optional<OpenWord> current_;
  std::vector<Word> words_;
};

}  // namespace

SttSegment read_whisper_segment(const whisper::SegmentData& segment,
                                const TokenTextLookup& token_text) {
  const double seg_start = static_cast<double>(segment.t0) * 0.01;
  const double seg_end = static_cast<double>(segment.t1) * 0.01;
  SegmentReader reader(seg_start, seg_end);
  std::string pending;
  for (const auto& token : segment.tokens) {
    std::string raw = token_text(token.id);
    // Specials are skipped before they reach the buffer, so one that falls between two halves of a
    // character does not spoil it.
    if (raw.empty() || is_special(raw)) continue;
    pending += raw;
    std::string piece = take_piece(pending);
    if (piece.empty()) continue;
    reader.add_piece(std::move(piece), token);
  }
  return SttSegment{std::string(util::trim_unicode_space(utf8_lossy(segment.text))),
                    reader.take_words(), seg_start, seg_end};
}

std::vector<SttSegment> read_whisper_segments(std::span<const whisper::SegmentData> segments,
                                              const TokenTextLookup& token_text) {
  std::vector<SttSegment> out;
  out.reserve(segments.size());
  for (const auto& segment : segments) out.push_back(read_whisper_segment(segment, token_text));
  return out;
}

}  // namespace tolvanmere::stt
