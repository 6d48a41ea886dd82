// The after-meeting command: which jobs run it, how the meeting's id and title reach the user's
// program (as plain arguments, whatever the title holds), its time limit over the whole process
// group, and the activity-log line of each run.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "assistant/after_meeting_command.hpp"
#include "assistant/follow_up_placeholders.hpp"
#include "commands/library_fixture.hpp"
#include "settings/app_settings.hpp"

namespace tolvanmere::assistant {
namespace {

namespace fs = std::filesystem;

TEST(AfterMeetingText, ElapsedTailsAndNotes) {
  // Minutes do not roll over into hours: 3725 is 62 * 60 + 5, which gives 62m05s. Seconds are
  // padded to two digits only when minutes stand before them.
  struct Elapsed {
    std::int64_t secs;
    const char* text;
  } elapsed[] = {{0, "0s"}, {59, "59s"}, {60, "1m00s"}, {3725, "62m05s"}};
  for (const auto& e : elapsed) EXPECT_EQ(format_elapsed(e.secs), e.text);

  EXPECT_EQ(output_tail("  one\n\n two\t three  \n"), "one two three");
  std::string long_output;
  // Once each run of whitespace becomes one space, this is 250 words of two letters with 249
  // spaces between them, 749 characters. That is over the limit, so the last 300 are kept behind
  // an ellipsis, whose own bytes come on top.
  for (int i = 0; i < 250; ++i) long_output += "ab\n ";
  const std::string tail = output_tail(long_output);
  EXPECT_TRUE(tail.starts_with("…"));
  EXPECT_EQ(tail.size(), std::string("…").size() + 300);
  EXPECT_TRUE(tail.ends_with("ab ab"));

  // Error output shows up only for a failing exit, and the colon goes away when there is none.
  // Without an exit code the given text is the whole note, and the 1800 seconds are not added to
  // it again.
  struct Note {
    CommandOutcome outcome;
    const char* note;
    const char* status;
  } notes[] = {
      {{0, {}, "warning text", 3}, "finished in 3s", "ok"},
      {{1, {}, "oops", 75}, "exited with code 1 after 1m15s: oops", "error"},
      {{2, {}, "", 59}, "exited with code 2 after 59s", "error"},
      {{{}, "stopped after 30m00s", "", 1800}, "stopped after 30m00s", "error"},
  };
  for (const auto& n : notes) {
    EXPECT_EQ(outcome_note(n.outcome), n.note);
    EXPECT_EQ(outcome_status(n.outcome), n.status);
  }
}

// Adds to the library fixture a recording program, one activity log and one lock. All runs of a
// test share the log and the lock, so a test can read the log to see what each run did.
class AfterMeetingCommandTest : public tolvanmere::testing::LibraryFixture {
 protected:
  // A program that writes each argument, NUL-ended, then the two meeting variables.
  void SetUp() override {
    LibraryFixture::SetUp();
    // The unnamed stream closes at the end of the statement, so the script is complete on disk
    // before anything starts it. NUL ends each value because an argument can hold any other byte,
    // newlines included. The script also records its working directory, prints oops as error
    // output and exits with EXIT, or 0 when that is unset.
    std::ofstream(script_) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"" << (dir_ / "args").string()
                           << "\"\nprintf '%s\\0%s\\0%s\\0' \"$VORNIK_MEETING_ID\" "
                              "\"$VORNIK_MEETING_TITLE\" \"$PWD\" > \""
                           << (dir_ / "env").string() << "\"\necho oops >&2\nexit ${EXIT:-0}\n";
    fs::permissions(script_, fs::perms::owner_all);
  }

  // The defaults describe a job the command runs for: a finished meeting still waiting for its
  // follow-up. A test changes one argument to make a job that must be passed over.
  void meeting(const std::string& id, const std::string& title,
               const std::string& origin = "meeting",
               const db::Value& follow_up = std::string("waiting")) {
    lib().job(id, {{"name", title},
                   {"original_path", "/m.wav"},
                   {"language", "en"},
                   {"diarization_enabled", 0},
                   {"max_speakers", 0},
                   {"status", "done"},
                   {"created_at", 1},
                   {"updated_at", 1},
                   {"origin", origin},
                   {"follow_up", follow_up}});
  }

