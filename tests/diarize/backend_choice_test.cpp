// The diariser choice against a real models directory holding stand-in model files: which backend
// is loaded, when a cached one is kept or rebuilt, the notice when none can be had, and the
// clean-up of superseded Sortformer files.
#include "diarize/backend_choice.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "diarize_fixtures.hpp"
#include "support/fake_shell.hpp"
#include "util/paths.hpp"

namespace tolvanmere::diarize {
namespace {

namespace fs = std::filesystem;
using testing::diarize_models;
using testing::ScopedEnv;
using testing::TempAppDirs;

// Shares are rounded down but never below one thread: 8 cores give 8 / 3 = 2, 4 and 7, and a core
// count of 0 still gives 1. They also stop growing, since 64 cores give the same 5, 8 and 15 as 16
// cores do.
TEST(DiarizerThreads, ShareOfTheCores) {
  struct Case {
    unsigned cores;
    std::uint64_t third, half, all_but_one;
  };
  for (const Case& c : std::vector<Case>{{16, 5, 8, 15},
                                         {8, 2, 4, 7},
                                         {2, 1, 1, 1},
                                         {1, 1, 1, 1},
                                         {0, 1, 1, 1},
                                         {64, 5, 8, 15}}) {
    EXPECT_EQ(diarizer_thread_count(DiarizerCpuShare::third, c.cores), c.third) << c.cores;
    EXPECT_EQ(diarizer_thread_count(DiarizerCpuShare::half, c.cores), c.half) << c.cores;
    EXPECT_EQ(diarizer_thread_count(DiarizerCpuShare::all_but_one, c.cores), c.all_but_one)
        << c.cores;
  }
  // A third of the threads, rounded down: 5 gives 1, 6 gives 2, 15 gives 5. The result stays at 5
  // beyond that, as 64 shows.
  EXPECT_EQ(segmentation_threads(5), 1);
  EXPECT_EQ(segmentation_threads(6), 2);
  EXPECT_EQ(segmentation_threads(15), 5);
  EXPECT_EQ(segmentation_threads(64), 5);
}

// Holds all that the choice needs. The cache lives as long as the test, so a test can choose twice
// and see whether the handle was kept or rebuilt.
class BackendChoice : public ::testing::Test {
 protected:
  // The stand-in models are written before any test points the temporary folder elsewhere.
  static void SetUpTestSuite() { diarize_models(); }
  // dirs_ is already constructed at this point, so the models folder is created inside the
  // temporary app folders.
  void SetUp() override {
    models_ = util::app_data_dir() / "models";
    fs::create_directories(models_);
  }
  // shell_, downloads_ and cache_ are declared after runtime_ and so are destroyed before it.
  // Shutting the runtime down first ends its work while they still exist.
  void TearDown() override { runtime_.shutdown(); }

  void install(const std::string& model, const std::string& as) {
    fs::copy_file(diarize_models() / model, models_ / as, fs::copy_options::overwrite_existing);
  }

  std::shared_ptr<settings::SettingsState> engine_setting(const std::string& engine) {
    settings::AppSettings record;
    record.diarization_engine = engine;
    return std::make_shared<settings::SettingsState>(record, dirs_.path());
  }

  // Blocks until the choice is made; true means that a backend is ready in cache_. With the
  // default null settings the Sortformer engine is preferred.
  bool choose(double duration, DiarizerCpuShare share = DiarizerCpuShare::all_but_one,
              std::shared_ptr<settings::SettingsState> settings = nullptr) {
    DiarizerServices services{&runtime_, std::move(settings), shell_, downloads_};
    return util::block_on(
        runtime_, choose_diarizer_backend(std::string("job-1"), duration, services, cache_, share));
  }

  // Picks the calls whose JSON text carries the notice level, so other calls to the shell do not
  // disturb the counts.
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (const std::string& call : shell_->calls())
      if (call.find("\"level\":\"notice\"") != std::string::npos) out.push_back(call);
    return out;
  }

