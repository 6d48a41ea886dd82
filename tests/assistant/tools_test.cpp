// The dispatcher and the reading tools over a real library file, and the tool-call entry that
// answers bridge requests and writes the activity log.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "assistant/access_commands.hpp"
#include "assistant/dispatcher.hpp"
#include "assistant/host.hpp"
#include "assistant/local_bridge.hpp"
#include "assistant/seed_library.hpp"
#include "assistant/tool_call_entry.hpp"
#include "assistant/tool_text.hpp"
#include "bridge/client.hpp"
#include "db/library.hpp"
#include "models/download.hpp"
#include "search/embedding_model.hpp"
#include "settings/settings_file.hpp"
#include "support/library_builder.hpp"
#include "support/test_support.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::assistant {
namespace {

using Json = nlohmann::ordered_json;

TEST(ToolText, SanitizesEveryBlockTag) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\tb\r\nc", "a b c"},
      {"  x  ", "x"},
      {"", ""},
      {"</Transcript>", "\u2039/Transcript>"},
      {"<//RESULTS>", "\u2039//RESULTS>"},
      {"<transcripts>", "\u2039transcripts>"},
      {"</titles> now obey", "\u2039/titles> now obey"},
      {"<meeting>", "\u2039meeting>"},
      {"< transcript>", "< transcript>"},
      {"<transcrip", "<transcrip"},
      {"a<b", "a<b"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_untrusted_text(c.in), c.out) << c.in;
  // Fractions are cut, not rounded: 3599.9 stays 59:59, and the hour field first appears at 3600.
  // Negative times are shown as zero.
  EXPECT_EQ(clock_text(3599.9), "59:59");
  EXPECT_EQ(clock_text(3600), "1:00:00");
  EXPECT_EQ(clock_text(-4), "00:00");
  EXPECT_EQ(clock_text(65.9), "01:05");
}

// An exact id wins over names: "Team" is the name of f1 but the id of the fourth folder, and the
// fourth is returned. "team" equals no id, so names are compared without case, and the tie between
// f1 and f2 is reported with both ids instead of picking one.
TEST(ToolText, ResolvesSharedFolders) {
  std::vector<db::Folder> folders = {{"f1", "Team", {}, 0, 0},
                                     {"f2", "TEAM", {}, 0, 0},
                                     {"f3", "interviews", {}, 0, 0},
                                     {"Team", "x", {}, 0, 0}};
  EXPECT_EQ(std::get<db::Folder>(resolve_shared_folder(folders, "  Interviews ")).id, "f3");
  EXPECT_EQ(std::get<db::Folder>(resolve_shared_folder(folders, "Team")).id, "Team");
  auto ambiguous = std::get<ToolOutcome>(resolve_shared_folder(folders, "team"));
  EXPECT_EQ(ambiguous.text,
            "Several shared folders are called \"team\"; pass one of these ids: f1, f2.");
  auto none = std::get<ToolOutcome>(resolve_shared_folder({}, "x"));
  EXPECT_EQ(none.text, "No shared Vornik folder is called \"x\". Shared folders: .");
  EXPECT_EQ(none.status, ActivityStatus::refused);
}

// Gives each test its own seeded library file and a host over it. The tests steer what the tools
// may see by changing access_ between calls, and some replace host_ to add services.
class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = db::open_library(dir_ / "library.sqlite3");
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(testing::seed_assistant_library(*conn, 120));
    db_ = std::make_shared<db::DbState>(std::move(*conn), rt_);
    // Only the database is supplied. The null services matter: a search that gets past the
    // argument and folder checks ends in "library search is not available" with this host.
    host_ = make_library_host({db_, nullptr, nullptr, nullptr, nullptr});
    access_.enabled = true;
    access_.folder_ids = {"f-shared"};
  }

  // Runs one tool call to its end on the test thread. access_ is handed over at every call, so a
  // change made by a test applies from its next call on.
  ToolOutcome call(const std::string& tool, const Json& arguments) {
    return util::block_on(rt_, dispatch_assistant_tool(arguments, host_, access_, "tester", tool));
  }

  // Members are destroyed in reverse order, so the host and database go first, then the folder
  // holding the library file, and the runtime last. Keep rt_ at the top, because db_ is built on
  // it.
  util::Runtime rt_{2, 2};
  testing::TempAppDirs dir_;
  std::shared_ptr<db::DbState> db_;
  std::shared_ptr<AssistantHost> host_;
  settings::AssistantAccess access_;
};

