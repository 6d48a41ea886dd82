/*
 * Checks how a command table takes rows, finds them by name and describes what they need. The
 * fixture fills a table with rows that reply their own name and sends invocations through it,
 * reading the outcome from a recorder or from invoke_blocking. Other tests build rows of their own
 * to check the listed keys and the states still to be registered. The last one goes through
 * command_dispatcher instead of a table made here.
 */
#include "commands/command_table.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/all_commands.hpp"
#include "commands/invoke.hpp"
#include "commands/reply_recorder.hpp"
#include "events/shell.hpp"

namespace tolvanmere::commands {
namespace {

using tolvanmere::testing::make_invocation;
using tolvanmere::testing::ReplyRecorder;

// Each row replies its own name, so a reply shows which row an invocation reached.
CommandRow name_echo(const std::string& name) {
  // The lambda holds its own copy of the name, because it runs after the parameter is gone.
  return sync_command(name, [name]() -> Result<std::string> { return name; });
}

// Several names are the beginning of others, such as export_job and export_job_text, so a lookup
// by prefix would reach the wrong row.
class CommandTableTest : public ::testing::Test {
 protected:
  CommandTableTest() {
    for (const char* name :
         {"get_job", "update_segment", "update_segment_speaker", "update_segment_translation",
          "export_job", "export_job_text", "dictation_accessibility_settings_url"}) {
      table.add(name_echo(name));
    }
  }

  std::shared_ptr<AppHandle> app = std::make_shared<AppHandle>();
  CommandTable table;
  util::Runtime runtime{1, 1};
};

TEST_F(CommandTableTest, NamesMatchOnlyAsAWholeAndByteForByte) {
  struct Case {
    std::string invoked;
    std::optional<std::string> reaches;
  };
  // The misses differ from a real name by little: case, a hyphen, a space, one character more or
  // less. The length 8 keeps the zero byte after the 7 characters of get_job, which a C string
  // comparison would overlook. The 37 x's are one character longer than the longest name in the
  // fixture, which has 36.
  const std::vector<Case> cases = {
      {"get_job", "get_job"},
      {"dictation_accessibility_settings_url", "dictation_accessibility_settings_url"},
      {"update_segment", "update_segment"},
      {"update_segment_speaker", "update_segment_speaker"},
      {"export_job", "export_job"},
      {"export_job_text", "export_job_text"},
      {"Get_job", std::nullopt},
      {"get-job", std::nullopt},
      {"get_job ", std::nullopt},
      {" get_job", std::nullopt},
      {"get_jobs", std::nullopt},
      {std::string("get_job\0", 8), std::nullopt},
      {"update_segmen", std::nullopt},
      {"update_segment_", std::nullopt},
      {"export_job_tex", std::nullopt},
      {"", std::nullopt},
      {std::string(37, 'x'), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("invoked: \"" + c.invoked + "\"");
    ReplyRecorder recorder;
    bool handled = table.dispatch(make_invocation(app, c.invoked, {}, recorder.channel()), runtime);
    // Read without waiting: the rows are synchronous, so a reply has to be there once dispatch
    // returns.
    auto replies = recorder.replies();
    if (c.reaches) {
      EXPECT_TRUE(handled);
      ASSERT_EQ(replies.size(), 1u);
      // The body is serialized JSON, so the name is expected with its quotes.
      EXPECT_EQ(replies[0].reply.body, Json(*c.reaches).dump());
    } else {
      EXPECT_FALSE(handled);
      EXPECT_TRUE(replies.empty());
    }
  }
}

TEST_F(CommandTableTest, UnknownNameSettlesAsTheShellsRejection) {
  auto outcome = invoke_blocking(table, runtime, app, "get_jobs", Json::object());
  // The table itself sends nothing for such a name; invoke_blocking is what turns that into an
  // error with a text.
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text(), "Command get_jobs not found");
}

TEST_F(CommandTableTest, RefusesASecondRowWithTheSameNameAndARowWithoutHandler) {
  EXPECT_THROW(table.add(name_echo("get_job")), std::logic_error);
  EXPECT_THROW(table.add(CommandRow{"no_handler", CommandMode::sync, {}, {}, {}, {}}),
               std::logic_error);
  // Still the seven rows of the constructor: a refused row leaves nothing behind.
  EXPECT_EQ(table.rows().size(), 7u);
}

struct SomeState {};

TEST(CommandRow, ListsPayloadKeysAndStateKeysInDeclarationOrder) {
  auto row = async_command(
      "take_many",
      [](std::string, std::shared_ptr<SomeState>, std::optional<std::uint64_t>,
         std::shared_ptr<AppHandle>) -> Status { return {}; },
      arg::text("jobId"), arg::state<SomeState>("db"), arg::optional_integer("limit"), arg::app());
  // Only jobId and limit come from the payload, so only they are listed as arguments. The state's
  // key goes to the other list, and the app handle appears in neither.
  EXPECT_EQ(row.mode, CommandMode::async);
  EXPECT_EQ(row.args,
            (std::vector<ArgInfo>{{"jobId", ArgKind::text}, {"limit", ArgKind::optional_integer}}));
  EXPECT_EQ(row.states, std::vector<std::string>{"db"});
}

struct OtherState {};

// What start-up checks: each listed state the registry lacks, once, in table order; the shell's
// services come with the invocation and are not asked for.
TEST(CommandRow, UnregisteredStatesAreTheListedOnesTheRegistryLacks) {
  CommandTable table;
  // Takes arguments of any number and type, so rows with different needs can share it; no body is
  // run here.
  auto body = [](auto...) -> Status { return {}; };
  table.add(
      async_command("first", body, arg::state<OtherState>("other"), arg::state<SomeState>("some")));
  table.add(async_command("second", body, arg::state<SomeState>("some"),
                          arg::shell<events::EventEmitter>("events")));
  AppStates states;
  // "some" is asked for by both rows but reported once, after "other", which the first row names
  // first. "events" is left out.
  EXPECT_EQ(unregistered_states(table, states), (std::vector<std::string>{"other", "some"}));
  states.manage(std::make_shared<SomeState>());
  EXPECT_EQ(unregistered_states(table, states), std::vector<std::string>{"other"});
  states.manage(std::make_shared<OtherState>());
  EXPECT_EQ(unregistered_states(table, states), std::vector<std::string>{});
}

TEST(CommandDispatcher, AnswersFalseAndSendsNothingForANameOutsideTheTable) {
  ReplyRecorder recorder;
  EXPECT_FALSE(command_dispatcher(
      make_invocation(std::make_shared<AppHandle>(), "no_such_command", {}, recorder.channel())));
  EXPECT_TRUE(recorder.replies().empty());
}

}  // namespace
}  // namespace tolvanmere::commands
