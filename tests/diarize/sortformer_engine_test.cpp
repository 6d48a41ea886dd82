// The streaming Sortformer engine on stand-in models with the real interface: loading and its
// refusals, the silence embedding, the chunk plan with FIFO and speaker cache, and the speaker
// segments of two tones through the diariser handle.
#include "diarize/sortformer_engine.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "diarize/diarizer.hpp"
#include "diarize_fixtures.hpp"

namespace tolvanmere::diarize {
namespace {

using testing::append_silence;
using testing::diarize_models;
using testing::tone;

SortformerEngine load(const std::string& name) {
  auto engine = load_sortformer_engine(diarize_models() / name, 1);
  EXPECT_TRUE(engine) << engine.error();
  return std::move(*engine);
}

// Receives the finished and the total number of chunks; true means go on.
const ChunkProgress kGoOn = [](std::uint64_t, std::uint64_t) { return true; };

// 300 Hz (column 0) over [1, 3) s and 2 kHz (column 1) over [4, 6) s, then silence to `total`.
std::vector<float> two_tones(double total) {
  // The first 6 s are fixed, so `total` must be at least 6; the remainder becomes trailing
  // silence.
  std::vector<float> s;
  append_silence(s, 1);
  const auto low = tone(300, 2);
  s.insert(s.end(), low.begin(), low.end());
  append_silence(s, 1);
  const auto high = tone(2000, 2);
  s.insert(s.end(), high.begin(), high.end());
  append_silence(s, total - 6);
  return s;
}

TEST(SortformerLoad, RefusesWhatItCannotRun) {
  const auto missing = diarize_models() / "absent.onnx";
  struct Case {
    std::filesystem::path path;
    std::string prefix;
  };
  // Covers a path that does not exist, a model without the required outputs, and a directory given
  // as the model. Only prefixes are compared, and the directory case leaves the runtime's own
  // wording open.
  const std::vector<Case> cases = {
      {missing, "load sortformer model: ONNX Runtime error: File at `" + missing.string() +
                    "` does not exist"},
      {diarize_models() / "sortformer_v2.onnx",
       "load sortformer model: Config error: this ONNX has no preds_diar/preds_hires outputs; it "
       "looks like a Sortformer v2 export."},
      {diarize_models(), "load sortformer model: ONNX Runtime error: "},
  };
  for (const Case& c : cases) {
    auto engine = load_sortformer_engine(c.path, 1);
    ASSERT_FALSE(engine) << c.path;
    EXPECT_TRUE(engine.error().text().starts_with(c.prefix)) << engine.error();
  }
}

TEST(SortformerLoad, FixedSizesSilenceEmbeddingAndInputLengths) {
  const SortformerEngine engine = load("sortformer.onnx");
  // Counted in model frames of 0.08 s: 340 of them make 27.2 s of audio per chunk.
  EXPECT_EQ(engine.chunk_len, 340u);  // the model's "chunk_len" metadata does not count
  EXPECT_EQ(engine.right_context, 40u);
  EXPECT_EQ(engine.fifo_len, 40u);
  EXPECT_EQ(engine.spkcache_len, 264u);
  EXPECT_EQ(engine.spkcache_update_period, 300u);
  EXPECT_FALSE(engine.fixed_input_lengths);
  ASSERT_EQ(engine.sil_emb.size(), 512u);
  EXPECT_FLOAT_EQ(engine.sil_emb[0], 0.001f);
  EXPECT_FLOAT_EQ(engine.sil_emb[511], 0.512f);
  EXPECT_EQ(engine.mel_filterbank.rows(), 128);
  EXPECT_EQ(engine.mel_filterbank.cols(), 257);

  // A silence embedding that cannot be used does not fail the load: the engine falls back to 512
  // zeros.
  EXPECT_EQ(load("sortformer_sil511.onnx").sil_emb, std::vector<float>(512, 0.0f));
  EXPECT_TRUE(load("sortformer_fixed.onnx").fixed_input_lengths);
}

TEST(SortformerLoad, SilenceEmbeddingText) {
  std::string spaced;
  // Builds "+0 , 1 , 2" and so on, so a leading plus sign and blanks around the commas must be
  // accepted.
  for (int i = 0; i < 512; ++i) spaced += (i ? " , " : "+") + std::to_string(i);
  // 513 pieces, of which 512 are numbers: the length is judged after the unreadable piece has been
  // dropped.
  std::string with_word = spaced + ", nan-ish";
  std::string short_list = "1";
  // "1" followed by 1 to 510 makes 511 numbers, one too few.
  for (int i = 1; i < 511; ++i) short_list += "," + std::to_string(i);
  const std::vector<float> zeros(512, 0.0f);
  const auto parsed = parse_silence_embedding(spaced);
  ASSERT_EQ(parsed.size(), 512u);
  EXPECT_EQ(parsed[7], 7.0f);
  EXPECT_EQ(parse_silence_embedding(with_word), parsed);  // the piece that is no number is skipped
  EXPECT_EQ(parse_silence_embedding(short_list), zeros);
  // 513 numbers are refused as well: a list of the wrong length is neither cut nor padded, but
  // replaced by zeros.
  EXPECT_EQ(parse_silence_embedding(spaced + ",512"), zeros);
  EXPECT_EQ(parse_silence_embedding(std::nullopt), zeros);
}

TEST(SortformerStream, OneRowPerFeatureFrame) {
  SortformerEngine engine = load("sortformer.onnx");
  for (std::size_t n : {0u, 159u, 160u, 16000u}) {
    // The engine is reused, so cache and FIFO rows of the previous length must be cleared before
    // the next stream.
    reset_streaming_state(engine);
    const std::vector<float> samples(n, 0.0f);
    auto out = sortformer_stream(engine, samples, kGoOn);
    ASSERT_TRUE(out) << out.error().text();
    // A feature frame covers 160 samples, plus one: 0 and 159 samples give 1 row, 160 give 2 and
    // 16000 give 101.
    EXPECT_EQ(out->rows(), static_cast<Eigen::Index>(n / 160 + 1)) << n;
    EXPECT_EQ(out->cols(), 8);
  }
}

TEST(SortformerStream, ChunksCarryCacheAndFifoAcrossTheBorder) {
  SortformerEngine engine = load("sortformer.onnx");
  // 40 s: two chunks; a 300 Hz tone from 25 s to 30 s crosses the border at 27.2 s.
  std::vector<float> samples;
  append_silence(samples, 25);
  const auto low = tone(300, 5);
  samples.insert(samples.end(), low.begin(), low.end());
  append_silence(samples, 10);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  const ChunkProgress record = [&](std::uint64_t done, std::uint64_t total) {
    calls.emplace_back(done, total);
    return true;
  };
  auto segments = sortformer_diarize(engine, samples, record);
  ASSERT_TRUE(segments) << segments.error().text();
  // Progress is reported once a chunk is finished, so the first call already says 1 of 2.
  EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 2}, {2, 2}}));
  // The first chunk moved 300 frames into the cache, over its capacity: compressed to 264.
  EXPECT_EQ(engine.spkcache.rows(), 264);
  ASSERT_TRUE(engine.spkcache_preds);
  // The cache and its predictions are compressed together; row t of one describes row t of the
  // other, so their lengths must agree.
  EXPECT_EQ(engine.spkcache_preds->rows(), 264);
  // Of the first chunk's 340 frames, 300 went to the cache, which leaves the FIFO at its limit of
  // 40.
  EXPECT_LE(engine.fifo.rows(), 40);
  EXPECT_EQ(engine.fifo_preds.rows(), engine.fifo.rows());
  // The tone must come out as one segment: a split at the border, or another column in the second
  // chunk, would give two.
  ASSERT_EQ(segments->size(), 1u);
  EXPECT_EQ((*segments)[0].speaker, 0u);
  EXPECT_NEAR(static_cast<double>((*segments)[0].start_sample) / 16000, 25.0, 0.1);
  EXPECT_NEAR(static_cast<double>((*segments)[0].end_sample) / 16000, 30.0, 0.1);
}

