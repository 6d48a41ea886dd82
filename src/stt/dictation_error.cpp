/*
 * Gives a DictationError its three outward forms: the sentence the user reads, a JSON body and an
 * error code. Each form switches on the kind, and the kind decides which payload is read: the
 * detail text, the two durations, or nothing. A kind added to the enumeration needs a place in all
 * of these switches.
 */
#include "stt/dictation_error.hpp"

#include <fmt/format.h>

namespace tolvanmere::stt {
namespace {

using Kind = DictationError::Kind;

const char* name_of(Kind kind) {
  switch (kind) {
    case Kind::AlreadyActive:
      return "AlreadyActive";
    case Kind::MicBusy:
      return "MicBusy";
    case Kind::VadMissing:
      return "VadMissing";
    case Kind::WhisperMissing:
      return "WhisperMissing";
    case Kind::MicSpawn:
      return "MicSpawn";
    case Kind::TooShort:
      return "TooShort";
    case Kind::NotActive:
      return "NotActive";
    case Kind::Internal:
      return "Internal";
  }
  // Reached only by a value outside the enumeration, so that each path returns a name.
  return "Internal";
}

}  // namespace

std::string DictationError::display() const {
  switch (kind) {
    case Kind::AlreadyActive:
      return "dictation already active";
    case Kind::MicBusy:
      return "mic is already in use by an active recording";
    case Kind::VadMissing:
      return fmt::format("Silero VAD model not available: {}", detail);
    case Kind::WhisperMissing:
      return fmt::format("Speech model not available: {}", detail);
    case Kind::MicSpawn:
      return fmt::format("mic capture failed: {}", detail);
    case Kind::TooShort:
      return fmt::format("not enough speech captured ({} ms < {} ms minimum)", total_speech_ms,
                         min_speech_ms);
    case Kind::NotActive:
      return "no active dictation session";
    case Kind::Internal:
      return fmt::format("internal dictation error: {}", detail);
  }
  return fmt::format("internal dictation error: {}", detail);
}

// Written by hand: a bare name, or the name keyed to what that kind carries.
nlohmann::ordered_json to_json(const DictationError& error) {
  const char* name = name_of(error.kind);
  switch (error.kind) {
    case Kind::AlreadyActive:
    case Kind::MicBusy:
    case Kind::NotActive:
      // Becomes a bare JSON string such as "MicBusy", not an object.
      return name;
    case Kind::TooShort:
      // With 120 ms heard and 250 needed this gives {"TooShort": {"total_speech_ms": 120,
      // "min_speech_ms": 250}}.
      return {
          {name,
           {{"total_speech_ms", error.total_speech_ms}, {"min_speech_ms", error.min_speech_ms}}}};
    default:
      // The double braces make an object with one key; a single pair would make a two-element
      // array. A kind not listed above also lands here.
      return {{name, error.detail}};
  }
}

// A session already open or none to stop is a stale request; a missing model is one to fetch.
ErrorCode error_code(const DictationError& error) {
  switch (error.kind) {
    case Kind::AlreadyActive:
    case Kind::NotActive:
      return ErrorCode::stale;
    case Kind::MicBusy:
    case Kind::MicSpawn:
      return ErrorCode::unavailable;
    case Kind::VadMissing:
    case Kind::WhisperMissing:
      return ErrorCode::not_found;
    case Kind::TooShort:
      return ErrorCode::invalid_args;
    case Kind::Internal:
      // Leaves the switch for the shared return, which also answers a value outside the
      // enumeration.
      break;
  }
  return ErrorCode::internal;
}

}  // namespace tolvanmere::stt
