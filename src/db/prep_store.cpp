/*
 * Stores meeting preps and their attached files in SQLite, shapes them as JSON, and carries a
 * prep's content over to jobs and recordings. Reads turn columns into row structs, parsing the
 * JSON text columns leniently: a damaged list becomes empty and the row still loads. Writes go the
 * other way through compact, then bind and run one statement, and wrap a failing cause in a text
 * that names the operation and its id. Attaching or detaching a file also moves the prep's
 * updated_at through touch_prep. Linking a job is the one path that opens a transaction, because
 * it changes the job row and its notes together.
 */
#include "db/prep_store.hpp"

#include <filesystem>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "db/columns.hpp"
#include "db/meeting_notes.hpp"
#include "db/transaction.hpp"
#include "util/ids.hpp"
#include "util/json_strict.hpp"
#include "util/path_text.hpp"
#include "util/text.hpp"

namespace tolvanmere::db {
namespace {

namespace js = util::json_strict;
using OJson = nlohmann::ordered_json;

// Absent values become an explicit null, so the key stays in the object. Both arms are spelled as
// OJson because the conditional operator needs one common type.
template <class T>
OJson optional_json(const std::optional<T>& value) {
  return value ? OJson(*value) : OJson(nullptr);
}

// Reads one stored term strictly: the value must be an object, with term, kind and count each
// present once and of the right type. Other keys are ignored unless repeated. So
// {"term":"a","kind":"b","count":2,"x":1} is accepted, while the same object without count, or
// with term given twice, is refused.
std::optional<FileTerm> read_file_term(const js::Value& value) {
  const js::Value::Object* members = value.object();
  if (!members) return std::nullopt;
  FileTerm term;
  // Serves two checks: a failed insert reveals a repeated key, and the final test finds missing
  // ones. The views point into the parsed value, which outlives this set.
  std::set<std::string_view> seen;
  for (const js::Member& member : *members) {
    if (!seen.insert(member.key).second) return std::nullopt;
    if (member.key == "term" || member.key == "kind") {
      auto text = js::read_string(member.value);
      if (!text) return std::nullopt;
      (member.key == "term" ? term.term : term.kind) = std::move(*text);
    } else if (member.key == "count") {
      auto count = js::read_u32(member.value);
      if (!count) return std::nullopt;
      term.count = *count;
    }
  }
  // Without this test an absent count would pass as the default 0 and absent texts as empty
  // strings.
  if (!seen.contains("term") || !seen.contains("kind") || !seen.contains("count")) {
    return std::nullopt;
  }
  return term;
}

Result<PrepFileRow> read_file_row(const Statement& row) {
  PrepFileRow file;
  std::string terms_json;
  // The targets follow the order of the SELECT list in list_files; changing one means changing the
  // other.
  TRY(read_columns(row, file.path, file.display_name, terms_json, file.library_job_id,
                   file.added_at));
  // Kept as text, also a name that is no UTF-8 (util/path_text.hpp); held as the file's bytes.
  file.path = util::path_from_text(file.path);
  // A broken list gives no terms rather than an error, so one bad column does not hide the
  // attached file.
  file.terms = parse_file_terms(terms_json);
  return file;
}

// Turns {"Ann", "Bob"} into "Ann, Bob". The words come from prep_hotwords, which drops empty ones
// and those with a comma, so the separator stays unambiguous.
std::string join_hotwords(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += ", ";
    out += word;
  }
  return out;
}

// Gives the language to store, with an empty string standing for none; save_prep writes that as
// NULL. " de " becomes "de", while an absent, blank or " auto " value becomes empty. The
// comparison is case-sensitive, so "Auto" would be kept as a language.
std::string language_rule(const std::optional<std::string>& language) {
  if (!language) return {};
  std::string_view trimmed = util::trim_unicode_space(*language);
  if (trimmed == "auto") return {};
  return std::string(trimmed);
}

}  // namespace

// ---- JSON forms ----

// Written by hand: the stored row's keys and `exists` in one flat object.
OJson to_json(const PrepFile& file) {
  // The ordered JSON type keeps insertion order, so the order of the assignments below is the key
  // order callers see.
  OJson terms = OJson::array();
  for (const FileTerm& term : file.row.terms) terms.push_back(to_json(term));
  OJson out = OJson::object();
  out["path"] = util::path_as_text(file.row.path);
  out["display_name"] = file.row.display_name;
  out["terms"] = std::move(terms);
  out["library_job_id"] = optional_json(file.row.library_job_id);
  out["added_at"] = file.row.added_at;
  out["exists"] = file.exists;
  return out;
}

