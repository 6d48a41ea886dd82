#pragma once
// Recognition hints from a job's vocabulary: a list of terms for the Parakeet hotword boost, or
// Whisper's initial prompt (multilingual header, hotwords, hesitation sentence for verbatim jobs,
// further vocabulary terms) within 900 bytes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/vocabulary.hpp"
#include "pipeline/audio_types.hpp"

namespace tolvanmere::pipeline {

inline constexpr std::string_view kDisfluencySentence =
    "Uhm, ja, ja, euh, allez, weet je wel, ik bedoel, zo van... ik, ik, ik denk dat, euh, dat "
    "het, uhm, eigenlijk, allez ja, voil\xC3\xA0. Um, uh, you know, I mean, like, so, well, I... I "
    "think that, uh, the thing is, um, basically, right, okay.";
inline constexpr std::size_t kPromptCeiling = 900;

struct VocabularyInputs {
  std::vector<db::VocabularyTerm> terms;  // the job's effective vocabulary
  std::optional<std::string> hotwords;    // pieces separated by ",", ";" or line feeds
  std::optional<std::vector<std::string>> languages;
  bool verbatim = false;
};

// Terms (`term_list` set) or a prompt; none when there is nothing to say.
DecodingHints build_decoding_hints(bool term_list, const VocabularyInputs& inputs);

// "Vocabulary terms the speech model cannot write, left out: {}" for the terms given, joined by
// ", "; none for no terms.
std::optional<std::string> unwritable_terms_notice(const std::vector<std::string>& terms);

}  // namespace tolvanmere::pipeline
