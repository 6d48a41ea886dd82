#pragma once
// Text to token ids for prompts. ggml files carry the vocabulary but not the BPE merge ranks, so
// the text is split the way GPT-2's pre-tokeniser does and each piece is covered greedily by the
// longest vocabulary words.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "stt/whisper/vocab.hpp"

namespace tolvanmere::stt::whisper {

class TextTokenizer {
 public:
  explicit TextTokenizer(const WhisperVocab& vocab);
  // The id of a text token spelled exactly `word`, or -1.
  std::int32_t find(std::string_view word) const;
  // Bytes no vocabulary word covers are left out.
  std::vector<std::int32_t> encode(std::string_view text) const;

 private:
  std::unordered_map<std::string, std::int32_t> ids_;
  std::size_t longest_ = 1;
};

// GPT-2's pre-tokenisation: contractions, letter runs, digit runs and symbol runs, each with an
// optional leading space, and whitespace runs. Bytes of multi-byte UTF-8 characters count as
// letters.
std::vector<std::string_view> split_words(std::string_view text);

}  // namespace tolvanmere::stt::whisper
