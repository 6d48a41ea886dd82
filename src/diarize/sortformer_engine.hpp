#pragma once
// The streaming Sortformer engine: one ONNX session run per 27.2 s chunk (plus 3.2 s of
// look-ahead), carrying a FIFO of recent frame embeddings and a bounded speaker cache from chunk
// to chunk, so that speaker columns stay consistent over recordings of any length while every run
// sees a bounded input.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "diarize/matrix.hpp"
#include "diarize/postprocess.hpp"
#include "diarize/sorvane_error.hpp"
#include "onnx/session.hpp"
#include "util/result.hpp"

namespace tolvanmere::diarize {

inline constexpr std::size_t kSortformerEmbedding = 512;

// Counts are diarisation frames of 80 ms (8 feature frames).
struct SortformerEngine {
  std::shared_ptr<const onnx::Session> session;
  FloatMatrix mel_filterbank;  // [128, 257]
  std::uint64_t chunk_len = 340;
  std::uint64_t right_context = 40;
  std::uint64_t fifo_len = 40;
  std::uint64_t spkcache_len = 264;
  std::uint64_t spkcache_update_period = 300;
  bool fixed_input_lengths = false;  // chunks are padded to full size
  std::vector<float> sil_emb = std::vector<float>(kSortformerEmbedding, 0.0f);
  PostProcessingConfig postprocessing;

  // Streaming state, [rows, 512] and [rows, 8].
  FloatMatrix spkcache;
  std::optional<FloatMatrix> spkcache_preds;
  FloatMatrix fifo;
  FloatMatrix fifo_preds;
};

// (chunks done, chunk total) → whether to go on.
using ChunkProgress = std::function<bool(std::uint64_t, std::uint64_t)>;

// Opens the model with `threads` intra-op threads and checks that it is a streaming Sortformer
// export with "preds_diar" and "preds_hires". Failures: "load sortformer model: " followed by
// the engine's error text.
Result<SortformerEngine> load_sortformer_engine(const std::filesystem::path& model,
                                                std::uint64_t threads);

// The silence embedding from the "learnable_sil_emb" metadata text: the numbers that parse,
// when exactly 512 do; otherwise 512 zeros.
std::vector<float> parse_silence_embedding(const std::optional<std::string>& text);

// Empties the cache and the FIFO; parameters and session stay.
void reset_streaming_state(SortformerEngine& engine);

// [floor(n / 160) + 1, 8] speaker probabilities, one row per 10 ms feature frame. Does not reset.
Result<FloatMatrix> sortformer_stream(SortformerEngine& engine, std::span<const float> samples,
                                      const ChunkProgress& progress);

// Reset, stream and post-process: speaker segments in samples, ordered by start then speaker.
Result<std::vector<SortformerSegment>> sortformer_diarize(SortformerEngine& engine,
                                                          std::span<const float> samples,
                                                          const ChunkProgress& progress);

}  // namespace tolvanmere::diarize