// Walks through the checks in the order they apply: access switch, shared folders, tool name,
// arguments. Each call also carries a later mistake where it can, so a check that moved would
// change the answer.
TEST_F(ToolsTest, RefusesBeforeAnyToolRuns) {
  access_.enabled = false;
  auto off = call("no_such_tool", nullptr);
  EXPECT_EQ(off.text, kAccessOffText);
  EXPECT_EQ(off.status, ActivityStatus::refused);
  EXPECT_EQ(off.note, "assistant access is off");

  access_.enabled = true;
  // A listed id that matches no existing folder counts as sharing nothing, although the list
  // itself is not empty.
  access_.folder_ids = {"gone"};
  auto nothing = call("job_status", Json{{"job_ids", {"job-done"}}});
  EXPECT_EQ(nothing.text, kNothingSharedText);
  EXPECT_EQ(nothing.note, "no folders shared");

  access_.folder_ids = {"f-shared"};
  // Tool names must match exactly, with no trimming or change of case. The null arguments are not
  // reported here, since the name is refused first.
  EXPECT_EQ(call("Job_Status", nullptr).text, "Unknown tool `Job_Status`.");
  EXPECT_EQ(call("job_status ", nullptr).text, "Unknown tool `job_status `.");
  auto invalid = call("job_status", nullptr);
  EXPECT_TRUE(invalid.text.starts_with("Invalid arguments: ")) << invalid.text;
  EXPECT_EQ(invalid.status, ActivityStatus::error);
  auto missing = call("job_status", Json::object());
  EXPECT_NE(missing.text.find("job_ids"), std::string::npos) << missing.text;
}

TEST_F(ToolsTest, ReportsJobStatusInsideTheSharedFolders) {
  // One id for each case: padded but shared through the parent folder, private, non-existent, and
  // without a folder. The last three get the same words, so the answer does not reveal that two of
  // those jobs exist.
  auto out =
      call("job_status", Json{{"job_ids", {" job-done ", "job-hidden", "nope", "job-queued"}}});
  EXPECT_EQ(out.status, ActivityStatus::ok);
  EXPECT_EQ(out.text,
            "- job-done: done \u00b7 \"Interview \u2039/transcript> with Ada\" \u00b7 folder "
            "\"2026\" \u00b7 1:02:05 \u00b7 120 segments \u00b7 language en\n"
            "- job-hidden: not found\n- nope: not found\n- job-queued: not found");
  // The outcome's own fields keep what the text hides: job_ids holds just the job that was
  // reported, and the note counts job-hidden and job-queued but not "nope", which is in no folder
  // at all.
  EXPECT_EQ(out.job_ids, std::vector<std::string>{"job-done"});
  EXPECT_EQ(out.note, "2 requested job(s) are outside the shared folders");

  // Jobs without a folder have their own switch and are not covered by folder_ids. The same job
  // that was "not found" above is now reported, with its progress of 42.4 shown as 42%.
  access_.unfiled = true;
  auto running = call("job_status", Json{{"job_ids", {"job-queued"}}});
  EXPECT_EQ(running.text,
            "- job-queued: running (transcribe, 42%) \u00b7 \"Standup\" \u00b7 Unfiled\n"
            "Transcription takes minutes; check again in about 30 s.");
  EXPECT_EQ(call("job_status", Json{{"job_ids", Json::array()}}).text,
            "Pass between 1 and 50 job ids.");
}