// Written by hand: the prep's own keys, then `files`, in one flat object.
OJson to_json(const PrepWithFiles& prep) {
  OJson out = to_json(prep.prep);
  OJson files = OJson::array();
  for (const PrepFile& file : prep.files) files.push_back(to_json(file));
  out["files"] = std::move(files);
  return out;
}

// An indent of -1 puts everything on one line. The replace handler swaps invalid UTF-8 for the
// replacement character; the default handler would throw instead.
std::string compact(const OJson& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// All or nothing: if the third of five elements is bad, the two already read are dropped as well,
// so a caller does not mistake a partial list for a whole one.
std::vector<FileTerm> parse_file_terms(std::string_view json) {
  auto value = js::parse(json);
  if (!value || !value->array()) return {};
  std::vector<FileTerm> terms;
  for (const js::Value& element : *value->array()) {
    auto term = read_file_term(element);
    if (!term) return {};
    terms.push_back(std::move(*term));
  }
  return terms;
}

// Uses the error_code form so that an unreadable parent directory gives false instead of an
// exception. A link whose target is gone also gives false, since status looks at the target.
bool prep_file_exists(const std::string& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

PrepFile to_prep_file(PrepFileRow row) {
  // Must be computed before the return: braced initializers run left to right, so the path would
  // already be moved away by the time a check written there read it.
  const bool exists = prep_file_exists(row.path);
  return PrepFile{std::move(row), exists};
}

// ---- Reads ----

Result<std::optional<MeetingPrep>> prep_for_recording(Connection& conn,
                                                      std::string_view recording_id) {
  // With no link, or a link whose prep_id is NULL, the subquery yields NULL. Comparing id with
  // NULL matches nothing, so the result is none and not an error.
  static const std::string sql = fmt::format(
      "SELECT {} FROM meeting_preps WHERE id = (SELECT prep_id FROM recording_preps WHERE "
      "recording_id = ?1)",
      PREP_COLUMNS);
  auto prep = query_prep_row(conn, sql, recording_id);
  if (!prep) return fail(prep.error().within(fmt::format("prep for recording {}", recording_id)));
  return prep;
}

Result<std::vector<PrepFileRow>> list_files(Connection& conn, std::string_view prep_id) {
  // rowid settles the order of files added in the same millisecond. The text column is left out
  // here; prep_file_texts fetches it.
  auto stmt = conn.prepare(
      "SELECT path, display_name, terms_json, library_job_id, added_at FROM meeting_prep_files "
      "WHERE prep_id = ?1 ORDER BY added_at, rowid");
  if (!stmt) return fail(stmt.error().within("prepare list_files"));
  stmt->bind(1, prep_id);
  std::vector<PrepFileRow> files;
  while (true) {
    auto row = stmt->step();
    if (!row) {
      // No file gathered yet means the first step failed, which is reported as the query failing;
      // later failures are blamed on a row.
      return fail(row.error().within(files.empty() ? "query list_files" : "decode prep file"));
    }
    if (!*row) break;
    auto file = read_file_row(*stmt);
    if (!file) return fail(file.error().within("decode prep file"));
    files.push_back(std::move(*file));
  }
  return files;
}

Result<PrepWithFiles> prep_with_files(Connection& conn, MeetingPrep prep) {
  auto rows = TRY(list_files(conn, prep.id));
  // The prep is moved only now because list_files above still needed its id.
  PrepWithFiles out{std::move(prep), {}};
  // Each conversion asks the file system, so exists describes the moment of this call and is not
  // stored.
  for (PrepFileRow& row : rows) out.files.push_back(to_prep_file(std::move(row)));
  return out;
}

Result<std::optional<MeetingPrep>> get_prep(Connection& conn, std::string_view prep_id) {
  static const std::string sql =
      fmt::format("SELECT {} FROM meeting_preps WHERE id = ?1", PREP_COLUMNS);
  auto prep = query_prep_row(conn, sql, prep_id);
  if (!prep) return fail(prep.error().within(fmt::format("get prep {}", prep_id)));
  return prep;
}

Result<std::vector<UpcomingPrep>> list_upcoming(Connection& conn) {
  // SQLite sorts NULL first, so the leading IS NULL test, 0 for dated and 1 for undated, pushes
  // undated preps to the end. Times 200, NULL and 100 come out as 100, 200, NULL. Among undated
  // preps only created_at decides.
  static const std::string sql = fmt::format(
      "SELECT {} FROM meeting_preps p\n"
      "  WHERE NOT EXISTS (SELECT 1 FROM jobs WHERE jobs.prep_id = p.id)\n"
      "  ORDER BY p.planned_at IS NULL, p.planned_at, p.created_at",
      PREP_COLUMNS);
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error().within("prepare list_upcoming"));
  std::vector<UpcomingPrep> list;
  bool first = true;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error().within(first ? "query list_upcoming" : "decode prep row"));
    first = false;
    if (!*row) break;
    auto prep = read_prep_row(*stmt);
    if (!prep) return fail(prep.error().within("decode prep row"));
    // The count is of usable hotwords, meaning people plus ticked terms after trimming and removal
    // of duplicates, so it can differ from the vocabulary's length.
    list.push_back({prep->id, prep->title, prep->planned_at, prep_hotwords(*prep).size()});
  }
  return list;
}

