/*
 * Reads one job with its dependent rows into a ProjectBundle, and writes such a bundle back as a
 * new job. Loading hands each section's rows to a Columns reader, which records the first value of
 * an unexpected storage class so that the load fails instead of carrying a converted value.
 * Importing takes three steps in order: the folder is resolved or created, the job row is inserted
 * with that folder's id, then the child rows are inserted under the job's id. Segments get new ids
 * on the way in, so whatever names a segment goes after them and through the map from bundle id to
 * new id. Nothing here begins a transaction itself, so a caller that wants all or nothing holds
 * one around the calls.
 */
#include "db/project_store.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include <unordered_map>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "db/folder_commands.hpp"
#include "db/pii_rows.hpp"
#include "db/transcript_writes.hpp"
#include "db/vocabulary.hpp"
#include "db/vocabulary_store.hpp"
#include "util/json_strict.hpp"
#include "util/text.hpp"

namespace tolvanmere::db {

std::optional<std::string> original_file_name_of(std::string_view original_path) {
  const auto cut = original_path.find_last_of("\\/");
  // Both separators count on every platform, because the path may have been written on another
  // system: "C:\rec\a.wav" is cut at index 6 and gives "a.wav", while "rec/" leaves an empty name
  // and so gives none.
  std::string_view name =
      cut == std::string_view::npos ? original_path : original_path.substr(cut + 1);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

namespace {

// A column read by its kind: the storage classes the kind does not take fail the row.
class Columns {
 public:
  explicit Columns(const Statement& row) : row_(row) {}

  // A refused value comes back as an empty string and reading goes on, so a record built from
  // these readers means nothing until fault() has been checked.
  std::string text(int i) {
    if (row_.column_type(i) != SQLITE_TEXT) return refuse(i, "text");
    std::string value = row_.get_text(i);
    // SQLite does not check the encoding of the text it stores, while JSON text has to be valid
    // UTF-8; a bad column is therefore refused here, where its name can still be reported.
    if (!util::json_strict::valid_utf8(value)) return refuse(i, "valid UTF-8 text");
    return value;
  }
  std::optional<std::string> opt_text(int i) {
    // NULL has to be sorted out first, since text() would refuse it as a wrong storage class.
    if (row_.column_type(i) == SQLITE_NULL) return std::nullopt;
    return text(i);
  }
  std::int64_t integer(int i) {
    if (row_.column_type(i) != SQLITE_INTEGER) {
      refuse(i, "an integer");
      return 0;
    }
    return row_.get_int(i);
  }
  std::optional<std::int64_t> opt_integer(int i) {
    if (row_.column_type(i) == SQLITE_NULL) return std::nullopt;
    return integer(i);
  }
  double real(int i) {
    const int type = row_.column_type(i);
    // A whole number can be stored as an INTEGER even where a fraction is allowed, so a 12 is
    // accepted and read as 12.0; text and NULL are refused.
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) {
      refuse(i, "a number");
      return 0;
    }
    return row_.get_double(i);
  }
  std::optional<double> opt_real(int i) {
    if (row_.column_type(i) == SQLITE_NULL) return std::nullopt;
    return real(i);
  }
  // Any integer other than 0 is true. A refused value reads as false, with the fault recorded.
  bool flag(int i) { return integer(i) != 0; }

  // The first column that its kind refused.
  const std::optional<std::string>& fault() const { return fault_; }

 private:
  // Keeps the first fault only, as the readers carry on after one and later faults would hide
  // where the trouble began. The message reads like "column color does not hold text". The empty
  // string it returns is the placeholder text() passes on; the numeric readers return 0 instead.
  std::string refuse(int i, std::string_view wanted) {
    if (!fault_) {
      fault_ = "column " + row_.column_name(i) + " does not hold " + std::string(wanted);
    }
    return {};
  }
  // Borrowed, and read at whatever row it stands on: a Columns object serves one row and must not
  // outlive the statement. The callers make a new one after each step, so a fault belongs to
  // exactly one row.
  const Statement& row_;
  std::optional<std::string> fault_;
};

// Runs `sql`, whose ?1 is the job id, and turns each row into a T through `read`. The section
// either loads whole or fails: one bad row discards those already read. No rows is a success with
// an empty vector, so this cannot tell an unknown job from one without such rows.
template <class T>
Result<std::vector<T>> read_section(Connection& conn, std::string_view job_id,
                                    std::string_view section, std::string_view row_label,
                                    std::string_view sql, const std::function<T(Columns&)>& read) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error().within("prepare " + std::string(section)));
  stmt->bind(1, job_id);
  std::vector<T> rows;
  // An error on the first step is reported as the query's ("query segments"), a later one as a
  // row's ("decode segment row"), since by then the query has already delivered.
  bool first = true;
  for (;;) {
    auto more = stmt->step();
    if (!more) {
      const std::string prefix =
          first ? "query " + std::string(section) : "decode " + std::string(row_label) + " row";
      return fail(more.error().within(prefix));
    }
    first = false;
    if (!*more) break;
    Columns columns(*stmt);
    T record = read(columns);
    // Checked after the whole record is built, because `read` cannot stop halfway; a record with
    // placeholders in it is dropped here and never reaches the vector.
    if (columns.fault())
      return fail("decode " + std::string(row_label) + " row: " + *columns.fault());
    rows.push_back(std::move(record));
  }
  return rows;
}

