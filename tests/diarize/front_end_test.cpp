// The two diarisation front ends against numpy reference values computed from the same formulas
// by tests/diarize/reference_features.py.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "diarize/fbank.hpp"
#include "diarize/log_mel.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::diarize {
namespace {

using tolvanmere::testing::TempDir;

// Two sines plus seeded noise at 16 kHz. The same n and seed give the same samples, so a failing
// case can be repeated.
std::vector<float> speech_like(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    x[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220.0 * t) +
                              0.1 * std::sin(2 * std::numbers::pi * 1870.0 * t)) +
           noise(rng);
  }
  return x;
}

void write_floats(const std::filesystem::path& path, const std::vector<float>& values) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(float)));
}

// Opening at the end makes tellg() the byte length, which sizes the vector; the seek back to 0
// must come before the read.
std::vector<float> read_floats(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<float> values(static_cast<std::size_t>(in.tellg()) / sizeof(float));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(values.data()),
          static_cast<std::streamsize>(values.size() * sizeof(float)));
  return values;
}

// Runs the reference script with the arguments and returns the floats it wrote to `out`.
std::vector<float> reference(const TempDir& dir, const std::string& args) {
  const std::string script =
      std::string(TOLVANMERE_SOURCE_DIR) + "/tests/diarize/reference_features.py";
  // Each call with the same directory overwrites this file, which is harmless because the values
  // are returned in memory.
  const auto out = dir / "reference.f32";
  // The arguments go into the shell line unquoted, so callers put quotes around the paths they
  // pass.
  const std::string command =
      "/usr/bin/python3 '" + script + "' " + args + " '" + out.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return read_floats(out);
}

// Compares in the matrix's storage order, which must be the order the script writes. The size
// check does not stop the test, so the loop is limited to the shorter of the two.
float max_abs_difference(const FloatMatrix& actual, const std::vector<float>& expected) {
  EXPECT_EQ(static_cast<std::size_t>(actual.size()), expected.size());
  float worst = 0.0f;
  for (Eigen::Index i = 0; i < std::min<Eigen::Index>(actual.size(), expected.size()); ++i)
    worst = std::max(worst, std::abs(actual.data()[i] - expected[static_cast<std::size_t>(i)]));
  return worst;
}

TEST(LogMelFrontEnd, FilterbankMatchesReferenceAndItsStatedShape) {
  TempDir dir;
  const FloatMatrix bank = slaney_mel_filterbank();
  ASSERT_EQ(bank.rows(), 128);
  // 257 columns are the bins from 0 to 8000 Hz of a 512-point transform at 16 kHz, 31.25 Hz apart.
  ASSERT_EQ(bank.cols(), 257);
  EXPECT_LE(max_abs_difference(bank, reference(dir, "logmel-bank")), 1e-9f);
  EXPECT_GT(bank(0, 1), 0.0f);                           // band 0 starts at 0 Hz
  EXPECT_EQ(bank.col(256).cwiseAbs().maxCoeff(), 0.0f);  // 8000 Hz carries no weight
  // Rounding a value that is already a bfloat16 changes nothing, so equality shows that the stored
  // weights were rounded.
  for (Eigen::Index i = 0; i < bank.size(); ++i)
    EXPECT_EQ(bank.data()[i], round_to_bfloat16(bank.data()[i]));
}

TEST(LogMelFrontEnd, BfloatRoundingAndWindow) {
  // bfloat16 keeps 8 significant bits, so the step between 0.5 and 1 is 1/256. 0.50196838 is about
  // 128.504 steps and rounds up to 129, or 0.50390625; plain truncation would give 0.5.
  EXPECT_EQ(round_to_bfloat16(0.50196838f), 0.50390625f);
  EXPECT_EQ(round_to_bfloat16(0.99998f), 1.0f);
  EXPECT_EQ(round_to_bfloat16(1.0f), 1.0f);
  const auto window = log_mel_window();
  // Indices 55 and 456 lie just outside the 400 places from 56 to 455.
  EXPECT_EQ(window[55], 0.0f);
  EXPECT_EQ(window[456], 0.0f);
  EXPECT_EQ(*std::max_element(window.begin(), window.end()), 1.0f);
}

struct LogMelCase {
  const char* name;
  std::size_t samples;
  // Frames run from a up to but not including b, so b - a rows are expected. 16000 samples give
  // 101 frames: one per 160 samples, plus one.
  std::uint64_t a;
  std::uint64_t b;
};

