/*
 * Checks that a finished meeting still wants its follow-up command, runs the command as a child
 * process and records how it went. start_after_meeting_command spawns run_after_meeting_command,
 * which reads the settings, then the job, and only then waits for its turn. Whatever happens to
 * the command ends up in a CommandOutcome, which outcome_note and outcome_status turn into an
 * activity entry. A command that fails is therefore a recorded outcome, while an error Status is
 * kept for a run that could not be decided.
 */
#include "assistant/after_meeting_command.hpp"

#include <cstdlib>
#include <system_error>
#include <thread>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>

#include <fmt/format.h>

#include "assistant/follow_up_placeholders.hpp"
#include "db/folders.hpp"
#include "platform/command_line.hpp"
#include "platform/process.hpp"
#include "util/async_rwlock.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"
#include "util/thread_name.hpp"

namespace tolvanmere::assistant {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "tolvanmere_offline_lib::assistant::follow_up_hook";
constexpr std::size_t kTailChars = 300;

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so the three bytes of "…"
// count as one character.
std::size_t utf8_length(std::string_view text) {
  std::size_t chars = 0;
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  return chars;
}

// The byte offset where the last `chars` characters begin.
std::size_t last_chars_start(std::string_view text, std::size_t chars) {
  std::size_t at = text.size();
  // Steps back byte by byte and counts down only on a lead byte, so the cut cannot fall inside a
  // character. A text with fewer characters than asked for gives 0, the whole text.
  while (at > 0 && chars > 0) {
    --at;
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) --chars;
  }
  return at;
}

std::string home_dir() {
  // An empty HOME is treated like an unset one. The error_code form below keeps a failing
  // current_path from throwing.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  std::error_code ec;
  return fs::current_path(ec).string();
}

// Runs `fn` on a thread of its own and resumes the caller on its executor with the value. The
// command may run for half an hour: on the blocking pool it would hold back the library's reads.
// The thread lives as long as the child it starts, so the child's parent-death signal holds.
template <class F>
asio::awaitable<std::invoke_result_t<F>> on_own_thread(F fn) {
  using R = std::invoke_result_t<F>;
  auto start = [fn = std::move(fn)](auto handler) mutable {
    // Tracked work keeps the caller's execution context from running dry while the detached thread
    // is busy; without it the context could stop before the result is posted.
    auto executor = asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked);
    std::thread([fn = std::move(fn), handler = std::move(handler), executor]() mutable {
      util::name_this_thread("after-meeting");
      // The value has to carry any failure: an exception leaving this thread would end the
      // process, as the catch in start_after_meeting_command does not reach here.
      R value = fn();
      // Posted rather than called, so the coroutine goes on under its own executor and not on this
      // thread, which is about to end.
      asio::post(executor, [handler = std::move(handler), value = std::move(value)]() mutable {
        std::move(handler)(std::move(value));
      });
    }).detach();
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
      std::move(start), asio::use_awaitable);
}

// Blocks until the child has ended. Exactly one of failure and code is set on return; words must
// hold at least the program name, since front() is taken unchecked.
CommandOutcome run_command(const std::vector<std::string>& words, const db::JobRow& job,
                           std::chrono::seconds limit) {
  CommandOutcome outcome;
  auto program = platform::find_program(words.front());
  if (!program) {
    outcome.failure = "could not start: " + program.error().text();
    return outcome;
  }
  // The first word became the program, so only the others are passed as arguments. The id and
  // title also go into the environment, where a script can read them without any placeholder.
  platform::Command command{*program,
                            {words.begin() + 1, words.end()},
                            {{"VORNIK_MEETING_ID", job.id}, {"VORNIK_MEETING_TITLE", job.name}},
                            home_dir()};
  platform::RunOptions options;
  options.out.max_bytes = 0;  // standard output is never read
  // Error output is capped at 1 MiB, far more than the 300 characters output_tail keeps.
  options.err.max_bytes = 1 << 20;
  options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
  log::info(kTarget, "after-meeting command: starting", {{"job_id", job.id}});
  const auto started = std::chrono::steady_clock::now();
  auto run = platform::run_process(command, options);
  // Whole seconds, rounded down: a run of 59.9 s is recorded as 59.
  outcome.elapsed_seconds = std::max<std::int64_t>(
      0,
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count());
  if (!run) {
    outcome.failure = "could not start: " + run.error().text();
  } else if (run->end == platform::RunEnd::timed_out) {
    // The note shows the limit, not the measured time: with the default of 1800 seconds it reads
    // "stopped after 30m00s".
    outcome.failure = "stopped after " + format_elapsed(limit.count());
  } else if (run->end == platform::RunEnd::failed) {
    outcome.failure = "failed: " + run->error;
  } else if (!run->status.code) {
    outcome.failure = fmt::format("failed: ended by signal {}", run->status.signal.value_or(0));
  } else {
    // A non-zero exit code is not a failure here; outcome_status and outcome_note tell it apart
    // from 0 later.
    outcome.code = *run->status.code;
    outcome.output_tail = output_tail(run->err);
  }
  log::info(kTarget, "after-meeting command: ended",
            {{"job_id", job.id},
             {"code", outcome.code ? fmt::format("Some({})", *outcome.code) : "None"},
             {"failure", outcome.failure ? fmt::format("Some({:?})", *outcome.failure) : "None"},
             {"secs", std::to_string(outcome.elapsed_seconds)}});
  return outcome;
}

