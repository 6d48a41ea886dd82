// A new library reaches the last version with the final schema of Parts 4.201 and 4.214. The
// expected lists below are written from the Parts' tables, not from the scripts.
#include <gtest/gtest.h>

#include <map>

#include "db/library.hpp"
#include "db/library_support.hpp"
#include "db/migrations.hpp"
#include "util/log.hpp"

namespace tolvanmere::testing {
namespace {

// "name TYPE [NOT NULL] [DEFAULT x] [PKn]" for each column in physical order.
std::vector<std::string> columns_of(db::Connection& conn, const std::string& table) {
  // Each row arrives as one string with its fields joined by bars and SQL NULL spelled NULL. The
  // row "name|TEXT|1|NULL|0" therefore becomes "name TEXT NOT NULL", and
  // "speaker_key|TEXT|1|NULL|2" becomes "speaker_key TEXT NOT NULL PK2".
  std::vector<std::string> out;
  for (const auto& row : rows(conn,
                              "SELECT name, type, \"notnull\", dflt_value, pk FROM "
                              "pragma_table_info('" +
                                  table + "') ORDER BY cid")) {
    std::vector<std::string> f;
    size_t start = 0;
    // The loop pushes the text before each bar, and the push after it takes what follows the last
    // one. For "id|TEXT|0|NULL|1" the loop yields id, TEXT, 0 and NULL, and the final push yields
    // 1. The indexes 0 to 4 below rely on no name, type or default containing a bar.
    for (size_t bar; (bar = row.find('|', start)) != std::string::npos; start = bar + 1) {
      f.push_back(row.substr(start, bar - start));
    }
    f.push_back(row.substr(start));
    std::string text = f[0] + " " + f[1];
    if (f[2] == "1") text += " NOT NULL";
    // SQLite reports a default as the expression text from the CREATE statement, so a string
    // default keeps its quotes, as in DEFAULT 'audio', while a number stays bare, as in DEFAULT 0.
    // A column without a default reads NULL and gets no suffix.
    if (f[3] != "NULL") text += " DEFAULT " + f[3];
    // The pk field is the column's position within the primary key, counted from 1, and 0 for a
    // column outside it. A composite key therefore shows its column order, as PK1 to PK5 in
    // pii_occurrence_overrides.
    if (f[4] != "0") text += " PK" + f[4];
    out.push_back(text);
  }
  return out;
}

// "from -> table(to) ACTION", sorted by the referencing column.
std::vector<std::string> foreign_keys_of(db::Connection& conn, const std::string& table) {
  std::vector<std::string> out;
  for (const auto& row : rows(conn,
                              "SELECT \"from\" || ' -> ' || \"table\" || '(' || \"to\" || "
                              "') ' || on_delete FROM pragma_foreign_key_list('" +
                                  table + "') ORDER BY \"from\"")) {
    out.push_back(row);
  }
  return out;
}

// What one table must look like, in the exact output format of columns_of and foreign_keys_of.
// Both vectors are compared in order: columns as they lie in the table, foreign keys by the name
// of the referencing column, so library_job_id stands before prep_id.
struct Table {
  std::vector<std::string> columns;
  std::vector<std::string> foreign_keys;
};

// The map keeps its keys in byte order, the same order that ORDER BY name gives for the real
// tables, so the position of an entry in the literal does not matter. An empty second list is a
// claim too: that table must have no foreign key. A column added by a migration belongs at the
// place where the table physically holds it, which for ALTER TABLE ADD COLUMN is the end.
const std::map<std::string, Table>& expected_tables() {
  static const std::map<std::string, Table> tables = {
      {"schema_version", {{"version INTEGER NOT NULL"}, {}}},
      {"jobs",
       {{"id TEXT PK1",
         "name TEXT NOT NULL",
         "original_path TEXT NOT NULL",
         "local_copy_path TEXT",
         "duration_seconds REAL",
         "language TEXT NOT NULL",
         "diarization_enabled INTEGER NOT NULL",
         "max_speakers INTEGER NOT NULL",
         "model_id TEXT NOT NULL DEFAULT 'large-v3-turbo'",
         "hotwords_json TEXT",
         "power_profile TEXT",
         "status TEXT NOT NULL",
         "stage TEXT",
         "progress_pct REAL",
         "error_code TEXT",
         "error_message TEXT",
         "created_at INTEGER NOT NULL",
         "updated_at INTEGER NOT NULL",
         "finished_at INTEGER",
         "txt_path TEXT",
         "docx_path TEXT",
         "srt_path TEXT",
         "vtt_path TEXT",
         "pipeline_profile_json TEXT",
         "metadata_json TEXT NOT NULL DEFAULT '{}'",
         "summary_text TEXT",
         "summary_generated_at INTEGER",
         "folder_id TEXT",
         "source_kind TEXT NOT NULL DEFAULT 'audio'",
         "source_format TEXT",
         "redacted_export_path TEXT",
         "redacted_export_at INTEGER",
         "redaction_scanned_at INTEGER",
         "media_kind TEXT NOT NULL DEFAULT 'audio'",
         "origin TEXT NOT NULL DEFAULT 'batch'",
         "enhanced_notes_md TEXT",
         "enhanced_notes_generated_at INTEGER",
         "transcript_digest_md TEXT",
         "transcript_digest_hash TEXT",
         "timecode_offset_seconds REAL",
         "timecode_offset_enabled INTEGER NOT NULL DEFAULT 0",
         "timecode_frame_rate REAL",
         "timecode_drop_frame INTEGER NOT NULL DEFAULT 0",
         "timecode_source TEXT",
         "paragraph_style TEXT NOT NULL DEFAULT 'balanced'",
         "detected_language TEXT",
         "prep_id TEXT",
         "enhanced_notes_by TEXT",
         "follow_up TEXT",
         "failure_code TEXT"},
        {"folder_id -> folders(id) SET NULL", "prep_id -> meeting_preps(id) SET NULL"}}},
      {"speakers",
       {{"job_id TEXT NOT NULL PK1", "speaker_key TEXT NOT NULL PK2", "display_name TEXT NOT NULL",
         "color TEXT"},
        {"job_id -> jobs(id) CASCADE"}}},
      {"segments",
       {{"id INTEGER PK1", "job_id TEXT NOT NULL", "position INTEGER NOT NULL",
         "start_seconds REAL NOT NULL", "end_seconds REAL NOT NULL", "speaker_key TEXT NOT NULL",
         "text TEXT NOT NULL", "words_json TEXT NOT NULL DEFAULT '[]'",
         "edited INTEGER NOT NULL DEFAULT 0", "edit_version INTEGER NOT NULL DEFAULT 0",
         "source TEXT NOT NULL DEFAULT 'mixed'"},
        {"job_id -> jobs(id) CASCADE"}}},
      {"highlights",
       {{"id INTEGER PK1", "job_id TEXT NOT NULL", "segment_id INTEGER NOT NULL",
         "start_char INTEGER NOT NULL", "end_char INTEGER NOT NULL", "color TEXT NOT NULL",
         "note TEXT", "created_at INTEGER NOT NULL DEFAULT 0"},
        {"job_id -> jobs(id) CASCADE", "segment_id -> segments(id) CASCADE"}}},
      {"redactions",
       {{"id INTEGER PK1", "job_id TEXT NOT NULL", "segment_id INTEGER NOT NULL",
         "start_char INTEGER NOT NULL", "end_char INTEGER NOT NULL", "start_ms INTEGER",
         "end_ms INTEGER", "entity_type TEXT NOT NULL",
         "user_confirmed INTEGER NOT NULL DEFAULT 0"},
        {"job_id -> jobs(id) CASCADE", "segment_id -> segments(id) CASCADE"}}},
      {"segment_translations",
       {{"segment_id INTEGER NOT NULL PK1", "target_lang TEXT NOT NULL PK2", "text TEXT NOT NULL",
         "edited INTEGER NOT NULL DEFAULT 0", "edit_version INTEGER NOT NULL DEFAULT 0",
         "created_at INTEGER NOT NULL", "updated_at INTEGER NOT NULL"},
        {"segment_id -> segments(id) CASCADE"}}},
      {"folders",
       {{"id TEXT PK1", "name TEXT NOT NULL", "parent_id TEXT", "created_at INTEGER NOT NULL",
         "updated_at INTEGER NOT NULL"},
        {"parent_id -> folders(id) CASCADE"}}},
      {"segment_embedding_meta",
       {{"segment_id INTEGER PK1", "text_hash BLOB NOT NULL", "model_version TEXT NOT NULL",
         "encoded_at INTEGER NOT NULL"},
        {"segment_id -> segments(id) CASCADE"}}},
      {"job_embedding_status",
       {{"job_id TEXT PK1", "last_indexed_at INTEGER", "dirty_count INTEGER NOT NULL DEFAULT 0"},
        {"job_id -> jobs(id) CASCADE"}}},
      {"document_chunks",
       {{"segment_id INTEGER PK1", "page INTEGER", "byte_start INTEGER", "byte_end INTEGER",
         "heading TEXT"},
        {"segment_id -> segments(id) CASCADE"}}},
      {"vocabulary",
       {{"id INTEGER PK1", "term TEXT NOT NULL", "kind TEXT NOT NULL", "scope_kind TEXT NOT NULL",
         "scope_id TEXT", "variants TEXT NOT NULL DEFAULT '[]'", "added_at INTEGER NOT NULL",
         "added_from_job_id TEXT"},
        {"added_from_job_id -> jobs(id) SET NULL"}}},
      {"llm_analysis",
       {{"job_id TEXT PK1", "last_run_at INTEGER", "last_snapshot_hash BLOB",
         "pending_vocab_json TEXT NOT NULL DEFAULT '[]'",
         "pending_speakers_json TEXT NOT NULL DEFAULT '[]'",
         "dismissed_terms_json TEXT NOT NULL DEFAULT '[]'", "status TEXT NOT NULL DEFAULT 'idle'"},
        {"job_id -> jobs(id) CASCADE"}}},
      {"meeting_notes",
       {{"job_id TEXT PK1", "content_md TEXT NOT NULL DEFAULT ''", "created_at INTEGER NOT NULL",
         "updated_at INTEGER NOT NULL"},
        {"job_id -> jobs(id) CASCADE"}}},
      {"meeting_note_drafts",
       {{"recording_id TEXT PK1", "content_md TEXT NOT NULL DEFAULT ''",
         "created_at INTEGER NOT NULL", "updated_at INTEGER NOT NULL"},
        {}}},
      {"draft_sightings",
       {{"recording_id TEXT PK1", "sightings INTEGER NOT NULL", "last_day INTEGER NOT NULL"}, {}}},
      {"chat_threads",
       {{"id TEXT PK1", "job_id TEXT", "context_mode TEXT NOT NULL DEFAULT 'job'",
         "scope_json TEXT NOT NULL DEFAULT '{}'", "title TEXT NOT NULL",
         "created_at INTEGER NOT NULL", "updated_at INTEGER NOT NULL"},
        {"job_id -> jobs(id) CASCADE"}}},
      {"chat_thread_messages",
       {{"id INTEGER PK1", "thread_id TEXT NOT NULL", "role TEXT NOT NULL", "content TEXT NOT NULL",
         "created_at INTEGER NOT NULL", "incomplete INTEGER NOT NULL DEFAULT 0"},
        {"thread_id -> chat_threads(id) CASCADE"}}},
      {"pii_registry",
       {{"job_id TEXT PK1", "profile_json TEXT NOT NULL", "counters_json TEXT NOT NULL",
         "run_json TEXT", "last_run_at INTEGER", "rev INTEGER NOT NULL DEFAULT 0",
         "control_json TEXT"},
        {"job_id -> jobs(id) CASCADE"}}},
      {"pii_entities",
       {{"job_id TEXT NOT NULL PK1", "id TEXT NOT NULL PK2", "code TEXT NOT NULL", "label TEXT",
         "category TEXT NOT NULL", "canonical TEXT NOT NULL", "variants_json TEXT NOT NULL",
         "status TEXT NOT NULL", "is_participant INTEGER NOT NULL DEFAULT 0",
         "source TEXT NOT NULL", "created_at INTEGER NOT NULL", "first_position INTEGER"},
        {"job_id -> jobs(id) CASCADE"}}},
      {"pii_occurrence_overrides",
       {{"job_id TEXT NOT NULL PK1", "segment_id INTEGER NOT NULL PK2",
         "entity_id TEXT NOT NULL PK3", "surface_norm TEXT NOT NULL PK4",
         "ordinal INTEGER NOT NULL PK5", "decision TEXT NOT NULL"},
        {"job_id -> jobs(id) CASCADE", "segment_id -> segments(id) CASCADE"}}},
      {"meeting_preps",
       {{"id TEXT PK1", "title TEXT NOT NULL", "planned_at INTEGER",
         "notes_md TEXT NOT NULL DEFAULT ''", "language TEXT", "folder_id TEXT",
         "people_json TEXT NOT NULL DEFAULT '[]'", "vocabulary_json TEXT NOT NULL DEFAULT '[]'",
         "created_at INTEGER NOT NULL", "updated_at INTEGER NOT NULL",
         "context_md TEXT NOT NULL DEFAULT ''", "context_updated_at INTEGER",
         "context_updated_by TEXT", "made_for_job TEXT", "made_by TEXT"},
        {"folder_id -> folders(id) SET NULL", "made_for_job -> jobs(id) CASCADE"}}},
      {"meeting_prep_files",
       {{"prep_id TEXT NOT NULL PK1", "path TEXT NOT NULL PK2", "display_name TEXT NOT NULL",
         "text TEXT NOT NULL DEFAULT ''", "terms_json TEXT NOT NULL", "library_job_id TEXT",
         "added_at INTEGER NOT NULL"},
        {"library_job_id -> jobs(id) SET NULL", "prep_id -> meeting_preps(id) CASCADE"}}},
      {"recording_preps",
       {{"recording_id TEXT PK1", "prep_id TEXT"}, {"prep_id -> meeting_preps(id) SET NULL"}}},
      {"word_reviews",
       {{"job_id TEXT NOT NULL PK1", "start_ms INTEGER NOT NULL PK2", "end_ms INTEGER NOT NULL PK3",
         "checked_at INTEGER NOT NULL"},
        {"job_id -> jobs(id) CASCADE"}}},
      {"assistant_edits",
       {{"id INTEGER PK1", "job_id TEXT NOT NULL", "segment_id INTEGER NOT NULL",
         "word_start INTEGER NOT NULL", "old_text TEXT NOT NULL", "new_text TEXT NOT NULL",
         "class TEXT NOT NULL", "reason TEXT", "audio_check TEXT", "status TEXT NOT NULL",
         "client TEXT NOT NULL", "batch_id TEXT NOT NULL", "created_at INTEGER NOT NULL",
         "resolved_at INTEGER"},
        {"job_id -> jobs(id) CASCADE"}}},
  };
  return tables;
}

// Index name -> "table|column,column|unique|partial" (an expression column reads "expr").
const std::map<std::string, std::string>& expected_indexes() {
  // The last two fields are flags. For example, "chat_threads|updated_at DESC|0|1" is a descending
  // index that is not unique and is partial. The flags and the word expr do not show which
  // condition or expression is used, so the index test checks those separately in the stored SQL.
  static const std::map<std::string, std::string> indexes = {
      {"segments_job_pos", "segments|job_id,position|0|0"},
      {"segment_translations_lang", "segment_translations|target_lang|0|0"},
      {"folders_parent", "folders|parent_id|0|0"},
      {"jobs_folder", "jobs|folder_id|0|0"},
      {"segment_embedding_meta_model_version", "segment_embedding_meta|model_version|0|0"},
      {"vocabulary_scope_term", "vocabulary|scope_kind,expr,expr|1|0"},
      {"vocabulary_scope", "vocabulary|scope_kind,scope_id|0|0"},
      {"chat_threads_job_id_updated_at", "chat_threads|job_id,updated_at DESC|0|0"},
      {"chat_threads_library_updated_at", "chat_threads|updated_at DESC|0|1"},
      {"chat_thread_messages_thread_id", "chat_thread_messages|thread_id,id|0|0"},
      {"jobs_prep", "jobs|prep_id|0|0"},
      {"assistant_edits_job", "assistant_edits|job_id,status|0|0"},
      {"highlights_job", "highlights|job_id|0|0"},
      {"highlights_segment", "highlights|segment_id|0|0"},
      {"redactions_job", "redactions|job_id|0|0"},
      {"redactions_segment", "redactions|segment_id|0|0"},
      {"redactions_job_segment_range", "redactions|job_id,segment_id,start_char,end_char|0|0"},
      {"vocabulary_added_from_job", "vocabulary|added_from_job_id|0|0"},
      {"pii_occurrence_overrides_segment", "pii_occurrence_overrides|segment_id|0|0"},
      {"meeting_preps_made_for_job", "meeting_preps|made_for_job|0|0"},
      {"meeting_preps_folder", "meeting_preps|folder_id|0|0"},
      {"meeting_prep_files_library_job", "meeting_prep_files|library_job_id|0|0"},
      {"recording_preps_prep", "recording_preps|prep_id|0|0"},
  };
  return indexes;
}

// Each entry is the trigger's name and its table, listed by name because the query sorts that way.
// The comparison is exact, so an additional trigger on any table fails it as surely as a missing
// one.
const std::vector<std::string> kTriggers = {
    "segments_after_delete_fts|segments",
    "segments_after_delete_vec|segments",
    "segments_after_insert_fts|segments",
    "segments_after_update_fts|segments",
};

// Tables kept by SQLite itself, such as sqlite_sequence for AUTOINCREMENT, and the storage tables
// behind the two virtual tables are not part of the expected schema. The trailing underscore
// matters: fts_segments_data is skipped, while a table named exactly fts_segments is not.
bool is_shadow(const std::string& name) {
  return name.starts_with("sqlite_") || name.starts_with("fts_segments_") ||
         name.starts_with("vec_segments_");
}

// The fixture opens no connection of its own. Each test picks the entry point it needs: the full
// open, a bare connection without migrations, or the open that also makes the directory.
class SchemaTest : public LibraryFileTest {};

TEST_F(SchemaTest, NewLibraryHoldsEveryVersionRowInOrder) {
  auto conn = must(db::open_library(file()));
  // The version column is not a key, so rowid is separate from it and follows the order of
  // insertion. Sorting by rowid instead of version lets the comparison catch a step recorded out
  // of order, as well as one missing or recorded twice. The numbers are turned into text because
  // rows returns strings.
  std::vector<std::string> expected;
  for (int v = 1; v <= db::kSchemaVersion; ++v) expected.push_back(std::to_string(v));
  EXPECT_EQ(rows(conn, "SELECT version FROM schema_version ORDER BY rowid"), expected);
  EXPECT_EQ(must(db::read_schema_version(conn)), db::kSchemaVersion);
}

// Every foreign-key column leads an index of its own (or the table's key): a lookup or delete by
// it, and every delete of its parent row, never scans the table.
TEST_F(SchemaTest, EveryForeignKeyColumnLeadsAnIndex) {
  auto conn = must(db::open_library(file()));
  // Offenders are gathered as table.column and compared once at the end, so a single failing run
  // names every column that lacks an index.
  std::vector<std::string> unindexed;
  for (const auto& table :
       rows(conn, "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'table'")) {
    if (is_shadow(table)) continue;
    // Within one foreign key seq numbers the columns from 0, so this takes the leading column of
    // each key. DISTINCT keeps a column that appears in several keys from being checked twice.
    for (const auto& column : rows(conn, "SELECT DISTINCT \"from\" FROM pragma_foreign_key_list('" +
                                             table + "') WHERE seq = 0")) {
      // Counts the table's indexes whose first column is this one, passing each index name from
      // the list on to index_info. A later position does not count, since SQLite cannot seek on it
      // alone: segment_id is second in the key of pii_occurrence_overrides and therefore needs
      // pii_occurrence_overrides_segment.
      const std::string leading =
          "SELECT COUNT(*) FROM pragma_index_list('" + table +
          "') AS l WHERE (SELECT name FROM pragma_index_info(l.name) WHERE seqno = 0) = '" +
          column + "'";
      // An INTEGER PRIMARY KEY is the rowid itself and has no entry in the index list, so a key
      // such as segment_id in document_chunks would look unindexed without this second check. Only
      // pk = 1 qualifies, because only the first key column can be searched alone.
      const std::string key = "SELECT COUNT(*) FROM pragma_table_info('" + table +
                              "') WHERE pk = 1 AND name = '" + column + "'";
      if (count(conn, leading) == 0 && count(conn, key) == 0) {
        unindexed.push_back(table + "." + column);
      }
    }
  }
  // Comparing with an empty vector, instead of testing for emptiness, makes the failure message
  // print the collected names.
  EXPECT_EQ(unindexed, std::vector<std::string>{});
}

TEST_F(SchemaTest, NewLibraryHasEveryTableWithItsColumnsAndForeignKeys) {
  auto conn = must(db::open_library(file()));
  std::vector<std::string> tables;
  // The type filter leaves out the virtual tables, which have a test of their own, and views. The
  // sort matches the order of the expected map.
  for (const auto& name :
       rows(conn,
            "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'table' "
            "ORDER BY name")) {
    if (!is_shadow(name)) tables.push_back(name);
  }
  std::vector<std::string> expected_names;
  for (const auto& [name, table] : expected_tables()) expected_names.push_back(name);
  // Comparing the complete name lists catches an unexpected table as well as a missing one. It is
  // an EXPECT, so the details below are still checked after a mismatch; a missing table then shows
  // an empty column list, since table_info returns no rows for an unknown name.
  EXPECT_EQ(tables, expected_names);
  for (const auto& [name, table] : expected_tables()) {
    EXPECT_EQ(columns_of(conn, name), table.columns) << name;
    EXPECT_EQ(foreign_keys_of(conn, name), table.foreign_keys) << name;
  }
}

TEST_F(SchemaTest, IntegerKeysAreAutoincrementAndWordReviewsHasNoRowid) {
  auto conn = must(db::open_library(file()));
  // These are the tables whose expected key is "id INTEGER PK1". table_info does not tell whether
  // AUTOINCREMENT was declared, so the stored CREATE text is searched. The keyword matters because
  // without it SQLite may give a new row the id of a deleted last row, and anything still holding
  // the old id would then point at the wrong row.
  for (std::string table : {"segments", "highlights", "redactions", "vocabulary",
                            "chat_thread_messages", "assistant_edits"}) {
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = '" + table +
                              "' AND sql LIKE '%AUTOINCREMENT%'"),
              1)
        << table;
  }
  // The wr column is 1 for a table declared WITHOUT ROWID, whose rows are stored in the order of
  // the primary key. The column listing cannot show this property.
  EXPECT_EQ(value(conn, "SELECT wr FROM pragma_table_list WHERE name = 'word_reviews'"), "1");
}

