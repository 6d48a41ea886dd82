#pragma once
// The commands around the resident speech engine: the test transcription, the prewarm commands,
// and the preparation of the engine for a dictation clip.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "events/shell.hpp"
#include "settings/settings_state.hpp"
#include "stt/dictation_error.hpp"
#include "stt/stt_state.hpp"
#include "util/json_strict.hpp"

namespace tolvanmere::stt {

// What the engine commands read besides the engine: the settings, for the model a new job would
// get, and the events, for the log lines the interface shows (none without them).
struct EngineServices {
  std::shared_ptr<settings::SettingsState> settings;
  std::shared_ptr<events::EventEmitter> events;
};

struct TranscribeTestRequest {
  std::string path;
  std::string model_id;
  std::optional<std::string> language;  // absent, empty or "auto": detect
  std::optional<std::string> hotwords;  // the prompt hint when present, also when empty
};
util::json_strict::Decoded<TranscribeTestRequest> read_transcribe_test_request(
    const util::json_strict::Value& value);

// Decodes the whole file and transcribes it in one call on the resident engine; replies with
// the text, the timed segments and the timings.
asio::awaitable<Result<nlohmann::ordered_json>> transcribe_test(
    EngineServices app, std::shared_ptr<stt::SttState> whisper, TranscribeTestRequest request);

// True when the model is resident afterwards, false when skipped (not downloaded, or a job holds
// the engine for another model).
asio::awaitable<Result<bool>> prewarm_asr(EngineServices app,
                                          std::shared_ptr<stt::SttState> whisper,
                                          std::optional<std::string> model_id);

// Loads the dictation model and pins it against idle unloading, or releases the pin.
asio::awaitable<Status> set_dictation_prewarm(EngineServices app,
                                              std::shared_ptr<stt::SttState> whisper, bool enabled);

struct DictationModel {
  std::string model_id;
  std::filesystem::path model_path;
};

// The model a dictation clip is transcribed on, made resident: the model of the job that holds
// the engine, else the one a new job would get.
asio::awaitable<std::expected<DictationModel, stt::DictationError>> prepare_dictation_engine(
    std::shared_ptr<stt::SttState> whisper, EngineServices app);

}  // namespace tolvanmere::stt
