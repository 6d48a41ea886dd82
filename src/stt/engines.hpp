#pragma once
// The real speech engines behind the holder: the loader that builds a Whisper or Parakeet engine
// and the decoder that runs one on the resident engine, plus Whisper's decode under its
// decoding and language policy.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stt/language.hpp"
#include "stt/model_loading.hpp"
#include "stt/speech_engine.hpp"
#include "stt/whisper_policy.hpp"

namespace tolvanmere::stt {

// The default policy of a transcription.
inline constexpr WhisperDecodePolicy kDefaultDecodePolicy{5, 0.2f, -0.8f, true};
// Start and continuation scores of the Parakeet hotword boost of a transcription.
inline constexpr float kHotwordStartScore = 3.0f;
inline constexpr float kHotwordContinuationScore = 8.0f;

EngineBackends real_engine_backends();

// The SpeechEngineLoader of the application.
Result<SpeechEngine> load_speech_engine(std::optional<std::uint32_t> threads, std::string model_id,
                                        std::filesystem::path model_path);

// The EngineDecoder of the application.
Result<EngineDecodeResult> decode_on_engine(const SpeechEngine& engine,
                                            std::span<const float> samples,
                                            const EngineDecodeRequest& request);

struct WhisperDecodeOutput {
  std::vector<SttSegment> segments;
  LanguageDecision language;
};

// One Whisper decode on the calling thread with a fresh decoder state: the policy (environment
// overrides written into it), the language decision, the full decode, words and times, and the
// credit-line filter. Fails with "create_state: {}", "whisper full: {}".
Result<WhisperDecodeOutput> whisper_decode(
    const std::shared_ptr<const whisper::WhisperContext>& context, std::span<const float> samples,
    const LanguageChoice& language, const std::optional<std::string>& initial_prompt,
    std::optional<std::int32_t> threads, WhisperDecodePolicy& policy);

}  // namespace tolvanmere::stt
