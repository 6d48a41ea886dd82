// The models directory and install state on a real file system under a temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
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

// Each test starts with TOLVANMERE_MODELS_DIR unset and its own temporary application folders, so
// models_dir() resolves to the folder that default_dir() spells out. A test that needs an override
// lays another ScopedEnv over this one.
class InstallStateTest : public ::testing::Test {
 protected:
  // Written out by hand instead of asked of models_dir(), so the directory test compares two
  // independent answers.
  fs::path default_dir() const {
    return dirs_.path() / "data" / "com.tolvanmere.offline" / "models";
  }
  // Asks models_dir() for the folder, which also creates it, and writes under the catalogue's file
  // name, not the id. The id must be in the catalogue, since the lookup is dereferenced unchecked.
  // A failed ASSERT_TRUE leaves only this helper, not the calling test.
  void place(std::string_view id, const std::string& content = "weights") {
    auto dir = models_dir();
    ASSERT_TRUE(dir) << dir.error();
    write_file(*dir / find_model_spec(id)->get().filename, content);
  }
  // The file at `bytes` (its known size when none is given), sparse so that no disk is spent.
  void place_sized(std::string_view id, std::optional<std::uint64_t> bytes = std::nullopt) {
    // With no size given the entry must have a known one, because the result of known_file_size()
    // is dereferenced.
    const ModelSpec& spec = find_model_spec(id)->get();
    place(id, "w");
    // The one byte written by place() is stretched or kept at the new length. The path comes from
    // default_dir() while place() uses models_dir(), so this helper works only while no override
    // is set.
    fs::resize_file(default_dir() / spec.filename, bytes ? *bytes : *known_file_size(spec));
  }

  TempAppDirs dirs_;
  ScopedEnv no_override_{"TOLVANMERE_MODELS_DIR", std::nullopt};
};

// A variable that is unset, empty or only blanks leads to the application data folder. Otherwise
// the blanks around the value are dropped: "  {root}/managed/models \t" must give
// root/managed/models, created with the parents it lacks.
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
        // 6 is the length of "{root}". An unset variable stays nullopt and skips this step, which
        // keeps it apart from the empty string.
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

// A regular file blocks the way at three places: as the override itself, as the override's parent,
// and, with an empty override, as the data home.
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
    // The same failure reaches callers in two forms: model_is_downloaded() passes the error on,
    // while installed_model_path() turns it into nullopt, which looks just like a file that is not
    // there.
    auto installed = model_is_downloaded("whisper-small");
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().text().starts_with("create models dir: ")) << installed.error();
    EXPECT_EQ(installed_model_path("whisper-small"), std::nullopt);
  }
}