  // Each call builds new settings but hands out the same database, log and lock, so runs started
  // from separate calls still meet at one lock and write to one log.
  AfterMeetingServices services(const std::string& command, bool enabled = true) {
    settings::AppSettings record = settings::default_app_settings();
    record.assistant_access.enabled = enabled;
    record.assistant_access.meeting_follow_up = true;
    record.assistant_access.unfiled = true;
    record.assistant_access.follow_up_command = command;
    auto state = std::make_shared<settings::SettingsState>(record, dir_.path());
    return {db_, state, log_, std::chrono::seconds(1800), turns_};
  }

  // Blocks until the run is over, so a test can read the output files and the log straight after.
  // A command that fails or is refused still gives a successful Status; its outcome is found in
  // the log line.
  Status run(AfterMeetingServices s, const std::string& job_id) {
    return util::block_on(runtime_, run_after_meeting_command(std::move(s), job_id));
  }

  // An empty value between two NULs is kept as an empty string, which the empty title needs, and
  // the last NUL adds no extra part. A missing file gives an empty list.
  static std::vector<std::string> nul_split(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> out;
    for (std::string part; std::getline(in, part, '\0');) out.push_back(part);
    return out;
  }

  // Lines come in file order, oldest first, so back() is the latest run. While no log file exists
  // the list is empty.
  std::vector<std::string> log_lines() {
    std::ifstream in(log_->path());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  fs::path script_ = dir_ / "record-args";
  std::shared_ptr<util::AsyncRwLock> turns_ = std::make_shared<util::AsyncRwLock>();
  std::shared_ptr<ActivityLogState> log_ =
      std::make_shared<ActivityLogState>(dir_ / "assistant-activity.jsonl");
};

TEST_F(AfterMeetingCommandTest, HostileTitlesArriveAsPlainArguments) {
  // A title holding a touch command would create this file if a shell ever ran it, so its absence
  // at the end covers all the titles.
  const fs::path marker = dir_ / "pwned";
  // The title made of placeholders shows that text already put in is not searched again, and the
  // empty one that its argument is not lost.
  const std::string titles[] = {
      R"(Board "Q3" review)",
      "$(touch " + marker.string() + ")",
      "`touch " + marker.string() + "`",
      "x; touch " + marker.string() + "; echo",
      "it's 100% & <ok> | ^!",
      "{meeting} and {title}",
      "",
  };
  int n = 0;
  for (const std::string& title : titles) {
    const std::string id = "job-" + std::to_string(n++);
    meeting(id, title);
    // Removing the last run's output keeps a run that never started from passing on old arguments.
    fs::remove(dir_ / "args");
    // The title stands alone, in double quotes and inside a single-quoted word. Its own quotes and
    // spaces must not split it: with the first title, the third argument is the one word pre-Board
    // "Q3" review-post.
    auto done =
        run(services(script_.string() + " {meeting} \"{title}\" 'pre-{title}-post' plain"), id);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(nul_split(dir_ / "args"),
              (std::vector<std::string>{id, title, "pre-" + title + "-post", "plain"}))
        << title;
    // The third value is the script's working directory, which must be the user's home.
    EXPECT_EQ(nul_split(dir_ / "env"), (std::vector<std::string>{id, title, std::getenv("HOME")}));
  }
  EXPECT_FALSE(fs::exists(marker)) << "a title was run as a command";
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), std::size(titles));
  auto entry = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(entry["client"], "vornik");
  EXPECT_EQ(entry["tool"], "after_meeting_command");
  EXPECT_EQ(entry["status"], "ok");
  EXPECT_EQ(entry["job_ids"], nlohmann::json({"job-0"}));
  EXPECT_TRUE(entry["note"].get<std::string>().starts_with("finished in ")) << entry.dump();
}

// The user's command is itself a shell: the title reaches the shell's text as a quoted reference
// to its variable, wherever the placeholder stands, and prints exactly as it was.
TEST_F(AfterMeetingCommandTest, HostileTitlesInAShellCommandAreOnlyText) {
  const fs::path marker = dir_ / "pwned";
  const std::string touch = "touch " + marker.string();
  // Each title tries another way out of being plain text: substitution, backquotes, a semicolon,
  // both kinds of quotes, a second line that is itself a command, a trailing backslash, and braces
  // like those of a variable reference or a placeholder.
  const std::string titles[] = {
      "$(" + touch + ")",
      "`" + touch + "`",
      "x; " + touch + "; echo",
      "it's \"quoted\" 'twice'",
      "first line\n" + touch,
      "$HOME ${HOME} \\$(" + touch + ") \\",
      "} {title} {",
  };
  const std::string out = (dir_ / "out").string();
  // The forms put the placeholder bare, in double quotes, in single quotes and in the middle of a
  // word, since each place needs different quoting around the variable.
  struct Form {
    std::string command;
    std::string before, after;  // what the command prints around the title
  } forms[] = {
      {"sh -c 'printf %s {title} > " + out + "'", "", ""},
      {"sh -c 'printf %s \"{title}\" > " + out + "'", "", ""},
      {"sh -c \"printf %s '<{title}>' > " + out + "\"", "<", ">"},
      {"bash -ec 'printf \"%s\" pre{title}post > " + out + "'", "pre", "post"},
      {"env LC_ALL=C /bin/sh -c 'printf %s {meeting}:\"[{title}]\" > " + out + "'", "m:[", "]"},
      // Through wrappers that start the shell with its words unchanged.
      {"timeout -k 5 30 sh -c 'printf %s {title} > " + out + "'", "", ""},
      {"env LC_ALL=C nice -n 5 setsid -w stdbuf -oL nohup sh -c 'printf %s \"<{title}>\" > " + out +
           "'",
       "<", ">"},
  };
  int n = 0;
  for (const std::string& title : titles) {
    const std::string id = "m" + std::to_string(n++);
    meeting(id, title);
    for (const Form& form : forms) {
      fs::remove(out);
      ASSERT_TRUE(run(services(form.command), id));
      std::string before = form.before;
      // The meeting id differs for each title, so m:[ only marks where it belongs. The first title
      // expects m0:[ in front of it.
      if (before == "m:[") before = id + ":[";
      // printf adds no newline of its own, so the file must equal the title byte for byte, its
      // inner newline and last backslash included.
      EXPECT_EQ(tolvanmere::testing::read_file(out), before + title + form.after)
          << form.command << " with " << title;
    }
  }
  EXPECT_FALSE(fs::exists(marker)) << "a title was run as shell code";
}

TEST(AfterMeetingPlaceholders, OnlyTheShellsOwnTextGetsVariableReferences) {
  struct Case {
    // The words are already split, and no program is started here; only the rewriting is compared.
    std::vector<std::string> words;
    std::vector<std::string> expected;
  } cases[] = {
      // Not a shell: values as plain words, also inside a word.
      {{"notify-send", "{title}", "Done: {title}"}, {"notify-send", "T;x", "Done: T;x"}},
      {{"/usr/bin/bash", "-o", "pipefail", "-c", "echo {meeting}"},
       {"/usr/bin/bash", "-o", "pipefail", "-c", "echo \"${VORNIK_MEETING_ID}\""}},
      {{"zsh", "-c", "echo \"a{title}b\" 'c{title}d'"},
       {"zsh", "-c", "echo \"a${VORNIK_MEETING_TITLE}b\" 'c'\"${VORNIK_MEETING_TITLE}\"'d'"}},
      {{"fish", "--command=echo {title} \"x{title}\""},
       {"fish", "--command=echo \"$VORNIK_MEETING_TITLE\" \"x\"$VORNIK_MEETING_TITLE\"\""}},
      // A backslash-escaped quote does not open a quoted stretch.
      {{"sh", "-c", "echo \\' {title}"}, {"sh", "-c", "echo \\' \"${VORNIK_MEETING_TITLE}\""}},
      // Behind wrappers that start the shell with its words unchanged.
      {{"timeout", "-s", "KILL", "30", "rbash", "-c", "echo {title}"},
       {"timeout", "-s", "KILL", "30", "rbash", "-c", "echo \"${VORNIK_MEETING_TITLE}\""}},
  };
  for (const Case& c : cases) {
    // In shell text neither value may appear, only the variable's name. Inside single quotes,
    // where a variable would not expand, the quotes are closed around the reference and opened
    // again: 'c{title}d' becomes 'c'"${VORNIK_MEETING_TITLE}"'d'. The fish form has no braces, as
    // fish does not know them.
    auto put = substitute_placeholders(c.words, "ID", "T;x");
    ASSERT_TRUE(put) << c.words.back() << ": " << put.error();
    EXPECT_EQ(*put, c.expected) << c.words.back();
  }
}

// Whatever starts the shell, however deep, and whatever reads a word again: where a placeholder
// cannot be made safe the command does not run, and Settings refuses to keep it; each command is
// really run with hostile titles, and no title ever runs.
TEST_F(AfterMeetingCommandTest, APlaceholderAShellCouldReadAsCodeIsRefused) {
  const fs::path marker = dir_ / "pwned";
  const std::string touch = "touch " + marker.string();
  const std::string out = (dir_ / "out").string();
  // The quote titles close a quoted stretch early. The one shaped like an array index runs its
  // command when bash evaluates it as arithmetic, and the last one when its text is expanded a
  // second time.
  const std::string titles[] = {
      "$(" + touch + ")",          "`" + touch + "`",       "x; " + touch,
      "'; " + touch + "; '",       "\"; " + touch + "; \"", "a[$(" + touch + ")]",
      "${HOME:-$(" + touch + ")}",
  };
  // Refused commands have the title read again or used as more than data. env -S splits its text
  // anew, eval and an inner sh -c parse it twice, $(( )) and -eq evaluate it, read and printf -v
  // take it as a variable name, and python3, perl and ssh take it as code. With nice, or as the
  // first word, it would name the program itself.
  struct Case {
    std::string command;
    bool runs;  // false: refused, never started
  } cases[] = {
      {"timeout 30 sh -c 'printf %s {title} > " + out + "'", true},
      {"nohup bash -c 'printf %s \"{title}\" > " + out + "'", true},
      {"rbash -c 'printf %s {title}'", true},
      {script_.string() + " {title} --name={title}", true},
      {"env -S \"sh -c 'printf %s {title} > " + out + "'\"", false},
      {"env -iS \"" + script_.string() + " {title}\"", false},
      {"sh -c \"sh -c 'printf %s {title} > " + out + "'\"", false},
      {"timeout 30 bash -c \"setsid dash -c 'printf %s {title}'\"", false},
      {"sh -c 'eval printf %s {title} > " + out + "'", false},
      {"bash -c 'x={title}; eval \"$x\"'", false},
      {"bash -c 'echo $(( {title} )) > " + out + "'", false},
      {"bash -c '[[ {title} -eq 1 ]]'", false},
      {"bash -c 'read -r {title} < /dev/null'", false},
      {"bash -c 'printf -v {title} x'", false},
      {"sh -c '. {title}'", false},
      {"dash -c 'printf %s \"$1\" > " + out + "' dash {title}", false},
      {"sh " + script_.string() + " {title}", false},
      {script_.string() + " sh {title}", false},
      {"chrt -o 0 sh -c 'printf %s {title} > " + out + "'", false},
      {"python3 -c 'print(\"{title}\")'", false},
      {"perl -e 'print \"{title}\"'", false},
      {"ssh localhost 'echo {title}'", false},
      {"xargs -0 printf %s {title}", false},
      {"nice {title}", false},
      {"{title} --help", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The check made when the setting is kept must agree with what a run does, so the same flag is
    // expected from both.
    const Status kept = check_follow_up_command(c.command);
    EXPECT_EQ(kept.has_value(), c.runs) << c.command;
    if (!kept) {
      EXPECT_EQ(kept.error().code, ErrorCode::invalid_args);
      EXPECT_EQ(kept.error().text(), std::string(kUnsafePlaceholder));
    }
    for (const std::string& title : titles) {
      // The counter runs on over all commands and titles, so each run gets a job row of its own.
      const std::string id = "r" + std::to_string(n++);
      meeting(id, title);
      fs::remove(out);
      fs::remove(dir_ / "args");
      // A refusal is not an error of the run, so this holds for refused commands too; the note
      // tells the two apart.
      ASSERT_TRUE(run(services(c.command), id));
      const auto note = nlohmann::json::parse(log_lines().back())["note"].get<std::string>();
      if (!c.runs) {
        EXPECT_EQ(note, "not run: " + std::string(kUnsafePlaceholder)) << c.command;
        EXPECT_FALSE(fs::exists(out)) << c.command;
        EXPECT_FALSE(fs::exists(dir_ / "args")) << c.command;
      } else if (fs::exists(dir_ / "args")) {
        // Only the recording script writes this file, and both of its arguments must hold the
        // title unchanged.
        EXPECT_EQ(nul_split(dir_ / "args"), (std::vector<std::string>{title, "--name=" + title}));
      } else if (c.command.find(out) != std::string::npos) {
        // The rbash command prints to its standard output and leaves no file, so for it only the
        // marker below is checked.
        EXPECT_EQ(tolvanmere::testing::read_file(out), title) << c.command;
      }
      // Once created, the marker would stay and blame every later command, so the test stops at
      // the first one.
      ASSERT_FALSE(fs::exists(marker)) << c.command << " ran the title " << title;
    }
  }
}

// More finished meetings than the blocking pool has threads, each command sleeping: they run one
// after the other while the library keeps answering at once.
TEST_F(AfterMeetingCommandTest, WaitingAndRunningCommandsLeaveTheLibraryAnswering) {
  const fs::path busy = dir_ / "busy";
  const fs::path overlaps = dir_ / "overlaps";
  const fs::path slow = dir_ / "slow";
  // mkdir fails when the directory is already there, so a command that starts while another sleeps
  // leaves a line in the overlaps file. The check and the claim are one step, with no gap for a
  // second command to slip through.
  std::ofstream(slow) << "#!/bin/sh\nmkdir \"" << busy.string() << "\" || echo x >> \""
                      << overlaps.string() << "\"\nsleep 0.4\nrmdir \"" << busy.string() << "\"\n";
  fs::permissions(slow, fs::perms::owner_all);
  constexpr int kMeetings = 6;  // the fixture's runtime has two blocking threads
  for (int i = 0; i < kMeetings; ++i) meeting("slow-" + std::to_string(i), "S");
  for (int i = 0; i < kMeetings; ++i) {
    // This returns without waiting for the command, so all six are pending at once while the loop
    // below asks the library for its jobs.
    start_after_meeting_command(services(slow.string()), "slow-" + std::to_string(i));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::chrono::milliseconds slowest{0};
  int answers = 0;
  // Each run adds one log line, so six lines mean that all are done. The deadline turns a stuck
  // run into a failure instead of an endless wait.
  while (log_lines().size() < kMeetings && std::chrono::steady_clock::now() < deadline) {
    const auto asked = std::chrono::steady_clock::now();
    auto jobs = invoke("list_jobs", Json::object());
    ASSERT_TRUE(jobs) << jobs.error();
    slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - asked));
    ++answers;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(log_lines().size(), std::size_t{kMeetings});
  // Six commands of 0.4 seconds in a row take at least 2.4 seconds, which leaves room for far more
  // than ten questions 50 ms apart.
  EXPECT_GT(answers, 10);
  // The bound lies below the 0.4 seconds one command sleeps, so a question that had to wait for a
  // whole command would exceed it.
  EXPECT_LT(slowest.count(), 300) << "list_jobs waited behind the after-meeting commands";
  EXPECT_FALSE(fs::exists(overlaps)) << "two after-meeting commands ran at the same time";
}

TEST_F(AfterMeetingCommandTest, OnlyFinishedMeetingsWaitingForFollowUpRunIt) {
  meeting("waiting", "W");
  meeting("other-origin", "O", "import");
  meeting("done-already", "D", "meeting", std::string("done"));
  meeting("no-follow-up", "N", "meeting", nullptr);
  // Each of these misses one condition: the origin is an import, the follow-up is done, the
  // follow-up is null, or there is no such job.
  for (const char* id : {"other-origin", "done-already", "no-follow-up", "missing"}) {
    ASSERT_TRUE(run(services(script_.string()), id));
  }
  // The job itself qualifies here, so it is the switched-off access, and then the command made
  // only of spaces, that stops the run.
  ASSERT_TRUE(run(services(script_.string(), /*enabled=*/false), "waiting"));
  ASSERT_TRUE(run(services("   "), "waiting"));
  EXPECT_FALSE(fs::exists(dir_ / "args"));
  // A run that is passed over leaves no log line, unlike a command that was tried and could not
  // start.
  EXPECT_TRUE(log_lines().empty());

  // A failing exit carries its error output; a program that is not there is a failed start.
  setenv("EXIT", "3", 1);
  ASSERT_TRUE(run(services(script_.string()), "waiting"));
  unsetenv("EXIT");
  // The same job runs again and is logged each time, so a run does not itself take the meeting out
  // of waiting.
  ASSERT_TRUE(run(services("no-such-program-here {meeting}"), "waiting"));
  ASSERT_TRUE(run(services("\"unbalanced"), "waiting"));
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 3u);
  auto failed = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(failed["status"], "error");
  // The elapsed time varies, so only the text before and after it is compared.
  EXPECT_TRUE(failed["note"].get<std::string>().starts_with("exited with code 3 after "));
  EXPECT_TRUE(failed["note"].get<std::string>().ends_with("s: oops")) << failed["note"];
  EXPECT_EQ(nlohmann::json::parse(lines[1])["note"],
            "could not start: no-such-program-here not found on PATH");
  EXPECT_TRUE(nlohmann::json::parse(lines[2])["note"].get<std::string>().starts_with(
      "could not start: cannot read the command line: "));
}

TEST_F(AfterMeetingCommandTest, TheTimeLimitEndsTheWholeProcessGroup) {
  const fs::path slow = dir_ / "slow";
  const fs::path pid_file = dir_ / "grandchild";
  // The script starts a long sleep in the background, records its process id and waits. Ending
  // only the script would leave that sleep running.
  std::ofstream(slow) << "#!/bin/sh\nsleep 300 &\necho $! > \"" << pid_file.string()
                      << "\"\nwait\n";
  fs::permissions(slow, fs::perms::owner_all);
  meeting("m", "Long");
  AfterMeetingServices s = services(slow.string());
  s.time_limit = std::chrono::seconds(1);
  ASSERT_TRUE(run(s, "m"));
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["note"], "stopped after 1s");
  pid_t grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  // An id of 0 would make kill below ask about the test's own process group, which exists, so the
  // wait could never succeed.
  ASSERT_GT(grandchild, 0);
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    // Signal 0 is not delivered; the call only tells whether the process still exists. An ended
    // process keeps its id until it is reaped, hence up to 100 tries 50 ms apart, about five
    // seconds.
    gone = kill(grandchild, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone) << "the command's own child outlived the time limit";
}

