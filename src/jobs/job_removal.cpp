// Deleting jobs: out of the queue, out of the database in one transaction, then the media files
// the application made for the job.
#include <filesystem>

#include <fmt/format.h>

#include "db/job_delete.hpp"
#include "db/transaction.hpp"
#include "jobs/job_operations.hpp"
#include "media/playback.hpp"
#include "util/json_strict.hpp"
#include "util/paths.hpp"

namespace tolvanmere::jobs {
namespace {

namespace fs = std::filesystem;
namespace js = util::json_strict;

// A recording's media file, only when it resolves inside the recordings folder; its folder goes
// too once empty.
void remove_recording_file(const std::string& path) {
  const fs::path recordings = util::recordings_dir();
  if (!util::resolves_inside(path, recordings)) return;
  std::error_code error;
  fs::path target = fs::weakly_canonical(path, error);
  if (error) return;
  if (fs::is_regular_file(fs::symlink_status(target, error))) fs::remove(target, error);
  fs::path folder = target.parent_path();
  if (util::resolves_inside(folder, recordings) && fs::is_empty(folder, error) && !error) {
    fs::remove(folder, error);
  }
}

void remove_job_files(const std::string& job_id, const std::optional<std::string>& original_path) {
  if (original_path) remove_recording_file(*original_path);
  if (!media::usable_job_id(job_id)) return;
  std::error_code error;
  // A link in place of the job's folder is removed as a link; what it points to stays.
  fs::remove_all(util::imported_path(job_id), error);
  media::remove_playback_copies(job_id);
}

// The rows of one job, in one transaction; the job's original path when it had a row.
Result<std::optional<std::string>> delete_job_rows(db::Connection& conn,
                                                   const std::string& job_id) {
  auto savepoint = db::Savepoint::begin(conn, "delete_job");
  if (!savepoint) return fail(savepoint.error().within("delete job " + job_id));
  auto job = TRY(db::get_job_row(conn, job_id));
  TRY(db::jobs::delete_job(conn, job_id));
  if (auto released = savepoint->release(); !released) {
    return fail(released.error().within("delete job " + job_id));
  }
  if (!job) return std::nullopt;
  return std::move(job->original_path);
}

// One job out of the queue, the database and its folders; `step` names the Database task in a
// failure of the task itself. Its text stays in the library's files until wipe_deleted_text.
asio::awaitable<Status> delete_one(const std::string& job_id, const JobServices& services,
                                   std::string step) {
  co_await runtime::cancel_job_in_queue(*services.queue, job_id);
  auto task = [job_id](db::Connection& conn) { return delete_job_rows(conn, job_id); };
  CO_TRY_INTO(auto path, co_await services.db->run(std::move(step), std::move(task)));
  remove_job_files(job_id, path);
  co_return Status();
}

// Before a delete is acknowledged, its text leaves the words indexes and the database's log.
asio::awaitable<Status> wipe_deleted_text(const JobServices& services) {
  auto task = [](db::Connection& conn) { return db::jobs::wipe_deleted_text(conn); };
  co_return co_await services.db->run("wipe deleted text", std::move(task));
}

}  // namespace

Result<BulkDeleteRequest> read_bulk_delete_request(const nlohmann::ordered_json& value) {
  using R = BulkDeleteRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("job_ids", &R::job_ids, js::read_string_list, true),
  };
  auto decoded =
      js::read_record<R>(js::Value::from_json(value), {"struct BulkDeleteRequest"}, fields, R{});
  if (!decoded) return fail(decoded.error().to_error());
  return std::move(*decoded);
}

asio::awaitable<Status> delete_job(std::string job_id, JobServices services) {
  CO_TRY(co_await delete_one(job_id, services, "delete_job"));
  auto wiped = co_await wipe_deleted_text(services);
  if (!wiped) {
    co_return fail(wiped.error().within(
        fmt::format("delete job {}: deleted, but its text is not yet wiped", job_id)));
  }
  co_return Status();
}

asio::awaitable<BulkDeleteResult> bulk_delete_jobs(std::vector<std::string> job_ids,
                                                   JobServices services) {
  BulkDeleteResult result;
  for (const std::string& id : job_ids) {
    // With the step "error" a failed task reads "join error: {cause}".
    auto done = co_await delete_one(id, services, "error");
    if (done) {
      ++result.deleted;
    } else {
      result.errors.push_back(util::row_failure(id, done.error()));
    }
  }
  // One wipe for the whole batch: it merges every index whatever number of jobs went.
  if (result.deleted > 0) {
    if (auto wiped = co_await wipe_deleted_text(services); !wiped) {
      result.errors.push_back(
          util::row_failure("", wiped.error().within("deleted, but their text is not yet wiped")));
    }
  }
  co_return result;
}

}  // namespace tolvanmere::jobs