// The log is optional, and a failed write is only warned about, because the command has already
// run by then.
void record_outcome(ActivityLogState* log, const db::JobRow& job, const CommandOutcome& outcome) {
  if (!log) return;
  if (auto written = append_activity_entry(*log, after_meeting_entry(job, outcome)); !written) {
    log::warn(kTarget, "after-meeting command: activity log write failed",
              {{"error", written.error().text()}});
  }
}

}  // namespace

Result<std::optional<db::JobRow>> meeting_for_follow_up(db::Connection& conn,
                                                        std::string_view job_id,
                                                        const settings::AssistantAccess& access) {
  auto job = TRY(db::get_job_row(conn, job_id));
  // An empty optional means there is nothing to do, as for an unknown job; an error is returned
  // only when a database read fails.
  if (!job) return std::optional<db::JobRow>();
  auto folders = TRY(db::list_folder_rows(conn));
  const db::JobRow& row = *job;
  if (row.origin != "meeting" || row.status != db::JobStatus::done || row.follow_up != "waiting" ||
      !access.enabled || !access.meeting_follow_up) {
    return std::optional<db::JobRow>();
  }
  // The switches alone are not enough: a meeting outside the folders opened to the assistant
  // starts no command either.
  auto scope = db::assistant_folder_scope(folders, access);
  if (!db::assistant_may_see_job(scope, row)) return std::optional<db::JobRow>();
  return job;
}

std::string format_elapsed(std::int64_t seconds) {
  // Minutes do not roll over into hours, so 3725 seconds give "62m05s".
  if (seconds < 60) return fmt::format("{}s", seconds);
  return fmt::format("{}m{:02}s", seconds / 60, seconds % 60);
}

std::string output_tail(std::string_view error_output) {
  std::string folded;
  std::size_t at = 0;
  while (at < error_output.size()) {
    const std::string_view rest = error_output.substr(at);
    const std::string_view after_space = util::trim_unicode_space_start(rest);
    if (after_space.size() != rest.size()) {
      at += rest.size() - after_space.size();
      // One blank stands for the whole run of white space. None is added before the first text or
      // for a run that ends the input, so " a \n b " becomes "a b".
      if (!folded.empty() && at < error_output.size()) folded.push_back(' ');
      continue;
    }
    folded.push_back(error_output[at++]);
  }
  while (!folded.empty() && folded.back() == ' ') folded.pop_back();
  // Measured after folding, so blanks that were folded away do not use up the 300 characters. The
  // "…" comes on top of them.
  if (utf8_length(folded) <= kTailChars) return folded;
  return "…" + folded.substr(last_chars_start(folded, kTailChars));
}

std::string outcome_note(const CommandOutcome& outcome) {
  // A failure comes first because no exit code exists then. Code 0 leaves out the error output,
  // while code 2 after 65 seconds gives "exited with code 2 after 1m05s: " and the tail.
  if (outcome.failure) return *outcome.failure;
  const std::string elapsed = format_elapsed(outcome.elapsed_seconds);
  if (outcome.code == 0) return "finished in " + elapsed;
  std::string note =
      fmt::format("exited with code {} after {}", outcome.code.value_or(-1), elapsed);
  if (!outcome.output_tail.empty()) note += ": " + outcome.output_tail;
  return note;
}

