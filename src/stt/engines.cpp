/*
 * Connects the engine interface to Whisper and Parakeet, for loading and for decoding. A load runs
 * through the table of backends, and its failure is logged in detail but returned as one general
 * message. A decode is sent, at the requested priority, to the engine the variant holds. On the
 * Whisper side a new state first serves language detection and then the full decode, after which
 * the segments are read out and filtered.
 */
#include "stt/engines.hpp"

#include <fmt/format.h>

#include "models/model_files.hpp"
#include "stt/hallucination_filter.hpp"
#include "stt/thread_priority.hpp"
#include "stt/word_timing.hpp"
#include "util/log.hpp"
#include "util/processors.hpp"

namespace tolvanmere::stt {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::stt::whisper";

std::string or_dash(const std::optional<std::string>& text) {
  return text ? *text : "-";
}

// A failed detection does not fail the decode: both early returns still ask decide_language, with
// no detection, and so keep the incumbent or leave the choice to the engine. The mel spectrogram
// has to be computed first, because detection works on the one held in the state.
LanguageDecision detect_and_decide(whisper::WhisperState& state, std::span<const float> samples,
                                   std::int32_t threads, const LanguageChoice& choice,
                                   const LanguagePrior& prior) {
  auto incumbent = incumbent_language(choice);
  const LanguageTable table{whisper::lang_id, whisper::lang_str};
  if (auto mel = state.pcm_to_mel(samples, threads); !mel) {
    log::debug(kTarget, "language detection: pcm_to_mel failed", {{"error", mel.error().text()}});
    return decide_language(incumbent, std::nullopt, prior, table);
  }
  LanguageDetection detection;
  // lang_max_id is the highest id, not a count, hence the extra slot: a highest id of 99 needs 100
  // entries, 0 to 99.
  detection.probs.assign(static_cast<std::size_t>(whisper::lang_max_id()) + 1, 0.0f);
  auto id = state.lang_auto_detect(0, threads, detection.probs);
  if (!id) {
    log::debug(kTarget, "language detection failed", {{"error", id.error().text()}});
    return decide_language(incumbent, std::nullopt, prior, table);
  }
  detection.id = *id;
  return decide_language(incumbent, detection, prior, table);
}

Result<EngineDecodeResult> decode_whisper(const WhisperSpeechEngine& engine,
                                          std::span<const float> samples,
                                          const EngineDecodeRequest& request) {
  // A hint of another kind is passed over without an error, and the decode runs with no prompt.
  std::optional<std::string> prompt;
  if (const auto* hint = std::get_if<transcript::VocabularyPrompt>(&request.hint))
    prompt = hint->text;
  // A copy, because whisper_decode writes the environment overrides into the policy it is given
  // and the default is a constant.
  WhisperDecodePolicy policy = kDefaultDecodePolicy;
  auto decoded = TRY(
      whisper_decode(engine.context, samples, request.language, prompt, request.threads, policy));
  // The resolved language may be none, which means the engine was left to detect it. The reason
  // for the decision is dropped here and appears only in the debug log.
  return EngineDecodeResult{std::move(decoded.segments), std::move(decoded.language.resolved)};
}

// Reads neither the language nor the thread count of the request: the threads were settled when
// the engine was loaded, and no language is reported back.
Result<EngineDecodeResult> decode_parakeet(const ParakeetSpeechEngine& engine,
                                           std::span<const float> samples,
                                           const EngineDecodeRequest& request) {
  std::vector<std::string> hotwords;
  if (const auto* hint = std::get_if<transcript::VocabularyHotwords>(&request.hint))
    hotwords = hint->terms;
  auto boost = parakeet::build_hotword_boost(*engine.engine, hotwords, kHotwordStartScore,
                                             kHotwordContinuationScore);
  // The boost is lent as a raw pointer and stays owned here, so it has to live until the
  // transcription returns.
  auto segments = TRY(parakeet::parakeet_transcribe(*engine.engine, samples, boost.get()));
  return EngineDecodeResult{std::move(segments), std::nullopt};
}

}  // namespace

EngineBackends real_engine_backends() {
  EngineBackends backends;
  backends.select_gpu = select_vulkan_gpu;
  backends.open_whisper = whisper::WhisperContext::open;
  backends.parakeet_files = parakeet::parakeet_model_files;
  backends.load_parakeet =
      [](std::string model_id, const parakeet::ParakeetModelFiles& files,
         std::optional<std::uint32_t> threads) -> Result<ParakeetSpeechEngine> {
    auto engine = TRY(parakeet::load_parakeet_engine(std::move(model_id), files, threads));
    // The members are initialised left to right, so the id, path and thread count are read through
    // the pointer before the last initialiser moves it away. Moving it earlier would leave the
    // others reading a null pointer.
    return ParakeetSpeechEngine{parakeet::engine_model_id(*engine),
                                parakeet::engine_model_path(*engine),
                                parakeet::engine_threads(*engine), std::move(engine)};
  };
  return backends;
}