// The order of these columns is a contract with job_from_row, which reads them by number, 0 to 31.
// A column added in the middle shifts all that follow, and neighbours of the same type would swap
// without an error.
constexpr std::string_view kJobSql =
    "SELECT name, original_path, duration_seconds, language, diarization_enabled, max_speakers, "
    "model_id, hotwords_json, power_profile, status, created_at, updated_at, finished_at, "
    "pipeline_profile_json, metadata_json, summary_text, summary_generated_at, source_kind, "
    "source_format, media_kind, origin, redaction_scanned_at, enhanced_notes_md, "
    "enhanced_notes_generated_at, transcript_digest_md, transcript_digest_hash, "
    "timecode_offset_seconds, timecode_offset_enabled, timecode_frame_rate, timecode_drop_frame, "
    "timecode_source, paragraph_style FROM jobs WHERE id = ?1";

// Always fills the whole record; the caller checks c.fault() before using it. Columns read with
// text, integer or flag must not be NULL, those read with an opt_ reader may be.
BundleJob job_from_row(Columns& c) {
  BundleJob j;
  j.name = c.text(0);
  j.original_path = c.text(1);
  j.duration_seconds = c.opt_real(2);
  j.language = c.text(3);
  j.diarization_enabled = c.flag(4);
  j.max_speakers = c.integer(5);
  j.model_id = c.text(6);
  j.hotwords_json = c.opt_text(7);
  j.power_profile = c.opt_text(8);
  j.status = c.text(9);
  j.created_at = c.integer(10);
  j.updated_at = c.integer(11);
  j.finished_at = c.opt_integer(12);
  j.pipeline_profile_json = c.opt_text(13);
  j.metadata_json = c.text(14);
  j.summary_text = c.opt_text(15);
  j.summary_generated_at = c.opt_integer(16);
  j.source_kind = c.text(17);
  j.source_format = c.opt_text(18);
  j.media_kind = c.text(19);
  j.origin = c.text(20);
  j.redaction_scanned_at = c.opt_integer(21);
  j.enhanced_notes_md = c.opt_text(22);
  j.enhanced_notes_generated_at = c.opt_integer(23);
  j.transcript_digest_md = c.opt_text(24);
  j.transcript_digest_hash = c.opt_text(25);
  j.timecode_offset_seconds = c.opt_real(26);
  j.timecode_offset_enabled = c.flag(27);
  j.timecode_frame_rate = c.opt_real(28);
  j.timecode_drop_frame = c.flag(29);
  j.timecode_source = c.opt_text(30);
  j.paragraph_style = c.text(31);
  // Not a column of its own but worked out from the path, so it has to come after original_path is
  // set.
  j.original_file_name = original_file_name_of(j.original_path);
  return j;
}

Result<BundleJob> read_job(Connection& conn, std::string_view job_id) {
  const std::string step = "read job " + std::string(job_id);
  auto stmt = conn.prepare(kJobSql);
  if (!stmt) return fail(stmt.error().within(step));
  stmt->bind(1, job_id);
  auto row = stmt->step();
  if (!row) return fail(row.error().within(step));
  // The not_found code lets a caller tell a missing job from a database error. As
  // load_project_for_bundle reads the job first, an unknown id ends here instead of producing a
  // bundle of empty sections.
  if (!*row) return fail(ErrorCode::not_found, "job not found: " + std::string(job_id));
  Columns columns(*stmt);
  BundleJob job = job_from_row(columns);
  if (columns.fault()) return fail(step + ": " + *columns.fault());
  return job;
}

// None means that the job is in no folder; a missing job row is an error, because the caller has
// already read that job.
Result<std::optional<std::string>> read_folder_id(Connection& conn, std::string_view job_id) {
  const std::string step = "read folder_id for " + std::string(job_id);
  auto stmt = conn.prepare("SELECT folder_id FROM jobs WHERE id = ?1");
  if (!stmt) return fail(stmt.error().within(step));
  stmt->bind(1, job_id);
  auto row = stmt->step();
  if (!row) return fail(row.error().within(step));
  if (!*row) return fail(step + ": no row");
  Columns columns(*stmt);
  auto id = columns.opt_text(0);
  if (columns.fault()) return fail(step + ": " + *columns.fault());
  return id;
}

