/*
 * Runs the two models and joins their results into speaker runs. The segmentation model sees the
 * whole recording window by window; its logits become one activity grid, from which candidate runs
 * are cut. The embedding model then gives one vector per candidate, and clustering turns the
 * vectors into speaker labels. Logits, window starts and offsets share the window index, while
 * candidates, embeddings and labels share the candidate index, so nothing may be skipped or
 * reordered between those steps. The first failure or refused progress call in either model loop
 * ends the run without partial results.
 */
#include "diarize/segmentation_diarizer.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "diarize/segmentation_grid.hpp"
#include "util/log.hpp"

namespace tolvanmere::diarize {
namespace {

constexpr std::string_view kDiarizeTarget = "src/pipeline/diarize";
constexpr std::string_view kEmbeddingTarget = "src/pipeline/embedding";

std::string shape_text(std::span<const std::int64_t> shape) {
  return fmt::format("[{}]", fmt::join(shape, ", "));
}

std::string names(const std::vector<onnx::TensorInfo>& infos) {
  std::vector<std::string> out;
  for (const auto& info : infos) out.push_back(info.name);
  return fmt::format("[{}]", fmt::join(out, ", "));
}

// The layer names its load step after the file; the run's texts name the model instead.
Result<std::shared_ptr<const onnx::Session>> open_session(const std::filesystem::path& path,
                                                          int threads, std::string_view model,
                                                          std::string_view ready,
                                                          std::string_view target) {
  onnx::SessionOptions options;
  options.optimization = onnx::GraphOptimization::layout;
  options.intra_op_threads = threads;
  auto session = onnx::Session::load(path, options);
  if (!session) {
    const Error& failure = session.error();
    // Only a failure of the load step is given the model name, as in "commit wespeaker model";
    // failures of other steps keep the session layer's wording.
    if (failure.kind<onnx::Step>() != onnx::Step::load) return fail(onnx::worded(failure));
    return fail(failure.within(fmt::format("commit {} model", model)));
  }
  log::info(target, ready,
            {{"path", path.string()},
             {"inputs", names(session->inputs())},
             {"outputs", names(session->outputs())}});
  return std::make_shared<const onnx::Session>(std::move(*session));
}

// Runs every window through the segmentation model; W × 4123 logits.
Result<std::vector<float>> segment_windows(const onnx::Session& session,
                                           std::span<const float> samples,
                                           std::span<const std::uint64_t> starts,
                                           const PercentProgress& progress) {
  const std::size_t windows = starts.size();
  std::vector<float> logits;
  logits.reserve(windows * kWindowLogits);
  // One buffer serves all windows. The fill after the copy overwrites the rest of it, so no
  // samples of the previous window remain.
  std::vector<float> buffer(kSegmentationWindowSamples);
  const std::vector<onnx::OutputSpec> outputs{{"logits", onnx::ElementType::float32, {}, true, 0}};
  for (std::size_t i = 0; i < windows; ++i) {
    // Both ends are clamped to the recording, which keeps the iterators in range. A 3 s recording
    // fills the first 48000 values of its single window, and the other 112000 become silence.
    const std::uint64_t begin = std::min<std::uint64_t>(starts[i], samples.size());
    const std::uint64_t end =
        std::min<std::uint64_t>(samples.size(), starts[i] + kSegmentationWindowSamples);
    std::fill(std::copy(samples.begin() + static_cast<std::ptrdiff_t>(begin),
                        samples.begin() + static_cast<std::ptrdiff_t>(end), buffer.begin()),
              buffer.end(), 0.0f);
    const std::vector<onnx::InputTensor> inputs{onnx::input(
        "input_values", buffer, {1, 1, static_cast<std::int64_t>(kSegmentationWindowSamples)})};
    auto result = session.run(inputs, outputs);
    // The error code selects the context: bad arguments point to the input tensor, a missing item
    // to the output, and the rest to the run itself with its window number.
    if (!result) {
      if (result.error().is(ErrorCode::invalid_args))
        return fail(result.error().within("tensor input_values"));
      if (result.error().is(ErrorCode::not_found))
        return fail(result.error().within("extract segmentation logits"));
      return fail(result.error().within(fmt::format("segmentation session.run (win {})", i)));
    }
    const onnx::Tensor& out = (*result)[0];
    auto values = out.floats();
    if (!values) return fail(values.error().within("extract segmentation logits"));
    // Later steps find a window by multiplying its index by a fixed size. A window with more or
    // fewer than 589 × 7 = 4123 values would shift all the windows after it.
    if (values->size() != kWindowLogits)
      return fail(
          fmt::format("win {}: expected {} logits ({} frames × {} classes), got {} (shape {})", i,
                      kWindowLogits, kSegmentationFrames, kPowersetClasses, values->size(),
                      shape_text(out.shape())));
    logits.insert(logits.end(), values->begin(), values->end());
    // Segmentation takes the first 80 percent, in equal shares per window: after window 2 of 5 the
    // value is 32. The call comes after the window is done, so a stop waits for the current model
    // run.
    if (!progress(80.0 * static_cast<double>(i + 1) / static_cast<double>(windows)))
      return fail(fmt::format("segmentation stopped after window {} of {}", i + 1, windows));
  }
  log::debug(kDiarizeTarget, "segmentation forward pass complete",
             {{"n_samples", std::to_string(samples.size())},
              {"n_windows", std::to_string(windows)},
              {"n_frames", std::to_string(kSegmentationFrames)}});
  return logits;
}

Result<std::vector<Embedding>> embed_candidates(const SegmentationSessions& sessions,
                                                const FbankTables& tables,
                                                std::span<const float> samples,
                                                std::span<const CandidateRun> candidates,
                                                const PercentProgress& progress) {
  std::vector<Embedding> embeddings;
  embeddings.reserve(candidates.size());
  for (std::size_t r = 0; r < candidates.size(); ++r) {
    // The excerpt is cut from the recording itself rather than from a padded window, and its ends
    // are limited to the recording's length.
    const SampleRange range = embedding_excerpt(candidates[r], samples.size());
    // An empty range still goes to the embedding step. Skipping it would leave fewer embeddings
    // than candidates and attach later labels to the wrong runs.
    const auto excerpt = range.begin < range.end
                             ? samples.subspan(range.begin, range.end - range.begin)
                             : std::span<const float>();
    auto embedding = TRY(extract_speaker_embedding(*sessions.embedding, tables, excerpt));
    embeddings.push_back(std::move(embedding));
    // Embeddings take the share from 80 to 98 percent; with 4 candidates the first one brings it
    // to 84.5.
    if (!progress(80.0 +
                  18.0 * static_cast<double>(r + 1) / static_cast<double>(candidates.size())))
      return fail(
          fmt::format("diarization stopped after embedding {} of {}", r + 1, candidates.size()));
  }
  return embeddings;
}

std::size_t distinct_speakers(std::span<const SpeakerRun> runs) {
  // Labels are counted through a set because one speaker usually has several runs.
  std::set<std::uint32_t> speakers;
  for (const SpeakerRun& run : runs) speakers.insert(run.speaker);
  return speakers.size();
}

}  // namespace

int segmentation_threads(unsigned cores) {
  // Zero cores counts as one. The integer division gives 8 × 86 / 256 = 2 for 8 cores and 0 for 2
  // cores, which the outer maximum raises to 1.
  const unsigned c = std::min(std::max(cores, 1u), 16u);
  return std::max(1, static_cast<int>(c * 86 / 256));
}

Result<SegmentationSessions> load_segmentation_sessions(const std::filesystem::path& segmentation,
                                                        const std::filesystem::path& embedding,
                                                        unsigned cores) {
  const int threads = segmentation_threads(cores);
  // Both sessions get the same thread count. A failure here returns before the embedding model is
  // opened.
  auto seg = TRY(open_session(segmentation, threads, "pyannote-segmentation",
                              "pyannote-segmentation-3.0 session ready", kDiarizeTarget));
  auto emb = TRY(open_session(embedding, threads, "wespeaker", "WeSpeaker ResNet34 session ready",
                              kEmbeddingTarget));
  return SegmentationSessions{std::move(seg), std::move(emb)};
}

Result<Embedding> extract_speaker_embedding(const onnx::Session& session, const FbankTables& tables,
                                            std::span<const float> samples) {
  auto features = TRY(compute_fbank_features(tables, samples));
  // The middle dimension is the number of feature rows, so it follows the excerpt instead of being
  // fixed like the segmentation input.
  const std::vector<onnx::InputTensor> inputs{onnx::input(
      "feats", std::span<const float>(features.data(), static_cast<std::size_t>(features.size())),
      {1, features.rows(), static_cast<std::int64_t>(kFbankBins)})};
  const std::vector<onnx::OutputSpec> outputs{{"embs", onnx::ElementType::float32, {}, true, 0}};
  auto result = session.run(inputs, outputs);
  if (!result) {
    if (result.error().is(ErrorCode::invalid_args))
      return fail(result.error().within("tensor feats"));
    if (result.error().is(ErrorCode::not_found)) return fail(result.error().within("extract embs"));
    return fail(result.error().within("embedding session.run"));
  }
  const onnx::Tensor& out = (*result)[0];
  auto values = out.floats();
  if (!values) return fail(values.error().within("extract embs"));
  // Checked here so that clustering receives vectors of one width.
  if (values->size() != kSpeakerEmbeddingWidth)
    return fail(fmt::format("expected {} embedding floats, got {} (shape {})",
                            kSpeakerEmbeddingWidth, values->size(), shape_text(out.shape())));
  return Embedding(values->begin(), values->end());
}

Result<std::vector<SpeakerRun>> run_segmentation_diarizer(const SegmentationSessions& sessions,
                                                          const FbankTables& tables,
                                                          std::span<const float> samples,
                                                          std::optional<std::uint32_t> speakers,
                                                          const PercentProgress& progress) {
  const std::uint64_t n = samples.size();
  const std::vector<std::uint64_t> starts = pyannote_window_starts(n);
  // All windows are run before any are joined, since matching speakers needs the neighbouring
  // window and stitching needs the full list of offsets.
  auto logits = TRY(segment_windows(*sessions.segmentation, samples, starts, progress));

  std::vector<std::uint64_t> offsets;
  offsets.reserve(starts.size());
  // Offsets are in grid frames and keep the order of `starts`, so entry i belongs to the i-th
  // block of logits.
  for (std::uint64_t start : starts) offsets.push_back(window_grid_offset(start));
  std::vector<std::uint8_t> activity = powerset_to_speaker_activity(logits);
  // Has to come before stitching. The model numbers its speakers anew in each window, and without
  // matching, one voice could be spread over several grid columns.
  match_window_speakers(activity, offsets);
  const std::vector<std::uint8_t> grid = stitch_window_activity(activity, offsets);

  std::vector<CandidateRun> candidates = candidate_runs(grid);
  // Dropping runs before the embedding step saves model runs and keeps vectors of mere padding out
  // of the clustering. It uses the real length n, which the padded grid no longer shows.
  if (const std::size_t dropped = drop_phantom_runs(candidates, n); dropped > 0)
    log::warn(kDiarizeTarget,
              "diarize: dropped phantom runs falling entirely in the seg-window's zero-padded tail",
              {{"n_dropped", std::to_string(dropped)},
               {"audio_end_s", fmt::format("{}", static_cast<double>(n) / 16000.0)}});
  log::debug(kDiarizeTarget, "diarize: extracted speaker runs",
             {{"n_windows", std::to_string(starts.size())},
              {"total_frames", std::to_string(grid.size() / kLocalSpeakers)},
              {"n_runs", std::to_string(candidates.size())}});
  // Silence is a valid result: an empty list, returned before embedding and clustering, with
  // progress left at 80.
  if (candidates.empty()) return std::vector<SpeakerRun>{};

  auto embeddings = TRY(embed_candidates(sessions, tables, samples, candidates, progress));
  // Column numbers of the grid are not final speakers. The labels come from the embeddings, so
  // runs from different columns can end up as one speaker, and runs of one column as several.
  const std::vector<std::uint32_t> labels = cluster_speaker_embeddings(embeddings, speakers);
  // The answer is not used: clustering is finished, and the run completes whatever the callback
  // returns.
  progress(98.0);
  std::vector<SpeakerRun> runs = speaker_runs_from_clusters(candidates, labels);
  log::info(kDiarizeTarget, "diarize: done",
            {{"n_segments", std::to_string(runs.size())},
             {"n_speakers", std::to_string(distinct_speakers(runs))}});
  return runs;
}

}  // namespace tolvanmere::diarize
