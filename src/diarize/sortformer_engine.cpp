/*
 * Turns samples into speaker probabilities chunk by chunk and keeps speaker columns consistent by
 * feeding earlier embeddings back into the model. For each chunk, sortformer_stream computes mel
 * features, run_chunk joins them with the engine's speaker cache and FIFO in one session run, and
 * update_state then ages the new embeddings through the FIFO into the cache. Model output rows are
 * laid out as cache, FIFO, chunk, so row offsets hold only for the state the run was given and
 * must be taken before update_state. The engine is shared mutable state: chunks must run in order,
 * and a new recording needs a reset first, which sortformer_diarize does.
 */
#include "diarize/sortformer_engine.hpp"

#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "diarize/cache_compression.hpp"
#include "diarize/log_mel.hpp"
#include "util/text.hpp"

namespace tolvanmere::diarize {
namespace {

// Ratio between the two output resolutions: each preds_diar row matches 8 rows of preds_hires and
// 8 mel feature frames.
constexpr std::uint64_t kFramesPerDiarFrame = 8;
constexpr std::string_view kNoHiresOutputs =
    "this ONNX has no preds_diar/preds_hires outputs; it looks like a Sortformer v2 export. "
    "Export Nemotron-3 Diarization with scripts/export_diar_sortformer.py";

SorvaneError model_error(std::string detail) {
  return {SorvaneError::Kind::Model, std::move(detail)};
}

// b must not be 0. ceil_div(281, 8) is 36, and a of 0 gives 0.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
  return (a + b - 1) / b;
}

// Time-axis join; an empty operand gives a copy of the other.
FloatMatrix concat_rows(const FloatMatrix& a, const FloatMatrix& b) {
  // Returning the other operand as it is means the empty one's width is not looked at; two
  // non-empty operands must have equal widths, since a's width sizes the result.
  if (a.rows() == 0) return b;
  if (b.rows() == 0) return a;
  FloatMatrix out(a.rows() + b.rows(), a.cols());
  out << a, b;
  return out;
}

FloatMatrix empty_rows(Eigen::Index width) {
  return FloatMatrix(0, width);
}

// A model output read as an owned [rows, width] matrix (index 0 of the first axis), with the
// rows the step will read checked to be there.
std::expected<FloatMatrix, SorvaneError> extract_output_3d(const onnx::Tensor& tensor,
                                                           std::string_view name,
                                                           std::uint64_t needed_rows,
                                                           Eigen::Index width) {
  const auto& shape = tensor.shape();
  if (shape.size() != 3)
    return std::unexpected(model_error(
        fmt::format("Expected 3D tensor for {}, got shape: [{}]", name, fmt::join(shape, ", "))));
  auto values = tensor.floats();
  if (!values)
    return std::unexpected(
        model_error(fmt::format("Failed to extract {}: {}", name, values.error().text())));
  // The model may return more rows than are needed, for example those of look-ahead and padding,
  // so only a shortfall is an error. Callers can then slice up to needed_rows without further
  // checks.
  if (shape[0] < 1 || shape[2] != width || static_cast<std::uint64_t>(shape[1]) < needed_rows)
    return std::unexpected(
        model_error(fmt::format("{} of shape [{}] is too small: {} rows of {} values are read",
                                name, fmt::join(shape, ", "), needed_rows, width)));
  const auto rows = static_cast<Eigen::Index>(shape[1]);
  if (static_cast<std::uint64_t>(values->size()) < static_cast<std::uint64_t>(rows * width))
    return std::unexpected(model_error(fmt::format("Failed to reshape {}: {} values for [{}]", name,
                                                   values->size(), fmt::join(shape, ", "))));
  // The map is only a view of the tensor's buffer; converting it to the return type copies the
  // values, so the matrix outlives the session result.
  return Eigen::Map<const FloatMatrix>(values->data(), rows, width);
}

// Session failures: a missing or mistyped output is the model's fault, the rest the runtime's.
SorvaneError run_error(const std::string& text) {
  // Failures arrive as plain text, so the kind is told by the prefix "output NAME: ". These names
  // must stay the same as those requested in run_chunk.
  for (std::string_view name : {"preds_diar", "preds_hires", "chunk_pre_encode_embs"}) {
    const std::string prefix = fmt::format("output {}: ", name);
    if (text.starts_with(prefix))
      return model_error(fmt::format("Failed to extract {}: {}", name, text.substr(prefix.size())));
  }
  return {SorvaneError::Kind::OnnxRuntime, text};
}

// A [1, rows, width] float input; ONNX Runtime wants a real address even for zero rows.
onnx::InputTensor float_input(std::string name, const FloatMatrix& m) {
  static const float kNothing = 0.0f;
  const float* data = m.size() == 0 ? &kNothing : m.data();
  return {std::move(name),
          onnx::ElementType::float32,
          {1, m.rows(), m.cols()},
          data,
          static_cast<std::size_t>(m.size())};
}

bool chunk_has_fixed_length(const onnx::Session& session) {
  // ONNX Runtime reports a dynamic dimension as a negative number, so a value of 0 or more on axis
  // 1 means the export fixed its frame count.
  for (const auto& info : session.inputs())
    if (info.name == "chunk") return info.shape.size() >= 2 && info.shape[1] >= 0;
  return false;
}

struct ChunkRun {
  FloatMatrix preds_diar;
  FloatMatrix preds_hires;
  FloatMatrix embeddings;
};

// length is the count of real feature frames before padding; valid is the count of diarisation
// frames of this chunk that are kept, without look-ahead. The engine is only read here; its state
// changes in update_state.
std::expected<ChunkRun, SorvaneError> run_chunk(const SortformerEngine& engine,
                                                const FloatMatrix& chunk, std::int64_t length,
                                                std::uint64_t valid) {
  const auto cache_rows = static_cast<std::uint64_t>(engine.spkcache.rows());
  const auto fifo_rows = static_cast<std::uint64_t>(engine.fifo.rows());
  const std::int64_t chunk_length[] = {length};
  const std::int64_t cache_length[] = {static_cast<std::int64_t>(cache_rows)};
  const std::int64_t fifo_length[] = {static_cast<std::int64_t>(fifo_rows)};
  const std::vector<onnx::InputTensor> inputs{
      float_input("chunk", chunk),
      onnx::input("chunk_lengths", std::span<const std::int64_t>(chunk_length), {1}),
      float_input("spkcache", engine.spkcache),
      onnx::input("spkcache_lengths", std::span<const std::int64_t>(cache_length), {1}),
      float_input("fifo", engine.fifo),
      onnx::input("fifo_lengths", std::span<const std::int64_t>(fifo_length), {1}),
  };
  std::vector<onnx::OutputSpec> outputs;
  // The order matters: results are read below by index, 0 to 2 in this order.
  for (const char* name : {"preds_diar", "preds_hires", "chunk_pre_encode_embs"})
    outputs.push_back({name, onnx::ElementType::float32, {}, true, 0});
  auto result = engine.session->run(inputs, outputs);
  if (!result) return std::unexpected(run_error(result.error().text()));
  // Predictions cover the cache and FIFO rows before the chunk's own. With 264 cache rows, 40 FIFO
  // rows and 340 valid frames, 644 rows of preds_diar and 5152 of preds_hires must be there, while
  // the embeddings cover the chunk alone and need 340.
  const std::uint64_t diar_rows = cache_rows + fifo_rows + valid;
  auto diar = TRY(extract_output_3d((*result)[0], "preds_diar", diar_rows, kSortformerSpeakers));
  auto hires = TRY(extract_output_3d((*result)[1], "preds_hires", diar_rows * kFramesPerDiarFrame,
                                     kSortformerSpeakers));
  auto embs =
      TRY(extract_output_3d((*result)[2], "chunk_pre_encode_embs", valid, kSortformerEmbedding));
  return ChunkRun{std::move(diar), std::move(hires), std::move(embs)};
}

// Moves the chunk into the FIFO and, on overflow, the oldest FIFO frames into the speaker
// cache, compressing the cache when it outgrows its capacity.
void update_state(SortformerEngine& engine, const ChunkRun& run, std::uint64_t valid) {
  // Both counts are taken before anything is appended, because they describe the layout of
  // run.preds_diar, which the slices below depend on.
  const auto cache_rows = static_cast<Eigen::Index>(engine.spkcache.rows());
  const auto fifo_rows = static_cast<Eigen::Index>(engine.fifo.rows());
  const auto v = static_cast<Eigen::Index>(valid);
  engine.fifo = concat_rows(engine.fifo, run.embeddings.topRows(v));
  // The predictions of all queued frames are replaced by those of the latest run, which saw them
  // with more context, instead of being appended to the old ones. Rows of fifo and fifo_preds stay
  // paired one to one.
  engine.fifo_preds = concat_rows(run.preds_diar.middleRows(cache_rows, fifo_rows),
                                  run.preds_diar.middleRows(cache_rows + fifo_rows, v));
  const auto queued = static_cast<std::uint64_t>(engine.fifo.rows());
  if (queued <= engine.fifo_len) return;
  // At least spkcache_update_period frames leave at once, but never more than are queued. With the
  // defaults, a first chunk of 340 pops 300 and leaves 40; a later one makes 380 and pops 340. A
  // short last chunk of 36 makes 76, and all 76 are popped.
  const auto pop = static_cast<Eigen::Index>(
      std::min(std::max(engine.spkcache_update_period, queued - engine.fifo_len), queued));
  // The popped rows are copied out before the FIFO is cut. The explicit FloatMatrix around
  // bottomRows below is needed too: it makes a temporary, as the source is a block of the matrix
  // being assigned.
  const FloatMatrix popped = engine.fifo.topRows(pop);
  const FloatMatrix popped_preds = engine.fifo_preds.topRows(pop);
  engine.fifo = FloatMatrix(engine.fifo.bottomRows(engine.fifo.rows() - pop));
  engine.fifo_preds = FloatMatrix(engine.fifo_preds.bottomRows(engine.fifo_preds.rows() - pop));
  engine.spkcache = concat_rows(engine.spkcache, popped);
  // Cache predictions exist only once the cache has first outgrown its capacity. From then on they
  // grow together with the cache, row for row.
  if (engine.spkcache_preds)
    engine.spkcache_preds = concat_rows(*engine.spkcache_preds, popped_preds);
  if (static_cast<std::uint64_t>(engine.spkcache.rows()) <= engine.spkcache_len) return;
  // On the first overflow, the older cache rows take their predictions from this run and the
  // popped rows are added after them. If the predictions existed already, the popped rows were
  // joined above, so they are never added twice.
  if (!engine.spkcache_preds)
    engine.spkcache_preds = concat_rows(run.preds_diar.topRows(cache_rows), popped_preds);
  CompressedCache compressed = sortformer_compress_cache(engine.spkcache, *engine.spkcache_preds,
                                                         engine.spkcache_len, engine.sil_emb);
  engine.spkcache = std::move(compressed.cache);
  engine.spkcache_preds = std::move(compressed.predictions);
}

}  // namespace

