/*
 * Reads jobs from the database straight into JSON text: the job list, one job in detail, and
 * ranges of its segments. Column tables name the members and the value kinds, and write_member
 * turns one column into one member, so each table must keep the order of its SELECT. The list
 * takes segment counts and previews from temp tables, so prepare_segment_counts must have run on
 * the same connection before list_jobs_json. On a failure the half-written JSON is dropped and
 * only the error is returned.
 */
#include "db/job_reads.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/columns.hpp"
#include "db/jobs.hpp"
#include "util/json_writer.hpp"

namespace tolvanmere::db {
namespace {

// How write_member reads a column. The opt_ kinds allow NULL, which the real kind refuses.
enum class Kind { integer, opt_integer, real, text, opt_text, flag };

// Describes one selected column. Its place in the array is its index in the row, except in the job
// list, where the counts start after the job's own columns.
struct Column {
  std::string_view name;
  Kind kind;
};

// Writes the value at `index` as the member `column.name`, checking its storage class.
Status write_member(util::JsonWriter& out, const Statement& row, int index, const Column& column) {
  // The key is written before the value is read, so after an error the writer holds a key without
  // a value and its text must not be used.
  out.key(column.name);
  // Takes the result of any column reader: an error returns from here, otherwise the writer picks
  // the JSON form from the value's type.
  auto put = [&out](auto read) -> Status {
    out.value(TRY(std::move(read)));
    return {};
  };
  switch (column.kind) {
    case Kind::integer:
      return put(column_int(row, index));
    case Kind::opt_integer:
      return put(column_opt_int(row, index));
    case Kind::real: {
      // Read through the optional reader, so NULL has to be turned into an error here.
      auto v = TRY(column_opt_float(row, index));
      if (!v) return fail(fmt::format("column {} is NULL", index));
      out.value(*v);
      return {};
    }
    case Kind::text:
      return put(column_text(row, index));
    case Kind::opt_text:
      return put(column_opt_text(row, index));
    case Kind::flag:
      return put(column_flag(row, index));
  }
  // Reached only by a value outside the enumeration, as each enumerator returns above.
  return {};
}

// Runs `sql` with the job id and writes a JSON array with one element per row, made by
// `write_row` from the statement. `what` names the step in the texts "prepare {what}: " and
// "query {what}: "; a later failure, and any of `write_row`, reads "{decode}: ".
Status write_array(util::JsonWriter& out, Connection& conn, std::string_view what,
                   std::string_view decode, std::string_view sql, std::string_view job_id,
                   const std::function<Status(Statement&)>& write_row) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error().within(fmt::format("prepare {}", what)));
  stmt->bind(1, job_id);
  out.begin_array();
  // SQLite runs the query on the first step, so a failure there is reported as the query's and a
  // later one as a row's: "query list_speakers: " against "decode list_speakers row: ".
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) {
      return fail(row.error().within(first ? fmt::format("query {}", what) : std::string(decode)));
    }
    if (!*row) break;
    if (auto written = write_row(*stmt); !written) {
      return fail(written.error().within(decode));
    }
  }
  out.end_array();
  return {};
}

// Every row as an object of `columns`, in order.
Status write_rows(util::JsonWriter& out, Connection& conn, std::string_view what,
                  std::string_view decode, std::string_view sql, std::string_view job_id,
                  std::span<const Column> columns) {
  // The index i serves both the column table and the row, so a column added to one must be added
  // to the other at the same place.
  return write_array(out, conn, what, decode, sql, job_id, [&](Statement& stmt) -> Status {
    out.begin_object();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      TRY(write_member(out, stmt, static_cast<int>(i), columns[i]));
    }
    out.end_object();
    return {};
  });
}