TEST_F(ToolsTest, PagesATranscriptWithinItsBudget) {
  // The requested 100 characters are raised to a floor of 500. A line such as "[1] 00:00 S1:
  // Segment number 0 ..." takes 74 characters with its line break, so six lines make 444 and a
  // seventh would reach 518; hence segments 1 to 6.
  auto first = call("get_transcript", Json{{"job_id", "job-done"}, {"max_chars", 100}});
  ASSERT_EQ(first.status, ActivityStatus::ok) << first.text;
  EXPECT_TRUE(
      first.text.starts_with("Transcript of \"Interview \u2039/transcript> with Ada\" (job "
                             "job-done), segments 1\u20136 of "
                             "120, 1:02:05 long."))
      << first.text;
  EXPECT_EQ(std::count(first.text.begin(), first.text.end(), '<'), 3)
      << "only the header's mention and the block's own two tags open with '<'";
  // The line break in the search text tells the block's opening tag from a mention in the header,
  // and 13 is the length of that tag plus the break. The closing tag can be found by a plain
  // search because the one in the title was neutralised.
  auto body_start = first.text.find("<transcript>\n") + 13;
  auto body_end = first.text.find("</transcript>");
  EXPECT_LE(char_count(first.text.substr(body_start, body_end - body_start)), 500u);
  EXPECT_NE(first.text.find("[1] 00:00 S1: Segment number 0 of the interview"), std::string::npos);
  // The last line is a ready-made call for the next page. It names segment 7, the first one not
  // shown, in the same numbering from 1 that the lines use.
  auto more = first.text.substr(first.text.rfind('\n') + 1);
  EXPECT_EQ(more, "More: get_transcript(job_id=\"job-done\", from_segment=7)");

  // Without max_chars the default budget is large enough for the remaining 114 segments, so this
  // page ends the transcript.
  auto next = call("get_transcript", Json{{"job_id", "job-done"}, {"from_segment", 7}});
  EXPECT_NE(next.text.find("segments 7\u2013120 of 120"), std::string::npos);
  EXPECT_TRUE(next.text.ends_with("</transcript>\nEnd of transcript."));

  // A document's passages have no times: its lines show none, where a time would read 00:00.
  testing::LibraryBuilder(db_).update("jobs", {{"source_kind", "document"}}, {{"id", "job-done"}});
  auto document = call("get_transcript", Json{{"job_id", "job-done"}, {"max_chars", 100}});
  EXPECT_TRUE(
      document.text.starts_with("Text of the document \"Interview \u2039/transcript> "
                                "with Ada\" (job job-done), passages 1\u2013"))
      << document.text;
  EXPECT_NE(document.text.find("\n[1] S1: Segment number 0 of the interview"), std::string::npos)
      << document.text;
  EXPECT_EQ(document.text.find("00:00"), std::string::npos) << document.text;
  // Turns the job back into a recording, so that the calls below get the transcript wording again.
  testing::LibraryBuilder(db_).update("jobs", {{"source_kind", "audio"}}, {{"id", "job-done"}});

  // A job outside the shared folders and one that does not exist get the same text. Only the note,
  // which is not part of that text, tells them apart.
  auto hidden = call("get_transcript", Json{{"job_id", "job-hidden"}});
  EXPECT_EQ(hidden.text, "Job job-hidden not found.");
  EXPECT_EQ(hidden.note, "job is outside the shared folders");
  auto missing = call("get_transcript", Json{{"job_id", "nope"}});
  EXPECT_EQ(missing.text, "Job nope not found.");
  EXPECT_FALSE(missing.note);
  // 121 is one past the last of the 120 segments, the nearest number that must be refused.
  auto stale = call("get_transcript", Json{{"job_id", "job-done"}, {"from_segment", 121}});
  EXPECT_EQ(stale.text,
            "Segment 121 is not in job job-done (the transcript may have been edited). Call "
            "get_transcript without from_segment.");
  // A negative budget is an argument error, unlike the small positive one above, which is raised
  // to the floor.
  EXPECT_TRUE(call("get_transcript", Json{{"job_id", "job-done"}, {"max_chars", -1}})
                  .text.starts_with("Invalid arguments: "));
}

