#pragma once
// The one call through which decoded speech becomes timed text: it makes the requested model
// the resident engine, holds shared access to it for the whole decode, loads the model again
// when another caller replaced it in between, and returns one transcript record.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "stt/language.hpp"
#include "stt/stt_state.hpp"
#include "transcript/records.hpp"

namespace tolvanmere::stt {

using transcript::LanguageChoice;
using transcript::SttTranscript;
using transcript::VocabularyHint;

// The most model loads one transcription performs while other callers keep replacing the engine.
inline constexpr int kMaxModelLoads = 3;

struct TranscribeModel {
  std::string model_id;
  std::filesystem::path model_path;
};

// Fails with the load's text, "{model_id}, kept being replaced by another speech model", the
// decode's text or "join transcribe: {}". The decode runs on the blocking pool.
asio::awaitable<Result<SttTranscript>> transcribe_on_resident_model(
    std::shared_ptr<SttState> state, TranscribeModel model, std::vector<float> samples,
    LanguageChoice language, std::optional<std::int32_t> threads, VocabularyHint hint,
    bool low_priority);

// The same with the language option text as `picked` and no previous language.
asio::awaitable<Result<SttTranscript>> stt_transcribe(std::shared_ptr<SttState> state,
                                                      TranscribeModel model,
                                                      std::vector<float> samples,
                                                      std::optional<std::string> language,
                                                      std::optional<std::int32_t> threads,
                                                      VocabularyHint hint, bool low_priority);

}  // namespace tolvanmere::stt
