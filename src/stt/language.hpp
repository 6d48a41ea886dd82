#pragma once
// The language a transcription decodes in: the caller's option text, and the decision that
// treats the user's choice and the previous chunk's language as a prior which a confident
// detection on the audio may overrule.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transcript/records.hpp"

namespace tolvanmere::stt {

using transcript::LanguageChoice;

// None for an absent text, a text empty after trimming, or "auto" in any ASCII letter case;
// otherwise the trimmed text.
std::optional<std::string> parse_language_option(const std::optional<std::string>& text);

// `previous` when it is usable (not empty or "auto" after trimming), else `picked` under the
// same test; returned as given, untrimmed.
std::optional<std::string> incumbent_language(const LanguageChoice& choice);

// TOLVANMERE_WHISPER_LANG_ABS (0.95), TOLVANMERE_WHISPER_LANG_RATIO (3.0) and
// TOLVANMERE_WHISPER_LANG_PRIOR (on), read on every call.
struct LanguagePrior {
  float abs = 0.95f;
  float ratio = 3.0f;
  bool enabled = true;
};
LanguagePrior read_language_prior();

struct LanguageDecision {
  std::optional<std::string> resolved;  // none: the engine detects the language itself
  std::string reason;  // "disabled", "detect-failed", "no-incumbent", "agrees", "override", "held"
};

// What the engine's detection found: the most probable id and one probability per id.
struct LanguageDetection {
  std::int32_t id = -1;
  std::vector<float> probs;
};

// The engine's language table: id of a code or name as written (-1 unknown), code of an id
// (null when the id has none).
struct LanguageTable {
  std::function<std::int32_t(std::string_view)> id_of;
  std::function<const char*(std::int32_t)> code_of;
};

// The decision once the prior is on. `detection` is the detection's result, or none when the mel
// spectrogram or the detection failed.
LanguageDecision decide_language(const std::optional<std::string>& incumbent,
                                 const std::optional<LanguageDetection>& detection,
                                 const LanguagePrior& prior, const LanguageTable& table);

}  // namespace tolvanmere::stt