  TempAppDirs dirs_;
  // Together these two keep the surroundings out: a models folder set on the developer's machine
  // is not used, and a missing model leads to a failed download rather than a real one.
  ScopedEnv no_models_dir_{"TOLVANMERE_MODELS_DIR", std::nullopt};
  ScopedEnv no_source_{"TOLVANMERE_MODEL_BASE_URL", TOLVANMERE_CLOSED_MODEL_SOURCE};
  fs::path models_;
  util::Runtime runtime_{2, 2};
  std::shared_ptr<testing::FakeShell> shell_ = std::make_shared<testing::FakeShell>();
  std::shared_ptr<DiarizerCache> cache_ = std::make_shared<DiarizerCache>();
  std::shared_ptr<models::DownloadLocks> downloads_ = std::make_shared<models::DownloadLocks>();
};

// The job is told once, and the notice carries its id so that it can be tied to the recording.
TEST_F(BackendChoice, NothingInstalledSendsTheNoticeAndKeepsTheCacheEmpty) {
  EXPECT_FALSE(choose(60));
  EXPECT_FALSE(cache_->handle);
  const auto sent = notices();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("Transcribing without speaker labels: the speaker model isn't "
                         "downloaded yet. Download it from the notice above the library. "
                         "Recordings transcribed after that get speaker labels; to label this "
                         "one, transcribe it again."),
            std::string::npos)
      << sent[0];
  EXPECT_NE(sent[0].find("\"job_id\":\"job-1\""), std::string::npos);
}

TEST_F(BackendChoice, OlderExportIsLoadedAndOnlyTheV2FileRemoved) {
  install("sortformer.onnx", "nemotron3_diar_v3.onnx");
  // The segmentation and embedding pair is installed as well, to show that a usable Sortformer
  // file wins over it: the handle then has no segmentation session.
  install("segmentation.onnx", "pyannote-segmentation-3.0.onnx");
  install("embedding.onnx", "wespeaker-resnet34.onnx");
  // This file holds no model at all. It is there only to be deleted, which must happen without
  // touching the export that is in use.
  testing::write_file(models_ / "diar_streaming_sortformer_4spk-v2.onnx", "old");
  ASSERT_TRUE(choose(60));
  ASSERT_TRUE(cache_->handle);
  EXPECT_TRUE(cache_->handle->sortformer);
  EXPECT_TRUE(cache_->handle->float32);
  EXPECT_FALSE(cache_->handle->segmentation_session);
  EXPECT_EQ(cache_->handle->tables.mel_filters.rows(), 80);
  EXPECT_FALSE(fs::exists(models_ / "diar_streaming_sortformer_4spk-v2.onnx"));
  EXPECT_TRUE(fs::exists(models_ / "nemotron3_diar_v3.onnx"));
  EXPECT_TRUE(notices().empty());
}

TEST_F(BackendChoice, ChosenModelsDirectoryIsNeverCleanedUp) {
  // The variable names the same folder as before, so the one difference from the previous test is
  // that the folder was chosen explicitly. That alone must keep the old file from being removed.
  ScopedEnv chosen{"TOLVANMERE_MODELS_DIR", models_.string()};
  install("sortformer.onnx", "nemotron3_diar_v3.onnx");
  testing::write_file(models_ / "diar_streaming_sortformer_4spk-v2.onnx", "old");
  ASSERT_TRUE(choose(60));
  EXPECT_TRUE(fs::exists(models_ / "diar_streaming_sortformer_4spk-v2.onnx"));
}

TEST_F(BackendChoice, OtherEngineSettingLoadsThePairWithoutDownloading) {
  install("segmentation.onnx", "pyannote-segmentation-3.0.onnx");
  install("embedding.onnx", "wespeaker-resnet34.onnx");
  install("sortformer.onnx", "nemotron3_diar_v3.onnx");
  // The setting is compared exactly, so "Sortformer" with a capital counts as another engine. The
  // pair is loaded although a Sortformer file is installed too.
  ASSERT_TRUE(choose(60, DiarizerCpuShare::all_but_one, engine_setting("Sortformer")));
  ASSERT_TRUE(cache_->handle);
  EXPECT_FALSE(cache_->handle->sortformer);
  EXPECT_TRUE(cache_->handle->segmentation_session);
  EXPECT_TRUE(cache_->handle->embedding_session);
  // Now with "sortformer" but no catalogue model: the legacy handle is kept.
  const auto* held = &*cache_->handle->segmentation_session;
  // The older export installed above is not enough reason to give up a pair that already works.
  ASSERT_TRUE(choose(60));
  EXPECT_EQ(&*cache_->handle->segmentation_session, held);
}

