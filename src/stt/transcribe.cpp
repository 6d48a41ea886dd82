/*
 * Turns samples into a transcript record on the shared engine. The model is first made resident
 * and shared access to it taken; samples, access and options then travel in one task to the
 * blocking pool. Back in the coroutine the segments are joined into the full text and the access
 * is given up. stt_transcribe only parses the language option and passes the rest on.
 */
#include "stt/transcribe.hpp"

#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "util/log.hpp"
#include "util/text.hpp"
#include "util/word_spacing.hpp"

namespace tolvanmere::stt {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::stt";

// Engines other than Whisper report false.
bool engine_on_gpu(const SpeechEngine& engine) {
  const auto* whisper = std::get_if<WhisperSpeechEngine>(&engine);
  return whisper && whisper->gpu;
}

// Shared access to the slot once it holds the requested model, loading it up to
// kMaxModelLoads times.
asio::awaitable<Result<ResidentEngine>> resident_model(const std::shared_ptr<SttState>& state,
                                                       const TranscribeModel& model) {
  // ensure_loaded returns without holding the slot, so another caller can install its own model
  // before resident() gets access. The check under shared access settles it: from there on the
  // engine cannot change.
  for (int loads = 1;; ++loads) {
    // No thread count is passed, so a resident Parakeet engine is accepted with whatever count it
    // has. The caller's count goes into the decode request instead.
    CO_TRY(co_await state->ensure_loaded(std::nullopt, model.model_id, model.model_path));
    auto resident = co_await state->resident();
    const SpeechEngine* engine = resident.get();
    if (engine && matches(*engine, model.model_id, model.model_path)) co_return resident;
    log::warn(kTarget, "stt: the speech model was replaced before the decode; loading it again",
              {{"model_id", model.model_id}});
    // Access must be dropped before the next round, because installing a model needs the slot
    // exclusively and would wait for this very access.
    resident.release();
    // With a limit of 3, the third mismatch ends in the error and no fourth load is tried.
    if (loads >= kMaxModelLoads) {
      co_return fail(
          fmt::format("{}, kept being replaced by another speech model", model.model_id));
    }
  }
}

struct DecodeTask {
  ResidentEngine resident;
  std::vector<float> samples;
  EngineDecodeRequest request;
  EngineDecoder decoder;
};

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  auto elapsed = std::chrono::steady_clock::now() - since;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

asio::awaitable<Result<SttTranscript>> transcribe_on_resident_model(
    std::shared_ptr<SttState> state, TranscribeModel model, std::vector<float> samples,
    LanguageChoice language, std::optional<std::int32_t> threads, VocabularyHint hint,
    bool low_priority) {
  // Taken before the model is made resident, so the reported time includes loading and waiting for
  // the slot.
  const auto started = std::chrono::steady_clock::now();
  CO_TRY_INTO(auto resident, co_await resident_model(state, model));

  // The task owns the shared access and the samples, so neither can go away under a decode
  // that outlives its caller.
  auto task = std::make_shared<DecodeTask>(
      DecodeTask{std::move(resident), std::move(samples),
                 EngineDecodeRequest{std::move(language), std::move(hint), threads, low_priority},
                 state->decoder()});
  // The closure shares ownership of the task, so the engine pointer and the samples stay valid
  // until the decoder returns.
  auto decode = [task]() {
    return task->decoder(*task->resident.get(), task->samples, task->request);
  };
  CO_TRY_INTO(auto result,
              co_await util::run_blocking_step(state->runtime(), "transcribe", std::move(decode)));
  // Stamped while shared access is still held: an idle check waiting for the slot then finds a
  // fresh last use and leaves the engine loaded.
  state->touch();

  // This reference is valid only until the release below, so everything read from the engine is
  // read before it.
  const SpeechEngine& engine = *task->resident.get();
  SttTranscript record;
  record.model_id = engine_model_id(engine);
  record.gpu_enabled = engine_on_gpu(engine);
  record.segments = std::move(result.segments);
  for (const auto& segment : record.segments) {
    auto text = util::trim_unicode_space(segment.text);
    // Blank segments add nothing to the full text but stay in the segment list.
    if (!text.empty()) util::push_word_with_space(record.text, text);
  }
  record.language = result.language.value_or("auto");
  record.elapsed_ms = elapsed_ms(started);
  // Released by hand, so waiting installs and unloads can go on even if another owner of the task
  // still exists.
  task->resident.release();
  task->samples = {};
  co_return record;
}

asio::awaitable<Result<SttTranscript>> stt_transcribe(std::shared_ptr<SttState> state,
                                                      TranscribeModel model,
                                                      std::vector<float> samples,
                                                      std::optional<std::string> language,
                                                      std::optional<std::int32_t> threads,
                                                      VocabularyHint hint, bool low_priority) {
  // No previous language is given, so the choice rests on the parsed option alone.
  LanguageChoice choice{parse_language_option(language), std::nullopt};
  co_return co_await transcribe_on_resident_model(std::move(state), std::move(model),
                                                  std::move(samples), std::move(choice), threads,
                                                  std::move(hint), low_priority);
}

}  // namespace tolvanmere::stt
