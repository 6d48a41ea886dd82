#pragma once
// The user's own command after a meeting transcript that waits for an assistant's follow-up is
// ready. The command line is split into words once, the meeting's id and title are put into the
// words where no shell or interpreter reads them as code (follow_up_placeholders.hpp), and it runs
// under a time limit that ends its whole process group. Runs one at a time; a run waiting for its
// turn holds no thread, the running one a thread of its own outside the blocking pool. Each run
// leaves one line in the activity log.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "assistant/activity_log.hpp"
#include "db/db_state.hpp"
#include "db/jobs.hpp"
#include "settings/settings_state.hpp"
#include "util/async_rwlock.hpp"

namespace tolvanmere::assistant {

struct AfterMeetingServices {
  std::shared_ptr<db::DbState> db;
  std::shared_ptr<settings::SettingsState> settings;
  // The one writer of assistant-activity.jsonl, shared with the assistant bridge.
  std::shared_ptr<ActivityLogState> activity_log;
  std::chrono::seconds time_limit{1800};
  // The application's one turn: a run waiting for it is a suspended task, not a blocked thread,
  // so any number of finished meetings can queue up while the library goes on answering.
  std::shared_ptr<util::AsyncRwLock> turns = nullptr;
};

// The job when it is a finished meeting waiting for follow-up that the assistant may see.
Result<std::optional<db::JobRow>> meeting_for_follow_up(db::Connection& conn,
                                                        std::string_view job_id,
                                                        const settings::AssistantAccess& access);

// "59s", "1m00s", "62m05s".
std::string format_elapsed(std::int64_t seconds);

// The error output with its white space folded to single blanks; past 300 characters only the
// last 300, after "…".
std::string output_tail(std::string_view error_output);

struct CommandOutcome {
  std::optional<int> code;
  std::optional<std::string> failure;
  std::string output_tail;
  std::int64_t elapsed_seconds = 0;
};

// The activity note and status ("ok" or "error") of a run.
std::string outcome_note(const CommandOutcome& outcome);
std::string outcome_status(const CommandOutcome& outcome);

// The activity-log line of a run.
ActivityEntry after_meeting_entry(const db::JobRow& job, const CommandOutcome& outcome);

// Decides, runs and records; fails only when the job cannot be read.
asio::awaitable<Status> run_after_meeting_command(AfterMeetingServices services,
                                                  std::string job_id);

// Starts the run in the background; a failure is logged.
void start_after_meeting_command(AfterMeetingServices services, std::string job_id);

}  // namespace tolvanmere::assistant
