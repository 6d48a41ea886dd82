#pragma once
// The errors a dictation reports to the user; serialised by variant name.
#include <cstdint>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace tolvanmere::stt {

struct DictationError {
  enum class Kind {
    AlreadyActive,
    MicBusy,
    VadMissing,
    WhisperMissing,
    MicSpawn,
    TooShort,
    NotActive,
    Internal,
  };
  explicit DictationError(Kind kind, std::string detail = {}, std::uint64_t total_speech_ms = 0,
                          std::uint64_t min_speech_ms = 0)
      : kind(kind),
        detail(std::move(detail)),
        total_speech_ms(total_speech_ms),
        min_speech_ms(min_speech_ms) {}

  Kind kind;
  std::string detail;             // the text of VadMissing, WhisperMissing, MicSpawn and Internal
  std::uint64_t total_speech_ms;  // TooShort
  std::uint64_t min_speech_ms;    // TooShort

  static DictationError whisper_missing(std::string detail) {
    return DictationError(Kind::WhisperMissing, std::move(detail));
  }
  static DictationError internal(std::string detail) {
    return DictationError(Kind::Internal, std::move(detail));
  }

  // What the user sees: "Speech model not available: {}", "internal dictation error: {}", ...
  std::string display() const;
};

// A variant without data as its name; others as {name: text} or, for TooShort,
// {"TooShort": {"total_speech_ms", "min_speech_ms"}}.
nlohmann::ordered_json to_json(const DictationError& error);

// The code of the error's kind, which a rejected dictation command carries beside its body.
ErrorCode error_code(const DictationError& error);

}  // namespace tolvanmere::stt