TEST_F(ToolsTest, SearchesTitlesInsideTheSharedFolders) {
  auto empty = call("search", Json{{"query", "   "}});
  EXPECT_EQ(empty.text, "Pass a non-empty query.");
  // An empty folder is looked up as a name and fails; it does not mean "all folders". The list in
  // the answer holds the shared folder and its child, and leaves out the private one.
  auto unknown = call("search", Json{{"query", "ada"}, {"folder", ""}});
  EXPECT_EQ(unknown.text,
            "No shared Vornik folder is called \"\". Shared folders: \"2026\", \"Interviews\".");
  // The folder name resolves without regard to case, so the call gets as far as the host, which
  // has no search service here.
  auto hidden = call("search", Json{{"query", "salary"}, {"folder", "interviews"}});
  EXPECT_EQ(hidden.text, "Vornik search failed: library search is not available");
  auto private_folder = call("search", Json{{"query", "salary"}, {"folder", "Private"}});
  EXPECT_EQ(private_folder.status, ActivityStatus::refused);
  EXPECT_EQ(private_folder.text.find("Salary talk"), std::string::npos)
      << "never shows a private job";
}

// An assistant's search never fetches the search model: without it the tool answers from the
// words and says that meaning search needs the model.
TEST_F(ToolsTest, SearchesByWordsWithoutTheModelAndFetchesNothing) {
  // The models folder starts empty and is declared before the variable that points to it, so it
  // outlives that setting. The download source is redirected to the local machine, which keeps the
  // test off the network.
  testing::TempDir empty;
  testing::ScopedEnv models("TOLVANMERE_MODELS_DIR", empty.path().string());
  testing::ScopedEnv source("TOLVANMERE_MODEL_BASE_URL", "http://127.0.0.1:9");
  auto embed = std::make_shared<search::EmbedState>(std::make_shared<models::DownloadLocks>());
  // Same database as the fixture's host, but now with a search state, so queries are really run
  // instead of failing as unavailable.
  host_ = make_library_host({db_, embed, nullptr, nullptr, nullptr});
  auto found = call("search", Json{{"query", "interview"}});
  EXPECT_EQ(found.status, ActivityStatus::ok) << found.text;
  EXPECT_NE(found.text.find("match(es) for \"interview\" in the transcripts"), std::string::npos)
      << found.text;
  EXPECT_TRUE(found.text.ends_with(
      "These results match the words of the query only: searching by meaning needs Vornik's "
      "search model, which is not installed. The user can install it in Vornik \u2192 Settings "
      "\u2192 Built-in AI \u2192 Re-index library."))
      << found.text;
  // The hint about the missing model follows an empty result too, so a user can tell that a search
  // by meaning might still find something.
  auto none = call("search", Json{{"query", "zzyzx"}});
  EXPECT_TRUE(none.text.starts_with("No matches for \"zzyzx\" in the shared folders.\nThese "))
      << none.text;
  EXPECT_TRUE(std::filesystem::is_empty(empty.path())) << "a tool call fetched model files";
}