// A file counts when it is a regular file, not empty, and in the program's own folder of the size
// the catalogue knows for it; a file cut short, or something that is no file, is told apart from
// a missing one.
TEST_F(InstallStateTest, InstalledMeansEveryFileOfTheBundleIsThereWhole) {
  const std::uint64_t small = *known_file_size(find_model_spec("whisper-small")->get());
  // Pins the catalogue's figure, so a changed entry shows up here and not as a puzzling result in
  // the cases built from it.
  ASSERT_EQ(small, 190085487u);
  using enum ModelFileState;
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string id;
    ModelFileState state;
    // Kept apart from the state because the path speaks of the entry's own file alone. An empty
    // file or an incomplete bundle is missing and still has a path; a directory or a dangling link
    // has none.
    bool has_path;
  } cases[] = {
      {"nothing placed", [] {}, "whisper-small", missing, false},
      {"the whole file", [this] { place_sized("whisper-small"); }, "whisper-small", ready, true},
      {"half of it", [&] { place_sized("whisper-small", small / 2); }, "whisper-small", incomplete,
       true},
      {"200 bytes", [this] { place_sized("whisper-small", 200); }, "whisper-small", incomplete,
       true},
      {"one byte too many", [&] { place_sized("whisper-small", small + 1); }, "whisper-small",
       incomplete, true},
      {"a file with a published digest, cut short", [this] { place("bge-m3-tokenizer"); },
       "bge-m3-tokenizer", incomplete, true},
      {"zero-byte file", [this] { place("whisper-small", ""); }, "whisper-small", missing, true},
      {"directory under the file name",
       [this] { fs::create_directories(default_dir() / "ggml-small-q5_1.bin"); }, "whisper-small",
       missing, false},
      {"a pipe under the file name",
       [this] {
         // The loop has just removed the whole folder, and this case does not go through place(),
         // so it must make the folder before it can put a node there.
         fs::create_directories(default_dir());
         ASSERT_EQ(::mkfifo((default_dir() / "ggml-small-q5_1.bin").c_str(), 0600), 0);
       },
       "whisper-small", unusable, true},
      {"a link to /dev/zero",
       [this] {
         fs::create_directories(default_dir());
         // The link is followed to a character device. Its data never ends, so it must be
         // recognised by its type and not by reading it.
         fs::create_symlink("/dev/zero", default_dir() / "ggml-small-q5_1.bin");
       },
       "whisper-small", unusable, true},
      {"link to a model file elsewhere",
       [&] {
         // The target lies outside the models folder and has the full size, so the state is judged
         // on what the link leads to and not on the link.
         write_file(dirs_ / "elsewhere.bin", "w");
         fs::resize_file(dirs_ / "elsewhere.bin", small);
         fs::create_directories(default_dir());
         fs::create_symlink(dirs_ / "elsewhere.bin", default_dir() / "ggml-small-q5_1.bin");
       },
       "whisper-small", ready, true},
      {"dangling link",
       [this] {
         fs::create_directories(default_dir());
         fs::create_symlink(dirs_ / "gone.bin", default_dir() / "ggml-small-q5_1.bin");
       },
       "whisper-small", missing, false},
      // Parakeet is put together by hand: its files count once there and not empty.
      {"parakeet without its encoder weights",
       [this] {
         // Three of the bundle's four files are there. The encoder weights are left out, which
         // makes the whole model missing, although its own file is present and gives a path.
         place("parakeet-orvex");
         place("parakeet-orvex-decoder");
         place("parakeet-orvex-tokenizer");
       },
       "parakeet-orvex", missing, true},
      {"parakeet complete",
       [this] {
         for (auto id : {"parakeet-orvex", "parakeet-orvex-encoder-data", "parakeet-orvex-decoder",
                         "parakeet-orvex-tokenizer"}) {
           place(id);
         }
       },
       "parakeet-orvex", ready, true},
      {"parakeet with an empty tokenizer",
       [this] {
         for (auto id :
              {"parakeet-orvex", "parakeet-orvex-encoder-data", "parakeet-orvex-decoder"}) {
           place(id);
         }
         // An empty part counts as absent, so the bundle is missing and not incomplete.
         place("parakeet-orvex-tokenizer", "");
       },
       "parakeet-orvex", missing, true},
      {"a part asked for by itself", [this] { place("parakeet-orvex-decoder"); },
       "parakeet-orvex-decoder", ready, true},
      {"a speaker model cut short", [this] { place("wespeaker-resnet34"); }, "wespeaker-resnet34",
       incomplete, true},
      {"an id the catalogue lacks", [] {}, "no-such-model", missing, false},
  };
  for (const auto& c : cases) {
    // Every case starts from no folder at all. remove_all() deletes links themselves and does not
    // follow them, so /dev/zero and the file elsewhere are untouched.
    fs::remove_all(default_dir());
    c.arrange();
    auto state = model_install_state(c.id);
    ASSERT_TRUE(state) << c.what << ": " << state.error();
    EXPECT_EQ(*state, c.state) << c.what;
    auto downloaded = model_is_downloaded(c.id);
    ASSERT_TRUE(downloaded) << c.what << ": " << downloaded.error();
    EXPECT_EQ(*downloaded, c.state == ready) << c.what;
    auto path = installed_model_path(c.id);
    EXPECT_EQ(path.has_value(), c.has_path) << c.what;
    if (path) {
      // The path is the name inside the models folder, even when that name is a link.
      EXPECT_EQ(*path, default_dir() / find_model_spec(c.id)->get().filename) << c.what;
    }
    // What a job reads when it asks for the file.
    auto file = model_file_for(c.id);
    if (c.state == ready) {
      EXPECT_TRUE(file) << c.what;
    } else if (c.state == missing) {
      ASSERT_FALSE(file) << c.what;
      // Said as missing ("not downloaded", "unknown model"), never as damaged.
      EXPECT_NE(file.error().text(), kDamagedModelText) << c.what;
    } else {
      ASSERT_FALSE(file) << c.what;
      EXPECT_EQ(file.error().text(), "The model file is incomplete or damaged. Download it again.")
          << c.what;
      // A damaged file is something the user can mend with a new download, so it must not be
      // classed as an internal error.
      EXPECT_FALSE(file.error().is(ErrorCode::internal)) << c.what;
    }
  }
}

// A folder named by TOLVANMERE_MODELS_DIR holds files of its own sizes: any file there and not
// empty counts, unless the deployment declared the entry's size.
TEST_F(InstallStateTest, AFolderOfTheDeploymentsOwnKeepsFilesOfAnySize) {
  const auto own = dirs_ / "managed";
  ScopedEnv env("TOLVANMERE_MODELS_DIR", own.string());
  fs::create_directories(own);
  // 7 bytes, where the program's own folder would ask for 190085487, and still ready.
  write_file(own / "ggml-small-q5_1.bin", "weights");
  auto state = model_install_state("whisper-small");
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(*state, ModelFileState::ready);
  EXPECT_FALSE(required_file_size(find_model_spec("whisper-small")->get()));
  // The name must be free first, since create_symlink() fails on an existing one. Without a size
  // rule the file type is still checked, so the device is unusable here too.
  fs::remove(own / "ggml-small-q5_1.bin");
  fs::create_symlink("/dev/zero", own / "ggml-small-q5_1.bin");
  EXPECT_EQ(*model_install_state("whisper-small"), ModelFileState::unusable);
}

}  // namespace
}  // namespace tolvanmere::models