// A file that is there but is no model leaves the job without speaker labels and says why in
// plain words, not with the runtime's parser text.
TEST_F(BackendChoice, AModelThatCannotBeLoadedIsCalledDamaged) {
  testing::write_file(models_ / "nemotron3_diar_v3.onnx", "not a model");
  EXPECT_FALSE(choose(60));
  // Both outcomes are accepted, an empty cache or a handle that has no backend in it, so handle
  // alone does not tell whether diarising is possible.
  EXPECT_FALSE(cache_->handle && cache_->handle->has_backend());
  const auto sent = notices();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("Transcribing without speaker labels: the speaker model file is "
                         "incomplete or damaged. Download it again."),
            std::string::npos)
      << sent[0];
  // A word from the parser's own error text must not reach the user.
  EXPECT_EQ(sent[0].find("Protobuf"), std::string::npos) << sent[0];
}

// With neither file present nor a source to fetch it from, the choice fails with one notice and no
// half-filled handle stays in the cache.
TEST_F(BackendChoice, MissingLegacyModelWithoutSourceFailsWithNotice) {
  ASSERT_FALSE(choose(60, DiarizerCpuShare::all_but_one, engine_setting("pyannote")));
  EXPECT_FALSE(cache_->handle);
  ASSERT_EQ(notices().size(), 1u);
}

// A different thread count alone does not justify loading the model again; the recording must also
// be long enough for it to pay off.
TEST_F(BackendChoice, CachedEngineIsRebuiltForLongRecordingsOnly) {
  install("sortformer.onnx", "nemotron3_diar_v3.onnx");
  ASSERT_TRUE(choose(60, DiarizerCpuShare::all_but_one));
  const std::uint64_t built = cache_->handle->threads;
  const std::uint64_t wanted =
      diarizer_thread_count(DiarizerCpuShare::third, diarizer_core_count());
  // On two cores, for example, both shares come to one thread, and a rebuilt handle could not be
  // told from a kept one.
  if (built == wanted) GTEST_SKIP() << "this machine gives every share the same thread count";
  ASSERT_TRUE(choose(599.9, DiarizerCpuShare::third));
  EXPECT_EQ(cache_->handle->threads, built);
  // The limit itself counts as long: 599.9 keeps the old thread count and 600.0 rebuilds with the
  // new one.
  ASSERT_TRUE(choose(600.0, DiarizerCpuShare::third));
  EXPECT_EQ(cache_->handle->threads, wanted);
  EXPECT_TRUE(cache_->handle->sortformer);
  EXPECT_TRUE(cache_->handle->float32);
}

TEST_F(BackendChoice, HandleWithoutBackendIsReplaced) {
  install("sortformer.onnx", "nemotron3_diar_v3.onnx");
  // The optional now has a value but nothing to run, so testing the optional alone would wrongly
  // take it for a cached engine.
  cache_->handle.emplace();  // as a failed reload leaves it
  ASSERT_TRUE(choose(60));
  EXPECT_TRUE(cache_->handle->sortformer);
}

TEST_F(BackendChoice, EnsureModelFindsLinkedFilesAndNamesUnknownIds) {
  install("segmentation.onnx", "elsewhere.onnx");
  // The link must be followed when looking for the file, yet the path returned is the link's own
  // and not that of its target.
  fs::create_symlink(models_ / "elsewhere.onnx", models_ / "pyannote-segmentation-3.0.onnx");
  auto path = util::block_on(
      runtime_, ensure_diarizer_model("pyannote-segmentation-3.0", shell_, downloads_));
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, models_ / "pyannote-segmentation-3.0.onnx");
  // An id that is not in the registry comes back as an error naming it, so the caller can tell
  // this from a failed download.
  auto unknown =
      util::block_on(runtime_, ensure_diarizer_model("no-such-model", shell_, downloads_));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "no-such-model missing from registry");
}

}  // namespace
}  // namespace tolvanmere::diarize