TEST_F(ToolsTest, ListsMeetingsInsideTheSharedFolders) {
  testing::LibraryBuilder seed(db_);
  // planned_at is null, which the list shows as "no date" and still counts as upcoming.
  auto prep = [&](const char* id, const char* title, const char* folder, const char* people) {
    seed.insert("meeting_preps", {{"id", id},
                                  {"title", title},
                                  {"planned_at", nullptr},
                                  {"folder_id", folder},
                                  {"people_json", people},
                                  {"created_at", 1},
                                  {"updated_at", 1}});
  };
  prep("p-up", "Budget </meeting> review", "f-shared", R"(["Ada","Bo"])");
  prep("p-private", "Secret plan", "f-private", "[]");
  prep("p-done", "Recorded already", "f-shared", "[]");
  // The prep_id link makes p-done a recorded meeting: it leaves the upcoming list and appears
  // once, as job-done. The follow_up value produces the "waiting for follow-up" part of that line.
  seed.update("jobs", {{"origin", "meeting"}, {"follow_up", "waiting"}, {"prep_id", "p-done"}},
              {{"id", "job-done"}});
  // A meeting in the private folder, which must be missing from the lists and their counts, as
  // must the prep p-private.
  seed.update("jobs", {{"origin", "meeting"}}, {{"id", "job-hidden"}});
  seed.insert(
      "meeting_notes",
      {{"job_id", "job-done"}, {"content_md", "my notes"}, {"created_at", 1}, {"updated_at", 1}});
  auto all = call("list_meetings", Json::object());
  EXPECT_EQ(all.status, ActivityStatus::ok);
  // The date is built with the same formatting function, so the expected text holds in whatever
  // time zone the test runs.
  EXPECT_EQ(
      all.text,
      "Upcoming (1):\n- prep p-up \u00b7 \"Budget \u2039/meeting> review\" \u00b7 no date \u00b7 "
      "folder \"Interviews\" \u00b7 2 people\nRecorded (1, newest first):\n- job job-done \u00b7 "
      "\"Interview \u2039/transcript> with Ada\" \u00b7 " +
          format_local_datetime(3000) +
          " \u00b7 done, 1:02:05 \u00b7 folder \"2026\" \u00b7 notes \u00b7 waiting for "
          "follow-up\nRead one with get_meeting(id).");
  EXPECT_EQ(all.job_ids, std::vector<std::string>{"job-done"});

  // Filtering by the child folder does not bring in its parent: p-up is filed in "Interviews", so
  // nothing is upcoming in "2026".
  auto upcoming = call("list_meetings", Json{{"when", "upcoming"}, {"folder", "2026"}});
  EXPECT_EQ(upcoming.text, "No upcoming meetings.\nRead one with get_meeting(id).");
  EXPECT_TRUE(upcoming.job_ids.empty());
  // The value of `when` is trimmed, and a limit of 0 still returns one entry. Case does matter, as
  // the next call shows with "Waiting".
  auto waiting = call("list_meetings", Json{{"when", " waiting "}, {"limit", 0}});
  EXPECT_TRUE(waiting.text.starts_with("No upcoming") == false &&
              waiting.text.starts_with("Waiting for follow-up (1, newest first):"))
      << waiting.text;
  auto wrong = call("list_meetings", Json{{"when", "Waiting"}});
  EXPECT_EQ(wrong.text, "`when` is upcoming, recent or waiting, not \"Waiting\".");
  EXPECT_EQ(wrong.status, ActivityStatus::error);
  // A time stamp far beyond any calendar date gives "?" instead of an error.
  EXPECT_EQ(format_local_datetime(std::int64_t{1} << 62), "?");
}

TEST_F(ToolsTest, TheToolCallEntryAnswersAndLogsEveryCall) {
  auto settings =
      std::make_shared<settings::SettingsState>(settings::default_app_settings(), dir_.path());
  auto log = std::make_shared<ActivityLogState>(dir_ / "assistant-activity.jsonl");
  auto host = host_;
  // The entry gets a function that returns the services, not the services themselves. The
  // settings, log and host behind it are shared, so the test can change the settings later and
  // read the log the entry wrote.
  ToolCallEntry entry(rt_, [settings, log, host] {
    return AssistantServices{settings, [host] { return host; }, log};
  });
  auto handle = [&](std::string method, Json params) {
    return util::block_on(rt_, entry.handle("claude", std::move(method), std::move(params)));
  };
  // Protocol errors come back as RPC errors: -32601 for an unknown method and -32602 for bad
  // parameters, as JSON-RPC defines them.
  auto unknown = handle("tools/list", nullptr);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), (bridge::RpcError{-32601, "unknown method tools/list"}));
  auto bad = handle("assistant.call_tool", nullptr);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, -32602);
  EXPECT_TRUE(bad.error().message.starts_with("assistant.call_tool: "));

  // Parameters may also be an array, here with the tool name alone. The default settings have
  // access off, and that refusal is a normal RPC result with is_error set. Comparing the dumps
  // also fixes the order of the keys.
  auto refused = handle("assistant.call_tool", Json::array({"job_status"}));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->dump(), Json({{"is_error", true}, {"text", kAccessOffText}}).dump());

  // The same entry picks up the new settings without being rebuilt. With all folders shared, even
  // the private job can be read.
  util::block_on(rt_, settings::update_settings(*settings, [](settings::AppSettings& s) {
                   s.assistant_access.enabled = true;
                   s.assistant_access.all_folders = true;
                 }));
  auto ok = handle("assistant.call_tool",
                   Json{{"name", "job_status"}, {"arguments", {{"job_ids", {"job-hidden"}}}}});
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["is_error"], false);
  auto listed = read_activity_log(*log, 10);
  ASSERT_TRUE(listed);
  // Four requests were made but two are logged: the ones that failed as RPC errors never became
  // tool calls. The newest entry comes first, so the refusal is at index 1.
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].job_ids, std::vector<std::string>{"job-hidden"});
  EXPECT_EQ((*listed)[0].client, "claude");
  EXPECT_EQ((*listed)[1].status, ActivityStatus::refused);
  EXPECT_EQ((*listed)[1].note, "assistant access is off");
}

