#include "assistant/host.hpp"

#include <fmt/format.h>

namespace tolvanmere::assistant {
namespace {

class LibraryHost final : public AssistantHost {
 public:
  explicit LibraryHost(search::SearchServices services) : services_(std::move(services)) {}

  asio::awaitable<Result<std::vector<db::Folder>>> list_folders() override {
    if (!services_.db) co_return fail(std::string(kStillStarting));
    co_return co_await services_.db->run(
        "assistant list_folders", [](db::Connection& conn) { return db::list_folder_rows(conn); });
  }

  asio::awaitable<Result<std::vector<JobListRow>>> list_jobs() override {
    if (!services_.db) co_return fail(std::string(kStillStarting));
    co_return co_await services_.db->run(
        "assistant list_jobs", [](db::Connection& conn) -> Result<std::vector<JobListRow>> {
          static const std::string sql = fmt::format(
              "SELECT {}, (SELECT COUNT(*) FROM segments s WHERE s.job_id = jobs.id) FROM jobs "
              "WHERE source_kind <> 'app_doc' ORDER BY created_at DESC, rowid DESC",
              db::JOB_COLUMNS);
          auto stmt = conn.prepare(sql);
          if (!stmt) return fail("prepare list_jobs: " + stmt.error());
          std::vector<JobListRow> rows;
          for (;;) {
            auto more = stmt->step();
            if (!more) return fail("query list_jobs: " + more.error());
            if (!*more) break;
            auto job = db::read_job_row(*stmt);
            if (!job) return fail("decode list_jobs row: " + job.error());
            rows.push_back({std::move(*job), stmt->get_int(db::JOB_COLUMN_COUNT)});
          }
          return rows;
        });
  }

  asio::awaitable<Result<JobDetail>> get_job(std::string id) override {
    if (!services_.db) co_return fail(std::string(kStillStarting));
    // Named, not a temporary of the co_await expression (see util::run_blocking).
    auto read = [id = std::move(id)](db::Connection& conn) -> Result<JobDetail> {
      auto job = db::get_job_row(conn, id);
      if (!job) return fail(job.error());
      if (!*job) return fail("job not found: " + id);
      auto segments = db::load_job_segments(conn, id);
      if (!segments) return fail(segments.error());
      return JobDetail{std::move(**job), std::move(*segments)};
    };
    co_return co_await services_.db->run("assistant get_job", std::move(read));
  }

  asio::awaitable<Result<std::vector<search::LibrarySearchHit>>> search(
      search::LibrarySearchRequest request) override {
    if (!services_.db) co_return fail(std::string(kStillStarting));
    if (!services_.embed) co_return fail("library search is not available");
    co_return co_await search::run_library_search(services_, std::move(request));
  }

  asio::awaitable<Result<std::vector<db::MeetingPrep>>> list_preps() override {
    if (!services_.db) co_return fail(std::string(kStillStarting));
    co_return co_await services_.db->run(
        "assistant list_preps", [](db::Connection& conn) -> Result<std::vector<db::MeetingPrep>> {
          static const std::string sql = fmt::format(
              "SELECT {} FROM meeting_preps ORDER BY COALESCE(planned_at, created_at) DESC",
              db::PREP_COLUMNS);
          auto stmt = conn.prepare(sql);
          if (!stmt) return fail("prepare list_preps: " + stmt.error());
          std::vector<db::MeetingPrep> preps;
          for (;;) {
            auto more = stmt->step();
            if (!more) return fail("query list_preps: " + more.error());
            if (!*more) break;
            auto prep = db::read_prep_row(*stmt);
            if (!prep) return fail("decode list_preps row: " + prep.error());
            preps.push_back(std::move(*prep));
          }
          return preps;
        });
  }

 private:
  search::SearchServices services_;
};

}  // namespace

std::shared_ptr<AssistantHost> make_library_host(search::SearchServices services) {
  return std::make_shared<LibraryHost>(std::move(services));
}

}  // namespace tolvanmere::assistant
