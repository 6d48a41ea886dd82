#pragma once
// Voice activity: the Silero VAD v5 model (one speech probability per 512-sample frame at
// 16 kHz), the shared slot that keeps it between jobs, the scoring of a whole signal into speech
// spans, and the widening of those spans by the speech pad.
#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "onnx/session.hpp"
#include "util/async_rwlock.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"
#include "vad/speech_spans.hpp"

namespace tolvanmere::vad {

inline constexpr std::size_t kVadFrame = 512;
inline constexpr double kVadFrameSeconds = 0.032;
inline constexpr std::size_t kVadStateSize = 256;

// The loaded model and its recurrent state ([2, 1, 128], zeros after loading and after a reset).
struct SileroVad {
  onnx::Session session;
  std::array<float, kVadStateSize> state{};
};

// Blocking. Graph optimisation level 3, intra-op threads from the processor count (at most 16).
// Texts: the session builder's, "set optimization: {}", "set intra threads: {}",
// "commit silero-vad model: {}".
Result<SileroVad> load_silero_vad(const std::filesystem::path& path);

// One frame of exactly 512 samples; the state advances only on success. Texts: "VAD step expects
// {} samples, got {}", "session.run: {}", "extract output: {}", "extract stateN: {}",
// "unexpected stateN length: got {}, expected {}".
Result<float> silero_vad_step(SileroVad& vad, std::span<const float> frame);

void reset_state(SileroVad& vad);

// The shared slot: empty until the first audio run loads the model; nothing empties it.
struct VadModelCache {
  util::AsyncRwLock lock;
  std::unique_ptr<SileroVad> model;  // guarded by `lock`
};

// Loads the catalogue's voice-activity file from the models directory into an empty slot, holding
// the slot's write lock throughout. Texts: the models directory's, "silero-vad model not
// downloaded", "join vad load: {}", and for any failure of the loader (logged with its own text)
// the damaged model sentence of models/model_files.hpp.
asio::awaitable<Status> ensure_vad_loaded(VadModelCache& cache, util::Runtime& runtime);

// Scores the signal frame by frame (the last frame padded with zeros) after resetting the state,
// asking `keep_going` before every frame ("VAD stopped at window {} of {}" when it says no).
// `progress`, when set, hears the share of frames scored so far in whole percent (1 to 99), each
// value once, as the scoring moves; a long recording would otherwise sit at its first figure.
// The caller holds the slot's write lock.
Result<SpeechDetection> detect_speech_spans(SileroVad& vad, std::span<const float> samples,
                                            const std::function<bool()>& keep_going,
                                            const std::function<void(double)>& progress = {});

// Spans from frame probabilities: speech starts at a frame at or above 0.5, ends at the 7th low
// frame in a row (the span ends at the first of them), and is kept when at least 8 frames long.
std::vector<SpeechSpan> derive_speech_spans(std::span<const float> probabilities);

// TOLVANMERE_VAD_SPEECH_PAD_MS / 1000 when it parses as a number >= 0, else 0.3.
double vad_speech_pad_seconds();

// Widens the spans by `pad` without merging them: neighbours closer than twice the pad meet in
// the middle; starts stay >= 0 and ends <= `duration`.
void pad_speech_spans(std::vector<SpeechSpan>& spans, double pad, double duration);

}  // namespace tolvanmere::vad