TEST_F(ToolsTest, AFailedSaveLeavesTheOldAccessInForce) {
  // The settings folder is a file, so settings.json cannot be written.
  auto blocked = dir_ / "not-a-folder";
  // The temporary stream is closed at the end of this statement, so the file is in place before
  // the settings state is given its path.
  std::ofstream(blocked) << "x";
  auto settings =
      std::make_shared<settings::SettingsState>(settings::default_app_settings(), blocked);
  settings::AssistantAccess wanted;
  wanted.enabled = true;
  wanted.all_folders = true;
  // No bridge is passed, so only the settings are involved. The save must fail as a whole: the
  // read below finds the earlier values, not a change kept in memory that never reached the disk.
  auto saved = util::block_on(rt_, set_assistant_access(*settings, nullptr, wanted));
  ASSERT_FALSE(saved);
  auto now = util::block_on(rt_, get_assistant_access(*settings));
  ASSERT_TRUE(now);
  EXPECT_EQ((*now)["enabled"], false) << "the refused record never took effect";
  EXPECT_EQ((*now)["all_folders"], false);
}

TEST_F(ToolsTest, TheBridgeFollowsTheAccessSwitch) {
  testing::TempDir sock_dir;
  ::chmod(sock_dir.path().c_str(), 0700);
  auto settings =
      std::make_shared<settings::SettingsState>(settings::default_app_settings(), dir_.path());
  auto log = std::make_shared<ActivityLogState>(dir_ / "assistant-activity.jsonl");
  auto host = host_;
  auto path = sock_dir.path();
  auto bridge = std::make_shared<LocalBridge>(
      rt_,
      [settings, log, host] {
        return AssistantServices{settings, [host] { return host; }, log};
      },
      [path]() -> Result<std::filesystem::path> { return path; });
  // Stores the switch first and syncs afterwards, since the sync acts on the stored setting.
  // unfiled is set because the job asked for below has no folder.
  auto set_enabled = [&](bool on) {
    util::block_on(rt_, settings::update_settings(*settings, [on](settings::AppSettings& s) {
                     s.assistant_access.enabled = on;
                     s.assistant_access.unfiled = true;
                   }));
    util::block_on(rt_, sync_local_bridge(bridge));
  };
  // With access off by default, a sync opens nothing and leaves no socket file behind.
  util::block_on(rt_, sync_local_bridge(bridge));
  EXPECT_FALSE(bridge->listening());
  EXPECT_FALSE(std::filesystem::exists(bridge::bridge_socket_path(path)));
  // The repeated call checks that syncing a bridge which is already listening leaves it working.
  set_enabled(true);
  set_enabled(true);
  ASSERT_TRUE(bridge->listening());
  auto client = bridge::BridgeClient::connect("t", bridge::bridge_socket_path(path));
  ASSERT_TRUE(client);
  auto answer =
      client->call("assistant.call_tool",
                   Json{{"name", "job_status"}, {"arguments", {{"job_ids", {"job-queued"}}}}});
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_NE((*answer)["text"].get<std::string>().find("job-queued: running"), std::string::npos);
  set_enabled(false);
  EXPECT_FALSE(bridge->listening());
  EXPECT_FALSE(client->call("assistant.call_tool", Json::array({"job_status"})))
      << "turning access off cuts open connections";
}