Result<std::optional<std::string>> read_meeting_notes(Connection& conn, std::string_view job_id) {
  const std::string step = "read meeting notes for " + std::string(job_id);
  auto stmt = conn.prepare("SELECT content_md FROM meeting_notes WHERE job_id = ?1");
  if (!stmt) return fail(stmt.error().within(step));
  stmt->bind(1, job_id);
  auto row = stmt->step();
  if (!row) return fail(row.error().within(step));
  if (!*row) return std::optional<std::string>{};
  Columns columns(*stmt);
  std::string notes = columns.text(0);
  if (columns.fault()) return fail(step + ": " + *columns.fault());
  // Notes of nothing but white space count as no notes, just like a missing row. Any other text is
  // returned untrimmed, as the trimmed form serves the test alone.
  if (util::trim_unicode_space(notes).empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(notes));
}

// Looks up one folder by name below a parent (the root when none).
Result<std::optional<std::string>> find_child_folder(Connection& conn,
                                                     const std::optional<std::string>& parent,
                                                     std::string_view name) {
  const std::string step = "look up folder " + std::string(name);
  // Two statements are needed because in SQL "parent_id = NULL" is never true, so top-level
  // folders must be asked for with IS NULL. NOCASE folds ASCII letters only: "work" finds "Work",
  // but "über" does not find "Über".
  auto stmt = parent ? conn.prepare(
                           "SELECT id FROM folders WHERE parent_id = ?1 AND name = ?2 COLLATE "
                           "NOCASE")
                     : conn.prepare(
                           "SELECT id FROM folders WHERE parent_id IS NULL AND name = ?1 COLLATE "
                           "NOCASE");
  if (!stmt) return fail(stmt.error().within(step));
  // The name is ?2 below a parent and ?1 at the root, so the bindings have to follow the statement
  // chosen above.
  if (parent) {
    stmt->bind(1, *parent).bind(2, name);
  } else {
    stmt->bind(1, name);
  }
  auto row = stmt->step();
  if (!row) return fail(row.error().within(step));
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>(stmt->get_text(0));
}

}  // namespace

