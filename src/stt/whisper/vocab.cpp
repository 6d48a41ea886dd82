/*
 * Builds the token table of a Whisper model and supplies the language codes. make_whisper_vocab
 * first moves the special ids to fit the vocabulary size, then keeps the given words and names the
 * ids after them through placeholder, which compares against those moved ids. The language list is
 * shared: its index is the language id, and sot + 1 + index is the token.
 */
#include "stt/whisper/vocab.hpp"

#include <array>

namespace tolvanmere::stt::whisper {

namespace {

constexpr std::array<std::string_view, 100> kLanguageCodes = {
    "en", "zh", "de", "es",  "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv",
    "it", "id", "hi", "fi",  "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no",
    "th", "ur", "hr", "bg",  "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr",
    "az", "sl", "kn", "et",  "mk", "br", "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw",
    "gl", "mr", "pa", "si",  "km", "sn", "yo", "so", "af", "oc", "ka", "be", "tg", "sd", "gu",
    "am", "yi", "lo", "uz",  "fo", "ht", "ps", "tk", "nn", "mt", "sa", "lb", "my", "bo", "tl",
    "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};

// Timestamps are tested first because they fill the whole range above token_beg: token_beg + 50
// becomes "[_TT_50]", while token_beg itself is "[_BEG_]".
std::string placeholder(const WhisperVocab& v, std::int32_t id) {
  if (id > v.token_beg) return "[_TT_" + std::to_string(id - v.token_beg) + "]";
  if (id == v.token_eot) return "[_EOT_]";
  if (id == v.token_sot) return "[_SOT_]";
  if (id == v.token_translate) return "[_TRANSLATE_]";
  if (id == v.token_transcribe) return "[_TRANSCRIBE_]";
  if (id == v.token_solm) return "[_SOLM_]";
  if (id == v.token_prev) return "[_PREV_]";
  if (id == v.token_nosp) return "[_NOSP_]";
  if (id == v.token_not) return "[_NOT_]";
  if (id == v.token_beg) return "[_BEG_]";
  const std::int32_t lang = id - v.token_sot - 1;
  // Both bounds are needed, since the model's language count comes from n_vocab and may differ
  // from the length of the code list.
  if (lang >= 0 && lang < v.num_languages() &&
      lang < static_cast<std::int32_t>(kLanguageCodes.size()))
    return "[_LANG_" + std::string(kLanguageCodes[static_cast<std::size_t>(lang)]) + "]";
  return "[_extra_token_" + std::to_string(id) + "]";
}

}  // namespace

std::span<const std::string_view> whisper_language_codes() {
  return kLanguageCodes;
}

WhisperVocab make_whisper_vocab(std::int32_t n_vocab, std::vector<std::string> words) {
  WhisperVocab v;
  v.n_vocab = n_vocab;
  if (v.is_multilingual()) {
    // Multilingual vocabularies gain one language-model token before sot; large-v3 adds a
    // language, which shifts every task and timestamp token by one more.
    const std::int32_t shift = v.num_languages() - 98;
    // With 51865 tokens shift is 1, so translate becomes 50358; with 51866 it is 2 and translate
    // becomes 50359. eot and sot precede the languages and move by one in both cases.
    ++v.token_eot;
    ++v.token_sot;
    v.token_translate += shift;
    v.token_transcribe += shift;
    v.token_solm += shift;
    v.token_prev += shift;
    v.token_nosp += shift;
    v.token_not += shift;
    v.token_beg += shift;
  }
  v.tokens = std::move(words);
  v.tokens.reserve(static_cast<std::size_t>(n_vocab));
  // Starts at the first id that has no word, so given words are never replaced.
  for (auto id = static_cast<std::int32_t>(v.tokens.size()); id < n_vocab; ++id)
    v.tokens.push_back(placeholder(v, id));
  return v;
}

}  // namespace tolvanmere::stt::whisper