TEST(LogMelFrontEnd, RangesMatchReference) {
  const LogMelCase cases[] = {
      {"empty signal", 0, 0, 1},
      {"one short frame", 159, 0, 1},
      {"whole signal", 16000, 0, 101},
      {"inner range uses its true predecessor", 16000, 37, 60},
      {"range touching the end", 16050, 95, 101},
  };
  TempDir dir;
  const FloatMatrix bank = slaney_mel_filterbank();
  for (const LogMelCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> x = speech_like(c.samples, 7);
    write_floats(dir / "in.f32", x);
    auto features = log_mel_frames(bank, x, c.a, c.b);
    ASSERT_TRUE(features.has_value()) << features.error().text();
    ASSERT_EQ(features->rows(), static_cast<Eigen::Index>(c.b - c.a));
    const auto expected = reference(dir, "logmel '" + (dir / "in.f32").string() + "' " +
                                             std::to_string(c.a) + " " + std::to_string(c.b));
    // The bound is absolute and applies to the worst single value, so one bad band in one frame is
    // enough to fail.
    EXPECT_LE(max_abs_difference(*features, expected), 2e-4f);
  }
}

// Computing from frame a must not treat that point as the start of the signal: the samples before
// it still count. 24000 samples give 151 frames, so a = 149 leaves the last two rows.
TEST(LogMelFrontEnd, ChunkedRangesEqualWholeSignalRows) {
  const std::vector<float> x = speech_like(24000, 3);
  const FloatMatrix bank = slaney_mel_filterbank();
  const std::uint64_t frames = log_mel_frame_count(x.size());
  auto whole = log_mel_frames(bank, x, 0, frames);
  ASSERT_TRUE(whole.has_value());
  for (std::uint64_t a : {0u, 1u, 2u, 64u, 149u}) {
    auto part = log_mel_frames(bank, x, a, frames);
    ASSERT_TRUE(part.has_value());
    // isApprox is relative to the norm of the whole matrix, not a limit on each value.
    EXPECT_TRUE(part->isApprox(whole->bottomRows(static_cast<Eigen::Index>(frames - a)), 1e-6f))
        << "from frame " << a;
  }
}

TEST(LogMelFrontEnd, SilenceIsTheLogOfTheGuard) {
  // With no samples the power is zero and the log sees just the guard, about 5.96e-8. Equal
  // maximum and minimum mean that every band has that value.
  auto features = log_mel_frames(slaney_mel_filterbank(), {}, 0, 1);
  ASSERT_TRUE(features.has_value());
  EXPECT_NEAR(features->maxCoeff(), -16.635532f, 1e-5f);
  EXPECT_NEAR(features->minCoeff(), -16.635532f, 1e-5f);
}

struct FbankCase {
  const char* name;
  std::size_t samples;
  // Frames must fit whole, 400 samples long and 160 apart: 559 samples give 1, 560 give 2, and
  // 48000 give 1 + 47600 / 160 rounded down, or 298. A tail is dropped, unlike in the log-mel
  // front end.
  Eigen::Index frames;
};

TEST(FbankFrontEnd, MatchesReference) {
  const FbankCase cases[] = {
      {"one frame", 400, 1},
      {"one frame with a tail", 559, 1},
      {"two frames", 560, 2},
      {"three seconds", 48000, 298},
  };
  auto tables = build_fbank_tables();
  ASSERT_TRUE(tables.has_value());
  TempDir dir;
  for (const FbankCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> x = speech_like(c.samples, 11);
    auto features = compute_fbank_features(*tables, x);
    ASSERT_TRUE(features.has_value()) << features.error();
    ASSERT_EQ(features->rows(), c.frames);
    ASSERT_EQ(features->cols(), 80);
    write_floats(dir / "in.f32", x);
    EXPECT_LE(
        max_abs_difference(*features, reference(dir, "fbank '" + (dir / "in.f32").string() + "'")),
        1e-3f);
  }
}

TEST(FbankFrontEnd, EdgeCases) {
  auto tables = build_fbank_tables();
  ASSERT_TRUE(tables.has_value());
  // 399 is one sample short of a frame. Such input is an error whose text carries the sample
  // count, not an empty matrix.
  for (std::size_t n : {0u, 399u}) {
    auto short_excerpt = compute_fbank_features(*tables, std::vector<float>(n, 0.1f));
    ASSERT_FALSE(short_excerpt.has_value());
    EXPECT_EQ(short_excerpt.error().text(),
              "audio slice too short for fbank (" + std::to_string(n) + " samples)");
  }
  // A lone frame comes out as zeros although its signal is not silent, as it does when each
  // column's mean over the frames is subtracted. Identical silent frames cancel in the same way.
  auto one = compute_fbank_features(*tables, speech_like(400, 5));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->cwiseAbs().maxCoeff(), 0.0f);
  auto zeros = compute_fbank_features(*tables, std::vector<float>(8000, 0.0f));
  ASSERT_TRUE(zeros.has_value());
  EXPECT_EQ(zeros->cwiseAbs().maxCoeff(), 0.0f);
  EXPECT_EQ(tables->mel_filters.col(0).cwiseAbs().maxCoeff(), 0.0f);  // 0 Hz is below 20 Hz
}

}  // namespace
}  // namespace tolvanmere::diarize
