#pragma once
// The database part of deleting a job: its rows in the dependent tables in a fixed order, then
// the jobs row; the schema's cascades and triggers take the rest.
#include <cstdint>
#include <string_view>

#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::db::jobs {

// Runs on the caller's connection and mutex, inside the caller's transaction when one is open.
// A table missing from an older library is skipped; an unknown id deletes nothing and succeeds.
// Texts: "delete job {id} ({table}): {cause}", "delete job {id} (jobs row): {cause}".
Status delete_job(Connection& conn, std::string_view job_id);

// Once a delete has been committed, the deleted text goes from the library's files too: every
// words index is merged into one segment without the deleted terms, and the write-ahead log is
// copied into the file and emptied (the connection's secure_delete zeroes whatever a delete
// frees). Runs outside any transaction; one call covers every delete before it. Texts: "wipe
// deleted text ({index}): {cause}", "wipe deleted text (journal): {cause}".
Status wipe_deleted_text(Connection& conn);

// The journal part of it alone, for a change that left no text in the words indexes (a chat
// thread deleted, a write rolled back): the log's pages, old versions included, are copied into
// the file and the log emptied. Text: "wipe deleted text (journal): {cause}".
Status wipe_journal(Connection& conn);

// Text edits merge the words indexes only once they pause (a merge costs the library's size), so
// until then the indexes hold what the edits replaced. The database header's user version says
// so (no other part of the program uses it): written before such an edit, it travels with the
// file, and a wipe clears it. The program's exit and its next start merge a library marked so.
inline constexpr std::int64_t kUnmergedWords = 1;
Result<bool> words_unmerged(Connection& conn);
// Outside any transaction, before the edit; a no-op on a library already marked.
Status mark_words_unmerged(Connection& conn);
// The wipe, when the library is marked; a failure is logged (with `when`) and not returned.
void merge_if_unmerged(Connection& conn, std::string_view when);

// After a committed change that replaced or removed text (`words_indexes` when segment texts
// changed): the same wipe, whose failure is logged and not returned, since the change itself
// stands; the next wipe takes the old text along.
void wipe_after_change(Connection& conn, std::string_view change, bool words_indexes);

}  // namespace tolvanmere::db::jobs
