/*
 * Checks the input where needed, runs one write and turns a count of zero changed rows into a
 * not_found error; rename, delete and move share this path through write_one and run_write. Moving
 * a folder first walks up from the new parent to keep loops out of the tree. Filing jobs opens its
 * own transaction, since it reports failures per job and still commits the rest. Checks and writes
 * are separate statements, so the caller's mutex must cover the whole call.
 */
#include "db/folder_commands.hpp"

#include "db/jobs.hpp"
#include "db/transaction.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace tolvanmere::db {
namespace {

// Runs one write; the number of rows it changed, or SQLite's message.
Result<int> run_write(Connection& conn, std::string_view sql, auto bind) {
  auto stmt = TRY(conn.prepare(sql));
  bind(stmt);
  TRY(stmt.run());
  // SQLite counts the rows an UPDATE matches even when the value stays the same, so renaming to
  // the current name still gives 1.
  return conn.changes();
}

// A one-row write: "{label}: {cause}" when it fails, `missing` (not_found) when it changed no row.
Status write_one(Connection& conn, std::string_view sql, const std::string& label,
                 const std::string& missing, auto bind) {
  auto changed = run_write(conn, sql, bind);
  if (!changed) return fail(changed.error().within(label));
  if (*changed == 0) return fail(ErrorCode::not_found, missing);
  return {};
}

// The parent of `id`: none at a root and for an id without a row.
Result<std::optional<std::string>> parent_of(Connection& conn, const std::string& id) {
  auto stmt = conn.prepare("SELECT parent_id FROM folders WHERE id = ?1");
  if (!stmt) return fail(stmt.error().within("walk parent"));
  stmt->bind(1, id);
  auto has_row = stmt->step();
  if (!has_row) return fail(has_row.error().within("walk parent"));
  // An id without a row ends the walk just as a root does.
  if (!*has_row) return std::optional<std::string>();
  return stmt->get_opt_text(0);
}

// Refuses a new parent that is the folder or lies below it, and a chain above the new parent
// longer than MAX_FOLDER_DEPTH parents (a loop that does not pass through the folder).
Status check_new_parent(Connection& conn, std::string_view folder_id, const std::string& parent) {
  // Tested before the walk to give this case its own message; the walk would otherwise refuse it
  // at its first step as a descendant.
  if (parent == folder_id) return fail(ErrorCode::invalid_args, "cannot move a folder into itself");
  auto exists = TRY(folder_exists(conn, parent));
  if (!exists) return fail(ErrorCode::not_found, "parent folder not found: " + parent);
  // The walk starts at the new parent itself. With A above B above C, moving A under C visits C,
  // B, then A, and is refused there.
  std::optional<std::string> cursor = parent;
  for (int steps = 0; cursor; ++steps) {
    if (*cursor == folder_id) {
      return fail(ErrorCode::invalid_args, "cannot move a folder into one of its descendants");
    }
    // At step n the cursor is the n-th ancestor of the new parent, so 256 ancestors pass and a
    // 257th is refused. Without this bound a loop already in the table would keep the walk going
    // for ever.
    if (steps > MAX_FOLDER_DEPTH) {
      return fail("folder tree depth exceeded " + std::to_string(MAX_FOLDER_DEPTH) +
                  " — cycle suspected");
    }
    auto next = TRY(parent_of(conn, *cursor));
    cursor = std::move(next);
  }
  return {};
}

}  // namespace

Result<bool> folder_exists(Connection& conn, std::string_view id) {
  auto stmt = conn.prepare("SELECT 1 FROM folders WHERE id = ?1");
  if (!stmt) return fail(stmt.error().within("folder_exists"));
  stmt->bind(1, id);
  auto has_row = stmt->step();
  if (!has_row) return fail(has_row.error().within("folder_exists"));
  // A missing folder is false, not an error; callers word their own not_found.
  return *has_row;
}

Result<Folder> insert_folder(Connection& conn, std::string_view name,
                             const std::optional<std::string>& parent_id) {
  auto trimmed = util::trim_unicode_space(name);
  if (trimmed.empty()) return fail(ErrorCode::invalid_args, "folder name cannot be empty");
  if (parent_id) {
    auto exists = TRY(folder_exists(conn, *parent_id));
    if (!exists) return fail(ErrorCode::not_found, "parent folder not found: " + *parent_id);
  }
  // One clock reading serves both times, in the row through ?4 used twice and in the returned
  // Folder, so they agree.
  int64_t now = util::now_unix_ms();
  Folder folder{util::new_uuid_v4(), std::string(trimmed), parent_id, now, now};
  auto stmt = conn.prepare(
      "INSERT INTO folders (id, name, parent_id, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?4)");
  if (!stmt) return fail(stmt.error().within("insert folder"));
  stmt->bind(1, folder.id).bind(2, folder.name).bind(3, folder.parent_id).bind(4, now);
  if (auto done = stmt->run(); !done) return fail(done.error().within("insert folder"));
  return folder;
}