// The bridge's tool calls and the after-meeting runs write the one log through its one writer:
// lines appended from both, from many threads while the log is trimmed again and again, are all
// there up to the trimming. Each writer's kept lines run on without a gap to its last.
TEST_F(AfterMeetingCommandTest, EveryWriterAppendsThroughOneLockAndTrimmingLosesNoLine) {
  constexpr int kThreads = 6;
  constexpr int kLines = 400;
  // The filler makes the 2400 lines come to more than 2 MB, so the log must be trimmed while the
  // threads are still writing.
  const std::string filler(900, 'x');
  db::JobRow job;
  job.id = "m";
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        ActivityEntry entry;
        // Even threads build their entries as after-meeting runs do and odd ones as the bridge
        // does, but both append to the same log object. The thread and line numbers lead the note
        // so they can be read back below.
        if (t % 2 == 0) {
          CommandOutcome outcome;
          outcome.failure = fmt::format("{} {} {}", t, i, filler);
          entry = after_meeting_entry(job, outcome);
        } else {
          ToolOutcome outcome;
          outcome.note = fmt::format("{} {} {}", t, i, filler);
          entry = make_activity_entry("claude", "get_transcript", outcome);
        }
        // A failed assertion here leaves only this thread's function; the other writers go on.
        ASSERT_TRUE(append_activity_entry(*log_, entry));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_LE(fs::file_size(log_->path()), kActivityLogMaxBytes);
  std::map<int, std::vector<int>> kept;
  for (const std::string& line : log_lines()) {
    auto entry = read_activity_line(line);
    ASSERT_TRUE(entry) << "a damaged line: " << line.substr(0, 80);
    int t = -1;
    int i = -1;
    // Reading stops after the two numbers, so the filler is ignored. An entry without a note gives
    // an empty string and fails the count.
    ASSERT_EQ(std::sscanf(entry->note.value_or("").c_str(), "%d %d", &t, &i), 2);
    EXPECT_EQ(entry->tool, t % 2 == 0 ? "after_meeting_command" : "get_transcript");
    kept[t].push_back(i);
  }
  ASSERT_FALSE(kept.empty());
  // A thread that finished early may have had all its lines trimmed away, so only threads with
  // kept lines are checked.
  for (const auto& [t, lines] : kept) {
    SCOPED_TRACE(t);
    EXPECT_EQ(lines.back(), kLines - 1);
    // Trimming drops the oldest lines, so a thread's kept numbers must be an unbroken run up to
    // 399, such as 370, 371 and so on. A gap would mean that a line was lost between an append and
    // a trim.
    for (std::size_t k = 1; k < lines.size(); ++k) EXPECT_EQ(lines[k], lines[k - 1] + 1);
  }
}

}  // namespace
}  // namespace tolvanmere::assistant
