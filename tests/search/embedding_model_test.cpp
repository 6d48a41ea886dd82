// The embedding model on real ONNX Runtime with the generated bag-of-tokens model and its
// tokenizer.json.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "onnx/session.hpp"
#include "search/embedding_model.hpp"
#include "search_fixture.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::search {
namespace {

using testing::embedding_model_dir;

// Throws the error's text when the build fails, so a test stops with the cause instead of going on
// with a null model. The tokenizer is the same for each model name, so tests vary the model file
// alone.
std::unique_ptr<EmbeddingModel> build(const std::string& model = "bge-m3-int8.onnx") {
  auto built = build_embedding_model(embedding_model_dir() / model,
                                     embedding_model_dir() / "bge-m3-tokenizer.json");
  if (!built) throw std::runtime_error(built.error().text());
  return std::move(*built);
}

// Equals the cosine similarity when both rows have unit length. The walk follows the length of a,
// so b must be at least as long.
float dot(std::span<const float> a, std::span<const float> b) {
  return std::inner_product(a.begin(), a.end(), b.begin(), 0.0f);
}

// Returns the rows one after another in a single flat vector, kEmbeddingDim floats for each text.
std::vector<float> encode(EmbeddingModel& model, std::vector<std::string> texts) {
  auto out = encode_texts(model, texts);
  if (!out) throw std::runtime_error(out.error().text());
  return *out;
}

TEST(EmbeddingModel, VectorsAreUnitLengthAndSynonymsMeetWithoutSharedLetters) {
  auto model = build();
  auto v = encode(*model, {"the automobile needed new tyres", "car wheels", "budget review meeting",
                           "the and of"});
  ASSERT_EQ(v.size(), 4 * kEmbeddingDim);
  std::span<const float> all(v);
  // A row is a view into v, not a copy, so v has to stay alive and keep its size. Row 2 starts at
  // float 2 * kEmbeddingDim.
  auto row = [&](std::size_t i) { return all.subspan(i * kEmbeddingDim, kEmbeddingDim); };
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(dot(row(i), row(i)), 1.0f, 1e-4);
  EXPECT_GT(dot(row(0), row(1)), 0.9f);
  EXPECT_LT(std::abs(dot(row(0), row(2))), 0.2f);
  // Only function words: the first token's state is all zeros and stays unnormalised.
  for (float x : row(3)) EXPECT_EQ(x, 0.0f);
}

TEST(EmbeddingModel, BatchesKeepInputOrderAndPaddingDoesNotChangeVectors) {
  auto model = build();
  std::vector<std::string> texts;
  // Odd positions hold the short text and even ones the long, so both lengths are encoded together
  // and position 32, the last, is a long one.
  for (int i = 0; i < 33; ++i) {
    texts.push_back(i % 2 ? "meeting" : "the long budget review of the quarter with the team");
  }
  auto together = encode(*model, texts);
  ASSERT_EQ(together.size(), 33 * kEmbeddingDim);
  auto alone_short = encode(*model, {"meeting"});
  auto alone_long = encode(*model, {texts[32]});
  // The comparison is exact, with no tolerance: neither the neighbours nor the padding may change
  // a row even by rounding. Row 1 is the first short text.
  EXPECT_TRUE(std::equal(alone_short.begin(), alone_short.end(), together.begin() + kEmbeddingDim));
  EXPECT_TRUE(
      std::equal(alone_long.begin(), alone_long.end(), together.begin() + 32 * kEmbeddingDim));
  EXPECT_TRUE(encode(*model, {}).empty());
}

TEST(EmbeddingModel, LongTextsAreCutAt512TokensKeepingTheClosingToken) {
  auto model = build();
  std::string head;
  // One word gives three tokens (see the shape [1, 3, 768] for "car" below), itself and one at
  // each end. So 510 one-token words and the two end tokens fill 512, and the differing tails
  // added after them must leave no trace.
  for (int i = 0; i < 510; ++i) head += "meeting ";
  auto cut = encode(*model, {head + "ocean ocean ocean"});
  auto same = encode(*model, {head + "forest forest"});
  EXPECT_EQ(cut, same);
}

TEST(EmbeddingModel, TypeIdsAreFedWhenTheModelHasThem) {
  auto with_types = build("with_type_ids.onnx");
  EXPECT_TRUE(with_types->has_token_type_ids);
  EXPECT_FALSE(build()->has_token_type_ids);
  EXPECT_EQ(encode(*with_types, {"car"}), encode(*build(), {"car"}));
}

TEST(EmbeddingModel, WrongModelsFailWithTheirTexts) {
  auto dim = build("dim768.onnx");
  // A model of the wrong width builds without complaint; the width is found out from the output of
  // the first run. The shape reads texts, tokens, width.
  auto out = encode_texts(*dim, std::vector<std::string>{"car"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "unexpected hidden state shape [1, 3, 768], want [1, 3, 1024]");

  // A missing input, unlike a wrong width, is reported at build time, before any text is encoded.
  auto no_mask = build_embedding_model(embedding_model_dir() / "no_mask.onnx",
                                       embedding_model_dir() / "bge-m3-tokenizer.json");
  ASSERT_FALSE(no_mask);
  EXPECT_EQ(no_mask.error().text(),
            "embedding model missing 'attention_mask' input (got [\"input_ids\"])");

  auto no_tokenizer = build_embedding_model(embedding_model_dir() / "bge-m3-int8.onnx",
                                            embedding_model_dir() / "missing.json");
  ASSERT_FALSE(no_tokenizer);
  EXPECT_TRUE(no_tokenizer.error().text().starts_with("load tokenizer "));
}

// A file that is no model fails at its commit step, named after the model and its path once.
TEST(EmbeddingModel, AFileThatIsNoModelFailsAtCommitWithItsCause) {
  ::tolvanmere::testing::TempDir dir;
  const auto path = dir.path() / "bge-m3-int8.onnx";
  ::tolvanmere::testing::write_file(path, "not a model");
  auto built = build_embedding_model(path, embedding_model_dir() / "bge-m3-tokenizer.json");
  ASSERT_FALSE(built);
  // Loads the same file directly to get the runtime's own message, so the test does not depend on
  // its wording.
  auto session = onnx::Session::load(path, {});
  ASSERT_FALSE(session);
  EXPECT_EQ(built.error().text(),
            "commit bge-m3 model " + path.string() + ": " + session.error().text());
}

TEST(EmbeddingModel, PoolingNormalisesAllButNearZeroRows) {
  // Two rows of two tokens, four floats each. Token t of row r starts at (r * 2 + t) * 4, so row 1
  // begins at index 8.
  std::vector<float> hidden(2 * 2 * 4, 0.0f);
  hidden[0] = 3.0f;
  hidden[1] = 4.0f;
  hidden[4] = 100.0f;  // second token of row 0: ignored
  hidden[8] = 1e-8f;   // row 1 below epsilon
  auto pooled = pool_first_token(hidden, 2, 2, 4);
  // Row 0 has length 5 (3 and 4), which gives 0.6 and 0.8. Row 1 comes back as it went in.
  EXPECT_EQ(pooled, (std::vector<float>{0.6f, 0.8f, 0, 0, 1e-8f, 0, 0, 0}));
}

TEST(EmbeddingModel, LoadInstallsOnceFromTheModelsFolder) {
  testing::SearchLibrary lib;
  auto embed = lib.embed;
  // Before a load the slot is empty, and the error is the very text the caller passed in.
  EXPECT_EQ(encode_locked(*embed, std::vector<std::string>{"car"}, "e5 session not loaded")
                .error()
                .text(),
            "e5 session not loaded");
  ASSERT_TRUE(testing::await(load_embedding_model(embed, nullptr)));
  EmbeddingModel* first = nullptr;
  {
    // The inner scope gives the lock back before the second load runs. The pointer is kept only to
    // compare addresses afterwards.
    auto lock = embed->lock();
    first = embed->model();
  }
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(testing::await(load_embedding_model(embed, nullptr)));
  auto lock = embed->lock();
  EXPECT_EQ(embed->model(), first);
}

TEST(EmbeddingModel, MissingFilesAreFetchedAndAFailedFetchLeavesTheSlotEmpty) {
  testing::TempAppDirs dirs;
  // Both variables must be set before the load runs: the models folder is a fresh temporary one,
  // so the file is missing, and the source is a local port where no server is expected to answer.
  testing::ScopedEnv models("TOLVANMERE_MODELS_DIR", (dirs / "models").string());
  testing::ScopedEnv source("TOLVANMERE_MODEL_BASE_URL", "http://127.0.0.1:9");
  auto embed = std::make_shared<EmbedState>(std::make_shared<models::DownloadLocks>());
  auto loaded = testing::await(load_embedding_model(embed, nullptr));
  ASSERT_FALSE(loaded);
  // The host in the message shows that the failure came from the fetch.
  EXPECT_NE(loaded.error().text().find("127.0.0.1"), std::string::npos) << loaded.error();
  auto lock = embed->lock();
  EXPECT_EQ(embed->model(), nullptr);
}

}  // namespace
}  // namespace tolvanmere::search
