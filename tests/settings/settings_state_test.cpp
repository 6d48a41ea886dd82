// The live record: whole copies for readers, and the update rule for writers.
#include <filesystem>
#include <future>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include "settings/settings_file.hpp"
#include "settings/settings_state.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::settings {
namespace {

namespace fs = std::filesystem;

// Runs one coroutine to its end in the calling thread. co_spawn only queues the task; ctx.run()
// drives it and returns once no work is left, and only then can result.get() deliver. Swapping
// those two lines would block forever, since nothing else runs this context. An exception thrown
// inside the task comes out of get().
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context ctx;
  auto result = asio::co_spawn(ctx, std::move(task), asio::use_future);
  ctx.run();
  return result.get();
}

class SettingsStateTest : public ::testing::Test {
 protected:
  // Names a subdirectory that the fixture does not create, so the first save has to make it.
  fs::path dir() const { return temp_.path() / "app"; }
  // Goes through the boot loader each time, so a check against this sees what the next start would
  // load and not what memory holds.
  AppSettings on_disk() const { return load_boot_settings(dir()); }

  // Must stay above state_: members are initialised in declaration order, and state_'s initialiser
  // calls dir(), which reads temp_.
  testing::TempDir temp_;
  SettingsState state_{default_app_settings(), dir()};
};

TEST_F(SettingsStateTest, SnapshotIsAnIndependentCopy) {
  AppSettings first = run(settings_snapshot(state_));
  // The edits touch a list, a map and the LLM choice, so storage shared between the snapshot and
  // the live record would show in the second snapshot.
  first.meeting_snoozed_apps.push_back("Zoom");
  first.analyze.remote_consent["gemini"] = true;
  first.llm = LlmConfig{LlmConfig::Disabled{}};
  EXPECT_TRUE(run(settings_snapshot(state_)) == default_app_settings());
}

TEST_F(SettingsStateTest, UpdateChangesMemoryAndFileTogether) {
  auto updated = run(update_settings(state_, [](AppSettings& s) { s.asr_engine = "parakeet"; }));
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(updated->asr_engine, "parakeet");
  EXPECT_EQ(run(settings_snapshot(state_)).asr_engine, "parakeet");
  EXPECT_EQ(on_disk().asr_engine, "parakeet");
}

TEST_F(SettingsStateTest, CopiesShareOneRecord) {
  // Copying the state gives a second handle, not a second record: the write goes through the copy
  // and the read through the original.
  SettingsState copy = state_;
  ASSERT_TRUE(run(update_settings(copy, [](AppSettings& s) { s.auto_embed = false; })));
  EXPECT_FALSE(run(settings_snapshot(state_)).auto_embed);
}

TEST_F(SettingsStateTest, ConcurrentUpdatesOfDifferentSettingsBothSurvive) {
  // Forty updates compete on four threads. Each one reads, edits and saves the record, so two that
  // overlapped would lose one edit and leave a size below kEach.
  asio::thread_pool pool(4);
  constexpr int kEach = 20;
  std::vector<std::future<Result<AppSettings>>> done;
  for (int i = 0; i < kEach; ++i) {
    done.push_back(asio::co_spawn(
        pool,
        update_settings(state_, [](AppSettings& s) { s.meeting_snoozed_apps.push_back("a"); }),
        asio::use_future));
    done.push_back(asio::co_spawn(
        pool,
        update_settings(
            state_,
            [](AppSettings& s) {
              // The key is the map's current size, so an update working on an old record is
              // caught. With keys 0 to 4 present the next key is "5"; two updates that both saw
              // five entries would both write "5", and the map would end with 19 entries, not 20.
              s.analyze.remote_consent[std::to_string(s.analyze.remote_consent.size())] = true;
            }),
        asio::use_future));
  }
  for (auto& f : done) ASSERT_TRUE(f.get());
  pool.join();
  AppSettings memory = run(settings_snapshot(state_));
  EXPECT_EQ(memory.meeting_snoozed_apps.size(), static_cast<std::size_t>(kEach));
  EXPECT_EQ(memory.analyze.remote_consent.size(), static_cast<std::size_t>(kEach));
  // Also rules out saves landing out of order, where an older record would overwrite a newer one
  // in the file.
  EXPECT_TRUE(on_disk() == memory);
}

