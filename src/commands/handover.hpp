#pragma once
// Hand-over to the interface of what a launch brought: files to open and job links. Each is a
// pending list behind a mutex plus an event without payload; the interface takes the list when
// its main view starts and again on every event, so nothing handed over before it listens is
// lost, and each entry is delivered once.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "db/db_state.hpp"
#include "events/shell.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"

namespace tolvanmere::commands {

inline constexpr const char* kOpenFilesEvent = "open-files";
inline constexpr const char* kOpenJobLinkEvent = "open-job-link";
inline constexpr const char* kMainWindow = "main";

// Absolute paths of files handed over, each path text at most once, in arrival order.
struct PendingOpenFiles {
  std::mutex mutex;
  std::vector<std::string> paths;
};

// A place in a job's recording: "vornik://job/<job_id>?t=<seconds>".
struct JobLink {
  std::string job_id;
  double seconds = 0;

  bool operator==(const JobLink&) const = default;
};
TOLVANMERE_JSON_RECORD(JobLink, job_id, seconds)

struct PendingJobLinks {
  std::mutex mutex;
  std::vector<JobLink> links;
};

// Where the hand-over shows its results; either may be missing early in start-up.
struct HandoverShell {
  events::WindowService* windows = nullptr;
  events::EventEmitter* events = nullptr;
};

// Appends the paths not already pending, brings the main window forward and emits "open-files".
// Nothing at all happens for an empty list.
void queue_open_files(HandoverShell shell, PendingOpenFiles& pending,
                      const std::vector<std::string>& paths);

// The same for job links and "open-job-link"; links are not de-duplicated (each is a request to
// go to a place).
void queue_job_links(HandoverShell shell, PendingJobLinks& pending,
                     const std::vector<JobLink>& links);

// Empties the list and replies with what it held.
Result<std::vector<std::string>> take_pending_open_files(PendingOpenFiles& pending);

// Empties the list, then keeps the links whose job is in the library (a dropped link is gone for
// good). Fails only when the database task fails.
asio::awaitable<Result<std::vector<JobLink>>> take_pending_job_links(
    std::shared_ptr<PendingJobLinks> pending, std::shared_ptr<db::DbState> db);

}  // namespace tolvanmere::commands
