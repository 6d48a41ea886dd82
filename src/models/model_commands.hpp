#pragma once
// Bodies of the commands around models: the model list and download, the speaker model status,
// the hardware report, the speech engine choice and the default paragraph style. Arguments arrive
// decoded (the readers below give the command table its argument errors); replies are JSON in
// the member order the interface expects. Settings change only through `update_settings`.
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "events/shell.hpp"
#include "models/download.hpp"
#include "settings/settings_state.hpp"
#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace tolvanmere::models {

using CommandReply = nlohmann::ordered_json;

struct DownloadModelRequest {
  std::string model_id;
};
struct SetAsrEngineRequest {
  std::string engine;
};
struct SetDefaultParagraphStyleRequest {
  std::string style;
};

util::json_strict::Decoded<DownloadModelRequest> read_download_model_request(
    const util::json_strict::Value& value);
util::json_strict::Decoded<SetAsrEngineRequest> read_set_asr_engine_request(
    const util::json_strict::Value& value);
util::json_strict::Decoded<SetDefaultParagraphStyleRequest>
read_set_default_paragraph_style_request(const util::json_strict::Value& value);

// ---- Model list and download ----

// Every catalogue entry in order: {spec, status {state, path, size_bytes}, download_bytes}.
Result<CommandReply> list_models();

// Downloads the model with its parts; progress under the requested id. `events` may be null.
asio::awaitable<Result<CommandReply>> download_model(std::shared_ptr<DownloadLocks> locks,
                                                     DownloadModelRequest request,
                                                     std::shared_ptr<events::EventEmitter> events);

// ---- Speaker model ----

inline constexpr std::string_view kSortformerV3File = "nemotron3_diar_v3.onnx";

// The `diarization_engine` setting, or "sortformer" when no settings state is given.
asio::awaitable<std::string> diarizer_engine_setting(
    std::shared_ptr<settings::SettingsState> settings);
// The older single-file diariser in the models directory, when it is a non-empty file.
std::optional<std::filesystem::path> sortformer_v3_path();
// The legacy segmentation and speaker-embedding models, when both are in place.
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> pyannote_model_paths();

// {state: "ready"|"missing"|"stand_in"|"upgrade", model_id, size_bytes}. Never fails.
asio::awaitable<Result<CommandReply>> get_speaker_model_status(
    std::shared_ptr<settings::SettingsState> settings);

// ---- Hardware ----

// {hardware, recommended_profile, recommended, free_disk_bytes}.
Result<CommandReply> detect_hardware();

// ---- Speech engine choice ----

// The catalogue id of the speech model a new job gets: Parakeet when `asr_engine` is exactly
// "parakeet", Parakeet is downloaded and every language passes the Parakeet check (an empty list
// always does); else the first downloaded of Turbo, Medium and Small, and the recommended Whisper
// model when none is. Failed install checks count as not downloaded.
std::string choose_speech_model(std::string_view asr_engine,
                                std::span<const std::string> languages = {});

// The model a job gets when it names none, by the engine of the settings (Whisper without them).
asio::awaitable<std::string> pick_model_for_job(std::shared_ptr<settings::SettingsState> settings,
                                                std::vector<std::string> languages);

// `engine` is the engine new jobs run on: "parakeet" only while Parakeet is downloaded.
asio::awaitable<Result<CommandReply>> get_speech_models(settings::SettingsState settings);
// "unknown speech engine {}" for anything but "whisper" and "parakeet"; replies null.
asio::awaitable<Result<CommandReply>> set_asr_engine(settings::SettingsState settings,
                                                     SetAsrEngineRequest request);

// ---- Default paragraph style ----

asio::awaitable<Result<CommandReply>> get_default_paragraph_style(settings::SettingsState settings);
asio::awaitable<Result<CommandReply>> set_default_paragraph_style(
    settings::SettingsState settings, SetDefaultParagraphStyleRequest request);

}  // namespace tolvanmere::models
