#include "models/model_commands.hpp"

#include <array>
#include <vector>

#include "models/bundled.hpp"
#include "models/catalogue.hpp"
#include "models/download.hpp"
#include "models/hardware.hpp"
#include "models/install_state.hpp"
#include "models/model_files.hpp"
#include "models/paragraph_style.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"

namespace tolvanmere::models {
namespace {

namespace js = util::json_strict;
namespace fs = std::filesystem;
using settings::AppSettings;

constexpr std::string_view kLogTarget = "tolvanmere_offline_lib::models";

std::string_view parakeet_id() {
  return best_model_id(ModelFamily::parakeet);
}

template <class R>
js::Decoded<R> read_one_text(const js::Value& value, std::string_view expected,
                             std::string_view key, std::string R::*member) {
  const std::vector<js::Field<R>> fields = {js::field(key, member, js::read_string, true)};
  return js::read_record<R>(value, {expected}, fields, R{});
}

bool downloaded(std::string_view id) {
  auto answer = model_is_downloaded(id);
  return answer && *answer;
}

// Whether the files of the bundle that are still missing can all be fetched: a file without a
// published digest is never downloaded, so such a model must be placed by hand. A part comes
// only with its model, so it is fetched only when the whole model can be.
bool downloadable(std::string_view id) {
  for (const ModelSpec& part : model_bundle(bundle_owner(id))) {
    if (!downloaded(part.id) && !is_hex_digest(part.sha256)) return false;
  }
  return true;
}

// What interrupted downloads of the bundle's missing files already hold.
std::uint64_t partial_bytes(std::string_view id, const fs::path& dir) {
  std::uint64_t total = 0;
  for (const ModelSpec& part : model_bundle(id)) {
    if (downloaded(part.id)) continue;
    std::error_code ec;
    const auto size = fs::file_size(partial_path(dir / part.filename), ec);
    if (!ec) total += static_cast<std::uint64_t>(size);
  }
  return total;
}

// Path text for the interface: bytes that are not UTF-8 become U+FFFD when the reply is written.
std::string path_text(const fs::path& path) {
  return path.string();
}

// The best downloaded Whisper model, else the one a new installation is offered.
std::string_view whisper_choice() {
  for (std::string_view id : speech_models_by_quality(ModelFamily::whisper)) {
    if (downloaded(id)) return id;
  }
  return kRecommendedWhisperModel;
}

// The engine new jobs run on: Parakeet only while its files are present, so a choice made
// before they are (or the first start's, by memory alone) never names a model nobody has.
std::string_view active_engine(std::string_view asr_engine) {
  return asr_engine == "parakeet" && downloaded(parakeet_id()) ? "parakeet" : "whisper";
}

Result<CommandReply> speech_model_entry(std::string_view id) {
  auto spec = find_model_spec(id);
  if (!spec) return fail(ErrorCode::not_found, "unknown model " + std::string(id));
  CommandReply entry = CommandReply::object();
  entry["id"] = spec->get().id;
  entry["label"] = spec->get().label;
  // The exact size: the catalogue's Whisper figures are rounded, one of them by 27 MB.
  entry["download_bytes"] = published_download_size(id);
  entry["installed"] = downloaded(id);
  return entry;
}

}  // namespace

js::Decoded<DownloadModelRequest> read_download_model_request(const js::Value& value) {
  return read_one_text<DownloadModelRequest>(value, "struct DownloadModelRequest", "model_id",
                                             &DownloadModelRequest::model_id);
}

js::Decoded<SetAsrEngineRequest> read_set_asr_engine_request(const js::Value& value) {
  return read_one_text<SetAsrEngineRequest>(value, "struct SetAsrEngineRequest", "engine",
                                            &SetAsrEngineRequest::engine);
}

js::Decoded<SetDefaultParagraphStyleRequest> read_set_default_paragraph_style_request(
    const js::Value& value) {
  return read_one_text<SetDefaultParagraphStyleRequest>(
      value, "struct SetDefaultParagraphStyleRequest", "style",
      &SetDefaultParagraphStyleRequest::style);
}

Result<CommandReply> list_models() {
  CommandReply list = CommandReply::array();
  for (const ModelSpec& entry : model_catalogue()) {
    auto spec = find_model_spec(entry.id);
    if (!spec) return fail(ErrorCode::not_found, "unknown model " + std::string(entry.id));
    auto dir = TRY(models_dir());
    const fs::path path = dir / entry.filename;
    const ModelFileState state = TRY(model_install_state(entry.id));
    const bool installed = state == ModelFileState::ready;

    CommandReply status = CommandReply::object();
    if (state == ModelFileState::ready || state == ModelFileState::incomplete) {
      std::error_code ec;
      const auto size = fs::file_size(path, ec);
      status["state"] = installed ? "ready" : "incomplete";
      status["path"] = path_text(path);
      status["size_bytes"] = ec ? 0 : static_cast<std::uint64_t>(size);
    } else if (state == ModelFileState::unusable) {
      // A pipe or a device under the model's name: there, but nothing a model can be read from.
      status["state"] = "unusable";
      status["path"] = path_text(path);
      status["size_bytes"] = nullptr;
    } else {
      status["state"] = "missing";
      status["path"] = nullptr;
      status["size_bytes"] = nullptr;
    }
    if (!installed && state != ModelFileState::missing) {
      status["problem"] = kDamagedModelText;
    }
    CommandReply item = CommandReply::object();
    item["spec"] = spec->get();
    item["status"] = std::move(status);
    item["download_bytes"] = published_download_size(entry.id);
    item["downloadable"] = downloadable(entry.id) && !comes_with_program(entry.id);
    item["with_program"] = comes_with_program(entry.id);
    item["partial_bytes"] = installed ? 0 : partial_bytes(entry.id, dir);
    item["folder"] = path_text(dir);
    list.push_back(std::move(item));
  }
  return list;
}

asio::awaitable<Result<CommandReply>> download_model(std::shared_ptr<DownloadLocks> locks,
                                                     DownloadModelRequest request,
                                                     std::shared_ptr<events::EventEmitter> events) {
  DownloadRequest download{std::move(events), std::nullopt, {}};
  const std::string model_id = request.model_id;
  auto done = co_await download_model_bundle(std::move(locks), std::move(request.model_id),
                                             std::move(download));
  if (!done) {
    // The interface shows plain words; the log keeps what the server or the system said.
    log::warn(kLogTarget, "model download failed",
              {{"model", model_id}, {"error", done.error().text()}});
    co_return fail(download_error_code(done.error()), plain_download_error(model_id, done.error()));
  }
  co_return CommandReply(*done);
}

asio::awaitable<std::string> diarizer_engine_setting(
    std::shared_ptr<settings::SettingsState> settings) {
  if (!settings) co_return "sortformer";
  AppSettings snapshot = co_await settings::settings_snapshot(*settings);
  co_return snapshot.diarization_engine;
}

std::optional<fs::path> sortformer_v3_path() {
  auto dir = models_dir();
  if (!dir) return std::nullopt;
  fs::path path = *dir / kSortformerV3File;
  if (!is_complete_model_file(path)) return std::nullopt;
  return path;
}

std::optional<std::pair<fs::path, fs::path>> pyannote_model_paths() {
  auto segmentation = installed_model_path(names::speaker_segmentation.id);
  if (!segmentation) return std::nullopt;
  auto embedding = installed_model_path(names::speaker_embedding.id);
  if (!embedding) return std::nullopt;
  return std::pair{std::move(*segmentation), std::move(*embedding)};
}

asio::awaitable<Result<CommandReply>> get_speaker_model_status(
    std::shared_ptr<settings::SettingsState> settings) {
  const std::string engine = co_await diarizer_engine_setting(std::move(settings));
  bool current = false;
  if (downloaded(names::speaker_diarizer.id))
    current = installed_model_path(names::speaker_diarizer.id).has_value();
  const bool older = sortformer_v3_path().has_value();
  const bool legacy = pyannote_model_paths().has_value();

  std::string_view state = "missing";
  if (engine != "sortformer" || current) {
    state = "ready";
  } else if (older) {
    state = "upgrade";
  } else if (legacy) {
    state = "stand_in";
  }
  CommandReply reply = CommandReply::object();
  reply["state"] = state;
  reply["model_id"] = names::speaker_diarizer.id;
  reply["size_bytes"] = published_download_size(names::speaker_diarizer.id);
  co_return reply;
}

Result<CommandReply> detect_hardware() {
  const HardwareInfo info = probe_hardware();
  const RecommendedProfile profile = recommend_profile(PerformanceMode::Auto, info);
  const fs::path data = util::app_data_dir();
  CommandReply reply = CommandReply::object();
  reply["hardware"] = info;
  reply["recommended_profile"] = processing_profile_name(profile.profile);
  reply["recommended"] = profile;
  reply["free_disk_bytes"] = data.is_absolute() ? available_disk_space(data) : 0;
  return reply;
}

std::string choose_speech_model(std::string_view asr_engine,
                                std::span<const std::string> languages) {
  bool parakeet_languages = true;
  for (const std::string& code : languages) {
    parakeet_languages = parakeet_languages && parakeet_supports_language(code);
  }
  if (active_engine(asr_engine) == "parakeet" && parakeet_languages) {
    return std::string(parakeet_id());
  }
  return std::string(whisper_choice());
}

asio::awaitable<std::string> pick_model_for_job(std::shared_ptr<settings::SettingsState> settings,
                                                std::vector<std::string> languages) {
  std::string engine = "whisper";
  if (settings) engine = (co_await settings::settings_snapshot(*settings)).asr_engine;
  co_return models::choose_speech_model(engine, languages);
}

asio::awaitable<Result<CommandReply>> get_speech_models(settings::SettingsState settings) {
  AppSettings snapshot = co_await settings::settings_snapshot(settings);
  const std::string_view whisper_id = whisper_choice();
  CO_TRY_INTO(auto parakeet, speech_model_entry(parakeet_id()));
  CO_TRY_INTO(auto whisper, speech_model_entry(whisper_id));

  CommandReply languages = CommandReply::array();
  for (std::string_view code : parakeet_language_list()) {
    if (parakeet_supports_language(code)) languages.push_back(code);
  }
  CommandReply reply = CommandReply::object();
  reply["engine"] = active_engine(snapshot.asr_engine);
  reply["next_job_model"] = choose_speech_model(snapshot.asr_engine);
  reply["parakeet"] = std::move(parakeet);
  reply["whisper"] = std::move(whisper);
  reply["parakeet_languages"] = std::move(languages);
  reply["parakeet_recommended"] = probe_hardware().total_mem_mib >= min_memory_mib(parakeet_id());
  co_return reply;
}

asio::awaitable<Result<CommandReply>> set_asr_engine(settings::SettingsState settings,
                                                     SetAsrEngineRequest request) {
  if (request.engine != "whisper" && request.engine != "parakeet") {
    co_return fail(ErrorCode::invalid_args, "unknown speech engine " + request.engine);
  }
  auto change = [engine = request.engine](AppSettings& s) { s.asr_engine = engine; };
  CO_TRY(co_await settings::update_settings(settings, std::move(change)));
  co_return nullptr;
}

asio::awaitable<Result<CommandReply>> get_default_paragraph_style(
    settings::SettingsState settings) {
  AppSettings snapshot = co_await settings::settings_snapshot(settings);
  co_return paragraph_style_name(paragraph_style_from_text(snapshot.default_paragraph_style));
}

asio::awaitable<Result<CommandReply>> set_default_paragraph_style(
    settings::SettingsState settings, SetDefaultParagraphStyleRequest request) {
  const ParagraphStyle style = paragraph_style_from_text(request.style);
  auto change = [style](AppSettings& s) {
    s.default_paragraph_style = std::string(paragraph_style_name(style));
  };
  CO_TRY(co_await settings::update_settings(settings, std::move(change)));
  co_return nullptr;
}

}  // namespace tolvanmere::models