Result<std::vector<std::string>> prep_file_texts(Connection& conn, std::string_view prep_id) {
  // Keep this ORDER BY equal to the one in list_files, so that a text and its file stand at the
  // same position in both results.
  auto stmt = conn.prepare(
      "SELECT text FROM meeting_prep_files WHERE prep_id = ?1 ORDER BY added_at, rowid");
  if (!stmt) return fail(stmt.error().within("prepare file_texts"));
  stmt->bind(1, prep_id);
  std::vector<std::string> texts;
  bool first = true;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error().within(first ? "query file_texts" : "decode file text"));
    first = false;
    if (!*row) break;
    std::string text;
    if (auto read = read_column(*stmt, 0, text); !read) {
      return fail(read.error().within("decode file text"));
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

// ---- Writes ----

Result<MeetingPrep> save_prep(Connection& conn, const SavePrep& request) {
  // One clock reading fills created_at and updated_at on insert, so a new prep has equal times.
  const std::int64_t now = util::now_unix_ms();
  // A given id need not exist yet: the upsert below then creates the prep under that id.
  const std::string id = request.id ? *request.id : util::new_uuid_v4();
  const std::string people_json = compact(OJson(request.people));
  OJson terms = OJson::array();
  for (const PrepTerm& term : request.vocabulary) terms.push_back(to_json(term));
  const std::string vocabulary_json = compact(terms);
  const std::string language = language_rule(request.language);

  auto failed = [&](const Error& cause) {
    return fail(cause.within(fmt::format("save prep {}", id)));
  };
  // The update branch leaves out created_at and the context columns, so saving an existing prep
  // keeps its creation time and its context note.
  auto stmt = conn.prepare(
      "INSERT INTO meeting_preps (id, title, planned_at, notes_md, language, folder_id, "
      "people_json, vocabulary_json, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9) "
      "ON CONFLICT(id) DO UPDATE SET title = ?2, planned_at = ?3, notes_md = ?4, language = ?5, "
      "folder_id = ?6, people_json = ?7, vocabulary_json = ?8, updated_at = ?9");
  if (!stmt) return failed(stmt.error());
  // Parameter 5 is missing from this chain because the language needs the NULL choice that
  // follows.
  stmt->bind(1, id)
      .bind(2, request.title)
      .bind(3, request.planned_at)
      .bind(4, request.notes_md)
      .bind(6, request.folder_id)
      .bind(7, people_json)
      .bind(8, vocabulary_json)
      .bind(9, now);
  if (language.empty()) {
    stmt->bind(5, nullptr);
  } else {
    stmt->bind(5, language);
  }
  if (auto done = stmt->run(); !done) return failed(done.error());

  // Only a request without an id may bring a context note; for a request with one, context_md is
  // ignored and the stored note stays. A blank note is skipped, leaving the columns unset.
  if (!request.id && request.context_md) {
    std::string_view context = util::trim_unicode_space(*request.context_md);
    if (!context.empty()) {
      // Has to follow the insert, since save_prep_context is a plain UPDATE and reports not_found
      // when the row is absent.
      TRY(save_prep_context(conn, id, context));
    }
  }
  // Reading the row back gives the caller the stored state, including the trimmed language and
  // columns the request does not carry.
  auto prep = TRY(get_prep(conn, id));
  if (!prep) return fail(fmt::format("prep {} vanished after saving", id));
  return std::move(*prep);
}

Status save_prep_context(Connection& conn, std::string_view prep_id, std::string_view content) {
  auto failed = [&](const Error& cause) {
    return fail(cause.within(fmt::format("save context of prep {}", prep_id)));
  };
  // Leaves updated_at alone; the note has its own time and author columns.
  auto stmt = conn.prepare(
      "UPDATE meeting_preps SET context_md = ?2, context_updated_at = ?3, context_updated_by = ?4 "
      "WHERE id = ?1");
  if (!stmt) return failed(stmt.error());
  stmt->bind(1, prep_id).bind(2, content).bind(3, util::now_unix_ms()).bind(4, "user");
  if (auto done = stmt->run(); !done) return failed(done.error());
  // An UPDATE that matches no row still succeeds in SQLite, so the change count is what reveals an
  // unknown id.
  if (conn.changes() == 0)
    return fail(ErrorCode::not_found, fmt::format("prep {} not found", prep_id));
  return {};
}

Status delete_prep(Connection& conn, std::string_view prep_id) {
  auto failed = [&](const Error& cause) {
    return fail(cause.within(fmt::format("delete prep {}", prep_id)));
  };
  // An unknown id deletes nothing and still counts as success, so repeating a delete is harmless.
  auto stmt = conn.prepare("DELETE FROM meeting_preps WHERE id = ?1");
  if (!stmt) return failed(stmt.error());
  stmt->bind(1, prep_id);
  if (auto done = stmt->run(); !done) return failed(done.error());
  return {};
}

Status touch_prep(Connection& conn, std::string_view prep_id) {
  auto failed = [&](const Error& cause) {
    return fail(cause.within(fmt::format("touch prep {}", prep_id)));
  };
  // The change count is not looked at, so touching an unknown prep succeeds silently.
  auto stmt = conn.prepare("UPDATE meeting_preps SET updated_at = ?2 WHERE id = ?1");
  if (!stmt) return failed(stmt.error());
  stmt->bind(1, prep_id).bind(2, util::now_unix_ms());
  if (auto done = stmt->run(); !done) return failed(done.error());
  return {};
}

Status upsert_prep_file(Connection& conn, std::string_view prep_id, std::string_view path,
                        std::string_view display_name, std::string_view text,
                        const std::vector<FileTerm>& terms) {
  const std::int64_t now = util::now_unix_ms();
  OJson list = OJson::array();
  for (const FileTerm& term : terms) list.push_back(to_json(term));
  const std::string terms_json = compact(list);
  auto failed = [&](const Error& cause) {
    return fail(cause.within(fmt::format("attach {} to prep {}", path, prep_id)));
  };
  // On a repeated path only name, text and terms are replaced. The new time in ?6 then goes
  // unused, so a file refreshed later keeps its place in the listing.
  auto stmt = conn.prepare(
      "INSERT INTO meeting_prep_files (prep_id, path, display_name, text, terms_json, added_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(prep_id, path) DO UPDATE SET "
      "display_name = ?3, text = ?4, terms_json = ?5");
  if (!stmt) return failed(stmt.error());
  stmt->bind(1, prep_id)
      .bind(2, util::path_as_text(path))
      .bind(3, display_name)
      .bind(4, text)
      .bind(5, terms_json)
      .bind(6, now);
  if (auto done = stmt->run(); !done) return failed(done.error());
  return touch_prep(conn, prep_id);
}

// Detaching a path that is not attached is no error, and the prep is touched all the same.
Status detach_prep_file(Connection& conn, std::string_view prep_id, std::string_view path) {
  auto failed = [&](const Error& cause) {
    return fail(cause.within(fmt::format("detach {} from prep {}", path, prep_id)));
  };
  auto stmt = conn.prepare("DELETE FROM meeting_prep_files WHERE prep_id = ?1 AND path = ?2");
  if (!stmt) return failed(stmt.error());
  // The path is part of the key, so it needs the same text conversion as in upsert_prep_file; raw
  // bytes could fail to match the stored form.
  stmt->bind(1, prep_id).bind(2, util::path_as_text(path));
  if (auto done = stmt->run(); !done) return failed(done.error());
  return touch_prep(conn, prep_id);
}

Status set_prep_file_library_job(Connection& conn, std::string_view prep_id, std::string_view path,
                                 std::string_view job_id) {
  auto failed = [&](const Error& cause) {
    return fail(cause.within(fmt::format("set library job for {}", path)));
  };
  // Does not touch the prep, so its updated_at stays, and a path that is not attached changes
  // nothing without an error.
  auto stmt = conn.prepare(
      "UPDATE meeting_prep_files SET library_job_id = ?3 WHERE prep_id = ?1 AND path = ?2");
  if (!stmt) return failed(stmt.error());
  stmt->bind(1, prep_id).bind(2, util::path_as_text(path)).bind(3, job_id);
  if (auto done = stmt->run(); !done) return failed(done.error());
  return {};
}

// ---- Links ----

namespace {

// Expects the transaction that link_job_to_prep opens: an error return from here skips its commit,
// so the job row is not changed without its notes.
Status link_job_steps(Connection& conn, std::string_view job_id, const MeetingPrep& prep) {
  const std::vector<std::string> hotwords = prep_hotwords(prep);
  std::optional<std::string> joined;
  // Without hotwords the value stays absent rather than an empty string. The column is overwritten
  // either way, so linking replaces the hotwords of an earlier prep.
  if (!hotwords.empty()) joined = join_hotwords(hotwords);
  auto failed = [&](const Error& cause) {
    return fail(cause.within(fmt::format("link job {}", job_id)));
  };
  // COALESCE keeps the job's own folder: a job in folder A stays there, and one without a folder
  // takes the prep's, if that has one.
  auto stmt = conn.prepare(
      "UPDATE jobs SET prep_id = ?2, hotwords_json = ?3, folder_id = COALESCE(folder_id, ?4), "
      "updated_at = ?5 WHERE id = ?1");
  if (!stmt) return failed(stmt.error());
  stmt->bind(1, job_id)
      .bind(2, prep.id)
      .bind(3, joined)
      .bind(4, prep.folder_id)
      .bind(5, util::now_unix_ms());
  if (auto done = stmt->run(); !done) return failed(done.error());
  if (conn.changes() == 0)
    return fail(ErrorCode::not_found, fmt::format("job {} not found", job_id));
  auto notes = TRY(get_notes(conn, job_id));
  // A job without notes is treated as having empty ones, so that the merge has a text to start
  // from.
  const std::string current = notes.value_or("");
  const std::string merged = merge_prep_notes(prep.notes_md, current);
  // Writing only on a difference avoids creating or rewriting notes when the merge adds nothing.
  if (merged != current) return upsert_notes(conn, job_id, merged);
  return {};
}

}  // namespace

Status link_job_to_prep(Connection& conn, std::string_view job_id, std::string_view prep_id) {
  // Looked up before the transaction begins, so an unknown prep is refused with nothing opened.
  auto prep = TRY(get_prep(conn, prep_id));
  if (!prep) return fail(ErrorCode::not_found, fmt::format("prep {} not found", prep_id));
  // Deferred means SQLite takes no lock at the begin; the UPDATE in link_job_steps is what first
  // asks for the write lock.
  auto tx = Transaction::begin(conn, Transaction::Mode::deferred);
  if (!tx) return fail(tx.error().within("link job begin"));
  TRY(link_job_steps(conn, job_id, *prep));
  if (auto committed = tx->commit(); !committed) {
    return fail(committed.error().within("link job commit"));
  }
  return {};
}

Status link_recording(Connection& conn, std::string_view recording_id,
                      const std::optional<std::string>& prep_id) {
  auto failed = [&](const Error& cause) {
    return fail(cause.within(fmt::format("link recording {}", recording_id)));
  };
  // The conflict clause keeps one link per recording, so a second prep replaces the first. The
  // DELETE has a single parameter, which is why the prep is bound only when present.
  auto stmt = prep_id ? conn.prepare(
                            "INSERT INTO recording_preps (recording_id, prep_id) VALUES (?1, ?2) "
                            "ON CONFLICT(recording_id) DO UPDATE SET prep_id = ?2")
                      : conn.prepare("DELETE FROM recording_preps WHERE recording_id = ?1");
  if (!stmt) return failed(stmt.error());
  stmt->bind(1, recording_id);
  if (prep_id) stmt->bind(2, *prep_id);
  if (auto done = stmt->run(); !done) return failed(done.error());
  return {};
}

Result<std::optional<std::string>> merge_prep_into_draft(Connection& conn,
                                                         std::string_view recording_id,
                                                         std::string_view prep_id) {
  auto prep = TRY(get_prep(conn, prep_id));
  // An unknown prep is not an error here, unlike in link_job_to_prep; the draft is then returned
  // as it stands.
  if (prep) {
    auto draft = TRY(get_draft(conn, recording_id));
    const std::string current = draft.value_or("");
    const std::string merged = merge_prep_notes(prep->notes_md, current);
    if (merged != current) {
      TRY(upsert_draft(conn, recording_id, merged));
    }
  }
  // Read again after the possible write, so the result is the stored draft, or none if there is
  // still no draft.
  return get_draft(conn, recording_id);
}

}  // namespace tolvanmere::db