TEST_F(SchemaTest, NewLibraryHasEveryIndex) {
  auto conn = must(db::open_library(file()));
  // Builds the same kind of map as expected_indexes from the live database, so one comparison
  // covers missing, extra and altered indexes.
  std::map<std::string, std::string> found;
  // Indexes that SQLite makes by itself for UNIQUE and PRIMARY KEY constraints have names starting
  // with sqlite_ and are left out; only those made by CREATE INDEX are expected.
  for (const auto& line : rows(conn,
                               "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' "
                               "AND name NOT LIKE 'sqlite_%' ORDER BY name")) {
    auto bar = line.find('|');
    std::string name = line.substr(0, bar), table = line.substr(bar + 1);
    std::string columns;
    // index_xinfo is used because index_info does not report descending order. It also lists the
    // columns that SQLite appends to find the row, and key = 1 drops those. An expression has cid
    // -2 and a NULL name, hence the replacement word. The two columns of
    // chat_threads_job_id_updated_at come out as "job_id" and "updated_at DESC".
    for (const auto& col : rows(conn,
                                "SELECT CASE WHEN cid = -2 THEN 'expr' ELSE name END || "
                                "CASE WHEN \"desc\" THEN ' DESC' ELSE '' END FROM "
                                "pragma_index_xinfo('" +
                                    name + "') WHERE key = 1 ORDER BY seqno")) {
      columns += (columns.empty() ? "" : ",") + col;
    }
    // sqlite_master has no columns for uniqueness or partiality, so these flags come from the
    // index list of the owning table, already joined as "1|0" or similar. If the index is not
    // listed there, the question mark forces a visible mismatch.
    auto flags = rows(conn, "SELECT \"unique\", partial FROM pragma_index_list('" + table +
                                "') WHERE name = '" + name + "'");
    found[name] = table + "|" + columns + "|" + (flags.empty() ? "?" : flags.front());
  }
  EXPECT_EQ(found, expected_indexes());
  // The map shows the two expressions only as expr, so their text is checked here. A UNIQUE index
  // treats NULLs as different from each other, so without COALESCE the same term could be stored
  // repeatedly with no scope_id. LOWER makes terms that differ only in ASCII case collide.
  auto unique_sql =
      value(conn, "SELECT sql FROM sqlite_master WHERE name = 'vocabulary_scope_term'");
  EXPECT_NE(unique_sql.find("COALESCE(scope_id, '')"), std::string::npos) << unique_sql;
  EXPECT_NE(unique_sql.find("LOWER(term)"), std::string::npos) << unique_sql;
  // The partial flag says that a condition exists but not which. This pins it to the rows without
  // a job, so threads that belong to a job take no space in this index.
  auto partial_sql =
      value(conn, "SELECT sql FROM sqlite_master WHERE name = 'chat_threads_library_updated_at'");
  EXPECT_NE(partial_sql.find("WHERE job_id IS NULL"), std::string::npos) << partial_sql;
}