// The sections are separate queries, so they agree with one another only if no other writer
// changes the job during the call. The first failing step ends the load and no partial bundle is
// returned.
Result<ProjectBundle> load_project_for_bundle(Connection& conn, std::string_view job_id) {
  ProjectBundle project;
  project.job_id = std::string(job_id);
  auto job = TRY(read_job(conn, job_id));
  project.job = std::move(job);
  auto folder_id = TRY(read_folder_id(conn, job_id));
  auto folders = TRY(read_folder_path(conn, folder_id));
  project.folder_path = std::move(folders);

  auto speakers = TRY(read_section<BundleSpeaker>(
      conn, job_id, "speakers", "speaker",
      "SELECT speaker_key, display_name, color FROM speakers WHERE job_id = ?1 ORDER BY "
      "speaker_key ASC",
      [](Columns& c) {
        return BundleSpeaker{c.text(0), c.text(1), c.opt_text(2)};
      }));
  project.speakers = std::move(speakers);

  // Ordered by id after position, so that segments sharing a position still come out in the same
  // order each time.
  auto segments = TRY(read_section<BundleSegment>(
      conn, job_id, "segments", "segment",
      "SELECT id, position, start_seconds, end_seconds, speaker_key, text, edited, edit_version, "
      "words_json, source FROM segments WHERE job_id = ?1 ORDER BY position ASC, id ASC",
      [](Columns& c) {
        // The values are matched to BundleSegment by place, so the SELECT, this list and the
        // struct's members must keep one order; the same holds for the other sections. Braces
        // evaluate from left to right, which makes the reported fault the leftmost bad column.
        return BundleSegment{c.integer(0), c.integer(1), c.real(2),    c.real(3), c.text(4),
                             c.text(5),    c.flag(6),    c.integer(7), c.text(8), c.text(9)};
      }));
  project.segments = std::move(segments);

  auto highlights = TRY(read_section<BundleHighlight>(
      conn, job_id, "highlights", "highlight",
      "SELECT segment_id, start_char, end_char, color, note, created_at FROM highlights WHERE "
      "job_id = ?1 ORDER BY segment_id ASC, start_char ASC",
      [](Columns& c) {
        return BundleHighlight{c.integer(0), c.integer(1),  c.integer(2),
                               c.text(3),    c.opt_text(4), c.integer(5)};
      }));
  project.highlights = std::move(highlights);

  auto redactions = TRY(read_section<BundleRedaction>(
      conn, job_id, "redactions", "redaction",
      "SELECT segment_id, start_char, end_char, start_ms, end_ms, entity_type, user_confirmed "
      "FROM redactions WHERE job_id = ?1 ORDER BY segment_id ASC, start_char ASC",
      [](Columns& c) {
        return BundleRedaction{c.integer(0),     c.integer(1), c.integer(2), c.opt_integer(3),
                               c.opt_integer(4), c.text(5),    c.flag(6)};
      }));
  project.redactions = std::move(redactions);

  // Translations are found through their segment, as the query takes the job from the segments
  // table; document chunks below are reached the same way.
  auto translations = TRY(read_section<BundleTranslation>(
      conn, job_id, "translations", "translation",
      "SELECT t.segment_id, t.target_lang, t.text, t.edited, t.edit_version, t.created_at, "
      "t.updated_at FROM segment_translations t JOIN segments s ON s.id = t.segment_id WHERE "
      "s.job_id = ?1 ORDER BY t.target_lang ASC, s.position ASC",
      [](Columns& c) {
        return BundleTranslation{c.integer(0), c.text(1),    c.text(2),   c.flag(3),
                                 c.integer(4), c.integer(5), c.integer(6)};
      }));
  project.translations = std::move(translations);

  auto chunks = TRY(read_section<BundleDocumentChunk>(
      conn, job_id, "document_chunks", "document chunk",
      "SELECT d.segment_id, d.page, d.byte_start, d.byte_end, d.heading FROM document_chunks d "
      "JOIN segments s ON s.id = d.segment_id WHERE s.job_id = ?1 ORDER BY s.position ASC",
      [](Columns& c) {
        return BundleDocumentChunk{c.integer(0), c.opt_integer(1), c.opt_integer(2),
                                   c.opt_integer(3), c.opt_text(4)};
      }));
  project.document_chunks = std::move(chunks);

  auto notes = TRY(read_meeting_notes(conn, job_id));
  project.meeting_notes_md = std::move(notes);

  // Takes only the terms scoped to this job. Terms of any other scope are not part of the bundle.
  auto vocabulary = TRY(read_section<BundleVocabTerm>(
      conn, job_id, "vocabulary", "vocabulary term",
      "SELECT term, kind, variants FROM vocabulary WHERE scope_kind = 'job' AND scope_id = ?1 "
      "ORDER BY term COLLATE NOCASE ASC",
      [](Columns& c) {
        return BundleVocabTerm{c.text(0), c.text(1), parse_variants(c.text(2))};
      }));
  project.vocabulary = std::move(vocabulary);

  // Entities and overrides are read only when the job has a registry row; without one pii_registry
  // stays null, which on import means that there is nothing to write.
  auto registry = TRY(load_pii_registry_row(conn, job_id));
  if (registry) {
    auto entities = TRY(load_pii_entity_rows(conn, job_id));
    auto overrides = TRY(load_pii_override_rows(conn, job_id));
    project.pii_registry =
        BundlePiiRegistry{std::move(*registry), std::move(entities), std::move(overrides)};
  }
  return project;
}

Result<std::vector<std::string>> read_folder_path(Connection& conn,
                                                  const std::optional<std::string>& folder_id) {
  std::vector<std::string> names;
  std::optional<std::string> current = folder_id;
  // Climbs from the folder to the root, so names are gathered innermost first and reversed at the
  // end: "Q3" then "Work" becomes {"Work", "Q3"}. The depth limit also ends the walk if parent
  // links form a circle; on a deeper chain the outermost names are left out.
  while (current && names.size() < kMaxFolderDepth) {
    const std::string step = "read folder " + *current;
    auto stmt = conn.prepare("SELECT name, parent_id FROM folders WHERE id = ?1");
    if (!stmt) return fail(stmt.error().within(step));
    stmt->bind(1, *current);
    auto row = stmt->step();
    if (!row) return fail(row.error().within(step));
    // A folder id without a row ends the climb without an error, and the names found so far are
    // the path.
    if (!*row) break;
    names.push_back(stmt->get_text(0));
    current = stmt->get_opt_text(1);
  }
  std::reverse(names.begin(), names.end());
  return names;
}