Status rename_folder_row(Connection& conn, std::string_view id, std::string_view name) {
  auto trimmed = util::trim_unicode_space(name);
  if (trimmed.empty()) return fail(ErrorCode::invalid_args, "folder name cannot be empty");
  std::string folder(id);
  return write_one(conn, "UPDATE folders SET name = ?2, updated_at = ?3 WHERE id = ?1",
                   "rename folder " + folder, "folder not found: " + folder, [&](Statement& stmt) {
                     stmt.bind(1, id).bind(2, trimmed).bind(3, util::now_unix_ms());
                   });
}

Status delete_folder_row(Connection& conn, std::string_view id) {
  std::string folder(id);
  return write_one(conn, "DELETE FROM folders WHERE id = ?1", "delete folder " + folder,
                   "folder not found: " + folder, [&](Statement& stmt) { stmt.bind(1, id); });
}

Result<MoveJobsResult> update_jobs_folder(Connection& conn, const std::vector<std::string>& job_ids,
                                          const std::optional<std::string>& folder_id) {
  if (folder_id) {
    auto exists = TRY(folder_exists(conn, *folder_id));
    if (!exists) return fail(ErrorCode::not_found, "folder not found: " + *folder_id);
  }
  // Read once so that all jobs of the batch carry the same updated_at.
  int64_t now = util::now_unix_ms();
  auto tx = Transaction::begin(conn, Transaction::Mode::deferred);
  if (!tx) return fail(tx.error().within("begin tx"));
  MoveJobsResult result;
  for (const auto& id : job_ids) {
    auto changed =
        run_write(conn, "UPDATE jobs SET folder_id = ?2, updated_at = ?3 WHERE id = ?1",
                  [&](Statement& stmt) { stmt.bind(1, id).bind(2, folder_id).bind(3, now); });
    // Counts updates, not distinct jobs: the list a, a and an unknown b gives moved 2 and one
    // error.
    if (changed && *changed > 0) {
      ++result.moved;
    } else if (changed) {
      result.errors.push_back(util::row_failure(id, Error(ErrorCode::not_found, "job not found")));
    } else if (conn.in_transaction()) {
      // The transaction is still open, so SQLite undid just this update; the earlier ones stand
      // and the loop goes on.
      result.errors.push_back(util::row_failure(id, changed.error()));
    } else {
      // SQLite ended the transaction on this failure; the later updates would commit one by one
      // outside it, so the batch stops and nothing of it stays.
      return fail(changed.error().within("update jobs folder " + id));
    }
  }
  // Nothing is kept until this succeeds; an empty list commits an empty transaction and returns
  // moved 0.
  if (auto done = tx->commit(); !done) return fail(done.error().within("commit tx"));
  return result;
}

Status update_folder_parent(Connection& conn, std::string_view folder_id,
                            const std::optional<std::string>& new_parent_id) {
  // A move to the root cannot close a loop, so it skips the walk. An unknown folder_id passes the
  // walk and is caught by the zero row count below.
  if (new_parent_id) {
    TRY(check_new_parent(conn, folder_id, *new_parent_id));
  }
  std::string folder(folder_id);
  return write_one(conn, "UPDATE folders SET parent_id = ?2, updated_at = ?3 WHERE id = ?1",
                   "move folder " + folder, "folder not found: " + folder, [&](Statement& stmt) {
                     stmt.bind(1, folder_id).bind(2, new_parent_id).bind(3, util::now_unix_ms());
                   });
}

Status rename_job_row(Connection& conn, std::string_view job_id, std::string_view name) {
  auto trimmed = util::trim_unicode_space(name);
  if (trimmed.empty()) return fail(ErrorCode::invalid_args, "name cannot be empty");
  std::string job(job_id);
  return write_one(conn, "UPDATE jobs SET name = ?2, updated_at = ?3 WHERE id = ?1",
                   "rename job " + job, "job not found: " + job, [&](Statement& stmt) {
                     stmt.bind(1, job_id).bind(2, trimmed).bind(3, util::now_unix_ms());
                   });
}

Status add_to_job_name(Connection& conn, std::string_view job_id, std::string_view prefix,
                       std::string_view suffix) {
  // The current name is read here and written back by a second statement, so a rename between the
  // two would be lost.
  auto job = TRY(get_job_row(conn, job_id));
  if (!job) return fail(ErrorCode::not_found, "job not found: " + std::string(job_id));
  std::string name(prefix);
  name += job->name;
  name += suffix;
  // Going through rename_job_row trims the joined text at its ends: prefix " New ", name "Talk"
  // and suffix " " give "New Talk".
  return rename_job_row(conn, job_id, name);
}

}  // namespace tolvanmere::db
