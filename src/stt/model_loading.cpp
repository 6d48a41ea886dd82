/*
 * Picks the engine by model id and loads it through the backends it is given. A Parakeet id leads
 * to a file lookup and then the engine load; other ids go to Whisper, where the GPU is picked, the
 * parameters are set, the path is checked and the context is opened. The first step that returns
 * an error ends the load, and no second attempt is made.
 */
#include "stt/model_loading.hpp"

#include <fmt/format.h>

#include "util/json_strict.hpp"
#include "util/log.hpp"

namespace tolvanmere::stt {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::stt::whisper";
constexpr std::string_view kTinyEn = "whisper-tiny-en";
constexpr std::string_view kLargeV3Turbo = "whisper-large-v3-turbo";

// The path as whisper.cpp takes it: UTF-8 without zero bytes.
Result<void> check_whisper_path(const std::string& path) {
  if (!util::json_strict::valid_utf8(path)) {
    return fail("Invalid UTF-8 detected in a string from Whisper. Index: 0.");
  }
  // A zero byte is valid UTF-8, so it needs a check of its own. In a C string it would end the
  // path early: "models", a zero byte and "x" would open "models", and the index reported is 6.
  if (auto zero = path.find('\0'); zero != std::string::npos) {
    return fail(fmt::format("A null byte was detected in a user-provided string. Index: {}", zero));
  }
  return {};
}

Result<SpeechEngine> load_whisper(const EngineBackends& backends, std::string model_id,
                                  std::filesystem::path model_path) {
  auto gpu = backends.select_gpu();
  auto params = whisper_context_params(model_id, gpu);
  // A reference into model_path, which the log line and the error texts also read, so model_path
  // may be moved only in the final return. It binds only where native paths are std::string, as on
  // POSIX systems.
  const std::string& path = model_path.native();
  auto display = [&] { return model_path.string(); };
  // Stands before the open, so that a path whisper.cpp cannot take fails with its own message.
  if (auto checked = check_whisper_path(path); !checked) {
    return fail(checked.error().within(fmt::format("WhisperContext::new for {}", display())));
  }
  auto context = backends.open_whisper(model_path, params);
  if (!context)
    return fail(context.error().within(fmt::format("WhisperContext::new for {}", display())));
  log::info(kTarget, "WhisperContext loaded (DTW token timestamps enabled)",
            {{"model_id", model_id}, {"path", path}});
  return WhisperSpeechEngine{std::move(model_id), std::move(model_path), std::move(*context),
                             params.use_gpu};
}

}  // namespace

whisper::ContextParams whisper_context_params(std::string_view model_id,
                                              const std::optional<VulkanGpuPick>& gpu) {
  whisper::ContextParams params;
  params.use_gpu = gpu.has_value();
  params.flash_attn = false;  // whisper.cpp turns DTW off when flash attention is on
  // With no GPU picked the 0 selects nothing, as use_gpu is then false.
  params.gpu_device = gpu ? gpu->whisper_index : 0;
  params.dtw_token_timestamps = true;
  // 128 MiB, or 134,217,728 bytes, of working memory for the timestamp alignment.
  params.dtw_mem_size = 128u * 1024u * 1024u;
  // Ids are matched exactly. These two models have a preset naming their alignment heads, so the
  // layer count is left at -1; other models use the heads of the top 4 text layers.
  if (model_id == kTinyEn) {
    params.dtw_aheads_preset = whisper::AlignmentHeadsPreset::tiny_en;
    params.dtw_n_top = -1;
  } else if (model_id == kLargeV3Turbo) {
    params.dtw_aheads_preset = whisper::AlignmentHeadsPreset::large_v3_turbo;
    params.dtw_n_top = -1;
  } else {
    params.dtw_aheads_preset = whisper::AlignmentHeadsPreset::n_top_most;
    params.dtw_n_top = 4;
  }
  return params;
}

Result<SpeechEngine> load_speech_engine_with(const EngineBackends& backends,
                                             std::optional<std::uint32_t> threads,
                                             std::string model_id,
                                             std::filesystem::path model_path) {
  if (!is_parakeet_model_id(model_id)) {
    return load_whisper(backends, std::move(model_id), std::move(model_path));
  }
  auto files = TRY(backends.parakeet_files(model_path));
  // The thread count is used on this path alone; Whisper receives its own with each decode.
  auto engine = TRY(backends.load_parakeet(std::move(model_id), files, threads));
  return SpeechEngine(std::move(engine));
}

}  // namespace tolvanmere::stt