// Matches the SELECT of kSegmentRangeSql place by place. row_bytes also relies on this order, with
// text at 7 and words_json at 9.
constexpr Column kSegmentColumns[] = {
    {"id", Kind::integer},           {"job_id", Kind::text},
    {"position", Kind::integer},     {"start_seconds", Kind::real},
    {"end_seconds", Kind::real},     {"speaker_key", Kind::text},
    {"speaker", Kind::text},         {"text", Kind::text},
    {"edited", Kind::flag},          {"words_json", Kind::text},
    {"edit_version", Kind::integer}, {"source", Kind::text},
};
// These three tables follow the SELECT lists in job_detail_json.
constexpr Column kSpeakerColumns[] = {
    {"job_id", Kind::text},
    {"speaker_key", Kind::text},
    {"display_name", Kind::text},
    {"color", Kind::opt_text},
};
constexpr Column kHighlightColumns[] = {
    {"id", Kind::integer},         {"job_id", Kind::text},        {"segment_id", Kind::integer},
    {"start_char", Kind::integer}, {"end_char", Kind::integer},   {"color", Kind::text},
    {"note", Kind::opt_text},      {"created_at", Kind::integer},
};
constexpr Column kRedactionColumns[] = {
    {"id", Kind::integer},         {"job_id", Kind::text},      {"segment_id", Kind::integer},
    {"start_char", Kind::integer}, {"end_char", Kind::integer}, {"start_ms", Kind::opt_integer},
    {"end_ms", Kind::opt_integer}, {"entity_type", Kind::text}, {"user_confirmed", Kind::flag},
};

// Starts from a position (?3) rather than skipping rows with OFFSET. A segment whose speaker has
// no row in speakers shows its speaker_key as the speaker.
constexpr std::string_view kSegmentRangeSql =
    "SELECT s.id, s.job_id, s.position, s.start_seconds, s.end_seconds, s.speaker_key, "
    "COALESCE(sp.display_name, s.speaker_key), s.text, s.edited, s.words_json, "
    "s.edit_version, s.source FROM segments s LEFT JOIN speakers sp "
    "ON sp.job_id = s.job_id AND sp.speaker_key = s.speaker_key "
    "WHERE s.job_id = ?1 AND s.position >= ?3 ORDER BY s.position ASC LIMIT ?2";

// The position of the segment at place `offset`, found in the (job, position) index alone so
// that a late range costs no reading of the rows before it; none past the end.
Result<std::optional<std::int64_t>> position_at(Connection& conn, std::string_view job_id,
                                                std::int64_t offset) {
  // Places and positions differ once positions have gaps: with positions 0, 1, 5 and 6, offset 2
  // gives position 5.
  auto stmt = conn.prepare(
      "SELECT position FROM segments WHERE job_id = ?1 "
      "ORDER BY position ASC LIMIT 1 OFFSET ?2");
  if (!stmt) return fail(stmt.error().within("prepare list_segments"));
  stmt->bind(1, job_id);
  stmt->bind(2, offset);
  auto row = stmt->step();
  if (!row) return fail(row.error().within("query list_segments"));
  // The job has `offset` segments or fewer, or none at all.
  if (!*row) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(TRY(column_int(*stmt, 0)));
}

Result<std::int64_t> count_segments(Connection& conn, std::string_view job_id) {
  auto stmt = conn.prepare("SELECT COUNT(*) FROM segments WHERE job_id = ?1");
  if (!stmt) return fail(stmt.error().within("prepare count_segments"));
  stmt->bind(1, job_id);
  auto row = stmt->step();
  if (!row) return fail(row.error().within("query count_segments"));
  // COUNT gives one row even for a job without segments, so a missing row is an error and not a
  // zero.
  if (!*row) return fail("query count_segments: no row");
  return column_int(*stmt, 0);
}

// The stored bytes of a range row's text and words, which its JSON grows with.
std::size_t row_bytes(Statement& stmt) {
  // Taken from SQLite before the row is written, so the cut can be decided without undoing JSON.
  // Escaping can make the written text longer than this count.
  return static_cast<std::size_t>(sqlite3_column_bytes(stmt.handle(), 7)) +
         static_cast<std::size_t>(sqlite3_column_bytes(stmt.handle(), 9));
}