std::string outcome_status(const CommandOutcome& outcome) {
  // An outcome with neither a failure nor a code counts as "error".
  return !outcome.failure && outcome.code == 0 ? "ok" : "error";
}

ActivityEntry after_meeting_entry(const db::JobRow& job, const CommandOutcome& outcome) {
  ActivityEntry entry;
  // The time is taken when the entry is built, which is after the run, not at its start.
  entry.at_ms = util::now_unix_ms();
  entry.client = "vornik";
  entry.tool = "after_meeting_command";
  entry.status = outcome_status(outcome) == "ok" ? ActivityStatus::ok : ActivityStatus::error;
  entry.job_ids = {job.id};
  entry.note = outcome_note(outcome);
  return entry;
}

asio::awaitable<Status> run_after_meeting_command(AfterMeetingServices services,
                                                  std::string job_id) {
  // Without settings or a database there is nothing to decide, so the run ends quietly. A missing
  // turn is an error, since running without it could let two commands overlap.
  if (!services.settings || !services.db) co_return Status{};
  if (!services.turns) co_return fail("after-meeting command: no turn to wait for");
  // The whole run works from this snapshot, so a settings change made while it waits for its turn
  // does not affect it.
  const settings::AppSettings snapshot = co_await settings::settings_snapshot(*services.settings);
  const settings::AssistantAccess access = snapshot.assistant_access;
  const std::string line(util::trim_unicode_space(access.follow_up_command));
  if (!access.enabled || !access.meeting_follow_up || line.empty()) co_return Status{};
  auto read = [&](db::Connection& conn) { return meeting_for_follow_up(conn, job_id, access); };
  CO_TRY_INTO(auto job, co_await services.db->run("after_meeting_command", read));
  if (!job) co_return Status{};
  // The job row read above is the one used, however long the run waits for its turn.
  const db::JobRow row = std::move(*job);
  // Held until the coroutine ends, so the next run starts only after this one's activity line has
  // been dealt with.
  auto permit = co_await services.turns->lock();
  CommandOutcome outcome;
  // Split before the title is put in: a title such as "Budget plan" stays inside one argument
  // instead of becoming two.
  auto words = platform::split_command_line(line);
  // The empty result after a failed split is only a filler; words is tested first below, so it is
  // not read.
  auto put = words ? substitute_placeholders(std::move(*words), row.id, row.name)
                   : Result<std::vector<std::string>>();
  if (!words) {
    outcome.failure = "could not start: " + words.error().text();
  } else if (!put) {
    outcome.failure = "not run: " + put.error().text();
    log::warn(kTarget, "after-meeting command: not run", {{"job_id", row.id}});
  } else {
    // The closure owns its words and row, because it is moved to another thread.
    auto run = [words = std::move(*put), row, limit = services.time_limit] {
      return run_command(words, row, limit);
    };
    outcome = co_await on_own_thread(std::move(run));
  }
  // The shared pointer is copied into the closure, which keeps the log alive while the blocking
  // pool writes to it.
  auto record = [log = services.activity_log, row, outcome] {
    record_outcome(log.get(), row, outcome);
  };
  co_await util::run_blocking(services.db->runtime(), std::move(record));
  co_return Status{};
}

void start_after_meeting_command(AfterMeetingServices services, std::string job_id) {
  auto& runtime = services.db ? services.db->runtime() : util::Runtime::global();
  // Services and id are passed as parameters, not captured: the coroutine frame keeps its
  // parameters, while the lambda object is gone once this statement ends.
  runtime.spawn([](AfterMeetingServices s, std::string id) -> asio::awaitable<void> {
    Status done = fail("not run");
    try {
      // The id is copied, not moved, because the warning below still needs it.
      done = co_await run_after_meeting_command(std::move(s), id);
    } catch (const std::exception& e) {
      done = fail(std::string("join: ") + e.what());
    }
    if (!done) {
      log::warn(kTarget, "after-meeting command", {{"job_id", id}, {"error", done.error().text()}});
    }
  }(std::move(services), std::move(job_id)));
}

}  // namespace tolvanmere::assistant