// A piece that does not parse is skipped, not reported; only the final count decides. So 512
// numbers with a trailing comma are still accepted, while 511 good numbers and one bad piece give
// zeros.
std::vector<float> parse_silence_embedding(const std::optional<std::string>& text) {
  std::vector<float> values;
  if (text) {
    std::string_view rest = *text;
    while (true) {
      const std::size_t comma = rest.find(',');
      std::string_view piece = util::trim_unicode_space(rest.substr(0, comma));
      // std::from_chars takes a minus sign but not a plus sign.
      if (piece.starts_with('+')) piece.remove_prefix(1);
      float value = 0;
      const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
      // Requiring the parse to end at the piece's end rejects text such as "1.5x", of which
      // from_chars would read the 1.5.
      if (!piece.empty() && ec == std::errc() && end == piece.data() + piece.size())
        values.push_back(value);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (values.size() != kSortformerEmbedding) values.assign(kSortformerEmbedding, 0.0f);
  return values;
}

Result<SortformerEngine> load_sortformer_engine(const std::filesystem::path& model,
                                                std::uint64_t threads) {
  const auto failed = [](SorvaneError error) {
    return fail("load sortformer model: " + error.text());
  };
  std::error_code ec;
  if (!std::filesystem::exists(model, ec))
    return failed({SorvaneError::Kind::OnnxRuntime,
                   fmt::format("File at `{}` does not exist", model.string())});
  onnx::SessionOptions options;
  options.optimization = onnx::GraphOptimization::layout;
  // The cap keeps a huge thread count from overflowing the narrowing to int.
  options.intra_op_threads = static_cast<int>(std::min<std::uint64_t>(threads, 1024));
  options.inter_op_threads = 1;
  auto session = onnx::Session::open(model, options);
  if (!session) return failed({SorvaneError::Kind::OnnxRuntime, session.error().text()});
  // This reference and the metadata lookup below use the local session, so both must be done
  // before it is moved into the engine.
  const auto& outputs = session->outputs();
  const auto has_output = [&](std::string_view name) {
    return std::any_of(outputs.begin(), outputs.end(),
                       [&](const onnx::TensorInfo& info) { return info.name == name; });
  };
  if (!has_output("preds_diar") || !has_output("preds_hires"))
    return failed({SorvaneError::Kind::Config, std::string(kNoHiresOutputs)});
  auto metadata = session->metadata("learnable_sil_emb");
  SortformerEngine engine;
  // A failed metadata lookup counts as a missing entry and gives the zero embedding; loading goes
  // on.
  engine.sil_emb = parse_silence_embedding(metadata ? *metadata : std::nullopt);
  engine.fixed_input_lengths = chunk_has_fixed_length(*session);
  engine.mel_filterbank = slaney_mel_filterbank();
  engine.session = std::make_shared<const onnx::Session>(std::move(*session));
  reset_streaming_state(engine);
  return engine;
}

void reset_streaming_state(SortformerEngine& engine) {
  // The matrices have no rows but keep their widths, so the first run gets inputs of shape [1, 0,
  // 512].
  engine.spkcache = empty_rows(kSortformerEmbedding);
  // No value here, as opposed to an empty matrix, tells update_state that the cache has not
  // overflowed yet.
  engine.spkcache_preds.reset();
  engine.fifo = empty_rows(kSortformerEmbedding);
  engine.fifo_preds = empty_rows(kSortformerSpeakers);
}

std::expected<FloatMatrix, SorvaneError> sortformer_stream(SortformerEngine& engine,
                                                           std::span<const float> samples,
                                                           const ChunkProgress& progress) {
  const std::uint64_t frames = log_mel_frame_count(samples.size());
  // With the defaults a chunk advances by 2720 feature frames and reads up to 320 more. For 3001
  // frames there are two chunks: 0 to 3001, then 2720 to 3001.
  const std::uint64_t chunk = std::max<std::uint64_t>(engine.chunk_len, 1) * kFramesPerDiarFrame;
  const std::uint64_t look_ahead = engine.right_context * kFramesPerDiarFrame;
  const std::uint64_t chunks = ceil_div(frames, chunk);
  std::vector<FloatMatrix> outputs;
  for (std::uint64_t k = 0; k < chunks; ++k) {
    const std::uint64_t a = k * chunk;
    const std::uint64_t b = std::min(frames, (k + 1) * chunk + look_ahead);
    auto features = TRY(log_mel_frames(engine.mel_filterbank, samples, a, b));
    const std::uint64_t length = b - a;
    // A fixed-length export gets the full (340 + 40) × 8 = 3040 frames each time; otherwise the
    // length is rounded up to whole diarisation frames, such as 281 to 288. The model is still
    // told the unpadded length.
    const std::uint64_t padded =
        engine.fixed_input_lengths ? (engine.chunk_len + engine.right_context) * kFramesPerDiarFrame
                                   : ceil_div(length, kFramesPerDiarFrame) * kFramesPerDiarFrame;
    if (padded > length) {
      FloatMatrix zeros = FloatMatrix::Zero(static_cast<Eigen::Index>(padded), kLogMelBands);
      zeros.topRows(static_cast<Eigen::Index>(length)) = features;
      features = std::move(zeros);
    }
    // Look-ahead frames are dropped here, as the next chunk predicts them again: the first chunk
    // of 3001 frames has 376 diarisation frames but keeps 340, the last one of 281 keeps 36.
    const std::uint64_t valid = std::min(ceil_div(length, kFramesPerDiarFrame),
                                         std::max<std::uint64_t>(engine.chunk_len, 1));
    auto run = TRY(run_chunk(engine, features, static_cast<std::int64_t>(length), valid));
    // Must come before update_state, which changes both row counts; the chunk's own predictions
    // start after this many diarisation rows.
    const auto before = engine.spkcache.rows() + engine.fifo.rows();
    outputs.emplace_back(run.preds_hires.middleRows(
        before * kFramesPerDiarFrame, static_cast<Eigen::Index>(valid * kFramesPerDiarFrame)));
    update_state(engine, run, valid);
    // Called after the state update, also for the last chunk, so a false there still discards the
    // result. The engine keeps the state of the chunks already run.
    if (!progress(k + 1, chunks))
      return std::unexpected(
          model_error(fmt::format("stopped after chunk {} of {}", k + 1, chunks)));
  }
  // The outputs hold 8 · ceil(frames / 8) rows in all; rows past the signal are cut.
  FloatMatrix result(static_cast<Eigen::Index>(frames), kSortformerSpeakers);
  Eigen::Index row = 0;
  for (const FloatMatrix& output : outputs) {
    // In the example of 3001 frames the outputs have 2720 and 288 rows, and the last one is cut to
    // 281.
    const Eigen::Index take = std::min(output.rows(), result.rows() - row);
    result.middleRows(row, take) = output.topRows(take);
    row += take;
  }
  return result;
}

std::expected<std::vector<SortformerSegment>, SorvaneError> sortformer_diarize(
    SortformerEngine& engine, std::span<const float> samples, const ChunkProgress& progress) {
  // Without this, cached speakers of the previous recording would claim columns in this one.
  reset_streaming_state(engine);
  auto predictions = TRY(sortformer_stream(engine, samples, progress));
  return sortformer_segments_from_predictions(predictions, samples.size(), engine.postprocessing);
}

}  // namespace tolvanmere::diarize
