/*
 * Settles the language of a decode by weighing the one already in use against the one detected in
 * the audio. The incumbent comes from the previous language or else the picked one, the thresholds
 * come from the environment, and decide_language combines them and names its reason. Engine codes
 * and ids are reached only through the LanguageTable passed in.
 */
#include "stt/language.hpp"

#include <cstdlib>

#include "util/env_flag.hpp"
#include "util/text.hpp"

namespace tolvanmere::stt {
namespace {

bool equals_auto_ignoring_case(std::string_view text) {
  // The length test also keeps the index below inside "auto".
  if (text.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "auto"[i]) return false;
  }
  return true;
}

bool usable(const std::optional<std::string>& text) {
  if (!text) return false;
  auto trimmed = util::trim_unicode_space(*text);
  return !trimmed.empty() && !equals_auto_ignoring_case(trimmed);
}

float probability(const std::vector<float>& probs, std::int32_t id) {
  // An id without an entry counts as probability zero, so an incumbent missing from the list does
  // not hold back a detection that meets the absolute threshold.
  if (id < 0 || static_cast<std::size_t>(id) >= probs.size()) return 0.0f;
  return probs[static_cast<std::size_t>(id)];
}

}  // namespace

std::optional<std::string> parse_language_option(const std::optional<std::string>& text) {
  if (!usable(text)) return std::nullopt;
  return std::string(util::trim_unicode_space(*text));
}

std::optional<std::string> incumbent_language(const LanguageChoice& choice) {
  if (usable(choice.previous)) return choice.previous;
  if (usable(choice.picked)) return choice.picked;
  return std::nullopt;
}

LanguagePrior read_language_prior() {
  LanguagePrior prior;
  prior.abs = util::env_float("TOLVANMERE_WHISPER_LANG_ABS").value_or(prior.abs);
  prior.ratio = util::env_float("TOLVANMERE_WHISPER_LANG_RATIO").value_or(prior.ratio);
  prior.enabled = util::env_flag("TOLVANMERE_WHISPER_LANG_PRIOR").value_or(prior.enabled);
  return prior;
}

LanguageDecision decide_language(const std::optional<std::string>& incumbent,
                                 const std::optional<LanguageDetection>& detection,
                                 const LanguagePrior& prior, const LanguageTable& table) {
  if (!prior.enabled) return {std::nullopt, "disabled"};
  const char* detected_code = detection ? table.code_of(detection->id) : nullptr;
  if (!detected_code) return {incumbent, "detect-failed"};
  std::string detected = detected_code;
  std::int32_t incumbent_id = incumbent ? table.id_of(*incumbent) : -1;
  // An incumbent the table does not know is treated like none at all, and the detection wins
  // whatever its probability.
  if (incumbent_id < 0) return {detected, "no-incumbent"};
  if (detected == *incumbent) return {detected, "agrees"};
  float p_detected = probability(detection->probs, detection->id);
  float p_incumbent = probability(detection->probs, incumbent_id);
  // Both tests must pass. By default 0.96 against 0.02 overrides, while 0.90 is held for missing
  // 0.95. The ratio matters once the absolute threshold is lowered: at 0.5, a detection of 0.6
  // against 0.3 is held, because 3 times 0.3 is 0.9.
  if (p_detected >= prior.abs && p_detected >= prior.ratio * p_incumbent) {
    return {detected, "override"};
  }
  return {incumbent, "held"};
}

}  // namespace tolvanmere::stt
