// The unwritable-terms check, directly and as the interface calls it through the command table,
// against the tokenizer files of scripts/make_parakeet_models.py.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/all_commands.hpp"
#include "commands/invoke.hpp"
#include "stt/parakeet/parakeet.hpp"
#include "stt/parakeet/parakeet_fixture.hpp"

namespace tolvanmere::stt::parakeet {
namespace {

namespace fs = std::filesystem;
using commands::Json;
using tolvanmere::testing::ParakeetModels;
using tolvanmere::testing::ScopedEnv;
using tolvanmere::testing::TempAppDirs;

// Holds a repeated term, an empty one, a special token's name and a known word with spaces around
// it, so that the expected list below also settles those cases.
const std::vector<std::string> kTerms = {
    "hello", "", "na\u00efve", "Orvex", "na\u00efve", "\u65e5\u672c", "<blank>", " hello "};
const std::vector<std::string> kUnwritable = {"", "na\u00efve", "na\u00efve", "\u65e5\u672c",
                                              "<blank>"};

TEST(ParakeetVocabularyTerms, ListsTheTermsTheTokenizerCannotWrite) {
  const auto& models = ParakeetModels::get();
  ASSERT_TRUE(models.ready());
  auto listed = unwritable_terms(models / "tokenizers/good.json", kTerms);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, kUnwritable);
  const fs::path corrupt = models / "tokenizers/corrupt.json";
  // With no terms there is nothing to look up, yet the call must still fail: the tokenizer is read
  // even for an empty list.
  auto refused = unwritable_terms(corrupt, {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("tokenizer " + corrupt.string() + ": "))
      << refused.error();
}

// Gives each test its own models folder and points the command at it through the environment, so
// the command finds the tokenizer there by its installed name.
class UnwritableTermsCommand : public ::testing::Test {
 protected:
  Result<Json> invoke(Json payload) {
    return commands::invoke_blocking(commands::command_table(), runtime_, app_,
                                     "unwritable_vocabulary_terms", std::move(payload));
  }
  fs::path tokenizer_file() const { return models_ / "parakeet-orvex-tokenizer.json"; }

  // The order of these members matters, as they are built from top to bottom: the folder path
  // needs dirs_, and the environment variable needs the path.
  TempAppDirs dirs_;
  fs::path models_ = dirs_ / "models";
  ScopedEnv models_env_{"TOLVANMERE_MODELS_DIR", models_.string()};
  util::Runtime runtime_{2, 2};
  std::shared_ptr<commands::AppHandle> app_ = std::make_shared<commands::AppHandle>();
};

TEST_F(UnwritableTermsCommand, AnswersFromTheInstalledTokenizer) {
  // `models` is the shared output of the generator, `models_` this test's own folder; files are
  // copied from the first to the second.
  const auto& models = ParakeetModels::get();
  ASSERT_TRUE(models.ready());
  fs::create_directories(models_);
  const Json terms = kTerms;
  struct Case {
    std::string name;
    std::function<void()> arrange;
    Json payload;
    Json reply;
  };
  // The rows share one folder and must run in this order. The directory made by the second row is
  // still there when the third starts, and the file the third installs is what the last row reads.
  const std::vector<Case> cases = {
      {"no tokenizer: nothing is checked", [] {}, Json{{"terms", terms}}, Json::array()},
      {"a directory in its place", [&] { fs::create_directory(tokenizer_file()); },
       Json{{"terms", terms}}, Json::array()},
      {"installed tokenizer",
       [&] {
         // fs::remove also deletes an empty directory, which is what stands here after the row
         // before. Without it copy_file would have no free path for the file.
         fs::remove(tokenizer_file());
         fs::copy_file(models / "tokenizers/good.json", tokenizer_file());
       },
       Json{{"terms", terms}}, Json(kUnwritable)},
      {"no terms", [] {}, Json{{"terms", Json::array()}}, Json::array()},
  };
  for (const Case& c : cases) {
    c.arrange();
    auto reply = invoke(c.payload);
    ASSERT_TRUE(reply) << c.name << ": " << reply.error();
    EXPECT_EQ(*reply, c.reply) << c.name;
  }
}

TEST_F(UnwritableTermsCommand, FailsOnACorruptTokenizerOrBadArguments) {
  const auto& models = ParakeetModels::get();
  ASSERT_TRUE(models.ready());
  fs::create_directories(models_);
  fs::copy_file(models / "tokenizers/corrupt.json", tokenizer_file());
  // An absent tokenizer gives an empty list, but one that is present and unreadable is an error,
  // even when no terms are sent.
  auto corrupt = invoke(Json{{"terms", Json::array()}});
  ASSERT_FALSE(corrupt);
  EXPECT_TRUE(corrupt.error().text().starts_with("tokenizer " + tokenizer_file().string() + ": "))
      << corrupt.error();
  EXPECT_FALSE(invoke(Json::object()));
  EXPECT_FALSE(invoke(Json{{"terms", Json::array({"a", 1})}}));
}

}  // namespace
}  // namespace tolvanmere::stt::parakeet