// A change whose save fails is not kept: memory goes on matching the file, and a later
// successful update saves only its own change.
TEST_F(SettingsStateTest, FailedSaveLeavesTheRecordUnchanged) {
  // This save also creates the settings directory, which the next step needs because
  // create_directory does not make missing parents.
  ASSERT_TRUE(run(update_settings(state_, [](AppSettings& s) { s.asr_engine = "parakeet"; })));
  // A directory under the temporary file's name makes opening it for writing fail, whatever rights
  // the test runs with.
  fs::create_directory(dir() / "settings.json.tmp");

  auto failed = run(update_settings(state_, [](AppSettings& s) { s.auto_embed = false; }));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(),
            "write " + (dir() / "settings.json.tmp").string() + ": Is a directory");
  AppSettings memory = run(settings_snapshot(state_));
  EXPECT_TRUE(memory.auto_embed);
  EXPECT_EQ(memory.asr_engine, "parakeet");
  EXPECT_TRUE(on_disk() == memory);

  fs::remove(dir() / "settings.json.tmp");
  // Changes a different field on purpose: if the failed edit had stayed in memory, this save would
  // carry auto_embed = false into the file.
  ASSERT_TRUE(run(update_settings(state_, [](AppSettings& s) { s.tray_hint_shown = true; })));
  EXPECT_TRUE(on_disk().auto_embed) << "the failed change must not reach the file later";
  EXPECT_TRUE(on_disk().tray_hint_shown);
}

TEST_F(SettingsStateTest, SaveIntoAFileInsteadOfADirectoryFails) {
  // An ordinary file stands where the settings directory should be, so the update fails while
  // creating the directory, before it writes anything.
  testing::write_file(temp_.path() / "file", "x");
  SettingsState blocked(default_app_settings(), temp_.path() / "file");
  auto failed = run(update_settings(blocked, [](AppSettings& s) { s.auto_embed = false; }));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("create settings dir "));
  EXPECT_TRUE(run(settings_snapshot(blocked)).auto_embed);
}

TEST(ReplaceLlmConfig, ConsentForAnEarlierServerAddressIsWithdrawn) {
  using Server = LlmConfig::OpenAiCompatible;
  struct Case {
    std::string name;
    LlmConfig before;
    LlmConfig after;
    // Whether the "openai_compatible" entry is still in the map. Withdrawn consent means the entry
    // is gone, not set to false.
    bool consent_kept;
  };
  // Consent belongs to the server address: a new model at the same address keeps it, a new address
  // drops it. Coming from another kind drops it too, as there is no earlier address it could
  // belong to. Leaving for another kind sets no new address, so the entry stays.
  std::vector<Case> cases = {
      {"same_address_new_model",
       {Server{"http://127.0.0.1:8080", "a", {}}},
       {Server{"http://127.0.0.1:8080", "b", {}}},
       true},
      {"new_address",
       {Server{"http://127.0.0.1:8080", "a", {}}},
       {Server{"https://llm.example.com", "a", {}}},
       false},
      {"from_another_kind",
       {LlmConfig::BundledQwen{}},
       {Server{"http://127.0.0.1:8080", "a", {}}},
       false},
      {"to_another_kind",
       {Server{"http://127.0.0.1:8080", "a", {}}},
       {LlmConfig::Anthropic{"c", "tolvanmere:llm:anthropic"}},
       true},
  };
  for (const Case& c : cases) {
    AppSettings s;
    s.llm = c.before;
    // Both consents start granted, so the "anthropic" check shows that a withdrawal touches one
    // entry only.
    s.analyze.remote_consent = {{"openai_compatible", true}, {"anthropic", true}};
    replace_llm_config(s, c.after);
    EXPECT_TRUE(s.llm == c.after) << c.name;
    EXPECT_EQ(s.analyze.remote_consent.contains("openai_compatible"), c.consent_kept) << c.name;
    EXPECT_TRUE(s.analyze.remote_consent.at("anthropic")) << c.name;
  }
}

}  // namespace
}  // namespace tolvanmere::settings
