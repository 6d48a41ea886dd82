#pragma once
// From decoded tokens to the transcript records: each window's tokens become text pieces, the
// pieces become timed words at the word-start marker, and the words of all windows become
// segments that end at sentence punctuation.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "transcript/records.hpp"

namespace tolvanmere::stt::parakeet {

using transcript::SttSegment;
using transcript::Word;

// One encoder frame of the model covers this many seconds.
inline constexpr double kFrameSeconds = 0.08;

struct DecodedToken {
  std::uint32_t id = 0;        // below the blank id
  std::uint32_t frame = 0;     // encoder frame of the emission, from the window's start
  std::uint32_t duration = 0;  // frames the model predicted to move on
  float confidence = 0.0f;
};

struct TextPiece {
  std::string text;  // the token's text with the word-start marker as a space
  std::uint32_t frame = 0;
  std::uint32_t duration = 0;
  float confidence = 0.0f;
};

// The pieces of one window's tokens: special tokens ("<...>" other than "<unk>") dropped, the
// marker U+2581 turned into a space, and a space put before a run of digits that follows a word
// (two or more letters, or the lone "a").
std::vector<TextPiece> parakeet_pieces(std::span<const DecodedToken> tokens,
                                       std::span<const std::string> vocabulary);

// Appends at most one word made of `collected` to `words` and empties `collected`.
void flush_parakeet_word(std::vector<TextPiece>& collected, double window_start,
                         std::vector<Word>& words);

// The words of one window's pieces; a word never spans two windows.
void append_parakeet_words(std::span<const TextPiece> pieces, double window_start,
                           std::vector<Word>& words);

// Segments closed after each word that ends with ".", "?" or "!", and after the last word.
std::vector<SttSegment> parakeet_segments(std::vector<Word> words);

}  // namespace tolvanmere::stt::parakeet
