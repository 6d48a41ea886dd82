#pragma once
// Turning a model id and a model file into a speech engine: Whisper with DTW token times (and a
// GPU where one suits), or Parakeet for ids that begin with "parakeet-".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "stt/parakeet/parakeet.hpp"
#include "stt/speech_engine.hpp"
#include "stt/vulkan_devices.hpp"
#include "stt/whisper/whisper.hpp"

namespace tolvanmere::stt {

// DTW on for every model; the alignment heads by exact id ("whisper-tiny-en" and
// "whisper-large-v3-turbo" have their own, every other id takes the top 4 text layers).
whisper::ContextParams whisper_context_params(std::string_view model_id,
                                              const std::optional<VulkanGpuPick>& gpu);

// The engines' own entry points, so that the choice between them stands on its own.
struct EngineBackends {
  std::function<std::optional<VulkanGpuPick>()> select_gpu;
  std::function<Result<std::shared_ptr<const whisper::WhisperContext>>(
      const std::filesystem::path&, const whisper::ContextParams&)>
      open_whisper;
  std::function<Result<parakeet::ParakeetModelFiles>(const std::filesystem::path&)> parakeet_files;
  std::function<Result<ParakeetSpeechEngine>(std::string model_id,
                                             const parakeet::ParakeetModelFiles& files,
                                             std::optional<std::uint32_t> threads)>
      load_parakeet;
};

// Whisper failures read "WhisperContext::new for {path}: {cause}"; Parakeet failures are the
// engine's texts unchanged.
Result<SpeechEngine> load_speech_engine_with(const EngineBackends& backends,
                                             std::optional<std::uint32_t> threads,
                                             std::string model_id,
                                             std::filesystem::path model_path);

}  // namespace tolvanmere::stt
