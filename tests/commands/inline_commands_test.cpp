/*
 * Sends three commands through the real dispatcher and compares their replies, error texts and
 * effects. Each goes through run_now, which records the single reply and turns it into a Result.
 * What a command finds depends on the app handle given to it: the state the test registered there,
 * or the function that names the resource folder. The path tests also compare with the running
 * test executable and with files laid out in temporary folders.
 */
#include "commands/inline_commands.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/all_commands.hpp"
#include "commands/reply_recorder.hpp"
#include "support/test_support.hpp"
#include "transfer/progress.hpp"
#include "util/log.hpp"

namespace tolvanmere::commands {
namespace {

namespace fs = std::filesystem;
using tolvanmere::testing::make_invocation;
using tolvanmere::testing::ReplyRecorder;
using tolvanmere::testing::TempDir;

// These commands run on the delivering thread, so their reply is there when the dispatcher
// returns; the payload is never read.
Result<Json> run_now(std::shared_ptr<AppHandle> app, const std::string& name) {
  // The payload's key is the field name in the missing-state text, so the test without the state
  // also shows that the payload does not stand in for it.
  ReplyRecorder recorder;
  EXPECT_TRUE(command_dispatcher(
      make_invocation(std::move(app), name, Json{{"cancel", true}}, recorder.channel())));
  auto replies = recorder.replies();
  // Nothing waits here, so a reply that came later would count as missing and turn into a failure.
  if (replies.size() != 1) return fail("expected one reply, got " + std::to_string(replies.size()));
  return settle(replies[0].reply);
}

TEST(CancelBundleTransfer, CancelsTheRunningTransfersAndRepliesNullEachTime) {
  auto app = std::make_shared<AppHandle>();
  auto cancel = std::make_shared<transfer::TransferCancel>();
  app->states().manage(cancel);
  // Set up before the first call, so that the records of both calls are caught.
  log::Capture capture;
  // The handle is kept to watch one running transfer through both calls; the second finds it
  // cancelled already and must still reply null.
  auto running = cancel->begin();
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(run_now(app, "cancel_bundle_transfer"), Json());
    EXPECT_TRUE(running->cancelled());
  }
  // A transfer that starts after the cancel runs on.
  EXPECT_FALSE(cancel->begin()->cancelled());
  int logged = 0;
  for (const auto& record : capture.records()) {
    // Counts by message, so other records do not disturb the total; two calls must give two.
    if (record.message == "bundle transfer cancellation requested") {
      ++logged;
      EXPECT_EQ(record.level, log::Level::info);
      EXPECT_EQ(record.target, "tolvanmere_offline_lib::commands::transfer");
    }
  }
  EXPECT_EQ(logged, 2);
}

TEST(CancelBundleTransfer, WithoutTheStateRepliesTheShellsFailure) {
  auto outcome = run_now(std::make_shared<AppHandle>(), "cancel_bundle_transfer");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text(),
            "state not managed for field `cancel` on command `cancel_bundle_transfer`");
}

TEST(AssistantServerPath, IsTheAbsolutePathOfTheRunningExecutable) {
  auto outcome = run_now(std::make_shared<AppHandle>(), "assistant_server_path");
  ASSERT_TRUE(outcome) << outcome.error();
  fs::path path = outcome->get<std::string>();
  EXPECT_TRUE(path.is_absolute());
  // Compares the files, not the spelling of the paths, so a path that reaches the executable
  // through a link passes too.
  EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
}

TEST(AssistantExtensionPath, FindsOnlyARegularFileAtTheBundlePath) {
  // prepare lays out the files of a case before the command runs; found says whether the command
  // should then reply with the path.
  struct Case {
    std::string name;
    std::function<void(const fs::path& bundle, const fs::path& scratch)> prepare;
    bool found;
  };
  auto write_bundle = [](const fs::path& at) {
    fs::create_directories(at.parent_path());
    tolvanmere::testing::write_file(at, "bundle");
  };
  // The links show that the target decides: one to a real file is found, one to a missing file is
  // not, though the link itself exists. "removed" leaves even the parent folder out.
  const std::vector<Case> cases = {
      {"regular file", [&](const fs::path& bundle, const fs::path&) { write_bundle(bundle); },
       true},
      {"link to a regular file",
       [&](const fs::path& bundle, const fs::path& scratch) {
         write_bundle(scratch / "real.mcpb");
         fs::create_directories(bundle.parent_path());
         fs::create_symlink(scratch / "real.mcpb", bundle);
       },
       true},
      {"removed", [](const fs::path&, const fs::path&) {}, false},
      {"directory in its place",
       [](const fs::path& bundle, const fs::path&) { fs::create_directories(bundle); }, false},
      {"dangling link",
       [](const fs::path& bundle, const fs::path& scratch) {
         fs::create_directories(bundle.parent_path());
         fs::create_symlink(scratch / "gone.mcpb", bundle);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh folders for each case, so no bundle is left over from the one before.
    TempDir resources, scratch;
    const fs::path bundle = resources.path() / "resources" / "tolvanmere-vornik.mcpb";
    c.prepare(bundle, scratch.path());
    // The resolver refers to this round's folder, which outlives the call because run_now finishes
    // within the round.
    auto app = std::make_shared<AppHandle>([&]() -> Result<fs::path> { return resources.path(); });
    auto outcome = run_now(app, "assistant_extension_path");
    if (c.found) {
      // The reply is the path of the bundle itself, for a link as well: it is not resolved to the
      // target.
      EXPECT_EQ(outcome, Json(bundle.string()));
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(
          outcome.error().text(),
          "the Claude desktop extension is missing from this build (" + bundle.string() + ")");
    }
  }
}

TEST(AssistantExtensionPath, LooksBesideTheExecutableByDefault) {
  auto outcome = run_now(std::make_shared<AppHandle>(), "assistant_extension_path");
  const fs::path expected =
      fs::read_symlink("/proc/self/exe").parent_path() / "resources" / "tolvanmere-vornik.mcpb";
  // Whether the file lies beside the test executable depends on the build, so both outcomes are
  // accepted; either way the text shows the path that was looked at.
  if (outcome) {
    EXPECT_EQ(*outcome, Json(expected.string()));
  } else {
    EXPECT_EQ(outcome.error().text(), "the Claude desktop extension is missing from this build (" +
                                          expected.string() + ")");
  }
}

TEST(AssistantExtensionPath, AResolverFailureHasItsOwnText) {
  auto app = std::make_shared<AppHandle>(
      []() -> Result<fs::path> { return fail("no resource directory"); });
  auto outcome = run_now(app, "assistant_extension_path");
  ASSERT_FALSE(outcome);
  // The resolver's own text follows the colon, and the prefix differs from the one for a missing
  // file.
  EXPECT_EQ(outcome.error().text(),
            "cannot locate the Claude desktop extension: no resource directory");
}

}  // namespace
}  // namespace tolvanmere::commands
