// Bodies of the library's folder and rename commands; the database steps live in
// db/folder_commands.
#include "jobs/library_commands.hpp"

namespace tolvanmere::jobs {

asio::awaitable<Result<db::Folder>> create_folder(CreateFolderRequest request, Db db) {
  // The task owns the request because it may run later on another thread: moving the strings in
  // means nothing it reads belongs to the caller.
  auto task = [request = std::move(request)](db::Connection& conn) {
    return db::insert_folder(conn, request.name, request.parent_id);
  };
  co_return co_await db->run("create_folder", std::move(task));
}

asio::awaitable<Result<std::vector<db::Folder>>> list_folders(Db db) {
  // The row reader needs only the connection, so it is passed as the task itself.
  co_return co_await db->run("list_folders", db::list_folder_rows);
}

asio::awaitable<Status> rename_folder(RenameFolderRequest request, Db db) {
  auto task = [request = std::move(request)](db::Connection& conn) {
    return db::rename_folder_row(conn, request.folder_id, request.name);
  };
  co_return co_await db->run("rename_folder", std::move(task));
}

asio::awaitable<Status> delete_folder(std::string folder_id, Db db) {
  auto task = [folder_id = std::move(folder_id)](db::Connection& conn) {
    return db::delete_folder_row(conn, folder_id);
  };
  co_return co_await db->run("delete_folder", std::move(task));
}

asio::awaitable<Status> move_folder(MoveFolderRequest request, Db db) {
  auto task = [request = std::move(request)](db::Connection& conn) {
    return db::update_folder_parent(conn, request.folder_id, request.new_parent_id);
  };
  co_return co_await db->run("move_folder", std::move(task));
}

asio::awaitable<Result<db::MoveJobsResult>> move_jobs_to_folder(MoveJobsToFolderRequest request,
                                                                Db db) {
  // The whole list goes into a single task with one result, unlike the bulk rename, which reports
  // on each id.
  auto task = [request = std::move(request)](db::Connection& conn) {
    return db::update_jobs_folder(conn, request.job_ids, request.folder_id);
  };
  co_return co_await db->run("move_jobs_to_folder", std::move(task));
}

asio::awaitable<Status> rename_job(std::string job_id, std::string name, Db db) {
  auto task = [job_id = std::move(job_id), name = std::move(name)](db::Connection& conn) {
    return db::rename_job_row(conn, job_id, name);
  };
  co_return co_await db->run("rename_job", std::move(task));
}

// Failures are reported inside the result, never as a failed Result, so renamed plus the number of
// errors equals the number of ids given. Three ids with the second failing give renamed 2 and one
// error; an empty list gives 0 and no errors. An id listed twice gets two tasks and is counted for
// each.
asio::awaitable<Result<BulkRenameResult>> bulk_rename_jobs(BulkRenameRequest request, Db db) {
  BulkRenameResult result;
  for (const auto& id : request.job_ids) {
    // Capturing by reference works here because the loop awaits each task before it moves on, and
    // the coroutine's frame keeps the id and the request alive until then.
    auto task = [&id, &request](db::Connection& conn) {
      return db::add_to_job_name(conn, id, request.prefix, request.suffix);
    };
    // With the step "error" a failed task reads "join error: {cause}".
    auto done = co_await db->run("error", std::move(task));
    if (done) {
      ++result.renamed;
    } else {
      result.errors.push_back(util::row_failure(id, done.error()));
    }
  }
  co_return result;
}

}  // namespace tolvanmere::jobs