TEST(SortformerStream, FixedInputLengthPaddingChangesNothing) {
  SortformerEngine free = load("sortformer.onnx");
  SortformerEngine fixed = load("sortformer_fixed.onnx");
  // 9 s are far less than the 27.2 s of a full chunk, so the fixed-length model has to be fed
  // padded input.
  const auto samples = two_tones(9);
  auto a = sortformer_stream(free, samples, kGoOn);
  auto b = sortformer_stream(fixed, samples, kGoOn);
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_TRUE(b) << b.error().text();
  // Eigen can only subtract matrices of equal shape, so the row counts are settled first.
  ASSERT_EQ(a->rows(), b->rows());
  // Equal up to the rounding of matrix products of other sizes.
  EXPECT_LT((*a - *b).cwiseAbs().maxCoeff(), 1e-5f);
}

TEST(SortformerStream, StopsAndShortOutputsFailWithText) {
  SortformerEngine engine = load("sortformer.onnx");
  const std::vector<float> samples(40 * 16000, 0.0f);
  const ChunkProgress stop_first = [](std::uint64_t, std::uint64_t) { return false; };
  auto stopped = sortformer_diarize(engine, samples, stop_first);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text(), "Model error: stopped after chunk 1 of 2");
  // Returns false only for the last chunk. The stop counts even though no chunk is left to
  // process, so no segments are returned.
  const ChunkProgress stop_last = [](std::uint64_t done, std::uint64_t total) {
    return done < total;
  };
  stopped = sortformer_diarize(engine, samples, stop_last);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text(), "Model error: stopped after chunk 2 of 2");

  // The cache and FIFO rows are missing from preds_diar: the second chunk reads past its end.
  SortformerEngine short_rows = load("sortformer_short.onnx");
  auto failed = sortformer_diarize(short_rows, samples, kGoOn);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind<SorvaneFailure>(), SorvaneFailure::Model);
  // The second chunk needs 264 cache rows, 40 FIFO rows and 161 rows of its own, 465 together, but
  // this model returns only the 161.
  EXPECT_TRUE(
      failed.error().text().starts_with("Model error: preds_diar of shape [1, 161, 8] is "
                                        "too small: 465 rows"))
      << failed.error().text();
}