// The segments at places [offset, offset + limit) in position order, as a JSON array, cut short
// before a segment that would take the range's text past kSegmentRangeBytes (never before the
// first one).
Status write_segment_range(util::JsonWriter& out, Connection& conn, std::string_view job_id,
                           std::int64_t offset, std::int64_t limit) {
  const std::optional<std::int64_t> start = TRY(position_at(conn, job_id, offset));
  out.begin_array();
  // An offset past the end gives an empty array, not an error.
  if (!start) {
    out.end_array();
    return {};
  }
  auto stmt = conn.prepare(kSegmentRangeSql);
  if (!stmt) return fail(stmt.error().within("prepare list_segments"));
  stmt->bind(1, job_id);
  stmt->bind(2, limit);
  stmt->bind(3, *start);
  // Counts only the text and words of the segments written so far.
  std::size_t range_bytes = 0;
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) {
      return fail(row.error().within(first ? "query list_segments" : "decode list_segments row"));
    }
    if (!*row) break;
    const std::size_t bytes = row_bytes(*stmt);
    // If the cap were 100, rows of 60, 30 and 20 bytes would give two segments, as 90 fits and 110
    // does not. The first row is exempt, so one of 150 would still be written, and a reader that
    // goes on from the last segment it got moves forward each time.
    if (!first && range_bytes + bytes > kSegmentRangeBytes) break;
    range_bytes += bytes;
    out.begin_object();
    for (std::size_t i = 0; i < std::size(kSegmentColumns); ++i) {
      if (auto written = write_member(out, *stmt, static_cast<int>(i), kSegmentColumns[i]);
          !written) {
        return fail(written.error().within("decode list_segments row"));
      }
    }
    out.end_object();
  }
  out.end_array();
  return {};
}

// Whether a regular file (links followed) is at `path`; a path that cannot be examined is absent.
bool regular_file(const std::optional<std::string>& path) {
  if (!path || path->empty()) return false;
  // The overload with an error code reports a failed lookup through it instead of throwing.
  std::error_code error;
  return std::filesystem::is_regular_file(*path, error);
}

bool media_available(const JobRow& job) {
  // Only jobs of kind "audio" are checked for a file. For those, either the local copy or the
  // original is enough.
  if (job.source_kind != "audio") return true;
  return regular_file(job.local_copy_path) || regular_file(job.original_path);
}

// The list of single values (languages) or of [start, end] pairs (checked words).
Status write_scalars(util::JsonWriter& out, Connection& conn, std::string_view what,
                     std::string_view decode, std::string_view sql, std::string_view job_id,
                     bool pairs) {
  // With `pairs` the result looks like [[120,480],[500,910]], and without it like ["de","en"]. The
  // SQL must select two integers or one text to match.
  return write_array(out, conn, what, decode, sql, job_id, [&](Statement& stmt) -> Status {
    if (pairs) {
      auto start = column_int(stmt, 0);
      auto end = column_int(stmt, 1);
      if (!start || !end) return fail(!start ? start.error() : end.error());
      out.begin_array().value(*start).value(*end).end_array();
    } else {
      auto text = TRY(column_text(stmt, 0));
      out.value(text);
    }
    return {};
  });
}

}  // namespace