TEST_F(SchemaTest, NewLibraryHasTheFourSegmentTriggers) {
  auto conn = must(db::open_library(file()));
  EXPECT_EQ(
      rows(conn, "SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
      kTriggers);
  // OF text limits the trigger to updates whose SET list names the text column. Changing only
  // position or edited therefore leaves the full-text index alone, which is right because it
  // depends on nothing else in the row but its id.
  EXPECT_NE(value(conn, "SELECT sql FROM sqlite_master WHERE name = 'segments_after_update_fts'")
                .find("AFTER UPDATE OF text ON segments"),
            std::string::npos);
}

TEST_F(SchemaTest, NewLibraryHasTheTwoVirtualTables) {
  auto conn = must(db::open_library(file()));
  EXPECT_EQ(rows(conn,
                 "SELECT name FROM pragma_table_list WHERE schema = 'main' AND "
                 "type = 'virtual' ORDER BY name"),
            (std::vector<std::string>{"fts_segments", "vec_segments"}));
  // The number of dimensions is part of the table's declaration, so every stored embedding has
  // 1024 floats. Another width needs the table created anew and its vectors computed again.
  auto vec_sql = value(conn, "SELECT sql FROM sqlite_master WHERE name = 'vec_segments'");
  EXPECT_NE(vec_sql.find("vec0(embedding float[1024])"), std::string::npos) << vec_sql;
  auto fts_sql = value(conn, "SELECT sql FROM sqlite_master WHERE name = 'fts_segments'");
  // With content='segments' the index keeps no copy of the text but reads it from segments,
  // matching its rowid to id. SQLite does not keep such an index in step by itself, which is why
  // the triggers on segments exist. The tokenizer option folds accents, so a search for cafe also
  // finds café.
  for (const char* part : {"fts5(", "content='segments'", "content_rowid='id'",
                           "tokenize='unicode61 remove_diacritics 2'"}) {
    EXPECT_NE(fts_sql.find(part), std::string::npos) << part << " in " << fts_sql;
  }
}

TEST_F(SchemaTest, ConnectionRunsWithTheLibrarySettings) {
  auto conn = must(db::open_library(file()));
  // WAL mode is stored in the database file, whereas the three settings after it belong to a
  // connection and have to be set on every open. In synchronous, 1 means NORMAL; the timeout is in
  // milliseconds, so a locked database is retried for up to five seconds. Without foreign_keys the
  // CASCADE and SET NULL actions in the expected lists would not run.
  EXPECT_EQ(value(conn, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(value(conn, "PRAGMA synchronous"), "1");
  EXPECT_EQ(value(conn, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(value(conn, "PRAGMA busy_timeout"), "5000");
  EXPECT_TRUE(conn.exec("SELECT 1").has_value());
}

TEST_F(SchemaTest, OpeningAgainRunsNoStepAndWritesNothing) {
  // Creates and migrates the file. The returned connection is not kept, so the checks below start
  // from a library that already exists.
  must(db::open_library(file()));
  auto conn = must(db::open_connection(file()));
  auto cookie = value(conn, "PRAGMA schema_version");
  auto applied = must(db::run_migrations(conn));
  EXPECT_TRUE(applied.empty());
  // The count covers rows inserted, updated or deleted through this connection since it was
  // opened. It does not reveal a CREATE or DROP, so the unchanged counter on the next line is
  // needed to cover those.
  EXPECT_EQ(sqlite3_total_changes(conn.handle()), 0);
  EXPECT_EQ(value(conn, "PRAGMA schema_version"), cookie);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM schema_version"), db::kSchemaVersion);
  // Repeats the check through the full open, while the first connection is still there to count
  // the version rows afterwards.
  must(db::open_library(file()));
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM schema_version"), db::kSchemaVersion);
}

TEST_F(SchemaTest, NewLibraryAppliesEveryStepOnce) {
  // open_connection leaves the migrations to the caller. open_library would already have applied
  // them, and the list returned below would be empty.
  auto conn = must(db::open_connection(file()));
  std::vector<int> all;
  for (int step = 1; step <= db::kSchemaVersion; ++step) all.push_back(step);
  EXPECT_EQ(must(db::run_migrations(conn)), all);
}

TEST_F(SchemaTest, OpenLibraryDatabaseCreatesTheDirectoryAndLogsReady) {
  // The capture has to be in place before the library is opened, or the record would be gone by
  // the time the loop looks for it.
  log::Capture capture;
  auto dir = dir_ / "data" / "nested" / "com.tolvanmere.offline";
  auto conn = must(db::open_library_database(dir));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "library.sqlite3"));
  bool ready = false;
  // Records from other sources are passed over, so additional logging does not disturb the test.
  // The ASSERT on the field count protects the access to fields[0].
  for (const auto& record : capture.records()) {
    if (record.target != "tolvanmere_offline_lib::db" || record.message != "sqlite ready") continue;
    ASSERT_EQ(record.fields.size(), 1u);
    EXPECT_EQ(record.fields[0].name, "db");
    EXPECT_EQ(record.fields[0].value, (dir / "library.sqlite3").string());
    ready = true;
  }
  // The loop checks nothing when no record matches, so this flag is what makes a missing message
  // fail the test.
  EXPECT_TRUE(ready);
}

TEST_F(SchemaTest, DirectoryThatCannotBeCreatedFails) {
  // A regular file stands where a parent directory is needed, so creating sub beneath it must
  // fail. Only the start of the error is compared, because the reason after the colon comes from
  // the operating system and differs between platforms.
  write_file(dir_ / "plain", "x");
  auto opened = db::open_library_database(dir_ / "plain" / "sub");
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().text().starts_with("create app data dir " +
                                                (dir_ / "plain" / "sub").string() + ": "))
      << opened.error();
}

TEST_F(SchemaTest, FileThatCannotBeOpenedFails) {
  // SQLite creates a missing file but not a missing directory, and open_library does not create
  // one either, unlike open_library_database.
  auto path = dir_ / "missing" / "library.sqlite3";
  auto opened = db::open_library(path);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().text().starts_with("open sqlite " + path.string() + ": "))
      << opened.error();
}

TEST_F(SchemaTest, FileThatIsNotADatabaseFailsAtThePragmas) {
  write_file(file(), std::string(4096, 'x'));
  auto opened = db::open_library(file());
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().text().starts_with("set pragmas: ")) << opened.error();
}

}  // namespace
}  // namespace tolvanmere::testing
