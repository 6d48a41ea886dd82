/*
 * Reads prep rows and derives hotwords from them, moves a recording's prep link onto its job, and
 * sets a job's follow-up state. Lookups run through query_prep_row and read_prep_row, which rely
 * on the column order of PREP_COLUMNS and treat a damaged JSON list as empty. Promotion first
 * moves the link in a transaction, then looks at the job again to decide whether to note in its
 * metadata who made the prep. The follow-up part writes only when the job has no state yet and the
 * assistant may see it.
 */
#include "db/preps.hpp"

#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/columns.hpp"
#include "db/jobs.hpp"
#include "db/transaction.hpp"
#include "util/json_strict.hpp"
#include "util/text.hpp"

namespace tolvanmere::db {
namespace {

namespace js = util::json_strict;

// One element of a stored vocabulary list, or none when it breaks a rule.
std::optional<PrepTerm> read_prep_term(const js::Value& value) {
  const js::Value::Object* members = value.object();
  if (!members) return std::nullopt;
  PrepTerm term;
  // Catches repeated keys during the loop and missing ones after it.
  std::set<std::string_view> seen;
  for (const js::Member& member : *members) {
    if (!seen.insert(member.key).second) return std::nullopt;
    const js::Value& v = member.value;
    if (member.key == "term" || member.key == "source") {
      auto text = js::read_string(v);
      if (!text) return std::nullopt;
      (member.key == "term" ? term.term : term.source) = std::move(*text);
    } else if (member.key == "ticked" || member.key == "chosen") {
      auto flag = js::read_bool(v);
      if (!flag) return std::nullopt;
      (member.key == "ticked" ? term.ticked : term.chosen) = *flag;
    } else if (member.key == "kind") {
      auto kind = js::read_optional_string(v);
      if (!kind) return std::nullopt;
      term.kind = std::move(*kind);
    } else if (member.key == "count") {
      // A null count means no count is known, which stays distinct from a count of 0.
      if (v.is_null()) {
        term.count.reset();
      } else if (auto count = js::read_u32(v)) {
        term.count = *count;
      } else {
        return std::nullopt;
      }
    }
  }
  // Only these three are required; kind, count and chosen keep the defaults of PrepTerm when
  // absent, and unknown keys are passed over.
  if (!seen.contains("term") || !seen.contains("source") || !seen.contains("ticked")) {
    return std::nullopt;
  }
  return term;
}

}  // namespace

// Text that is not JSON, or not a list of strings, gives an empty list, so a caller cannot tell
// damage from a prep without people.
std::vector<std::string> parse_prep_people(std::string_view json) {
  auto value = js::parse(json);
  if (!value) return {};
  auto people = js::read_string_list(*value);
  if (!people) return {};
  return std::move(*people);
}

// One bad element empties the whole list, even if the elements before it were good.
std::vector<PrepTerm> parse_prep_vocabulary(std::string_view json) {
  auto value = js::parse(json);
  if (!value || !value->array()) return {};
  std::vector<PrepTerm> terms;
  for (const js::Value& element : *value->array()) {
    auto term = read_prep_term(element);
    if (!term) return {};
    terms.push_back(std::move(*term));
  }
  return terms;
}

Result<MeetingPrep> read_prep_row(const Statement& row) {
  MeetingPrep prep;
  std::string people_json;
  std::string vocabulary_json;
  // The positions 0 to 13 must match PREP_COLUMNS. All fourteen reads run first; the loop below
  // then returns the first failure in column order.
  Status read[] = {
      read_column(row, 0, prep.id),
      read_column(row, 1, prep.title),
      read_column(row, 2, prep.planned_at),
      read_column(row, 3, prep.notes_md),
      read_column(row, 4, prep.language),
      read_column(row, 5, prep.folder_id),
      read_column(row, 6, people_json),
      read_column(row, 7, vocabulary_json),
      read_column(row, 8, prep.created_at),
      read_column(row, 9, prep.updated_at),
      read_column(row, 10, prep.context_md),
      read_column(row, 11, prep.context_updated_at),
      read_column(row, 12, prep.context_updated_by),
      read_column(row, 13, prep.made_by),
  };
  for (const Status& status : read) {
    TRY(status);
  }
  // Parsed only once the columns have been read. A wrong column type fails the row, but bad JSON
  // inside a text column does not.
  prep.people = parse_prep_people(people_json);
  prep.vocabulary = parse_prep_vocabulary(vocabulary_json);
  return prep;
}

// Runs a query with one parameter and reads at most its first row. Errors leave without context,
// so callers such as prep_for_job add their own.
Result<std::optional<MeetingPrep>> query_prep_row(Connection& conn, std::string_view sql,
                                                  std::string_view param) {
  auto stmt = TRY(conn.prepare(sql));
  stmt.bind(1, param);
  auto row = TRY(stmt.step());
  if (!row) return std::nullopt;
  auto prep = TRY(read_prep_row(stmt));
  return prep;
}

Result<std::optional<MeetingPrep>> prep_for_job(Connection& conn, std::string_view job_id) {
  // An unknown job or one without a prep makes the subquery NULL, which matches no id and gives
  // none.
  static const std::string sql = fmt::format(
      "SELECT {} FROM meeting_preps WHERE id = (SELECT prep_id FROM jobs WHERE id = ?1)",
      PREP_COLUMNS);
  auto prep = query_prep_row(conn, sql, job_id);
  if (!prep) return fail(prep.error().within(fmt::format("prep for job {}", job_id)));
  return prep;
}

// People come first, then ticked terms, each trimmed; of entries equal but for case, the first
// spelling wins. People " Ann " and "Lee, Bob" with ticked "ann" and "Rust" give "Ann" and "Rust".
std::vector<std::string> prep_hotwords(const MeetingPrep& prep) {
  // These views borrow from the prep, which must outlive them; copies are made only for the words
  // that are kept.
  std::vector<std::string_view> candidates(prep.people.begin(), prep.people.end());
  for (const PrepTerm& term : prep.vocabulary) {
    if (term.ticked) candidates.push_back(term.term);
  }
  std::vector<std::string> out;
  std::set<std::string> taken;
  for (std::string_view candidate : candidates) {
    std::string_view trimmed = util::trim_unicode_space(candidate);
    // A comma inside a word would read as two words once the list is joined with commas for the
    // job.
    if (trimmed.empty() || trimmed.find(',') != std::string_view::npos) continue;
    if (!taken.insert(util::unicode_lower(trimmed)).second) continue;
    out.emplace_back(trimmed);
  }
  return out;
}

Status set_follow_up(Connection& conn, std::string_view job_id,
                     const std::optional<std::string>& value) {
  auto failed = [&](const Error& cause) {
    return fail(cause.within(fmt::format("set follow-up {}", job_id)));
  };
  // An unknown job updates nothing and still reports success.
  auto stmt = conn.prepare("UPDATE jobs SET follow_up = ?2 WHERE id = ?1");
  if (!stmt) return failed(stmt.error());
  stmt->bind(1, job_id).bind(2, value);
  if (auto done = stmt->run(); !done) return failed(done.error());
  return {};
}

namespace {

Status move_link(Connection& conn, std::string_view recording_id, std::string_view job_id) {
  auto tx = Transaction::begin(conn, Transaction::Mode::deferred);
  if (!tx) return fail(tx.error().within("promote link begin"));
  // The EXISTS test protects a prep the job already has: without it, a recording with no link, or
  // a NULL one, would overwrite prep_id with NULL.
  auto update = conn.prepare(
      "UPDATE jobs SET prep_id = (SELECT prep_id FROM recording_preps WHERE recording_id = ?1) "
      "WHERE id = ?2 AND EXISTS (SELECT 1 FROM recording_preps WHERE recording_id = ?1 AND "
      "prep_id IS NOT NULL)");
  if (!update) return fail(update.error().within(fmt::format("promote link to job {}", job_id)));
  update->bind(1, recording_id).bind(2, job_id);
  if (auto done = update->run(); !done) {
    return fail(done.error().within(fmt::format("promote link to job {}", job_id)));
  }
  // Runs whether or not the update matched, so a link row without a prep is removed too. Sharing
  // the transaction keeps the copy and the removal together.
  auto remove = conn.prepare("DELETE FROM recording_preps WHERE recording_id = ?1");
  if (!remove) return fail(remove.error().within("promote link delete"));
  remove->bind(1, recording_id);
  if (auto done = remove->run(); !done) return fail(done.error().within("promote link delete"));
  if (auto committed = tx->commit(); !committed) {
    return fail(committed.error().within("promote link commit"));
  }
  return {};
}

}  // namespace

Status promote_recording_link(Connection& conn, std::string_view recording_id,
                              std::string_view job_id) {
  // Must come first, because prep_for_job below reads the prep_id written here. It has also
  // committed by then, so a later error does not undo the move.
  TRY(move_link(conn, recording_id, job_id));
  auto job = TRY(get_job_row(conn, job_id));
  // Only a job outside all folders gets the mark; one that has a folder is left as it is.
  if (!job || job->folder_id) return {};
  auto prep = TRY(prep_for_job(conn, job_id));
  if (!prep || !prep->made_by) return {};
  nlohmann::json metadata = parse_stored_json(job->metadata_json);
  // Metadata that is not an object cannot take a key, so it is replaced by an empty one.
  if (!metadata.is_object()) metadata = nlohmann::json::object();
  // A mark already present is kept, so promoting again does not overwrite it.
  if (metadata.contains("made_by_assistant")) return {};
  metadata["made_by_assistant"] = *prep->made_by;
  auto stmt = conn.prepare("UPDATE jobs SET metadata_json = ?2 WHERE id = ?1");
  if (!stmt) return fail(stmt.error().within(fmt::format("mark recording {}", job_id)));
  stmt->bind(1, job_id).bind(
      2, metadata.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (auto done = stmt->run(); !done) {
    return fail(done.error().within(fmt::format("mark recording {}", job_id)));
  }
  return {};
}

Status mark_for_follow_up(Connection& conn, const FollowUpAccess& access, std::string_view job_id) {
  auto job = TRY(get_job_row(conn, job_id));
  if (!job) return {};
  // Loaded before the tests below, so a failed folder listing is reported even for a job that
  // would be skipped.
  auto folders = TRY(list_folder_rows(conn));
  // An existing state, whatever its value, is never put back to waiting.
  if (job->follow_up) return {};
  if (!access.enabled || !access.meeting_follow_up) return {};
  auto scope = assistant_folder_scope(folders, access.sharing);
  // A job outside the assistant's scope is skipped with plain success, just like the other
  // refusals, so the caller cannot tell from the status whether the job was marked.
  if (!assistant_may_see_job(scope, *job)) return {};
  return set_follow_up(conn, job_id, std::string("waiting"));
}

}  // namespace tolvanmere::db
