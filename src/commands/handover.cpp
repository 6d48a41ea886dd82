/*
 * Keeps files and job links that a launch handed over in two pending lists until the interface
 * takes them. Queueing follows a fixed order: fill the list under its mutex, release it, bring the
 * main window forward, emit the event. The event carries no data, so a missing window or a failed
 * emit loses no entry. Taking swaps the whole list out under the same mutex, so two takers cannot
 * both receive one entry. Job links then pass through a database task that drops those whose job
 * it cannot read.
 */
#include "commands/handover.hpp"

#include <algorithm>
#include <utility>

#include "db/jobs.hpp"
#include "util/log.hpp"
#include "util/path_text.hpp"

namespace tolvanmere::commands {
namespace {

constexpr std::string_view kFilesTarget = "tolvanmere_offline_lib::open_files";
constexpr std::string_view kLinksTarget = "tolvanmere_offline_lib::deep_link";

// A missing main window is not an error here, and failures of the window calls change nothing
// for the interface, which takes the list whenever it next looks.
void bring_main_forward(HandoverShell shell) {
  if (!shell.windows || !shell.windows->exists(kMainWindow)) return;
  (void)shell.windows->show(kMainWindow);
  (void)shell.windows->focus(kMainWindow);
}

// A failed emit is logged and goes no further; the entries are already in their list and wait for
// the next take.
void announce(HandoverShell shell, std::string_view event) {
  if (!shell.events) return;
  if (auto sent = shell.events->emit(event, nullptr); !sent) {
    log::warn(kFilesTarget, "failed to emit " + std::string(event) + ": " + sent.error().text());
  }
}

}  // namespace

void queue_open_files(HandoverShell shell, PendingOpenFiles& pending,
                      const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  log::info(kFilesTarget, "files handed over by the OS", {{"count", std::to_string(paths.size())}});
  {
    // The block ends the lock before the event is emitted, so an interface that answers at once
    // finds the list filled and the mutex free.
    std::lock_guard lock(pending.mutex);
    for (const auto& path : paths) {
      // Compares with what is pending, including paths added earlier in this loop: with a and b
      // pending, handing over b, c, c leaves a, b, c. A path already taken may be queued again.
      if (std::find(pending.paths.begin(), pending.paths.end(), path) == pending.paths.end()) {
        pending.paths.push_back(path);
      }
    }
  }
  bring_main_forward(shell);
  announce(shell, kOpenFilesEvent);
}

void queue_job_links(HandoverShell shell, PendingJobLinks& pending,
                     const std::vector<JobLink>& links) {
  if (links.empty()) return;
  log::info(kLinksTarget, "vornik:// job links handed over",
            {{"count", std::to_string(links.size())}});
  {
    std::lock_guard lock(pending.mutex);
    pending.links.insert(pending.links.end(), links.begin(), links.end());
  }
  bring_main_forward(shell);
  announce(shell, kOpenJobLinkEvent);
}

Result<std::vector<std::string>> take_pending_open_files(PendingOpenFiles& pending) {
  std::lock_guard lock(pending.mutex);
  std::vector<std::string> paths = std::exchange(pending.paths, {});
  // Converted only on the way out, so the duplicate check in queue_open_files compares the paths
  // as they were handed over.
  for (auto& path : paths) path = util::path_as_text(path);
  return paths;
}

asio::awaitable<Result<std::vector<JobLink>>> take_pending_job_links(
    std::shared_ptr<PendingJobLinks> pending, std::shared_ptr<db::DbState> db) {
  std::vector<JobLink> taken;
  {
    // Released before the co_await below: the coroutine may resume on another thread, and a
    // std::mutex must be unlocked by the thread that locked it.
    std::lock_guard lock(pending->mutex);
    taken = std::exchange(pending->links, {});
  }
  if (taken.empty()) co_return taken;
  // Captures only a reference to this frame's list: GCC 12 destroys the callable handed to the
  // blocking pool twice, which would free an owned copy twice.
  auto keep_existing = [&taken](db::Connection& conn) -> Result<std::vector<JobLink>> {
    std::vector<JobLink> found;
    for (const auto& link : taken) {
      auto row = db::get_job_row(conn, link.job_id);
      // The first test is whether the read worked, the second whether a row was found. For links
      // j1, j2, j3 where j2 has no row and the read of j3 fails, only j1 is kept, and the log
      // entry for j3 also carries the error.
      if (row && *row) {
        found.push_back(link);
        continue;
      }
      std::vector<log::Field> fields{{"job_id", link.job_id}};
      if (!row) fields.push_back({"error", row.error().text()});
      log::info(kLinksTarget, "vornik:// link names a job that is not in the library",
                std::move(fields));
    }
    return found;
  };
  CO_TRY_INTO(auto kept, co_await db->run("take pending job links", keep_existing));
  for (const auto& link : kept) {
    log::info(kLinksTarget, "vornik:// job link handed to the window",
              {{"job_id", link.job_id}, {"seconds", fmt::format("{}", link.seconds)}});
  }
  co_return kept;
}

}  // namespace tolvanmere::commands