// Temp tables and triggers belong to one connection, so this must run on the one that later lists
// jobs, and changes to segments made through another connection do not reach them. Running it
// again drops both tables and counts afresh, while triggers that exist are kept. A segment moved
// from a job with 5 to a job with none leaves counts of 4 and 1.
Status prepare_segment_counts(Connection& conn) {
  // Previews are filled in by the list as it needs them and dropped whenever a job's segments
  // change, so a cached preview is always the one the segments give now.
  static constexpr std::string_view kSetup = R"sql(
DROP TABLE IF EXISTS temp.segment_counts;
DROP TABLE IF EXISTS temp.segment_previews;
CREATE TEMP TABLE segment_counts (job_id TEXT PRIMARY KEY, n INTEGER NOT NULL) WITHOUT ROWID;
CREATE TEMP TABLE segment_previews (job_id TEXT PRIMARY KEY, preview TEXT) WITHOUT ROWID;
INSERT INTO temp.segment_counts (job_id, n)
  SELECT job_id, COUNT(*) FROM main.segments GROUP BY job_id;
CREATE TEMP TRIGGER IF NOT EXISTS segment_counts_insert AFTER INSERT ON main.segments BEGIN
  INSERT INTO segment_counts (job_id, n) VALUES (new.job_id, 1)
    ON CONFLICT (job_id) DO UPDATE SET n = n + 1;
  DELETE FROM segment_previews WHERE job_id = new.job_id;
END;
CREATE TEMP TRIGGER IF NOT EXISTS segment_counts_delete AFTER DELETE ON main.segments BEGIN
  UPDATE segment_counts SET n = n - 1 WHERE job_id = old.job_id;
  DELETE FROM segment_previews WHERE job_id = old.job_id;
END;
CREATE TEMP TRIGGER IF NOT EXISTS segment_counts_move AFTER UPDATE OF job_id ON main.segments
WHEN old.job_id IS NOT new.job_id BEGIN
  UPDATE segment_counts SET n = n - 1 WHERE job_id = old.job_id;
  INSERT INTO segment_counts (job_id, n) VALUES (new.job_id, 1)
    ON CONFLICT (job_id) DO UPDATE SET n = n + 1;
END;
CREATE TEMP TRIGGER IF NOT EXISTS segment_previews_change
AFTER UPDATE OF job_id, position, text ON main.segments BEGIN
  DELETE FROM segment_previews WHERE job_id IN (old.job_id, new.job_id);
END;
)sql";
  if (auto done = conn.exec(kSetup); !done) return fail(done.error().within("segment counts"));
  return {};
}

// The first `kPreviewChars` characters (code points) of the first three segment texts joined by
// spaces; none when the job has no segment.
Result<std::optional<std::string>> preview_text(Statement& first_three, std::string_view job_id) {
  // SQLite refuses to bind to a statement that is still being stepped, so it is reset first; the
  // caller can then use one statement for many jobs.
  first_three.reset().bind(1, job_id);
  std::optional<std::string> joined;
  while (true) {
    auto row = TRY(first_three.step());
    if (!row) break;
    auto text = TRY(column_text(first_three, 0));
    // The optional tells a job without segments from one whose segments are empty: the first gives
    // none, the second an empty or blank text.
    joined = joined ? *joined + " " + text : text;
  }
  if (!joined) return joined;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < joined->size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the cut falls
    // before a leading byte and splits no character. With a limit of 2, "aéb" is four bytes and is
    // cut at index 3, leaving "aé".
    if ((static_cast<unsigned char>((*joined)[i]) & 0xC0) == 0x80) continue;
    if (chars++ == kPreviewChars) {
      joined->resize(i);
      break;
    }
  }
  return joined;
}

namespace {

// One job of the list as its JSON text; sorted by its creation time. Each is written on its
// own so that the list is copied once, into the reply, and never through a growing buffer.
struct ListedJob {
  // Kept beside the text so that sorting need not read the JSON.
  std::int64_t created_at = 0;
  std::string json;
};

// Keeps previews made during one listing for the next. A NULL preview is stored as well, so a job
// without segments is not looked up again each time.
Status store_previews(Connection& conn,
                      const std::vector<std::pair<std::string, std::optional<std::string>>>& made) {
  if (made.empty()) return {};
  auto insert = TRY(conn.prepare(
      "INSERT OR REPLACE INTO temp.segment_previews (job_id, preview) VALUES (?1, ?2)"));
  for (const auto& [job_id, preview] : made) {
    // One statement serves all rows, so it is reset before each new binding.
    TRY(insert.reset().bind(1, job_id).bind(2, preview).run());
  }
  return {};
}

}  // namespace

