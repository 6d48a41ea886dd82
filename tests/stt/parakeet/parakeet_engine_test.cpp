// Loading the engine from its three files, with the synthetic models of
// scripts/make_parakeet_models.py and the real ONNX Runtime.
#include "stt/parakeet/engine.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "stt/parakeet/parakeet_fixture.hpp"

namespace tolvanmere::stt::parakeet {
namespace {

namespace fs = std::filesystem;
using tolvanmere::testing::ParakeetModels;

// Nothing is created under /m, so the expected result comes from the path text alone: the folder
// and the name before "-encoder.onnx" are kept and only the ending changes for the two siblings.
TEST(ParakeetEngineFiles, DerivedFromTheEncoderPath) {
  auto files = parakeet_model_files("/m/parakeet-orvex-encoder.onnx");
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->encoder, fs::path("/m/parakeet-orvex-encoder.onnx"));
  EXPECT_EQ(files->decoder, fs::path("/m/parakeet-orvex-decoder.onnx"));
  EXPECT_EQ(files->tokenizer, fs::path("/m/parakeet-orvex-tokenizer.json"));
  // One row per way to miss the pattern: a sibling's ending, no role in the name, an empty name
  // before "-encoder.onnx", and text after ".onnx". The message repeats the path as it was given.
  for (const std::string bad : {"/m/parakeet-orvex-decoder.onnx", "/m/model.onnx",
                                "/m/-encoder.onnx", "/m/x-encoder.onnx.data"}) {
    auto refused = parakeet_model_files(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().text(), bad + " is not a `<name>-encoder.onnx`");
  }
}

TEST(ParakeetEngineThreads, CountFromTheRequestOrTheProcessors) {
  // The two core counts are optional because "unknown" and "zero" are different inputs here; the
  // table below uses both for the performance cores.
  auto cpu = [](unsigned logical, std::optional<unsigned> physical, std::optional<unsigned> perf) {
    models::CpuTopology topology;
    topology.n_cpus = logical;
    topology.n_physical_cpus = physical;
    topology.n_perf_cores = perf;
    return topology;
  };
  struct Case {
    std::optional<std::uint32_t> requested;
    models::CpuTopology cpu;
    std::uint32_t threads;
  };
  // A request wins over the processor, with 0 raised to 1. Without one, the first usable count is
  // taken in the order performance cores, physical cores, logical processors, where a performance
  // count of 0 is passed over just as an absent one is. The result then stays within 1 to 16, so
  // 32 physical cores give 16 and a processor count of 0 still gives 1.
  const std::vector<Case> cases = {
      {0u, cpu(8, 4u, 4u), 1},
      {40u, cpu(8, 4u, 4u), 40},                       // a request is not capped
      {std::nullopt, cpu(24, 16u, 8u), 8},             // performance cores of a hybrid processor
      {std::nullopt, cpu(24, 16u, 0u), 16},            // no performance class: physical cores
      {std::nullopt, cpu(12, std::nullopt, 0u), 12},   // only logical processors
      {std::nullopt, cpu(64, 32u, std::nullopt), 16},  // capped at 16
      {std::nullopt, cpu(0, std::nullopt, std::nullopt), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(parakeet_thread_count(c.requested, c.cpu), c.threads);
}

// Pairs the intact encoder and decoder with the given tokenizer, so that a failed load can be put
// down to the tokenizer. The braces fill the struct in the order encoder, decoder, tokenizer.
ParakeetModelFiles files_with_tokenizer(const fs::path& tokenizer) {
  const auto& models = ParakeetModels::get();
  return {models.encoder("windows"), models / "windows/parakeet-orvex-decoder.onnx", tokenizer};
}

TEST(ParakeetEngineLoad, LoadsTokenizerSessionsAndTables) {
  const auto& models = ParakeetModels::get();
  ASSERT_TRUE(models.ready());
  auto files = parakeet_model_files(models.encoder("windows"));
  ASSERT_TRUE(files) << files.error();
  auto engine = load_parakeet_engine("parakeet-orvex", *files, 0u);
  ASSERT_TRUE(engine) << engine.error();
  // The result holds a pointer to the engine, hence the two dereferences; the reference must not
  // outlive `engine`.
  const ParakeetEngine& e = **engine;
  EXPECT_EQ(engine_model_id(e), "parakeet-orvex");
  EXPECT_EQ(engine_model_path(e), models.encoder("windows"));
  EXPECT_EQ(engine_threads(e), 1u);
  // "<unk>" and "<blank>" are both in the model vocabulary and among the added tokens; each
  // counts once, so the blank is the last id and the pieces are all ids below it.
  EXPECT_EQ(e.blank_id(), models.blank());
  // The tokenizer's count includes the added tokens and so the blank, which the vocabulary leaves
  // out. With a blank id of 10 the tokenizer would count 11 tokens and the vocabulary would hold
  // the 10 pieces 0 to 9.
  EXPECT_EQ(e.vocabulary.size(), e.tokenizer.vocab_size(true) - 1);
  EXPECT_EQ(e.vocabulary[models.id("\u2581hello")], "\u2581hello");
  // The filterbank is one flat array, a row of kFftBins weights for each mel band.
  EXPECT_EQ(e.mel.filterbank.size(), kMelBands * kFftBins);
  EXPECT_EQ(e.mel.window.size(), kWindowLength);

  auto three = load_parakeet_engine("parakeet-orvex", *files, 3u);
  ASSERT_TRUE(three) << three.error();
  EXPECT_EQ(engine_threads(**three), 3u);
  // Without a request the count depends on the machine running the test, so just its bounds can be
  // checked.
  auto chosen = load_parakeet_engine("parakeet-orvex", *files, std::nullopt);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_GE(engine_threads(**chosen), 1u);
  EXPECT_LE(engine_threads(**chosen), 16u);
}

TEST(ParakeetEngineLoad, FailuresNameTheirStep) {
  const auto& models = ParakeetModels::get();
  ASSERT_TRUE(models.ready());
  const fs::path tokenizers = models / "tokenizers";
  struct Case {
    std::string name;
    ParakeetModelFiles files;
    std::string prefix;
  };
  // Each row spoils one file and leaves the other two intact, so the prefix points at the culprit
  // whatever order the files are loaded in. A tokenizer that cannot be read starts with
  // "tokenizer", a session that cannot be created with "commit", and a tokenizer that reads well
  // but has its blank in the wrong place with the bare path. What follows the prefix is not
  // compared.
  const std::vector<Case> cases = {
      {"no blank", files_with_tokenizer(tokenizers / "no_blank.json"),
       (tokenizers / "no_blank.json").string() + ": `<blank>` is not the last token"},
      {"blank in the middle", files_with_tokenizer(tokenizers / "blank_not_last.json"),
       (tokenizers / "blank_not_last.json").string() + ": `<blank>` is not the last token"},
      {"blank after a gap", files_with_tokenizer(tokenizers / "blank_after_gap.json"),
       (tokenizers / "blank_after_gap.json").string() + ": `<blank>` is not the last token"},
      {"corrupt tokenizer", files_with_tokenizer(tokenizers / "corrupt.json"),
       "tokenizer " + (tokenizers / "corrupt.json").string() + ": "},
      {"missing tokenizer", files_with_tokenizer(tokenizers / "absent.json"),
       "tokenizer " + (tokenizers / "absent.json").string() + ": "},
      {"encoder without its weights",
       {models.encoder("no_data"), models / "windows/parakeet-orvex-decoder.onnx",
        tokenizers / "good.json"},
       "commit " + models.encoder("no_data").string() + ": "},
      {"missing decoder",
       {models.encoder("windows"), models / "windows/absent-decoder.onnx",
        tokenizers / "good.json"},
       "commit " + (models / "windows/absent-decoder.onnx").string() + ": "},
  };
  for (const Case& c : cases) {
    auto engine = load_parakeet_engine("parakeet-orvex", c.files, 1u);
    ASSERT_FALSE(engine) << c.name;
    EXPECT_TRUE(engine.error().text().starts_with(c.prefix)) << c.name << ": " << engine.error();
  }
}

}  // namespace
}  // namespace tolvanmere::stt::parakeet
