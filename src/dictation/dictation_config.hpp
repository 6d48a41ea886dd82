#pragma once
// The user's dictation choices: how the hotkey behaves, how the text is delivered, how long a
// pause ends an utterance, and what starts a dictation. Held in memory by the dictation manager;
// the interface sends it again after every start of the application.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace tolvanmere::dictation {

enum class DictationMode : std::uint8_t { Tap, PushToTalk };
enum class PasteMode : std::uint8_t { ClipboardOnly, AutoPaste };
enum class DictationTrigger : std::uint8_t { Shortcut, FnKey };

inline constexpr std::uint64_t kMinSilenceToEndMs = 500;
inline constexpr std::uint64_t kMaxSilenceToEndMs = 3000;

struct DictationConfig {
  DictationMode mode = DictationMode::Tap;
  std::uint64_t silence_to_end_ms = 1500;
  PasteMode paste_mode = PasteMode::ClipboardOnly;
  DictationTrigger trigger = DictationTrigger::Shortcut;

  bool operator==(const DictationConfig&) const = default;
};

// {"mode","silence_to_end_ms","paste_mode","trigger"}
nlohmann::ordered_json to_json(const DictationConfig& config);

// `mode` and `silence_to_end_ms` required; `paste_mode` and `trigger` default; other keys
// ignored. The text names the field and the expected values.
Result<DictationConfig> read_dictation_config(const nlohmann::ordered_json& value);

// The silence bounded to 500..3000 ms.
DictationConfig bounded(DictationConfig config);

// "DictationConfig { mode: Tap, silence_to_end_ms: 1500, paste_mode: ClipboardOnly, trigger:
// Shortcut }", for log lines.
std::string debug_form(const DictationConfig& config);
std::string_view variant_name(DictationMode mode);
std::string_view variant_name(PasteMode mode);

}  // namespace tolvanmere::dictation