// Works in two passes: each row becomes its own JSON text while the query runs, then the texts are
// sorted and joined. Jobs with source kind 'app_doc' are left out by the query.
Result<std::string> list_jobs_json(Connection& conn, EngineFamilyOf family_of) {
  // The rows come in table order and are sorted here: the database's sorter would copy every
  // whole row once more.
  static const std::string sql = fmt::format(
      "SELECT {}, COALESCE(sc.n, 0), COALESCE(pc.n, 0), COALESCE(rc.n, 0), "
      "pv.job_id IS NOT NULL, pv.preview "
      "FROM jobs "
      "LEFT JOIN temp.segment_counts sc ON sc.job_id = jobs.id "
      "LEFT JOIN temp.segment_previews pv ON pv.job_id = jobs.id "
      "LEFT JOIN (SELECT job_id, COUNT(*) AS n FROM speakers GROUP BY job_id) pc "
      "ON pc.job_id = jobs.id "
      "LEFT JOIN (SELECT job_id, COUNT(*) AS n FROM redactions GROUP BY job_id) rc "
      "ON rc.job_id = jobs.id "
      "WHERE jobs.source_kind <> 'app_doc'",
      JOB_COLUMNS);
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error().within("prepare list_jobs"));
  // Prepared once and run again for each finished job that has no cached preview.
  auto first_three =
      conn.prepare("SELECT text FROM segments WHERE job_id = ?1 ORDER BY position LIMIT 3");
  if (!first_three) return fail(first_three.error().within("prepare list_jobs"));
  std::vector<ListedJob> listed;
  // Previews made in this run are collected here and stored after the loop, because the query is
  // still reading the table they go into.
  std::vector<std::pair<std::string, std::optional<std::string>>> made;
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) {
      // SQLite does the query's first work in the first step, so only that failure is named as the
      // query's.
      return fail(row.error().within(first ? "query list_jobs" : "decode list_jobs row"));
    }
    if (!*row) break;
    auto job = read_job_row(*stmt);
    if (!job) return fail(job.error().within("decode list_jobs row"));
    util::JsonWriter entry;
    entry.begin_object().key("job");
    write_json(entry, *job, family_of(job->model_id));
    constexpr Column counts[] = {{"segment_count", Kind::integer},
                                 {"speaker_count", Kind::integer},
                                 {"redaction_count", Kind::integer}};
    // The three counts come right after the job's own columns, followed by the cache flag and the
    // cached preview at offsets 3 and 4. The SELECT and these offsets must change together.
    for (int i = 0; i < 3; ++i) {
      if (auto ok = write_member(entry, *stmt, JOB_COLUMN_COUNT + i, counts[i]); !ok) {
        return fail(ok.error().within("decode list_jobs row"));
      }
    }
    std::optional<std::string> preview;
    // Jobs in another state get a null preview and no cache entry, even when they already have
    // segments.
    if (job->status == JobStatus::done) {
      // The flag tells whether a cache row exists. The preview alone could not, since a cached
      // NULL and a missing row look the same after the join.
      if (stmt->get_int(JOB_COLUMN_COUNT + 3) != 0) {
        auto cached = column_opt_text(*stmt, JOB_COLUMN_COUNT + 4);
        if (!cached) return fail(cached.error().within("decode list_jobs row"));
        preview = std::move(*cached);
      } else {
        auto text = preview_text(*first_three, job->id);
        if (!text) return fail(text.error().within("decode list_jobs row"));
        preview = std::move(*text);
        made.emplace_back(job->id, preview);
      }
    }
    entry.key("preview_text").value(preview);
    entry.end_object();
    listed.push_back({job->created_at, entry.take()});
  }
  // Ends the read of the preview table before store_previews writes to it.
  stmt->reset();
  // A preview that cannot be kept is only made again next time.
  (void)store_previews(conn, made);

  // Newest first. Jobs with the same creation time stay in the order the query returned them.
  std::stable_sort(listed.begin(), listed.end(), [](const ListedJob& a, const ListedJob& b) {
    return a.created_at > b.created_at;
  });
  // Room for the two brackets and one comma per job, one more than needed: entries of 10 and 20
  // bytes reserve 34 and use 33, so the appends do not make the buffer grow.
  std::size_t size = 2 + listed.size();
  for (const ListedJob& entry : listed) size += entry.json.size();
  std::string out;
  out.reserve(size);
  out.push_back('[');
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (i) out.push_back(',');
    out.append(listed[i].json);
    // Freed as it goes, so the list is not held twice at its end.
    std::string().swap(listed[i].json);
  }
  out.push_back(']');
  return out;
}

