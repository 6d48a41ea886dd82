#include "stt/parakeet/words.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <string_view>

#include "util/text.hpp"

namespace tolvanmere::stt::parakeet {

namespace {

constexpr std::string_view kWordStart = "\xE2\x96\x81";  // U+2581

bool is_special(std::string_view text) {
  return !text.empty() && text.front() == '<' && text.back() == '>' && text != "<unk>";
}

std::string with_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (text.substr(at, kWordStart.size()) == kWordStart) {
      out += ' ';
      at += kWordStart.size();
    } else {
      out += text[at++];
    }
  }
  return out;
}

bool is_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_letter(UChar32 c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return c >= 0xAA && u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

// Whether a run of digits appended to `text` should stand apart from the letters before it.
bool digits_need_space(std::string_view text) {
  int32_t at = static_cast<int32_t>(text.size());
  std::size_t letters = 0;
  UChar32 last_letter = 0;
  while (at > 0) {
    UChar32 c;
    U8_PREV(text.data(), 0, at, c);
    if (c < 0 || !is_letter(c)) break;
    if (letters == 0) last_letter = c;
    ++letters;
  }
  return letters >= 2 || (letters == 1 && last_letter == 'a');
}

bool has_alphanumeric(std::string_view text) {
  for (int32_t at = 0; at < static_cast<int32_t>(text.size());) {
    UChar32 c;
    U8_NEXT(text.data(), at, static_cast<int32_t>(text.size()), c);
    if (c < 0) continue;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0)
      return true;
  }
  return false;
}

bool ends_sentence(std::string_view text) {
  return !text.empty() && (text.back() == '.' || text.back() == '?' || text.back() == '!');
}

}  // namespace

std::vector<TextPiece> parakeet_pieces(std::span<const DecodedToken> tokens,
                                       std::span<const std::string> vocabulary) {
  std::vector<TextPiece> pieces;
  std::string running;
  for (const DecodedToken& token : tokens) {
    if (token.id >= vocabulary.size()) continue;
    const std::string& raw = vocabulary[token.id];
    if (is_special(raw)) continue;
    std::string text = with_spaces(raw);
    if (!running.empty() && is_ascii_digits(text) && digits_need_space(running))
      text.insert(text.begin(), ' ');
    running += text;
    pieces.push_back({std::move(text), token.frame, token.duration, token.confidence});
  }
  return pieces;
}

void flush_parakeet_word(std::vector<TextPiece>& collected, double window_start,
                         std::vector<Word>& words) {
  std::string joined;
  for (const TextPiece& piece : collected) joined += piece.text;
  const std::string_view text = util::trim_unicode_space(joined);
  if (!text.empty()) {
    std::vector<const TextPiece*> chosen;
    for (const TextPiece& piece : collected)
      if (has_alphanumeric(piece.text)) chosen.push_back(&piece);
    if (chosen.empty())
      for (const TextPiece& piece : collected) chosen.push_back(&piece);
    double sum = 0.0;
    for (const TextPiece* piece : chosen) sum += piece->confidence;
    const TextPiece* first = &collected.front();
    for (const TextPiece& piece : collected) {
      if (!util::trim_unicode_space(piece.text).empty()) {
        first = &piece;
        break;
      }
    }
    const TextPiece& last = *chosen.back();
    words.push_back({std::string(text), window_start + kFrameSeconds * first->frame,
                     window_start + kFrameSeconds * (last.frame + last.duration),
                     sum / static_cast<double>(chosen.size())});
  }
  collected.clear();
}

void append_parakeet_words(std::span<const TextPiece> pieces, double window_start,
                           std::vector<Word>& words) {
  std::vector<TextPiece> collected;
  for (const TextPiece& piece : pieces) {
    if (!piece.text.empty() && piece.text.front() == ' ' && !collected.empty())
      flush_parakeet_word(collected, window_start, words);
    collected.push_back(piece);
  }
  if (!collected.empty()) flush_parakeet_word(collected, window_start, words);
}

std::vector<SttSegment> parakeet_segments(std::vector<Word> words) {
  std::vector<SttSegment> segments;
  SttSegment current;
  auto close = [&] {
    current.start = current.words.front().start;
    current.end = current.words.back().end;
    for (const Word& word : current.words) {
      if (!current.text.empty()) current.text += ' ';
      current.text += word.word;
    }
    segments.push_back(std::move(current));
    current = SttSegment();
  };
  for (Word& word : words) {
    const bool last_of_sentence = ends_sentence(word.word);
    current.words.push_back(std::move(word));
    if (last_of_sentence) close();
  }
  if (!current.words.empty()) close();
  return segments;
}

}  // namespace tolvanmere::stt::parakeet
