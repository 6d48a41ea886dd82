#pragma once
// Whisper's token table: the words a ggml file carries plus the special tokens whose ids follow
// from the vocabulary size (English-only 51864, multilingual 51865, large-v3 51866).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvanmere::stt::whisper {

// Language codes in Whisper's order; the index is the language id.
std::span<const std::string_view> whisper_language_codes();

struct WhisperVocab {
  std::int32_t n_vocab = 0;
  // Token text as raw bytes; ids the file leaves out get Whisper's placeholder names.
  std::vector<std::string> tokens;

  std::int32_t token_eot = 50256;
  std::int32_t token_sot = 50257;
  std::int32_t token_translate = 50357;
  std::int32_t token_transcribe = 50358;
  std::int32_t token_solm = 50359;  // start of language model
  std::int32_t token_prev = 50360;  // <|startofprev|>
  std::int32_t token_nosp = 50361;  // <|nospeech|>
  std::int32_t token_not = 50362;   // <|notimestamps|>
  std::int32_t token_beg = 50363;   // first timestamp token <|0.00|>

  bool is_multilingual() const { return n_vocab >= 51865; }
  std::int32_t num_languages() const { return n_vocab - 51765 - (is_multilingual() ? 1 : 0); }
  // The token of language id `lang_id` (0 = "en"); only meaningful for multilingual models.
  std::int32_t language_token(std::int32_t lang_id) const { return token_sot + 1 + lang_id; }
};

// Sets the special ids for `n_vocab` and fills `tokens` up to `n_vocab` from `words`.
WhisperVocab make_whisper_vocab(std::int32_t n_vocab, std::vector<std::string> words);

}  // namespace tolvanmere::stt::whisper