TEST(SortformerHandle, TwoTonesBecomeTwoSpeakerRuns) {
  Diarizer diarizer;
  // Setting the engine alone is enough for a backend; the two segmentation sessions stay empty.
  diarizer.sortformer = load("sortformer.onnx");
  std::vector<double> seen;
  DiarizeControls controls;
  controls.progress = [&](double percent) {
    seen.push_back(percent);
    return true;
  };
  auto outcome = run_diarizer(diarizer, two_tones(8), controls);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->snap);
  EXPECT_FALSE(outcome->unavailable);
  ASSERT_EQ(outcome->runs.size(), 2u);
  EXPECT_EQ(outcome->runs[0].speaker, 0u);
  EXPECT_NEAR(outcome->runs[0].start, 1.0, 0.1);
  EXPECT_NEAR(outcome->runs[0].end, 3.0, 0.1);
  EXPECT_EQ(outcome->runs[1].speaker, 1u);
  EXPECT_NEAR(outcome->runs[1].start, 4.0, 0.1);
  EXPECT_NEAR(outcome->runs[1].end, 6.0, 0.1);
  // 8 s fit into one chunk, hence a single report of 100. This has to be checked before the next
  // run, which appends to the same vector.
  EXPECT_EQ(seen, std::vector<double>{100.0});

  // A second recording starts from an empty cache: same answer.
  auto again = run_diarizer(diarizer, two_tones(8), controls);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->runs, outcome->runs);

  // The progress callback still returns true, so the error can only come from this poll. Its text
  // is plain "cancelled", without the "Model error:" prefix that a progress stop gets.
  controls.cancelled = [] { return true; };
  auto cancelled = run_diarizer(diarizer, two_tones(8), controls);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().text(), "cancelled");
}

}  // namespace
}  // namespace tolvanmere::diarize
