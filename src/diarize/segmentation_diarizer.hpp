#pragma once
// The segmentation-window diariser: 10 s windows every second through a segmentation model that
// labels up to three local speakers per frame, the windows laid on one frame grid, one speaker
// embedding per stretch of activity, and the embeddings clustered into speakers.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "diarize/clustering.hpp"
#include "diarize/fbank.hpp"
#include "diarize/speaker_runs.hpp"
#include "onnx/session.hpp"
#include "util/result.hpp"

namespace tolvanmere::diarize {

inline constexpr std::size_t kSpeakerEmbeddingWidth = 256;
inline constexpr std::size_t kWindowLogits = 589 * 7;

struct SegmentationSessions {
  std::shared_ptr<const onnx::Session> segmentation;
  std::shared_ptr<const onnx::Session> embedding;
};

// Intra-op threads of both sessions for `cores` processor cores: max(1, ⌊min(cores, 16) × 86 /
// 256⌋), so never more than 5.
int segmentation_threads(unsigned cores);

// Segmentation model first, then the embedding model. Failures: "ort builder: {}",
// "set optimization: {}", "set intra threads: {}", "commit pyannote-segmentation model: {}",
// "commit wespeaker model: {}".
Result<SegmentationSessions> load_segmentation_sessions(const std::filesystem::path& segmentation,
                                                        const std::filesystem::path& embedding,
                                                        unsigned cores);

// The 256 values the embedding model gives for the excerpt's filter-bank features.
Result<Embedding> extract_speaker_embedding(const onnx::Session& session, const FbankTables& tables,
                                            std::span<const float> samples);

// A percentage done → whether to go on.
using PercentProgress = std::function<bool(double)>;

// The whole 16 kHz recording to speaker runs sorted by start, runs of one speaker at most 0.3 s
// apart merged. With a speaker count the clustering stops at that many speakers. A false answer
// from `progress` ends the run with "segmentation stopped after window {} of {}" or
// "diarization stopped after embedding {} of {}".
Result<std::vector<SpeakerRun>> run_segmentation_diarizer(const SegmentationSessions& sessions,
                                                          const FbankTables& tables,
                                                          std::span<const float> samples,
                                                          std::optional<std::uint32_t> speakers,
                                                          const PercentProgress& progress);

}  // namespace tolvanmere::diarize