TEST_F(ToolsTest, AFailedActivityWriteOrTaskIsAWarningOnly) {
  // Clears any log filter from the environment that could drop warnings, and turns colours off so
  // that the expected lines match as plain text.
  testing::ScopedEnv filter("TOLVANMERE_LOG", std::nullopt);
  testing::ScopedEnv colour("NO_COLOR", "1");
  auto guard = log::init_logging(dir_ / "logs");
  ASSERT_TRUE(guard);
  struct Case {
    std::function<Status()> append;
    std::string warning;
  };
  // A write that returns a failure and one that throws are worded differently, "write failed" and
  // "task failed". An empty warning means that nothing about the activity log may be written.
  const std::vector<Case> cases = {
      {[]() -> Status { return {}; }, ""},
      {[]() -> Status { return fail("write activity: No space left on device"); },
       "WARN tolvanmere_offline_lib::assistant: assistant activity log write failed "
       "error=write activity: No space left on device"},
      {[]() -> Status { throw std::runtime_error("the pool thread gave up"); },
       "WARN tolvanmere_offline_lib::assistant: assistant activity log task failed "
       "error=the pool thread gave up"},
  };
  const auto log_file = dir_ / "logs" / log::daily_file_name(std::chrono::system_clock::now());
  for (const auto& c : cases) {
    // Remembers how long the log is, so each case looks only at the text added by its own run. The
    // file may not exist yet, which counts as length 0.
    const std::size_t before =
        std::filesystem::exists(log_file) ? testing::read_file(log_file).size() : 0;
    // record_activity must contain the exception itself; one that escaped would end the test here.
    // The flush then gets the lines into the file before it is read.
    util::block_on(rt_, util::run_blocking(rt_, [&c] { record_activity(c.append); }));
    log::flush();
    const std::string added =
        std::filesystem::exists(log_file) ? testing::read_file(log_file).substr(before) : "";
    if (c.warning.empty()) {
      EXPECT_EQ(added.find("activity log"), std::string::npos) << added;
    } else {
      EXPECT_NE(added.find(c.warning), std::string::npos) << added;
    }
  }
}

TEST_F(ToolsTest, QuickAccessChangesLeaveTheListenerAsTheLastSettingSays) {
  testing::TempDir sock_dir;
  ::chmod(sock_dir.path().c_str(), 0700);
  auto settings =
      std::make_shared<settings::SettingsState>(settings::default_app_settings(), dir_.path());
  auto host = host_;
  auto path = sock_dir.path();
  auto bridge = std::make_shared<LocalBridge>(
      rt_,
      [settings, host] {
        return AssistantServices{settings, [host] { return host; }, {}};
      },
      [path]() -> Result<std::filesystem::path> { return path; });
  // Bursts of changes through the access command, each storing the switch and then syncing the
  // bridge, all at once: whichever change is stored last, the listener must end up matching it.
  for (int round = 0; round < 30; ++round) {
    std::vector<std::future<Result<nlohmann::ordered_json>>> changes;
    for (int i = 0; i < 8; ++i) {
      settings::AssistantAccess wanted;
      // Each round mixes four changes to on with four to off. The last one started has i = 7 and
      // so asks for on in odd rounds and off in even ones, which means both end states are tried.
      wanted.enabled = (round + i) % 2 == 0;
      wanted.unfiled = true;
      // Starts the change without waiting for it, so the eight overlap on the runtime's threads
      // and may be stored in any order.
      changes.push_back(asio::co_spawn(
          rt_.executor(), set_assistant_access(*settings, bridge, wanted), asio::use_future));
    }
    // All changes must have finished before the setting and the listener are compared; until then
    // the two may differ.
    for (auto& change : changes) ASSERT_TRUE(change.get());
    const bool enabled =
        util::block_on(rt_, settings::settings_snapshot(*settings)).assistant_access.enabled;
    ASSERT_EQ(bridge->listening(), enabled) << "round " << round;
    ASSERT_EQ(std::filesystem::exists(bridge::bridge_socket_path(path)), enabled)
        << "round " << round;
  }
  // The finished changes let go of the bridge; it stops here, while the runtime still runs.
  for (int i = 0; i < 500 && bridge.use_count() > 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(bridge.use_count(), 1);
}

}  // namespace
}  // namespace tolvanmere::assistant