Result<std::string> job_detail_json(Connection& conn, std::string_view job_id,
                                    EngineFamilyOf family_of) {
  // The job is looked up first, so an unknown id is a not_found error and not an object with empty
  // lists.
  auto job = TRY(get_job_row(conn, job_id));
  if (!job) return fail(ErrorCode::not_found, fmt::format("job not found: {}", job_id));
  util::JsonWriter out;
  out.begin_object().key("job");
  write_json(out, *job, family_of(job->model_id));
  // One list of the reply: its JSON key, the name used in error texts, its query and the columns
  // that query selects.
  struct Rows {
    std::string_view key;
    std::string_view what;
    std::string_view sql;
    std::span<const Column> columns;
  };
  // Counts all segments of the job, while the array after it may hold fewer, so a reader can tell
  // that more remain.
  out.key("segment_count").value(TRY(count_segments(conn, job_id)));
  out.key("segments");
  // Only the first range goes into the detail reply; job_segments_json serves the ones after it.
  TRY(write_segment_range(out, conn, job_id, 0, kSegmentRangeMax));
  const Rows tables[] = {
      {"speakers", "list_speakers",
       "SELECT job_id, speaker_key, display_name, color FROM speakers "
       "WHERE job_id = ?1 ORDER BY speaker_key ASC",
       kSpeakerColumns},
      {"highlights", "list_highlights",
       "SELECT id, job_id, segment_id, start_char, end_char, color, note, created_at "
       "FROM highlights WHERE job_id = ?1 ORDER BY segment_id ASC, start_char ASC",
       kHighlightColumns},
      {"redactions", "list_redactions",
       "SELECT id, job_id, segment_id, start_char, end_char, start_ms, end_ms, entity_type, "
       "user_confirmed FROM redactions WHERE job_id = ?1 ORDER BY segment_id ASC, "
       "start_char ASC",
       kRedactionColumns},
  };
  for (const Rows& table : tables) {
    out.key(table.key);
    const std::string decode = fmt::format("decode {} row", table.what);
    TRY(write_rows(out, conn, table.what, decode, table.sql, job_id, table.columns));
  }
  out.key("available_languages");
  // Takes each target language once, however many segments have a translation into it.
  TRY(write_scalars(out, conn, "list_available_languages", "decode lang",
                    "SELECT DISTINCT t.target_lang FROM segment_translations t "
                    "JOIN segments s ON s.id = t.segment_id WHERE s.job_id = ?1 "
                    "ORDER BY t.target_lang ASC",
                    job_id, false));
  // Built in a writer of its own, so that a failed read ends the call before the files are
  // examined, and then inserted as ready JSON.
  util::JsonWriter checked;
  TRY(write_scalars(checked, conn, "list_checked", "decode list_checked row",
                    "SELECT start_ms, end_ms FROM word_reviews WHERE job_id = ?1 "
                    "ORDER BY start_ms ASC, end_ms ASC",
                    job_id, true));
  out.key("media_available").value(media_available(*job));
  out.key("checked_words").raw(checked.text());
  out.end_object();
  return out.take();
}

Result<std::string> job_segments_json(Connection& conn, std::string_view job_id,
                                      std::int64_t offset, std::int64_t limit) {
  // Both arguments are checked before the database is touched. A limit of 0 is refused rather than
  // answered with an empty range.
  if (offset < 0) {
    return fail(ErrorCode::invalid_args,
                fmt::format("the first segment to read must be 0 or more, not {}", offset));
  }
  if (limit < 1 || limit > kSegmentRangeMax) {
    return fail(ErrorCode::invalid_args,
                fmt::format("a read takes 1 to {} segments, not {}", kSegmentRangeMax, limit));
  }
  auto job = TRY(get_job_row(conn, job_id));
  if (!job) return fail(ErrorCode::not_found, fmt::format("job not found: {}", job_id));
  util::JsonWriter out;
  out.begin_object();
  out.key("offset").value(offset);
  // The total does not depend on the range: with 300 segments, an offset of 500 gives a total of
  // 300 and an empty array.
  out.key("total").value(TRY(count_segments(conn, job_id)));
  out.key("segments");
  // May return fewer than `limit` segments because of the byte cap, so the next offset is this one
  // plus the number received, not plus `limit`.
  TRY(write_segment_range(out, conn, job_id, offset, limit));
  out.end_object();
  return out.take();
}

}  // namespace tolvanmere::db