// Walks the names from the root, entering a folder that exists and creating one that does not, and
// returns the id of the last. A name that is blank after trimming is skipped, so {"Work", " ",
// "Q3"} leads to Work/Q3; a list with no usable name gives none, the root. Folders created before
// a later failure stay unless the caller rolls back.
Result<std::optional<std::string>> resolve_folder_path(Connection& conn,
                                                       const std::vector<std::string>& names) {
  std::optional<std::string> parent;
  for (const std::string& raw : names) {
    const std::string name(util::trim_unicode_space(raw));
    if (name.empty()) continue;
    auto found = TRY(find_child_folder(conn, parent, name));
    if (found) {
      parent = std::move(found);
      continue;
    }
    auto created = TRY(insert_folder(conn, name, parent));
    parent = created.id;
  }
  return parent;
}

// Chooses where an import lands. Without a target, the bundle's own path is resolved from the
// root, or none is returned when the structure is not kept. With a target, the bundle's path goes
// below it: target "Archive" and path {"Work", "Q3"} give Archive/Work/Q3.
Result<std::optional<std::string>> resolve_import_folder(
    Connection& conn, bool keep_folder_structure,
    const std::optional<std::string>& target_folder_id,
    const std::vector<std::string>& folder_path) {
  const std::vector<std::string> components =
      keep_folder_structure ? folder_path : std::vector<std::string>{};
  if (!target_folder_id) return resolve_folder_path(conn, components);
  // With nothing to add below it, the target is returned as given, without a query.
  if (components.empty()) return target_folder_id;
  // resolve_folder_path starts at the root, so the target's own path is put in front and the
  // target is found again by its names.
  auto names = TRY(read_folder_path(conn, target_folder_id));
  names.insert(names.end(), components.begin(), components.end());
  return resolve_folder_path(conn, names);
}

namespace {

// For the job's source_kind, media_kind, origin and paragraph_style, which are plain strings in
// BundleJob and empty until something sets them; the stored row gets a usable value instead of an
// empty one.
std::string or_default(const std::string& value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : value;
}

// Prepares `sql` once and runs it for each row. `bind` fills the parameters and returns the step's
// name for an error message, or none to leave the row out. The callbacks below bind every
// parameter each time, null ones included, so no row depends on what an earlier one left bound.
// The first failure stops the loop, with earlier rows already inserted.
template <class T, class Bind>
Status insert_rows(Connection& conn, std::string_view sql, std::string_view what,
                   const std::vector<T>& rows, Bind bind) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error().within("prepare " + std::string(what) + " insert"));
  for (const T& row : rows) {
    std::optional<std::string> step = bind(*stmt, row);
    if (!step) continue;  // a row whose segment was not imported
    if (auto done = stmt->run(); !done) return fail(done.error().within(*step));
    // SQLite does not accept new bindings on a statement that has run until it is reset.
    stmt->reset();
  }
  return {};
}

// The project's segments under new ids: the new id of each bundle id.
using SegmentIds = std::unordered_map<std::int64_t, std::int64_t>;
Result<SegmentIds> insert_project_segments(Connection& conn, const std::string& id,
                                           const std::vector<BundleSegment>& segments) {
  std::vector<NewSegment> stored;
  stored.reserve(segments.size());
  for (const BundleSegment& s : segments) {
    // An empty words_json is stored as "[]", so that the column holds valid JSON even for a
    // segment without words.
    stored.push_back({s.position, s.start_seconds, s.end_seconds, s.speaker_key, s.text,
                      s.words_json.empty() ? std::string("[]") : s.words_json, s.edited,
                      s.edit_version, s.source});
  }
  auto ids = insert_segments(conn, id, stored);
  // Two kinds of failure come back: one from preparing the statement, where no row is to blame,
  // and one from a row, whose index is turned into that segment's position for the message. The
  // prepare case must be tested first.
  if (!ids && ids.error().prepare) return fail(ids.error().cause.within("prepare segment insert"));
  if (!ids) {
    return fail(ids.error().cause.within(
        fmt::format("insert segment {}", stored[ids.error().row].position)));
  }
  SegmentIds segment_ids;
  segment_ids.reserve(segments.size());
  // The new ids come in the order of the input, so index i pairs the old id with the new one. If a
  // bundle repeats an id, both segments are stored and the map keeps the later one, to which rows
  // naming that id are then attached.
  for (std::size_t i = 0; i < segments.size(); ++i) segment_ids[segments[i].id] = (*ids)[i];
  return segment_ids;
}

}  // namespace

Result<bool> job_exists(Connection& conn, std::string_view job_id) {
  auto stmt = conn.prepare("SELECT 1 FROM jobs WHERE id = ?1");
  if (!stmt) return fail(stmt.error().within("check job " + std::string(job_id)));
  stmt->bind(1, job_id);
  auto row = stmt->step();
  if (!row) return fail(row.error().within("check job " + std::string(job_id)));
  return *row;
}

