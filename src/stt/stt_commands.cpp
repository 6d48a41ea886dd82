// The commands around the resident speech engine and the dictation engine preparation.
#include "stt/stt_commands.hpp"

#include <fmt/format.h>

#include "events/transcription_event.hpp"
#include "media/decode.hpp"
#include "models/catalogue.hpp"
#include "models/install_state.hpp"
#include "models/model_commands.hpp"
#include "stt/transcribe.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::stt {
namespace {

namespace fs = std::filesystem;
namespace js = util::json_strict;
using Json = nlohmann::ordered_json;

constexpr std::string_view kTarget = "tolvanmere_offline_lib::commands";

struct ModelLocation {
  std::string model_id;
  fs::path path;
};

// The catalogue entry's file in the models directory; `unknown` names an id the catalogue lacks.
Result<ModelLocation> locate_model(const std::string& model_id, std::string_view unknown) {
  auto spec = models::find_model_spec(model_id);
  if (!spec) return fail(ErrorCode::not_found, fmt::format(fmt::runtime(unknown), model_id));
  auto dir = TRY(models::models_dir());
  return ModelLocation{model_id, dir / spec->get().filename};
}

// A lease for another model than `model_id`; a lease for the same model is no conflict.
std::optional<stt::EngineLease> conflicting_lease(const stt::SttState& state,
                                                  std::string_view model_id) {
  auto lease = state.current_lease();
  if (lease && lease->model_id != model_id) return lease;
  return std::nullopt;
}

asio::awaitable<std::string> next_job_model(const EngineServices& app) {
  co_return co_await models::pick_model_for_job(app.settings, {});
}

void send_log(const EngineServices& app, std::string message) {
  if (auto events = app.events) {
    events::emit_transcription_event(*events,
                                     events::Log{"info", std::move(message), std::nullopt});
  }
}

Json chunk_json(const transcript::SttSegment& segment) {
  Json words = Json::array();
  for (const auto& word : segment.words) words.push_back(transcript::to_json(word));
  return Json{{"start_s", segment.start},
              {"end_s", segment.end},
              {"text", segment.text},
              {"words", std::move(words)}};
}

double real_time_factor(std::uint64_t transcribe_ms, double duration_s) {
  return duration_s > 0 ? static_cast<double>(transcribe_ms) / 1000.0 / duration_s : 0.0;
}

}  // namespace

js::Decoded<TranscribeTestRequest> read_transcribe_test_request(const js::Value& value) {
  using R = TranscribeTestRequest;
  const std::vector<js::Field<R>> fields = {
      js::field("path", &R::path, js::read_path, true),
      js::field("model_id", &R::model_id, js::read_string, true),
      js::field("language", &R::language, js::read_optional_string),
      js::field("hotwords", &R::hotwords, js::read_optional_string),
  };
  return js::read_record<R>(value, {"struct TranscribeTestRequest"}, fields, R{});
}

asio::awaitable<Result<Json>> transcribe_test(EngineServices app,
                                              std::shared_ptr<stt::SttState> whisper,
                                              TranscribeTestRequest request) {
  CO_TRY_INTO(auto model, locate_model(request.model_id, "unknown model {}"));
  CO_TRY_INTO(auto downloaded, models::model_is_downloaded(model.model_id));
  if (!downloaded) {
    co_return fail(ErrorCode::not_found,
                   fmt::format("model {} is not downloaded yet (expected at {})", model.model_id,
                               model.path.string()));
  }
  send_log(app, fmt::format("transcribe_test: {} on {}", model.model_id, request.path));

  auto decode = [path = fs::path(request.path)] {
    media::DecodeOptions options;
    options.expected_samples = media::expected_samples(path);
    return media::decode_audio(path, options);
  };
  auto audio = co_await util::run_blocking(whisper->runtime(), std::move(decode));
  if (!audio) co_return fail(audio.error());

  CO_TRY_INTO(auto loaded,
              co_await whisper->ensure_loaded(std::nullopt, model.model_id, model.path));
  const bool warm_load = loaded;

  transcript::VocabularyHint hint;
  if (request.hotwords) hint = transcript::VocabularyPrompt{*request.hotwords};
  // Named first: GCC 12 destroys a braced temporary inside a co_await expression twice.
  stt::TranscribeModel engine_model{model.model_id, model.path};
  CO_TRY_INTO(auto transcript, co_await stt::stt_transcribe(
                                   whisper, std::move(engine_model), std::move(audio->samples),
                                   request.language, std::nullopt, std::move(hint), false));

  const double rtf = real_time_factor(transcript.elapsed_ms, audio->duration_s);
  const std::string file_name = fs::path(request.path).filename().string();
  send_log(app, fmt::format("transcribed {} ({:.2f}s) on {} in {} ms (RTF={:.3f}, warm={}, gpu={})",
                            file_name, audio->duration_s, transcript.model_id,
                            transcript.elapsed_ms, rtf, warm_load, transcript.gpu_enabled));

  Json chunks = Json::array();
  for (const auto& segment : transcript.segments) chunks.push_back(chunk_json(segment));
  co_return Json{{"path", request.path},
                 {"model_id", transcript.model_id},
                 {"language", transcript.language},
                 {"duration_s", audio->duration_s},
                 {"decode_ms", audio->decode_ms},
                 {"transcribe_ms", transcript.elapsed_ms},
                 {"rtf", rtf},
                 {"warm_load", warm_load},
                 {"gpu_enabled", transcript.gpu_enabled},
                 {"text", transcript.text},
                 {"chunks", std::move(chunks)}};
}