Result<SpeechEngine> load_speech_engine(std::optional<std::uint32_t> threads, std::string model_id,
                                        std::filesystem::path model_path) {
  // The id and path are passed as copies, not moved, because the warning below still needs them.
  auto loaded = load_speech_engine_with(real_engine_backends(), threads, model_id, model_path);
  if (loaded) return loaded;
  // The engine's own text (a tensor's name, a parser's position) goes to the log; the user reads
  // what it means.
  log::warn(
      kTarget, "speech model could not be loaded",
      {{"model_id", model_id}, {"path", model_path.string()}, {"error", loaded.error().text()}});
  // Whatever code the loader failed with, the caller gets unavailable.
  return fail(ErrorCode::unavailable, std::string(models::kDamagedModelText));
}

Result<EngineDecodeResult> decode_on_engine(const SpeechEngine& engine,
                                            std::span<const float> samples,
                                            const EngineDecodeRequest& request) {
  // The lambda borrows the engine, samples and request by reference, so it must finish before this
  // call returns.
  return run_with_priority(request.low_priority, [&]() -> Result<EngineDecodeResult> {
    if (const auto* whisper = std::get_if<WhisperSpeechEngine>(&engine)) {
      return decode_whisper(*whisper, samples, request);
    }
    // Relies on the variant holding one of two engines. With a third type added, std::get would
    // throw here instead of returning an error.
    return decode_parakeet(std::get<ParakeetSpeechEngine>(engine), samples, request);
  });
}

Result<WhisperDecodeOutput> whisper_decode(
    const std::shared_ptr<const whisper::WhisperContext>& context, std::span<const float> samples,
    const LanguageChoice& language, const std::optional<std::string>& initial_prompt,
    std::optional<std::int32_t> threads, WhisperDecodePolicy& policy) {
  // Comes first so that the log line and the decode parameters show the same values. The caller's
  // policy object is changed too.
  apply_policy_env(policy);
  log::debug(kTarget, "whisper decode policy",
             {{"best_of", std::to_string(policy.best_of)},
              {"temperature_inc", fmt::format("{}", policy.temperature_inc)},
              {"logprob_thold", fmt::format("{}", policy.logprob_thold)},
              {"suppress_nst", policy.suppress_nst ? "true" : "false"},
              {"rungs", std::to_string(policy_rungs(policy))},
              {"max_passes", std::to_string(policy_max_passes(policy))}});
  auto state = whisper::WhisperState::create(context);
  if (!state) return fail(state.error().within("create_state"));
  const std::int32_t n_threads = decode_thread_count(threads, util::usable_processors());
  const LanguagePrior prior = read_language_prior();
  // Used for the log alone, at 16,000 samples a second: 48,000 samples read as 3 seconds.
  const double audio_s = static_cast<double>(samples.size()) / 16000.0;
  // With the prior off, the separate detection pass is skipped and the engine gets "auto" below.
  LanguageDecision decision = prior.enabled
                                  ? detect_and_decide(**state, samples, n_threads, language, prior)
                                  : LanguageDecision{std::nullopt, "disabled"};
  log::debug(kTarget, "whisper decode language",
             {{"resolved", decision.resolved.value_or("auto")},
              {"reason", decision.reason},
              {"audio_s", fmt::format("{}", audio_s)},
              {"picked", or_dash(language.picked)},
              {"previous", or_dash(language.previous)}});

  whisper::FullParams params;
  params.best_of = static_cast<std::int32_t>(policy.best_of);
  params.n_threads = n_threads;
  params.translate = false;
  params.token_timestamps = true;
  params.language = decision.resolved.value_or("auto");
  if (initial_prompt && !initial_prompt->empty()) params.initial_prompt = *initial_prompt;
  params.suppress_nst = policy.suppress_nst;
  params.temperature_inc = policy.temperature_inc;
  params.logprob_thold = policy.logprob_thold;
  if (auto full = (*state)->full(params, samples); !full) {
    return fail(full.error().within("whisper full"));
  }
  // The segments come from the decoder state and the token texts from the context, so both must
  // still be alive here.
  auto segments = read_whisper_segments(
      (*state)->segments(), [&](std::int32_t token) { return context->token_text(token); });
  // Has to follow the reading of the segments, since it judges them by their text and their words'
  // confidence.
  hallucination_filter(segments);
  return WhisperDecodeOutput{std::move(segments), std::move(decision)};
}

}  // namespace tolvanmere::stt