// Writes the job row alone, and must run before insert_project_children, whose rows carry the same
// id. The status is stored as "done" whatever the bundle says, and updated_at is the time of
// import while created_at keeps the bundle's value. The metadata comes from the caller's argument;
// j.metadata_json is not used.
Status insert_project_job(Connection& conn, const std::string& id, const BundleJob& j,
                          const std::optional<std::string>& media_path,
                          const std::optional<std::string>& folder_id, const std::string& metadata,
                          std::int64_t now) {
  // This column order is not that of kJobSql: the numbers bound below follow the list here, where
  // local_copy_path and folder_id are added and redaction_scanned_at comes before media_kind.
  // Without media, original_path gets an empty string and not NULL, because job_from_row reads it
  // as required text.
  auto stmt = conn.prepare(
      "INSERT INTO jobs (id, name, original_path, local_copy_path, duration_seconds, language, "
      "diarization_enabled, max_speakers, model_id, hotwords_json, power_profile, status, "
      "created_at, updated_at, finished_at, pipeline_profile_json, metadata_json, summary_text, "
      "summary_generated_at, folder_id, source_kind, source_format, redaction_scanned_at, "
      "media_kind, origin, enhanced_notes_md, enhanced_notes_generated_at, transcript_digest_md, "
      "transcript_digest_hash, timecode_offset_seconds, timecode_offset_enabled, "
      "timecode_frame_rate, timecode_drop_frame, timecode_source, paragraph_style) VALUES (?1, "
      "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
      "?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34, ?35)");
  if (!stmt) return fail(stmt.error().within("insert job " + id));
  // A bundle's original path names a file on another machine: it stays only in the metadata's
  // record of the import, never as a path this library reads media from.
  stmt->bind(1, id)
      .bind(2, j.name)
      .bind(3, media_path.value_or(""))
      .bind(4, media_path)
      .bind(5, j.duration_seconds)
      .bind(6, j.language)
      .bind(7, j.diarization_enabled)
      .bind(8, j.max_speakers)
      .bind(9, j.model_id)
      .bind(10, j.hotwords_json)
      .bind(11, j.power_profile)
      .bind(12, "done")
      .bind(13, j.created_at)
      .bind(14, now)
      .bind(15, j.finished_at)
      .bind(16, j.pipeline_profile_json)
      .bind(17, metadata)
      .bind(18, j.summary_text)
      .bind(19, j.summary_generated_at)
      .bind(20, folder_id)
      .bind(21, or_default(j.source_kind, "audio"))
      .bind(22, j.source_format)
      .bind(23, j.redaction_scanned_at)
      .bind(24, or_default(j.media_kind, "audio"))
      .bind(25, or_default(j.origin, "batch"))
      .bind(26, j.enhanced_notes_md)
      .bind(27, j.enhanced_notes_generated_at)
      .bind(28, j.transcript_digest_md)
      .bind(29, j.transcript_digest_hash)
      .bind(30, j.timecode_offset_seconds)
      .bind(31, j.timecode_offset_enabled)
      .bind(32, j.timecode_frame_rate)
      .bind(33, j.timecode_drop_frame)
      .bind(34, j.timecode_source)
      .bind(35, or_default(j.paragraph_style, "balanced"));
  if (auto done = stmt->run(); !done) return fail(done.error().within("insert job " + id));
  return {};
}

