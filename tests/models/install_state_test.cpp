// The models directory and install state on a real file system under a temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "models/catalogue.hpp"
#include "models/install_state.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::models {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempAppDirs;
using testing::write_file;

class InstallStateTest : public ::testing::Test {
 protected:
  fs::path default_dir() const {
    return dirs_.path() / "data" / "com.tolvanmere.offline" / "models";
  }
  void place(std::string_view id, const std::string& content = "weights") {
    auto dir = models_dir();
    ASSERT_TRUE(dir) << dir.error();
    write_file(*dir / find_model_spec(id)->get().filename, content);
  }

  TempAppDirs dirs_;
  ScopedEnv no_override_{"TOLVANMERE_MODELS_DIR", std::nullopt};
};

TEST_F(InstallStateTest, DirectoryComesFromTheOverrideOrTheApplicationData) {
  struct Case {
    std::optional<std::string> variable;
    std::function<fs::path(const fs::path&)> expected;
  } cases[] = {
      {std::nullopt, [this](const fs::path&) { return default_dir(); }},
      {"   ", [this](const fs::path&) { return default_dir(); }},
      {"", [this](const fs::path&) { return default_dir(); }},
      {"  {root}/managed/models \t", [](const fs::path& root) { return root / "managed/models"; }},
      {"{root}/a/b/c", [](const fs::path& root) { return root / "a/b/c"; }},
  };
  for (const auto& c : cases) {
    std::optional<std::string> value = c.variable;
    if (value) {
      if (auto at = value->find("{root}"); at != std::string::npos) {
        value->replace(at, 6, dirs_.path().string());
      }
    }
    ScopedEnv env("TOLVANMERE_MODELS_DIR", value);
    auto dir = models_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, c.expected(dirs_.path())) << value.value_or("(unset)");
    EXPECT_TRUE(fs::is_directory(*dir)) << "created with its parents";
  }
}

TEST_F(InstallStateTest, DirectoryThatCannotBeCreatedIsAnError) {
  write_file(dirs_ / "blocker", "a file where a folder should be");
  struct Case {
    std::string variable;
    std::string data_home;
  } cases[] = {
      {(dirs_ / "blocker").string(), (dirs_ / "data").string()},
      {(dirs_ / "blocker" / "models").string(), (dirs_ / "data").string()},
      {"", (dirs_ / "blocker").string()},
  };
  for (const auto& c : cases) {
    ScopedEnv env("TOLVANMERE_MODELS_DIR", c.variable);
    ScopedEnv data("XDG_DATA_HOME", c.data_home);
    auto dir = models_dir();
    ASSERT_FALSE(dir) << c.variable;
    EXPECT_TRUE(dir.error().text().starts_with("create models dir: ")) << dir.error();
    auto installed = model_is_downloaded("whisper-small");
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().text().starts_with("create models dir: ")) << installed.error();
    EXPECT_EQ(installed_model_path("whisper-small"), std::nullopt);
  }
}

TEST_F(InstallStateTest, InstalledMeansEveryFileOfTheBundleIsNonEmpty) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string id;
    bool downloaded;
    bool has_path;
  } cases[] = {
      {"nothing placed", [] {}, "whisper-small", false, false},
      {"regular file", [this] { place("whisper-small"); }, "whisper-small", true, true},
      {"zero-byte file", [this] { place("whisper-small", ""); }, "whisper-small", false, true},
      {"directory under the file name",
       [this] { fs::create_directories(default_dir() / "ggml-small-q5_1.bin"); }, "whisper-small",
       false, false},
      {"link to a model file elsewhere",
       [this] {
         write_file(dirs_ / "elsewhere.bin", "weights");
         fs::create_directories(default_dir());
         fs::create_symlink(dirs_ / "elsewhere.bin", default_dir() / "ggml-small-q5_1.bin");
       },
       "whisper-small", true, true},
      {"dangling link",
       [this] {
         fs::create_directories(default_dir());
         fs::create_symlink(dirs_ / "gone.bin", default_dir() / "ggml-small-q5_1.bin");
       },
       "whisper-small", false, false},
      {"parakeet without its encoder weights",
       [this] {
         place("parakeet-orvex");
         place("parakeet-orvex-decoder");
         place("parakeet-orvex-tokenizer");
       },
       "parakeet-orvex", false, true},
      {"parakeet complete",
       [this] {
         for (auto id : {"parakeet-orvex", "parakeet-orvex-encoder-data", "parakeet-orvex-decoder",
                         "parakeet-orvex-tokenizer"}) {
           place(id);
         }
       },
       "parakeet-orvex", true, true},
      {"parakeet with an empty tokenizer",
       [this] {
         for (auto id :
              {"parakeet-orvex", "parakeet-orvex-encoder-data", "parakeet-orvex-decoder"}) {
           place(id);
         }
         place("parakeet-orvex-tokenizer", "");
       },
       "parakeet-orvex", false, true},
      {"a part asked for by itself", [this] { place("parakeet-orvex-decoder"); },
       "parakeet-orvex-decoder", true, true},
      {"an id the catalogue lacks", [] {}, "no-such-model", false, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(default_dir());
    c.arrange();
    auto downloaded = model_is_downloaded(c.id);
    ASSERT_TRUE(downloaded) << c.what << ": " << downloaded.error();
    EXPECT_EQ(*downloaded, c.downloaded) << c.what;
    auto path = installed_model_path(c.id);
    EXPECT_EQ(path.has_value(), c.has_path) << c.what;
    if (path) {
      EXPECT_EQ(*path, default_dir() / find_model_spec(c.id)->get().filename) << c.what;
    }
  }
}

}  // namespace
}  // namespace tolvanmere::models