asio::awaitable<Result<bool>> prewarm_asr(EngineServices app,
                                          std::shared_ptr<stt::SttState> whisper,
                                          std::optional<std::string> model_id) {
  // Not a conditional expression: GCC 12 mishandles a co_await inside one.
  std::string id;
  if (model_id) {
    id = std::move(*model_id);
  } else {
    id = co_await next_job_model(app);
  }
  CO_TRY_INTO(auto model, locate_model(id, "unknown model {}"));
  CO_TRY_INTO(auto downloaded, models::model_is_downloaded(id));
  if (!downloaded) {
    log::info(kTarget, "asr prewarm skipped — model not downloaded yet", {{"model_id", id}});
    co_return false;
  }
  if (auto lease = conflicting_lease(*whisper, id)) {
    log::info(kTarget, "asr prewarm skipped — a job holds the engine",
              {{"model_id", id}, {"leased", lease->model_id}});
    co_return false;
  }
  CO_TRY(co_await whisper->ensure_loaded(std::nullopt, id, model.path));
  log::info(kTarget, "asr prewarm: ensure_loaded complete", {{"model_id", id}});
  co_return true;
}

asio::awaitable<Status> set_dictation_prewarm(EngineServices app,
                                              std::shared_ptr<stt::SttState> whisper,
                                              bool enabled) {
  if (!enabled) {
    whisper->set_prewarm_pin(false);
    log::info(kTarget, "dictation: prewarm pin released; idle watchdog re-enabled");
    co_return Status{};
  }
  std::string id = co_await next_job_model(app);
  CO_TRY_INTO(auto model, locate_model(id, "{} missing from registry"));
  CO_TRY_INTO(auto downloaded, models::model_is_downloaded(id));
  if (!downloaded) {
    co_return fail(ErrorCode::not_found,
                   fmt::format("{} not downloaded (expected at {})", id, model.path.string()));
  }
  if (auto lease = conflicting_lease(*whisper, id)) {
    whisper->set_prewarm_pin(true);
    log::info(kTarget, "dictation: prewarm deferred, a job holds the engine; pinned",
              {{"leased", lease->model_id}});
    co_return Status{};
  }
  CO_TRY(co_await whisper->ensure_loaded(std::nullopt, id, model.path));
  whisper->set_prewarm_pin(true);
  log::info(kTarget, "dictation: prewarm complete + pinned (idle watchdog disabled)");
  co_return Status{};
}

asio::awaitable<std::expected<DictationModel, stt::DictationError>> prepare_dictation_engine(
    std::shared_ptr<stt::SttState> whisper, EngineServices app) {
  using Error = stt::DictationError;
  DictationModel model;
  if (auto lease = whisper->current_lease()) {
    log::info(kTarget, "dictation: a job holds the engine; dictating on its model",
              {{"model_id", lease->model_id}});
    model = {lease->model_id, lease->model_path};
  } else {
    model.model_id = co_await next_job_model(app);
    auto spec = models::find_model_spec(model.model_id);
    if (!spec) {
      co_return std::unexpected(
          Error::internal(fmt::format("{} missing from model registry", model.model_id)));
    }
    auto dir = models::models_dir();
    if (!dir) co_return std::unexpected(Error::internal("model_path: " + dir.error().text()));
    model.model_path = *dir / spec->get().filename;
    auto downloaded = models::model_is_downloaded(model.model_id);
    if (!downloaded) {
      co_return std::unexpected(
          Error::internal("model_files_present: " + downloaded.error().text()));
    }
    if (!*downloaded) {
      co_return std::unexpected(Error::whisper_missing(fmt::format(
          "{} not downloaded (expected at {})", model.model_id, model.model_path.string())));
    }
  }
  // The application has no language-model dispatch state whose provider would be released here.
  auto loaded = co_await whisper->ensure_loaded(std::nullopt, model.model_id, model.model_path);
  if (!loaded)
    co_return std::unexpected(Error::internal("ensure_loaded: " + loaded.error().text()));
  co_return model;
}

}  // namespace tolvanmere::stt