namespace {

// "P12" -> {"P", 12}; a code without a trailing number gives 0.
std::pair<std::string, std::uint64_t> split_code(std::string_view code) {
  std::size_t digits = code.size();
  while (digits > 0 && code[digits - 1] >= '0' && code[digits - 1] <= '9') --digits;
  std::uint64_t number = 0;
  // Stops once the number reaches 2^32, so a long run of digits cannot overflow: "P99999999999"
  // ends after ten nines with 9999999999. The letters are unaffected, as they were cut off before
  // this loop.
  for (std::size_t i = digits; i < code.size() && number < (1ull << 32); ++i) {
    number = number * 10 + static_cast<std::uint64_t>(code[i] - '0');
  }
  return {std::string(code.substr(0, digits)), number};
}

// A document written by this library holds each code and id once; one put together otherwise
// could repeat them. A repeated id is passed over (with its decisions, which cannot tell the two
// apart); a repeated code gets the next number free for its letters, and the category's counter
// moves past it so that detection hands out no code twice.
std::vector<RenumberedCode> settle_pii_codes(BundlePiiRegistry& r) {
  // The highest number for each group of letters is taken over all entities before any code is
  // changed. With P1, P1, P2 it is 2, so the second P1 becomes P3; counting along the way would
  // hand out P2 and then clash with the real one.
  std::map<std::string, std::uint64_t> highest;
  for (const PiiEntityRow& e : r.entities) {
    auto [letters, number] = split_code(e.code);
    highest[letters] = std::max(highest[letters], number);
  }
  std::set<std::string> ids, codes;
  std::vector<PiiEntityRow> kept;
  std::vector<RenumberedCode> renumbered;
  std::map<std::string, std::uint64_t> counters;
  for (PiiEntityRow& e : r.entities) {
    // The id is tested before the code, so an entity that is passed over does not claim its code,
    // though its number has already counted towards the highest.
    if (!ids.insert(e.id).second) continue;
    if (!codes.insert(e.code).second) {
      const std::string letters = split_code(e.code).first;
      // Raised on each use, so a third entity with the same code gets the number after the
      // second's.
      const std::uint64_t number = ++highest[letters];
      std::string code = letters + std::to_string(number);
      // Recorded before e.code is overwritten, while the old code is still there to report.
      renumbered.push_back({e.id, e.code, code});
      codes.insert(code);
      e.code = std::move(code);
      // Counters are kept by category, whereas the free numbers above are kept by the letters of
      // the code.
      counters[e.category] = std::max(counters[e.category], number);
    }
    kept.push_back(std::move(e));
  }
  r.entities = std::move(kept);
  // When no code was changed, counters_json keeps the exact text of the document.
  if (!counters.empty()) {
    // Parsing without exceptions gives a discarded value for malformed text; that, like any JSON
    // that is not an object, is replaced by an empty object.
    nlohmann::json stored = nlohmann::json::parse(r.registry.counters_json, nullptr, false);
    if (!stored.is_object()) stored = nlohmann::json::object();
    for (const auto& [category, number] : counters) {
      // A missing category, a negative number or a value of another type counts as 0. The counter
      // only ever rises: a stored 7 stays 7 when the new code is P4, and a stored 3 becomes 4.
      const auto was = stored.value(category, nlohmann::json(0));
      const std::uint64_t before = was.is_number_unsigned() ? was.get<std::uint64_t>() : 0;
      stored[category] = std::max(before, number);
    }
    r.registry.counters_json = stored.dump();
  }
  return renumbered;
}

// The registry under the new job; decisions follow their segments to the new ids, and those of
// segments or entities the document did not bring are passed over.
Result<std::vector<RenumberedCode>> insert_pii_registry(
    Connection& conn, const std::string& id, BundlePiiRegistry registry,
    const std::function<std::optional<std::int64_t>(std::int64_t)>& mapped) {
  // Must come before the write, so that the stored entities hold each id and code once. It edits
  // the registry in place, which is why this function takes its own copy.
  std::vector<RenumberedCode> renumbered = settle_pii_codes(registry);
  TRY(write_pii_rows(conn, id, registry.registry, registry.entities));
  // Built from the entities that were kept, so a decision is written only if its entity is now
  // stored.
  std::set<std::string> ids;
  for (const PiiEntityRow& e : registry.entities) ids.insert(e.id);
  for (const PiiOverrideRow& o : registry.overrides) {
    auto segment = mapped(o.segment_id);
    if (!segment || !ids.contains(o.entity_id)) continue;
    // Names the new job and the new segment id; entity id, surface and ordinal are carried over
    // unchanged.
    const PiiOverrideKey key{id, *segment, o.entity_id, o.surface_norm, o.ordinal};
    if (auto set = set_pii_override(conn, key, o.decision); !set) {
      return fail(set.error().within("insert pii override"));
    }
  }
  return renumbered;
}

}  // namespace

// Fills in the rest of a job whose row already exists. Returns the registry codes that had to
// change, empty when there were none, so that the caller can report them. `now` stands in for
// timestamps the bundle lacks.
Result<std::vector<RenumberedCode>> insert_project_children(Connection& conn, const std::string& id,
                                                            const ProjectBundle& p,
                                                            std::int64_t now) {
  TRY(insert_rows(
      conn,
      "INSERT INTO speakers (job_id, speaker_key, display_name, color) VALUES (?1, ?2, ?3, ?4)",
      "speaker", p.speakers,
      [&](Statement& s, const BundleSpeaker& r) -> std::optional<std::string> {
        s.bind(1, id).bind(2, r.speaker_key).bind(3, r.display_name).bind(4, r.color);
        return "insert speaker " + r.speaker_key;
      }));

  // Comes before every section that refers to a segment, since the new ids are known only after
  // this insert.
  auto inserted = TRY(insert_project_segments(conn, id, p.segments));
  const SegmentIds& segment_ids = inserted;
  auto mapped = [&](std::int64_t bundle_id) -> std::optional<std::int64_t> {
    auto it = segment_ids.find(bundle_id);
    if (it == segment_ids.end()) return std::nullopt;
    return it->second;
  };

  TRY(insert_rows(
      conn,
      "INSERT INTO highlights (job_id, segment_id, start_char, end_char, color, note, "
      "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      "highlight", p.highlights,
      [&](Statement& s, const BundleHighlight& r) -> std::optional<std::string> {
        auto segment = mapped(r.segment_id);
        // A highlight whose segment the bundle does not hold is left out without failing the
        // import; redactions, translations and document chunks follow the same rule.
        if (!segment) return std::nullopt;
        s.bind(1, id).bind(2, *segment).bind(3, r.start_char).bind(4, r.end_char);
        // 0 is the member's default and is taken as "no time given".
        s.bind(5, r.color).bind(6, r.note).bind(7, r.created_at == 0 ? now : r.created_at);
        return "insert highlight";
      }));

  TRY(insert_rows(
      conn,
      "INSERT INTO redactions (job_id, segment_id, start_char, end_char, start_ms, end_ms, "
      "entity_type, user_confirmed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      "redaction", p.redactions,
      [&](Statement& s, const BundleRedaction& r) -> std::optional<std::string> {
        auto segment = mapped(r.segment_id);
        if (!segment) return std::nullopt;
        s.bind(1, id).bind(2, *segment).bind(3, r.start_char).bind(4, r.end_char);
        // A span is timed by both ends or by neither; half a time places it nowhere.
        const bool timed = r.start_ms && r.end_ms;
        s.bind(5, timed ? r.start_ms : std::nullopt).bind(6, timed ? r.end_ms : std::nullopt);
        s.bind(7, r.entity_type).bind(8, r.user_confirmed);
        return "insert redaction";
      }));

  TRY(insert_rows(
      conn,
      "INSERT INTO segment_translations (segment_id, target_lang, text, edited, edit_version, "
      "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      "translation", p.translations,
      [&](Statement& s, const BundleTranslation& r) -> std::optional<std::string> {
        auto segment = mapped(r.segment_id);
        if (!segment) return std::nullopt;
        s.bind(1, *segment).bind(2, r.target_lang).bind(3, r.text).bind(4, r.edited);
        s.bind(5, r.edit_version).bind(6, r.created_at == 0 ? now : r.created_at);
        s.bind(7, r.updated_at == 0 ? now : r.updated_at);
        return "insert translation (" + r.target_lang + ")";
      }));

  TRY(insert_rows(
      conn,
      "INSERT INTO document_chunks (segment_id, page, byte_start, byte_end, heading) VALUES (?1, "
      "?2, ?3, ?4, ?5)",
      "document_chunk", p.document_chunks,
      [&](Statement& s, const BundleDocumentChunk& r) -> std::optional<std::string> {
        auto segment = mapped(r.segment_id);
        if (!segment) return std::nullopt;
        s.bind(1, *segment).bind(2, r.page).bind(3, r.byte_start).bind(4, r.byte_end);
        s.bind(5, r.heading);
        return "insert document_chunk";
      }));

  // The bundle carries the notes' text but not their times, so ?3 sets both created_at and
  // updated_at to the time of import.
  if (p.meeting_notes_md) {
    auto stmt = conn.prepare(
        "INSERT INTO meeting_notes (job_id, content_md, created_at, updated_at) VALUES (?1, ?2, "
        "?3, ?3)");
    if (!stmt) return fail(stmt.error().within("insert meeting notes"));
    stmt->bind(1, id).bind(2, *p.meeting_notes_md).bind(3, now);
    if (auto done = stmt->run(); !done) return fail(done.error().within("insert meeting notes"));
  }

  for (const BundleVocabTerm& term : p.vocabulary) {
    auto kind = parse_term_kind(term.kind);
    // A term of a kind that is not recognised is skipped, so one such word does not stop the
    // import.
    if (!kind) continue;
    // The scope is set to the new job, which is what the vocabulary query in
    // load_project_for_bundle selects by.
    NewVocabularyTerm row{term.term, *kind, VocabularyScope::Job, id, term.variants, id};
    TRY(upsert_vocabulary_term(conn, row, now));
  }
  // Comes last because the decisions need the segment map. The registry is copied out of the const
  // bundle, so any renumbering shows in the returned list and not in `p`.
  if (!p.pii_registry) return std::vector<RenumberedCode>{};
  return insert_pii_registry(conn, id, *p.pii_registry, mapped);
}

}  // namespace tolvanmere::db
