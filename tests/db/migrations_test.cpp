// Older libraries, built by running the steps only up to N and seeded with rows, reach version
// the last with their data intact and the steps that rewrite data applied.
#include <functional>

#include <gtest/gtest.h>

#include "db/library.hpp"
#include "db/library_support.hpp"
#include "db/migrations.hpp"

namespace tolvanmere::testing {
namespace {

// Tests follow one pattern: fixture builds and seeds a library at an old version and closes it,
// then a new connection runs the remaining steps and the test reads the result. The seeding lambda
// must write against the schema of that version, so its SQL may name only columns that existed
// then.
class MigrationTest : public LibraryFileTest {
 protected:
  // A library at `version` seeded by `seed`, closed again.
  template <class F>
  void fixture(int version, F seed) {
    // The connection closes when this function ends, so what follows opens the file anew, as a
    // program start would. Seeding through a connection kept open would hide faults that show only
    // on reopening.
    auto conn = library_at(file(), version);
    // This guards the premise of the test: if the runner did not stop at the asked step, the seed
    // would meet another schema. ASSERT_EQ returns from this function alone and needs it to return
    // void, so results leave the seed through captured variables.
    ASSERT_EQ(must(db::read_schema_version(conn)), version);
    seed(conn);
  }

  // Runs all remaining steps as part of opening and throws if one fails. Tests that need the list
  // of steps run, or the connection after a failure, use open_connection with run_migrations
  // instead.
  db::Connection open() { return must(db::open_library(file()), "open_library"); }

  // Tests call this at versions from 5 up to the last, so it names only columns present through
  // that whole range. The values are spliced into the SQL unescaped: an id or path with a single
  // quote would break the statement. Ids must differ within one library.
  static void job(db::Connection& conn, const std::string& id, const std::string& path = "/m/a.wav",
                  int64_t updated_at = 2000) {
    run_sql(conn,
            "INSERT INTO jobs (id, name, original_path, language, diarization_enabled, "
            "max_speakers, status, created_at, updated_at) VALUES ('" +
                id + "', 'Job " + id + "', '" + path + "', 'auto', 1, 2, 'done', 1000, " +
                std::to_string(updated_at) + ")");
  }

  // The id also serves as the position, so distinct ids give distinct positions within a job. The
  // job is not checked here; with foreign keys off this can write a segment whose job does not
  // exist, which the step 27 test relies on. The text must hold no single quote.
  static void segment(db::Connection& conn, int id, const std::string& job_id,
                      const std::string& text) {
    run_sql(conn,
            "INSERT INTO segments (id, job_id, position, start_seconds, end_seconds, "
            "speaker_key, text) VALUES (" +
                std::to_string(id) + ", '" + job_id + "', " + std::to_string(id) +
                ", 0.0, 1.5, 'SPEAKER_00', '" + text + "')");
  }

  // Writes a vector as JSON text with a single 1.0 at index `hot`: vector_json(4, 0) gives
  // [1.0,0.0,0.0,0.0]. The number of entries is what matters to the tests, since the vector table
  // accepts one length.
  static std::string vector_json(int dimensions, int hot) {
    std::string json = "[";
    for (int i = 0; i < dimensions; ++i)
      json += (i ? "," : "") + std::string(i == hot ? "1.0" : "0.0");
    return json + "]";
  }

  // Makes a step fail at the moment its version row is inserted, after the work that comes before
  // that row. RAISE(ABORT) undoes just the insert and leaves the transaction open, so the runner
  // itself has to roll back the rest for the tests to pass.
  static const char* fail_trigger(int version) {
    // Being static, the string outlives the call, so the returned pointer stays valid. The next
    // call overwrites it; use the pointer before calling again.
    static std::string sql;
    sql = "CREATE TRIGGER fail_step BEFORE INSERT ON schema_version WHEN NEW.version = " +
          std::to_string(version) + " BEGIN SELECT RAISE(ABORT, 'simulated failure'); END;";
    return sql.c_str();
  }

  // The trigger is stored in the library file and outlives the connection that made it. It is
  // dropped over a plain connection because open_library would run the steps and hit the trigger
  // again.
  void drop_fail_trigger() {
    auto conn = must(db::open_connection(file()));
    run_sql(conn, "DROP TRIGGER fail_step");
  }
};

// Both ends are included: steps(13, 15) is {13, 14, 15}. If `from` is greater than `to` the list
// is empty.
std::vector<int> steps(int from, int to) {
  std::vector<int> out;
  for (int s = from; s <= to; ++s) out.push_back(s);
  return out;
}

TEST_F(MigrationTest, LibraryAtVersionTwelveRunsStepsThirteenToTheLast) {
  fixture(12, [](db::Connection&) {});
  auto conn = must(db::open_connection(file()));
  // run_migrations returns the numbers of the steps it ran, in order, so this catches a skipped
  // step, a repeated one and a wrong order at once.
  EXPECT_EQ(must(db::run_migrations(conn)), steps(13, db::kSchemaVersion));
  // Each step leaves one row behind: the 12 rows of the older library and one for each later step
  // add up to the last version number.
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM schema_version"), db::kSchemaVersion);
}

TEST_F(MigrationTest, LibraryAtVersionEightRunsStepsNineToTheLast) {
  fixture(8, [](db::Connection&) {});
  auto conn = must(db::open_connection(file()));
  // Shows that version 8 really lacks the column; without this the checks after the run could pass
  // although the step added nothing.
  EXPECT_FALSE(must(db::column_exists(conn, "jobs", "redacted_export_path")));
  EXPECT_EQ(must(db::run_migrations(conn)), steps(9, db::kSchemaVersion));
  EXPECT_TRUE(must(db::column_exists(conn, "jobs", "redacted_export_path")));
  EXPECT_TRUE(must(db::column_exists(conn, "jobs", "redacted_export_at")));
}

// The table of step 28 is already there with a row in it, although the recorded version is 27. The
// step has to accept the table, keep its row and still do the rest of its work.
TEST_F(MigrationTest, Step28KeepsAssistantEditsFromAnEarlierNumbering) {
  fixture(27, [](db::Connection& c) {
    job(c, "j1");
    run_sql(c,
            "CREATE TABLE assistant_edits (id INTEGER PRIMARY KEY AUTOINCREMENT, job_id TEXT NOT "
            "NULL REFERENCES jobs(id) ON DELETE CASCADE, segment_id INTEGER NOT NULL, word_start "
            "INTEGER NOT NULL, old_text TEXT NOT NULL, new_text TEXT NOT NULL, class TEXT NOT "
            "NULL, reason TEXT, audio_check TEXT, status TEXT NOT NULL, client TEXT NOT NULL, "
            "batch_id TEXT NOT NULL, created_at INTEGER NOT NULL, resolved_at INTEGER)");
    run_sql(c,
            "INSERT INTO assistant_edits (job_id, segment_id, word_start, old_text, new_text, "
            "class, status, client, batch_id, created_at) VALUES ('j1', 1, 0, 'a', 'b', "
            "'format', 'pending', 'claude', 'b1', 1)");
  });
  auto conn = open();
  EXPECT_EQ(rows(conn, "SELECT old_text, new_text, status FROM assistant_edits"),
            std::vector<std::string>{"a|b|pending"});
  // The seed made the table but nothing by this name, so finding it shows that the step went on
  // past the existing table.
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'assistant_edits_job'"),
            1);
}

// The segments are written at version 5, before the index exists, so no trigger can have indexed
// them and the step has to read them from the table. The library then runs on to the last version,
// so later steps that touch the index must keep these finds too.
TEST_F(MigrationTest, Step6FillsTheFullTextIndexFromExistingSegments) {
  fixture(5, [](db::Connection& c) {
    job(c, "j1");
    segment(c, 1, "j1", "Le café était très apprécié à Zürich");
    segment(c, 2, "j1", "plain words only");
  });
  auto conn = open();
  // The search words carry no accents while the text has café and Zürich: the index folds accents
  // and case away.
  EXPECT_EQ(rows(conn, "SELECT rowid FROM fts_segments WHERE fts_segments MATCH 'cafe'"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(rows(conn, "SELECT rowid FROM fts_segments WHERE fts_segments MATCH 'zurich'"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(rows(conn, "SELECT rowid FROM fts_segments WHERE fts_segments MATCH 'words'"),
            std::vector<std::string>{"2"});
  // The folding belongs to the index alone; the stored text must keep its accents.
  EXPECT_EQ(
      rows(conn, "SELECT id, text FROM segments ORDER BY id"),
      (std::vector<std::string>{"1|Le café était très apprécié à Zürich", "2|plain words only"}));
}

// The step changes the vector length from 384 to 1024, so old vectors cannot be carried over. The
// bookkeeping has to be emptied with them, or segment 1 would still count as indexed while its
// vector is gone. The segment's text must survive, as new vectors are made from it.
TEST_F(MigrationTest, Step7RebuildsTheVectorTableAndEmptiesTheBookkeeping) {
  fixture(6, [](db::Connection& c) {
    job(c, "j1");
    segment(c, 1, "j1", "indexed at 384");
    run_sql(c,
            "INSERT INTO vec_segments(rowid, embedding) VALUES (1, '" + vector_json(384, 0) + "')");
    run_sql(c, "INSERT INTO segment_embedding_meta VALUES (1, x'00ff', 'minilm-v1', 5)");
    run_sql(c, "INSERT INTO job_embedding_status VALUES ('j1', 6, 0)");
  });
  auto conn = open();
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM vec_segments"), 0);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM segment_embedding_meta"), 0);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM job_embedding_status"), 0);
  EXPECT_EQ(value(conn, "SELECT text FROM segments WHERE id = 1"), "indexed at 384");
  // The old length must be refused and the new one taken, which proves that the table was rebuilt
  // and not just emptied. Both inserts can use rowid 1 because the first stores nothing.
  EXPECT_FALSE(conn.exec("INSERT INTO vec_segments(rowid, embedding) VALUES (1, '" +
                         vector_json(384, 0) + "')"));
  EXPECT_TRUE(conn.exec("INSERT INTO vec_segments(rowid, embedding) VALUES (1, '" +
                        vector_json(1024, 0) + "')"));
}

// SQLite has no "if not exists" for ADD COLUMN and fails on a duplicate, so step 9 must look at
// each column by itself. Here one of its two is present and holds a value that must stay.
TEST_F(MigrationTest, Step9AddsOnlyTheMissingColumnAndRecordsNineOnce) {
  fixture(8, [](db::Connection& c) {
    job(c, "j1");
    run_sql(c, "ALTER TABLE jobs ADD COLUMN redacted_export_path TEXT");
    run_sql(c, "UPDATE jobs SET redacted_export_path = '/out/j1.txt'");
  });
  auto conn = open();
  EXPECT_EQ(value(conn, "SELECT redacted_export_path FROM jobs"), "/out/j1.txt");
  // Two matches mean redacted_export_path and redacted_export_at are each there once.
  EXPECT_EQ(
      count(conn,
            "SELECT COUNT(*) FROM pragma_table_info('jobs') WHERE name LIKE 'redacted_export_%'"),
      2);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM schema_version WHERE version = 9"), 1);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM schema_version"), db::kSchemaVersion);
}

// The version table already names 9 while both columns are missing. Step 9 therefore has to go by
// the columns and not by the recorded version, and must not insert the row a second time.
TEST_F(MigrationTest, Step9AddsBothColumnsWithoutASecondRowWhenRowNineExists) {
  fixture(8,
          [](db::Connection& c) { run_sql(c, "INSERT INTO schema_version(version) VALUES (9)"); });
  auto conn = must(db::open_connection(file()));
  EXPECT_EQ(must(db::run_migrations(conn)), steps(9, db::kSchemaVersion));
  EXPECT_EQ(
      count(conn,
            "SELECT COUNT(*) FROM pragma_table_info('jobs') WHERE name LIKE 'redacted_export_%'"),
      2);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM schema_version WHERE version = 9"), 1);
}

// Step 9 is checked even when the recorded version is the last one. It runs alone, which is why
// the returned list is exactly {9}, and the number of version rows stays as it was.
TEST_F(MigrationTest, Step9AtTheLastVersionAddsAMissingColumnWithoutARow) {
  fixture(db::kSchemaVersion,
          [](db::Connection& c) { run_sql(c, "ALTER TABLE jobs DROP COLUMN redacted_export_at"); });
  auto conn = must(db::open_connection(file()));
  EXPECT_EQ(must(db::run_migrations(conn)), std::vector<int>{9});
  EXPECT_EQ(
      count(conn,
            "SELECT COUNT(*) FROM pragma_table_info('jobs') WHERE name = 'redacted_export_at'"),
      1);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM schema_version"), db::kSchemaVersion);
}

// Both vocabulary and llm_analysis exist before step 10 runs. The step must neither fail on them
// nor make them anew, and it still records its version once.
TEST_F(MigrationTest, Step10KeepsVocabularyFromAnEarlierNumbering) {
  fixture(9, [](db::Connection& c) {
    run_sql(c,
            "CREATE TABLE vocabulary (id INTEGER PRIMARY KEY AUTOINCREMENT, term TEXT NOT NULL, "
            "kind TEXT NOT NULL, scope_kind TEXT NOT NULL, scope_id TEXT, variants TEXT NOT NULL "
            "DEFAULT '[]', added_at INTEGER NOT NULL, added_from_job_id TEXT REFERENCES jobs(id) "
            "ON DELETE SET NULL)");
    run_sql(
        c,
        "CREATE TABLE llm_analysis (job_id TEXT PRIMARY KEY REFERENCES jobs(id) ON DELETE "
        "CASCADE, last_run_at INTEGER, last_snapshot_hash BLOB, pending_vocab_json TEXT NOT "
        "NULL DEFAULT '[]', pending_speakers_json TEXT NOT NULL DEFAULT '[]', "
        "dismissed_terms_json TEXT NOT NULL DEFAULT '[]', status TEXT NOT NULL DEFAULT 'idle')");
    run_sql(c,
            "INSERT INTO vocabulary (term, kind, scope_kind, added_at) VALUES ('Tolvanmere', "
            "'proper_noun', 'global', 7)");
  });
  auto conn = open();
  EXPECT_EQ(rows(conn, "SELECT term, scope_kind, added_at FROM vocabulary"),
            std::vector<std::string>{"Tolvanmere|global|7"});
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM schema_version WHERE version = 10"), 1);
}

// A job that has redactions must have been scanned, so the step takes its updated_at as the scan
// time: 5000 for "with". The other job has 6000 as its time, so a step that marked all jobs would
// show up as 6000 in place of NULL.
TEST_F(MigrationTest, Step11MarksJobsWithRedactionsAsScannedAtTheirLastChange) {
  fixture(10, [](db::Connection& c) {
    job(c, "with", "/m/a.wav", 5000);
    job(c, "without", "/m/b.wav", 6000);
    segment(c, 1, "with", "call me at home");
    run_sql(c,
            "INSERT INTO redactions (job_id, segment_id, start_char, end_char, start_ms, end_ms, "
            "entity_type) VALUES ('with', 1, 0, 4, 0, 400, 'PHONE')");
  });
  auto conn = open();
  EXPECT_EQ(rows(conn, "SELECT id, redaction_scanned_at FROM jobs ORDER BY id"),
            (std::vector<std::string>{"with|5000", "without|NULL"}));
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM redactions"), 1);
}

// The extension decides, whatever its case: Talk.MP4, x.MKV and z.Avi are video.
TEST_F(MigrationTest, Step12MarksVideoSourcesByLowerCasedExtension) {
  fixture(11, [](db::Connection& c) {
    job(c, "a", "/m/Talk.MP4");
    job(c, "b", "/m/song.mp3");
    job(c, "c", "/m/clip.webm");
    job(c, "d", "/m/x.MKV");
    job(c, "e", "/m/y.m4v");
    job(c, "f", "/m/z.Avi");
    job(c, "g", "/m/w.mov");
    // Has mp4 in the file's name but the extension wav, so a step that searched the whole path
    // would wrongly call it video.
    job(c, "h", "/m/mp4.wav");
  });
  auto conn = open();
  EXPECT_EQ(rows(conn, "SELECT id, media_kind FROM jobs ORDER BY id"),
            (std::vector<std::string>{"a|video", "b|audio", "c|video", "d|video", "e|video",
                                      "f|video", "g|video", "h|audio"}));
}

TEST_F(MigrationTest, Step13NumbersRawSpeakerKeysButNeverSpeakerMe) {
  fixture(12, [](db::Connection& c) {
    job(c, "j1");
    for (auto [key, name] :
         {std::pair{"SPEAKER_??", "SPEAKER_??"}, std::pair{"SPEAKER_00", "Alice"},
          std::pair{"SPEAKER_01", "SPEAKER_01"}, std::pair{"SPEAKER_10", "SPEAKER_10"},
          std::pair{"SPEAKER_ME", "SPEAKER_ME"}, std::pair{"SPEAKER_0X", "SPEAKER_0X"},
          std::pair{"SPEAKER_", "SPEAKER_"}}) {
      run_sql(c, std::string(
                     "INSERT INTO speakers (job_id, speaker_key, display_name) VALUES ('j1', '") +
                     key + "', '" + name + "')");
    }
  });
  auto conn = open();
  EXPECT_EQ(
      rows(conn, "SELECT speaker_key, display_name FROM speakers ORDER BY speaker_key"),
      (std::vector<std::string>{"SPEAKER_|SPEAKER_", "SPEAKER_00|Alice", "SPEAKER_01|Speaker 2",
                                "SPEAKER_0X|SPEAKER_0X", "SPEAKER_10|Speaker 11",
                                "SPEAKER_??|Speaker 1", "SPEAKER_ME|SPEAKER_ME"}));
}

// In SQLite, dropping a table that others refer to first deletes its rows if foreign keys are on,
// and that delete cascades. A rebuild of chat_threads with the keys on would thus take all
// messages along, so the messages are checked as well as the threads.
TEST_F(MigrationTest, Step19RebuildsChatThreadsAndKeepsEveryMessage) {
  fixture(18, [](db::Connection& c) {
    job(c, "j1");
    // No columns are named, so the values must match the table's five columns at version 18 in
    // order: id, job, title, created and updated.
    run_sql(c,
            "INSERT INTO chat_threads VALUES ('t1', 'j1', 'First', 10, 20), "
            "('t2', 'j1', 'Second', 30, 40)");
    run_sql(c,
            "INSERT INTO chat_thread_messages (thread_id, role, content, created_at) VALUES "
            "('t1', 'user', 'hello', 11), ('t1', 'assistant', 'hi', 12), ('t2', 'user', 'q', 31)");
  });
  auto conn = open();
  // The old rows had neither a context mode nor a scope; the rebuild fills in "job" and an empty
  // JSON object and keeps the ids, which the messages refer to.
  EXPECT_EQ(rows(conn,
                 "SELECT id, job_id, context_mode, scope_json, title, created_at, updated_at "
                 "FROM chat_threads ORDER BY id"),
            (std::vector<std::string>{"t1|j1|job|{}|First|10|20", "t2|j1|job|{}|Second|30|40"}));
  EXPECT_EQ(rows(conn, "SELECT id, thread_id, role, content FROM chat_thread_messages ORDER BY id"),
            (std::vector<std::string>{"1|t1|user|hello", "2|t1|assistant|hi", "3|t2|user|q"}));
  // This setting belongs to the connection and not to the file, so it has to be read on the
  // connection that ran the step.
  EXPECT_EQ(value(conn, "PRAGMA foreign_keys"), "1");
  EXPECT_TRUE(rows(conn, "PRAGMA foreign_key_check").empty());
  EXPECT_TRUE(must(db::table_exists(conn, "chat_threads")));
  EXPECT_FALSE(must(db::table_exists(conn, "chat_threads_new")));

  // A thread of the whole library has no job, so the rebuilt table must take NULL in job_id.
  run_sql(conn,
          "INSERT INTO chat_threads (id, job_id, context_mode, title, created_at, updated_at) "
          "VALUES ('lib', NULL, 'library', 'Library', 50, 60)");
  // INDEXED BY fails when the partial index cannot serve the library thread list.
  EXPECT_EQ(rows(conn,
                 "SELECT id FROM chat_threads INDEXED BY chat_threads_library_updated_at "
                 "WHERE job_id IS NULL ORDER BY updated_at DESC"),
            std::vector<std::string>{"lib"});
  // Deleting the job still cascades to its threads and their messages through the new table.
  run_sql(conn, "DELETE FROM jobs WHERE id = 'j1'");
  // The library thread stays because a NULL reference points at no job and no cascade reaches it.
  EXPECT_EQ(rows(conn, "SELECT id FROM chat_threads"), std::vector<std::string>{"lib"});
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM chat_thread_messages"), 0);
}

// The seed holds three kinds of rows: those of "live", a job that exists; those of "gone", a job
// that was never inserted; and, in tables that refer to segments, rows naming segment 99, which
// does not exist. The step must remove the last two kinds and leave the first, also where a
// reference is no declared foreign key.
TEST_F(MigrationTest, Step27SweepsOrphansAndKeepsLiveRowsAndLibraryThreads) {
  fixture(26, [](db::Connection& c) {
    // Earlier versions deleted jobs with foreign keys off; rebuild that state.
    run_sql(c, "PRAGMA foreign_keys = OFF");
    job(c, "live");
    segment(c, 1, "live", "alive text");
    // No job "gone" is ever inserted, which makes this segment an orphan from the start. It went
    // into the full-text index like any other segment, and its removal must reach the index too.
    segment(c, 2, "gone", "orphan text");
    // With foreign keys off the order of these statements is free; threads, messages and segments
    // may name things that do not exist.
    const std::vector<std::string> seed = {
        "INSERT INTO highlights (job_id, segment_id, start_char, end_char, color) VALUES "
        "('live', 1, 0, 1, 'y'), ('gone', 2, 0, 1, 'y'), ('live', 99, 0, 1, 'y')",
        "INSERT INTO redactions (job_id, segment_id, start_char, end_char, start_ms, end_ms, "
        "entity_type) VALUES ('live', 1, 0, 1, 0, 1, 'P'), ('gone', 2, 0, 1, 0, 1, 'P'), "
        "('live', 99, 0, 1, 0, 1, 'P')",
        "INSERT INTO pii_occurrence_overrides VALUES ('live', 1, 'e1', 'x', 0, 'keep'), "
        "('gone', 2, 'e1', 'x', 0, 'keep'), ('live', 99, 'e1', 'x', 0, 'keep')",
        "INSERT INTO pii_entities (job_id, id, code, category, canonical, variants_json, status, "
        "source, created_at) VALUES ('live', 'e1', 'P1', 'person', 'A', '[]', 'ok', 'llm', 1), "
        "('gone', 'e1', 'P1', 'person', 'A', '[]', 'ok', 'llm', 1)",
        "INSERT INTO pii_registry (job_id, profile_json, counters_json) VALUES ('live', '{}', "
        "'{}'), ('gone', '{}', '{}')",
        "INSERT INTO word_reviews VALUES ('live', 0, 10, 1), ('gone', 0, 10, 1)",
        "INSERT INTO meeting_notes VALUES ('live', 'n', 1, 1), ('gone', 'n', 1, 1)",
        "INSERT INTO llm_analysis (job_id) VALUES ('live'), ('gone')",
        "INSERT INTO job_embedding_status (job_id) VALUES ('live'), ('gone')",
        "INSERT INTO chat_threads (id, job_id, title, created_at, updated_at) VALUES "
        "('t_live', 'live', 'a', 1, 1), ('t_lib', NULL, 'b', 1, 1), ('t_gone', 'gone', 'c', 1, 1)",
        "INSERT INTO chat_thread_messages (thread_id, role, content, created_at) VALUES "
        "('t_live', 'user', 'm1', 1), ('t_lib', 'user', 'm2', 1), ('t_gone', 'user', 'm3', 1), "
        "('t_never', 'user', 'm4', 1)",
        "INSERT INTO speakers VALUES ('live', 'SPEAKER_00', 'Speaker 1', NULL), "
        "('gone', 'SPEAKER_00', 'Speaker 1', NULL)",
        "INSERT INTO vocabulary (term, kind, scope_kind, scope_id, added_at, added_from_job_id) "
        "VALUES ('keep job', 'jargon', 'job', 'live', 1, 'live'), "
        "('drop job', 'jargon', 'job', 'gone', 1, NULL), "
        "('keep global', 'jargon', 'global', NULL, 1, 'gone'), "
        "('keep folder', 'jargon', 'folder', 'no-such-folder', 1, NULL)",
        "INSERT INTO segment_translations VALUES (1, 'de', 't', 0, 0, 1, 1), (2, 'de', 't', 0, 0, "
        "1, 1), (99, 'de', 't', 0, 0, 1, 1)",
        "INSERT INTO document_chunks (segment_id, page) VALUES (1, 1), (99, 2)",
        "INSERT INTO segment_embedding_meta VALUES (1, x'01', 'm', 1), (99, x'01', 'm', 1)",
        "INSERT INTO meeting_preps (id, title, created_at, updated_at) VALUES ('p1', 'Prep', 1, 1)",
        "INSERT INTO meeting_prep_files (prep_id, path, display_name, terms_json, library_job_id, "
        "added_at) VALUES ('p1', '/a.pdf', 'a', '[]', 'gone', 1), ('p1', '/b.pdf', 'b', '[]', "
        "'live', 1)",
    };
    for (const auto& sql : seed) run_sql(c, sql);
  });
  auto conn = open();
  // The row gone|2 falls by its job and live|99 by its segment, so a sweep that looked at jobs
  // alone would leave two rows here.
  EXPECT_EQ(rows(conn, "SELECT job_id, segment_id FROM highlights"),
            std::vector<std::string>{"live|1"});
  EXPECT_EQ(rows(conn, "SELECT job_id, segment_id FROM redactions"),
            std::vector<std::string>{"live|1"});
  EXPECT_EQ(rows(conn, "SELECT job_id, segment_id FROM pii_occurrence_overrides"),
            std::vector<std::string>{"live|1"});
  // In these tables the job alone decides. DISTINCT reduces what is left to its job ids, so one
  // surviving orphan would add a second line.
  for (std::string table : {"pii_entities", "pii_registry", "word_reviews", "meeting_notes",
                            "llm_analysis", "job_embedding_status", "speakers", "segments"}) {
    EXPECT_EQ(rows(conn, "SELECT DISTINCT job_id FROM " + table), std::vector<std::string>{"live"})
        << table;
  }
  // t_lib has no job at all, which is not the same as a missing one, so it must stay.
  EXPECT_EQ(rows(conn, "SELECT id FROM chat_threads ORDER BY id"),
            (std::vector<std::string>{"t_lib", "t_live"}));
  // m3 goes with its thread t_gone, and m4 goes because its thread t_never does not exist in the
  // table.
  EXPECT_EQ(rows(conn, "SELECT content FROM chat_thread_messages ORDER BY id"),
            (std::vector<std::string>{"m1", "m2"}));
  // A term is dropped when the job it is scoped to is gone. A global term merely learned from a
  // gone job stays and loses that link, hence NULL. The folder term stays although its folder does
  // not exist: this sweep judges job scopes and not folder scopes.
  EXPECT_EQ(rows(conn, "SELECT term, added_from_job_id FROM vocabulary ORDER BY term"),
            (std::vector<std::string>{"keep folder|NULL", "keep global|NULL", "keep job|live"}));
  // Segment 2 did exist, but as an orphan: its translation has to go with it, along with that of
  // segment 99.
  EXPECT_EQ(rows(conn, "SELECT segment_id FROM segment_translations"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(rows(conn, "SELECT segment_id FROM document_chunks"), std::vector<std::string>{"1"});
  EXPECT_EQ(rows(conn, "SELECT segment_id FROM segment_embedding_meta"),
            std::vector<std::string>{"1"});
  // A prep file is the user's own entry with its own path, so it is kept and just its link to the
  // gone job is cleared.
  EXPECT_EQ(rows(conn, "SELECT path, library_job_id FROM meeting_prep_files ORDER BY path"),
            (std::vector<std::string>{"/a.pdf|NULL", "/b.pdf|live"}));
  // The delete trigger took the orphan segment out of the full-text index.
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM fts_segments WHERE fts_segments MATCH 'orphan'"), 0);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM fts_segments WHERE fts_segments MATCH 'alive'"), 1);
  EXPECT_TRUE(rows(conn, "PRAGMA foreign_key_check").empty());
}

// One column of step 29 is already there with text in it, so the step must test each column
// separately: adding it again would fail, and making it anew would lose the text.
TEST_F(MigrationTest, Step29SkipsAnExistingContextColumnAndAddsTheOthers) {
  fixture(28, [](db::Connection& c) {
    run_sql(c, "ALTER TABLE meeting_preps ADD COLUMN context_md TEXT NOT NULL DEFAULT ''");
    run_sql(c,
            "INSERT INTO meeting_preps (id, title, created_at, updated_at, context_md) VALUES "
            "('p1', 'Prep', 1, 2, 'kept context')");
  });
  auto conn = open();
  EXPECT_EQ(value(conn, "SELECT context_md FROM meeting_preps WHERE id = 'p1'"), "kept context");
  // made_by is not there at version 29 and comes from step 30; opening runs the library through
  // both, so the columns can be checked together.
  for (auto [table, column] :
       {std::pair{"meeting_preps", "context_updated_at"},
        std::pair{"meeting_preps", "context_updated_by"},
        std::pair{"meeting_preps", "made_for_job"}, std::pair{"meeting_preps", "made_by"},
        std::pair{"jobs", "enhanced_notes_by"}, std::pair{"jobs", "follow_up"}}) {
    EXPECT_TRUE(must(db::column_exists(conn, table, column))) << table << "." << column;
  }
  // Expects one version row for each number from 29 to the last, with no gap and no repeat, even
  // though one column was skipped.
  std::vector<std::string> later;
  for (int v = 29; v <= db::kSchemaVersion; ++v) later.push_back(std::to_string(v));
  EXPECT_EQ(rows(conn, "SELECT version FROM schema_version WHERE version > 28 ORDER BY version"),
            later);
}

// Adding a column that exists is an error in SQLite, so the opening itself would fail if the step
// did not look first. The count then confirms the column, and the version shows that the later
// steps ran too.
TEST_F(MigrationTest, Step30SkipsAnExistingMadeByColumn) {
  fixture(29, [](db::Connection& c) {
    run_sql(c, "ALTER TABLE meeting_preps ADD COLUMN made_by TEXT");
  });
  auto conn = open();
  EXPECT_EQ(
      count(conn, "SELECT COUNT(*) FROM pragma_table_info('meeting_preps') WHERE name = 'made_by'"),
      1);
  EXPECT_EQ(must(db::read_schema_version(conn)), db::kSchemaVersion);
}

// Step 33 indexes the Chinese, Japanese and Korean text already in the library, and only it.
TEST_F(MigrationTest, Step33IndexesTheCjkTextAlreadyThere) {
  fixture(32, [](db::Connection& c) {
    job(c, "j1");
    segment(c, 1, "j1", "\u660e\u65e5\u306e\u4f1a\u8b70\u306f\u6771\u4eac\u3067");
    segment(c, 2, "j1", "the meeting is in Tokyo tomorrow");
    segment(c, 3, "j1", "\ud68c\uc758\ub294 \uc11c\uc6b8\uc5d0\uc11c");
  });
  auto conn = must(db::open_connection(file()));
  // Stops at 33 because step 35 drops the index this test reads; a full opening would leave
  // nothing to query.
  must(db::migrate_to(conn, 33));
  // The search is a quoted phrase of three characters because this index cuts text into runs of
  // three, and anything shorter would find nothing.
  EXPECT_EQ(rows(conn,
                 "SELECT rowid FROM fts_segments_cjk WHERE fts_segments_cjk MATCH "
                 "'\"\u4f1a\u8b70\u306f\"' ORDER BY rowid"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(rows(conn,
                 "SELECT rowid FROM fts_segments_cjk WHERE fts_segments_cjk MATCH "
                 "'\"\uc11c\uc6b8\uc5d0\"'"),
            std::vector<std::string>{"3"});
  // "Tok" stands at the start of Tokyo in segment 2 and is long enough for this index, so it would
  // be found if the English text had been indexed.
  EXPECT_EQ(count(conn,
                  "SELECT COUNT(*) FROM fts_segments_cjk WHERE fts_segments_cjk MATCH "
                  "'\"Tok\"'"),
            0);
  EXPECT_EQ(must(db::read_schema_version(conn)), 33);
}

// Step 35 makes the words index again with each character of those scripts a token, and drops
// the three-character index: the words index finds what it found, and no whole run is kept.
TEST_F(MigrationTest, Step35KeepsCjkTextOneCharacterAToken) {
  fixture(34, [](db::Connection& c) {
    job(c, "j1");
    // Mixes both kinds of text in one segment, so the later checks cover a Japanese phrase and the
    // word Tokyo from the same row.
    segment(c, 1, "j1", "\u660e\u65e5\u306e\u4f1a\u8b70 in Tokyo");
    segment(c, 2, "j1", "the meeting is in Tokyo tomorrow");
  });
  auto conn = open();
  EXPECT_EQ(rows(conn, "SELECT rowid FROM fts_segments WHERE fts_segments MATCH 'tokyo'"),
            (std::vector<std::string>{"1", "2"}));
  // Three characters from the middle of a run match as three neighbouring tokens. If the run of
  // five were one token, this search would find nothing.
  EXPECT_EQ(rows(conn,
                 "SELECT rowid FROM fts_segments WHERE fts_segments MATCH "
                 "'\"\u306e\u4f1a\u8b70\"'"),
            std::vector<std::string>{"1"});
  // Lists the terms of the index, one row a term, so the test can see how text was cut and not
  // just what a search finds. It is made in the temp schema and leaves the library file without a
  // new table.
  run_sql(conn, "CREATE VIRTUAL TABLE temp.terms USING fts5vocab(main, fts_segments, row)");
  // The run of five characters must not be a term, while the single character in the next check
  // must be one.
  EXPECT_EQ(count(conn,
                  "SELECT COUNT(*) FROM temp.terms WHERE term = "
                  "'\u660e\u65e5\u306e\u4f1a\u8b70'"),
            0);
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM temp.terms WHERE term = '\u4f1a'"), 1);
  // An FTS5 table keeps its data in further tables whose names begin with its own, and triggers
  // fed it. The patterns catch those leftovers as well as the index.
  EXPECT_EQ(count(conn,
                  "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'fts_segments_cjk%' "
                  "OR name LIKE 'segments_after_%_cjk'"),
            0);
  EXPECT_EQ(value(conn, "PRAGMA integrity_check"), "ok");
  // This is a command to FTS5 and stores no row. It fails if the index contradicts itself, and
  // run_sql turns that failure into an exception.
  run_sql(conn, "INSERT INTO fts_segments(fts_segments) VALUES ('integrity-check')");
}

// Step 36 makes the words index again where a text is not in its composed form, whose tokens
// an older program took from the decomposed text: the index then holds what the text says.
TEST_F(MigrationTest, Step36IndexesDecomposedTextsInTheirComposedForm) {
  fixture(35, [](db::Connection& c) {
    job(c, "j1");
    // The Korean word is written as six separate letters that compose to two syllables, and the é
    // as an e with a combining accent. Both look the same as their composed forms on screen but
    // differ in their characters.
    segment(c, 1, "j1", "\u1112\u1161\u11ab\u1100\u116e\u11a8 cafe\u0301");
    segment(c, 2, "j1", "the meeting is in Seoul");
    // Tokens other than the text's, as the older tokenizer left them.
    run_sql(c,
            "INSERT INTO fts_segments(fts_segments, rowid, text) "
            "SELECT 'delete', id, text FROM segments WHERE id = 1");
    // The tokens are first taken out with the FTS5 delete command, which has to be given the text
    // they came from, and then replaced by words the segment does not contain. The index now
    // disagrees with the segment, and only indexing it again can put that right.
    run_sql(c, "INSERT INTO fts_segments(rowid, text) VALUES (1, 'jamo tokens')");
  });
  auto conn = open();
  // Searches for the two composed syllables, although the stored text holds the six letters.
  EXPECT_EQ(rows(conn,
                 "SELECT rowid FROM fts_segments WHERE fts_segments MATCH "
                 "'\"\ud55c\uad6d\"'"),
            std::vector<std::string>{"1"});
  // The stale words must be gone as well: adding the right tokens beside them would pass the check
  // above and fail here.
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM fts_segments WHERE fts_segments MATCH 'jamo'"), 0);
  // Segment 2 needs no composing and must still be found once the step has done its work.
  EXPECT_EQ(rows(conn, "SELECT rowid FROM fts_segments WHERE fts_segments MATCH 'seoul'"),
            std::vector<std::string>{"2"});
  run_sql(conn, "INSERT INTO fts_segments(fts_segments) VALUES ('integrity-check')");
  EXPECT_EQ(value(conn, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(must(db::read_schema_version(conn)), db::kSchemaVersion);
}

// Step 34 lets a span of a document's text be stored without times. Every row of an older
// library comes through byte for byte, ids included, and an id handed out before (its row since
// rejected) is not handed out again.
TEST_F(MigrationTest, Step34KeepsEveryRedactionRowAndLetsTimesBeEmpty) {
  // quote() writes each cell as an SQL literal, so a change of type shows too: the number 5 reads
  // 5 and the text reads '5' in quotes, while NULL stays apart from an empty text.
  const std::string every_cell =
      "SELECT quote(id), quote(job_id), quote(segment_id), quote(start_char), quote(end_char), "
      "quote(start_ms), quote(end_ms), quote(entity_type), quote(user_confirmed) FROM redactions "
      "ORDER BY id";
  std::vector<std::string> before;
  // Captures by reference because the seed fills `before` while the old table still exists;
  // afterwards there is nothing left to compare with.
  fixture(33, [&](db::Connection& c) {
    job(c, "j1");
    segment(c, 1, "j1", "call 555 or mail a@b.c");
    segment(c, 2, "j1", "Åse Lund was there");
    run_sql(c,
            "INSERT INTO redactions (job_id, segment_id, start_char, end_char, start_ms, end_ms, "
            "entity_type, user_confirmed) VALUES ('j1', 1, 5, 8, 100, 400, 'phone', 0), "
            "('j1', 1, 17, 22, -5, 9223372036854775807, 'email', 1), "
            "('j1', 2, 0, 8, 0, 0, 'person', 1), ('j1', 2, 9, 12, 7, 7, 'other', 0)");
    // Leaves 3 as the highest id in the table while 4 has been used, which is then recorded in
    // sqlite_sequence alone.
    run_sql(c, "DELETE FROM redactions WHERE id = 4");
    before = rows(c, every_cell);
  });
  auto conn = open();
  EXPECT_EQ(rows(conn, every_cell), before);
  // Copying three rows into a new table would set its counter to 3, so the step has to carry the
  // old counter over for this to read 4.
  EXPECT_EQ(value(conn, "SELECT seq FROM sqlite_sequence WHERE name = 'redactions'"), "4");
  run_sql(conn,
          "INSERT INTO redactions (job_id, segment_id, start_char, end_char, start_ms, end_ms, "
          "entity_type) VALUES ('j1', 2, 0, 3, NULL, NULL, 'person')");
  // The new row gets 5. With a counter of 3 it would get 4, the id of the deleted row.
  EXPECT_EQ(rows(conn, "SELECT id, start_ms IS NULL, end_ms IS NULL FROM redactions WHERE id > 3"),
            std::vector<std::string>{"5|1|1"});
  // Half a time places a span nowhere: both are empty or neither is.
  EXPECT_FALSE(
      conn.exec("INSERT INTO redactions (job_id, segment_id, start_char, end_char, "
                "start_ms, end_ms, entity_type) VALUES ('j1', 2, 0, 3, 5, NULL, 'x')"));
  // The foreign keys still hold: a deleted job takes its spans along.
  run_sql(conn, "DELETE FROM jobs WHERE id = 'j1'");
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM redactions"), 0);
  EXPECT_TRUE(rows(conn, "PRAGMA foreign_key_check").empty());
  EXPECT_EQ(must(db::read_schema_version(conn)), db::kSchemaVersion);
}

// An earlier failure has no failure code that could be derived, so the column stays NULL while the
// older code and message are kept.
TEST_F(MigrationTest, Step31GivesEveryEarlierJobANullFailureCode) {
  fixture(30, [](db::Connection& c) {
    job(c, "failed");
    run_sql(c,
            "UPDATE jobs SET status = 'error', error_code = 'pipeline', error_message = 'gone' "
            "WHERE id = 'failed'");
  });
  auto conn = open();
  // Joining text with NULL gives NULL in SQL, so without IFNULL the whole line would be lost and
  // not just its last part.
  EXPECT_EQ(rows(conn,
                 "SELECT error_code || '|' || error_message || '|' || "
                 "IFNULL(failure_code, 'NULL') FROM jobs"),
            std::vector<std::string>{"pipeline|gone|NULL"});
  EXPECT_EQ(must(db::read_schema_version(conn)), db::kSchemaVersion);
}

// The old role carried two facts in one word. It is split into the role "assistant" and a mark in
// the incomplete column: message 2 becomes assistant with 1, while the others get 0. The ids,
// texts and times stay.
TEST_F(MigrationTest, AnswersStoredUnderTheOldIncompleteRoleBecomeMarkedAssistantMessages) {
  fixture(29, [](db::Connection& c) {
    job(c, "j1");
    run_sql(c,
            "INSERT INTO chat_threads (id, job_id, title, created_at, updated_at) VALUES "
            "('t1', 'j1', 'First', 10, 20)");
    run_sql(c,
            "INSERT INTO chat_thread_messages (thread_id, role, content, created_at) VALUES "
            "('t1', 'user', 'q1', 11), ('t1', 'assistant_incomplete', 'Half of', 12), "
            "('t1', 'user', 'q2', 13), ('t1', 'assistant', 'whole', 14)");
  });
  {
    // The inner block closes this connection before the file is opened a second time, so the
    // second run sees what was really stored.
    auto conn = open();
    EXPECT_EQ(rows(conn,
                   "SELECT id, role, content, created_at, incomplete FROM chat_thread_messages "
                   "ORDER BY id"),
              (std::vector<std::string>{"1|user|q1|11|0", "2|assistant|Half of|12|1",
                                        "3|user|q2|13|0", "4|assistant|whole|14|0"}));
    // Rewriting the messages must not count as a change to the thread: a newer time would move it
    // in lists ordered by last change.
    EXPECT_EQ(value(conn, "SELECT updated_at FROM chat_threads WHERE id = 't1'"), "20");
  }
  // Opened again, nothing is left to change.
  auto conn = must(db::open_connection(file()));
  // An empty list means no step ran, step 9 included, as its columns are present.
  EXPECT_TRUE(must(db::run_migrations(conn)).empty());
  EXPECT_EQ(count(conn,
                  "SELECT COUNT(*) FROM chat_thread_messages WHERE role <> 'user' AND "
                  "role <> 'assistant'"),
            0);
}

// A version table without a row is neither a new library nor a known version. Running the first
// steps on such a file could alter data of unknown shape, so the opening has to fail instead.
TEST_F(MigrationTest, EmptyVersionTableStopsTheOpeningAndChangesNothing) {
  {
    auto conn = must(db::open_connection(file()));
    run_sql(conn, "CREATE TABLE schema_version (version INTEGER NOT NULL)");
  }
  auto opened = db::open_library(file());
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().text().starts_with("read schema version: ")) << opened.error();
  auto conn = must(db::open_connection(file()));
  // The seeded table is the sole entry in the schema, so no step left a table, index or trigger
  // before the opening gave up.
  EXPECT_EQ(rows(conn, "SELECT name FROM sqlite_master"),
            std::vector<std::string>{"schema_version"});
}

// Unlike the empty table above, a recorded 0 is a version that can be read, so the steps begin at
// 1. The first step has to cope with a schema_version table that is already there.
TEST_F(MigrationTest, VersionBelowOneRunsInitAgainThenEveryStep) {
  {
    auto conn = must(db::open_connection(file()));
    run_sql(conn, "CREATE TABLE schema_version (version INTEGER NOT NULL)");
    run_sql(conn, "INSERT INTO schema_version VALUES (0)");
  }
  auto conn = must(db::open_connection(file()));
  EXPECT_EQ(must(db::run_migrations(conn)), steps(1, db::kSchemaVersion));
  EXPECT_EQ(must(db::read_schema_version(conn)), db::kSchemaVersion);
}

TEST_F(MigrationTest, NewerLibraryIsRefusedNamingItsVersionAndIsNotWritten) {
  fixture(db::kSchemaVersion, [](db::Connection& c) {
    // A newer build may have reshaped the table; step 9 must not put the column back.
    run_sql(c, "ALTER TABLE jobs DROP COLUMN redacted_export_at");
    job(c, "j1");
    // The runner goes by the version recorded, so one higher row is enough to make this file count
    // as newer; nothing else about it need be known.
    run_sql(c, "INSERT INTO schema_version(version) VALUES (" +
                   std::to_string(db::kSchemaVersion + 6) + ")");
  });
  {
    // Everything in the file itself, as a later program left it.
    auto conn = must(db::open_connection(file()));
    // Moves the contents of the write-ahead log into the database file and cuts the log to zero
    // bytes. After this the file's bytes show the whole state, and a log that is not empty later
    // means something was written.
    run_sql(conn, "PRAGMA wal_checkpoint(TRUNCATE)");
  }
  const std::string before = testing::read_file(file());
  const std::string newer = std::to_string(db::kSchemaVersion + 6);
  const std::string ours = std::to_string(db::kSchemaVersion);

  // The check takes the folder and not the file, and answers with the text for the user if the
  // library is too new.
  EXPECT_EQ(db::newer_library_refusal(file().parent_path()),
            db::newer_library_text(db::kSchemaVersion + 6))
      << "read without opening it for writing";
  auto opened = db::open_library_database(file().parent_path());
  ASSERT_FALSE(opened);
  // The kind lets a caller tell this failure from others without reading its text.
  EXPECT_EQ(opened.error().kind<db::LibraryFailure>(), db::LibraryFailure::newer_schema);
  const std::string text = opened.error().text();
  EXPECT_NE(text.find("newer version of Tolvanmere (library version " + newer +
                      "; this version reads up to version " + ours + ")"),
            std::string::npos)
      << text;
  EXPECT_EQ(testing::read_file(file()), before) << "not a byte of the file changed";
  std::filesystem::path wal = file();
  // += appends to the name itself, giving library.sqlite3-wal; /= would name an entry below the
  // file.
  wal += "-wal";
  // A missing log and an empty one both pass: SQLite can create the log on opening and removes it
  // when the last connection closes normally.
  EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0)
      << "nothing was written to the log either";

  auto conn = must(db::open_connection(file()));
  // Step 9 puts back a missing column even at the last version, so the refusal has to come before
  // that step. The column still missing here proves the order.
  EXPECT_FALSE(must(db::column_exists(conn, "jobs", "redacted_export_at")));
  EXPECT_EQ(must(db::read_schema_version(conn)), db::kSchemaVersion + 6);
  EXPECT_FALSE(db::run_migrations(conn)) << "a second try is refused the same way";
}

// The refusal answers with no value in three cases: no file yet, a library one version behind and,
// after opening, one at the last version. The check must not create or upgrade anything itself.
TEST_F(MigrationTest, LibraryOfThisVersionOrOlderIsNotRefused) {
  EXPECT_EQ(db::newer_library_refusal(file().parent_path()), std::nullopt) << "no library yet";
  fixture(db::kSchemaVersion - 1, [](db::Connection&) {});
  EXPECT_EQ(db::newer_library_refusal(file().parent_path()), std::nullopt);
  auto conn = open();
  EXPECT_EQ(must(db::read_schema_version(conn)), db::kSchemaVersion);
  EXPECT_EQ(db::newer_library_refusal(file().parent_path()), std::nullopt);
}

// Step 21 does its work and fails at its version row. Version and columns must go back together:
// columns left behind would make the next try fail on a duplicate.
TEST_F(MigrationTest, FailedScriptStepLeavesTheVersionAndItsColumnsUnchanged) {
  fixture(20, [](db::Connection& c) {
    job(c, "j1");
    run_sql(c, fail_trigger(21));
  });
  auto opened = db::open_library(file());
  ASSERT_FALSE(opened);
  // The text is built from the step's name and the message of the trigger, so renaming a step
  // changes what is expected here.
  EXPECT_EQ(opened.error().text(), "run timecode_and_paragraphs migration: simulated failure");
  EXPECT_EQ(version_of(file()), 20);
  {
    auto conn = must(db::open_connection(file()));
    EXPECT_FALSE(must(db::column_exists(conn, "jobs", "timecode_offset_seconds")));
  }
  drop_fail_trigger();
  auto conn = open();
  EXPECT_EQ(must(db::read_schema_version(conn)), db::kSchemaVersion);
  // All five columns appear after the second try, which could not have added them had the first
  // left any behind.
  EXPECT_EQ(
      count(conn, "SELECT COUNT(*) FROM pragma_table_info('jobs') WHERE name LIKE 'timecode_%'"),
      5);
  EXPECT_EQ(value(conn, "SELECT name FROM jobs"), "Job j1");
}

// Here the step breaks in its middle: it makes meeting_notes and then meets a meeting_note_drafts
// that is already there. The first table must vanish again with the rollback.
TEST_F(MigrationTest, FailureInsideAScriptRollsBackItsEarlierStatements) {
  fixture(15, [](db::Connection& c) {
    run_sql(c, "CREATE TABLE meeting_note_drafts (recording_id TEXT PRIMARY KEY)");
  });
  auto opened = db::open_library(file());
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().text().starts_with("run meeting_notes migration: ")) << opened.error();
  EXPECT_NE(opened.error().text().find("already exists"), std::string::npos) << opened.error();
  auto conn = must(db::open_connection(file()));
  EXPECT_FALSE(must(db::table_exists(conn, "meeting_notes")));
  EXPECT_EQ(must(db::read_schema_version(conn)), 15);
  run_sql(conn, "DROP TABLE meeting_note_drafts");
  // Runs on the connection that is already open, beginning at 16, the step that failed before.
  EXPECT_EQ(must(db::run_migrations(conn)), steps(16, db::kSchemaVersion));
}

TEST_F(MigrationTest, FailedLibraryChatStepLeavesTheOldTableAndSwitchesForeignKeysOn) {
  fixture(18, [](db::Connection& c) {
    job(c, "j1");
    run_sql(c, "INSERT INTO chat_threads VALUES ('t1', 'j1', 'First', 10, 20)");
    run_sql(c,
            "INSERT INTO chat_thread_messages (thread_id, role, content, created_at) VALUES "
            "('t1', 'user', 'hello', 11)");
    run_sql(c, fail_trigger(19));
  });
  {
    auto conn = must(db::open_connection(file()));
    // Uses run_migrations on an own connection because the test has to look at that connection
    // after the failure: its transaction and its foreign key setting cannot be read from the file.
    auto migrated = db::run_migrations(conn);
    ASSERT_FALSE(migrated);
    EXPECT_EQ(migrated.error().text(), "run library_chat migration: simulated failure");
    // The transaction has to be over before the keys can be switched on, as SQLite ignores a
    // change of that setting inside a transaction.
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(value(conn, "PRAGMA foreign_keys"), "1");
    EXPECT_FALSE(must(db::column_exists(conn, "chat_threads", "context_mode")));
    EXPECT_FALSE(must(db::table_exists(conn, "chat_threads_new")));
    // The message still being there shows that dropping or restoring the thread table set off no
    // cascade.
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM chat_thread_messages"), 1);
    EXPECT_EQ(must(db::read_schema_version(conn)), 18);
  }
  drop_fail_trigger();
  auto conn = open();
  EXPECT_EQ(rows(conn, "SELECT id, context_mode FROM chat_threads"),
            std::vector<std::string>{"t1|job"});
  EXPECT_EQ(rows(conn, "SELECT content FROM chat_thread_messages"),
            std::vector<std::string>{"hello"});
}

// Step 29 adds its columns to two tables, so one column of each is checked: the rollback must
// cover both, not just the last statement.
TEST_F(MigrationTest, FailedCodeSideStepsRollBackTheirColumns) {
  fixture(28, [](db::Connection& c) { run_sql(c, fail_trigger(29)); });
  auto opened = db::open_library(file());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text(), "run meeting_follow_up migration: simulated failure");
  {
    auto conn = must(db::open_connection(file()));
    EXPECT_FALSE(must(db::column_exists(conn, "meeting_preps", "context_md")));
    EXPECT_FALSE(must(db::column_exists(conn, "jobs", "follow_up")));
    EXPECT_EQ(must(db::read_schema_version(conn)), 28);
  }
  drop_fail_trigger();
  // The returned connection is dropped at once, which closes the file before version_of opens it
  // again.
  must(db::open_library(file()));
  EXPECT_EQ(version_of(file()), db::kSchemaVersion);
}

TEST_F(MigrationTest, FailedStepNineRollsBackItsColumns) {
  fixture(8, [](db::Connection& c) { run_sql(c, fail_trigger(9)); });
  auto opened = db::open_library(file());
  ASSERT_FALSE(opened);
  // Step 9 reports the failed insert of its version row with a text of its own, unlike the "run
  // ... migration" form of the other steps tested here.
  EXPECT_EQ(opened.error().text(), "bump schema_version to 9: simulated failure");
  {
    auto conn = must(db::open_connection(file()));
    EXPECT_FALSE(must(db::column_exists(conn, "jobs", "redacted_export_path")));
    EXPECT_EQ(must(db::read_schema_version(conn)), 8);
  }
  drop_fail_trigger();
  must(db::open_library(file()));
  EXPECT_EQ(version_of(file()), db::kSchemaVersion);
}

// At version 29 the column made_by does not exist yet, so its absence at the end shows that the
// failed step 30 was rolled back.
TEST_F(MigrationTest, FailedPrepMadeByStepNamesItsScript) {
  fixture(29, [](db::Connection& c) { run_sql(c, fail_trigger(30)); });
  auto opened = db::open_library(file());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text(), "run prep_made_by migration: simulated failure");
  auto conn = must(db::open_connection(file()));
  EXPECT_FALSE(must(db::column_exists(conn, "meeting_preps", "made_by")));
}

TEST_F(MigrationTest, ColumnCheckOfAMissingTableReadsFalse) {
  auto conn = must(db::open_connection(file()));
  // A missing table is an answer of false and not a failed result, which must would turn into an
  // exception.
  EXPECT_FALSE(must(db::column_exists(conn, "no_such_table", "id")));
}

// These names become part of the error texts that other tests compare word for word, such as "run
// prep_made_by migration". Past the last step the name is empty, so asking for an unknown number
// is no error.
TEST_F(MigrationTest, StepNamesFollowTheErrorTexts) {
  EXPECT_EQ(db::step_name(1), "init");
  EXPECT_EQ(db::step_name(7), "embeddings bge-m3");
  EXPECT_EQ(db::step_name(13), "friendly speaker names");
  EXPECT_EQ(db::step_name(27), "orphan_job_rows");
  EXPECT_EQ(db::step_name(30), "prep_made_by");
  EXPECT_EQ(db::step_name(31), "failure_code");
  EXPECT_EQ(db::step_name(32), "foreign_key_indexes");
  EXPECT_EQ(db::step_name(33), "cjk_words");
  EXPECT_EQ(db::step_name(36), "composed_words");
  EXPECT_EQ(db::step_name(37), "draft_sightings");
  EXPECT_EQ(db::step_name(db::kSchemaVersion + 1), "");
}

}  // namespace
}  // namespace tolvanmere::testing

namespace tolvanmere::testing {
namespace {

class UnopenableLibraryTest : public LibraryFileTest {};

// Each library the program cannot open is told in the user's words by the start's opening, of
// its own kind, before anything writes to it: the file stays as it was, byte for byte.
TEST_F(UnopenableLibraryTest, EachCauseIsToldInWordsAndTheFileIsNotTouched) {
  // `make` builds the unopenable library at the path it is given, whose folder already exists.
  // `kind` and `words` are what both the check and the user's text must show; `words` is a piece
  // of the text, not the whole of it.
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    db::LibraryFailure kind;
    const char* words;
  } cases[] = {
      {"no version recorded",
       [](const std::filesystem::path& f) {
         // Starts from a complete library and empties just the version table, so the tables are
         // intact and the missing record is the sole cause.
         auto conn = must(db::open_library(f));
         run_sql(conn, "DELETE FROM schema_version");
       },
       db::LibraryFailure::damaged, "the record of the version that made it is empty"},
      {"no database at all",
       [](const std::filesystem::path& f) { write_file(f, std::string(4096, 'x')); },
       db::LibraryFailure::damaged, "the file is damaged or is not a library"},
      {"a folder in its place",
       [](const std::filesystem::path& f) { std::filesystem::create_directories(f / "x"); },
       db::LibraryFailure::unreadable, "it is not a file"},
      {"made by a newer program",
       [](const std::filesystem::path& f) {
         // One past the last version is the smallest that has to be refused, which tests the
         // boundary itself.
         auto conn = must(db::open_library(f));
         run_sql(conn, "INSERT INTO schema_version(version) VALUES (" +
                           std::to_string(db::kSchemaVersion + 1) + ")");
       },
       db::LibraryFailure::newer_schema, "made by a newer version of Tolvanmere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The library's file name is fixed, so each case gets a folder of its own, named after the
    // case; otherwise one case would find the file of the one before.
    const auto folder = file().parent_path() / c.name;
    std::filesystem::create_directories(folder);
    const auto library = folder / db::kLibraryFileName;
    c.make(library);
    // In one case a folder stands at the library's path. It has no bytes to read, so the
    // comparison is skipped there.
    const bool regular = std::filesystem::is_regular_file(library);
    const std::string before = regular ? read_file(library) : std::string();

    // The check is made before the opening, so the first contact with the file is one that must
    // leave it alone. ASSERT_TRUE is needed because the result is dereferenced next.
    auto refused = db::library_refusal(folder);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind<db::LibraryFailure>(), c.kind) << *refused;
    EXPECT_NE(refused->text().find(c.words), std::string::npos) << *refused;
    // The wording differs by cause, so any one of three phrases will do, but each text has to tell
    // the user that the library was left as it was.
    EXPECT_TRUE(refused->text().find("nothing was changed") != std::string::npos ||
                refused->text().find("Nothing in it was changed") != std::string::npos ||
                refused->text().find("has changed nothing") != std::string::npos)
        << *refused;
    // The opening must give the same kind as the check before it, so the two cannot tell the user
    // different causes.
    auto opened = db::open_library_database(folder);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind<db::LibraryFailure>(), c.kind) << opened.error();
    // Compared after both calls, so a write by either of them would show.
    if (regular) EXPECT_EQ(read_file(library), before) << "not a byte changed";
  }
}

TEST_F(UnopenableLibraryTest, AMissingOrCurrentLibraryIsNotRefused) {
  EXPECT_EQ(db::library_refusal(file().parent_path()), std::nullopt) << "none yet";
  // Creates the library in the folder and closes it at once, as the result is dropped. The check
  // that follows then meets a file at the last version.
  must(db::open_library_database(file().parent_path()));
  EXPECT_EQ(db::library_refusal(file().parent_path()), std::nullopt) << "as this program made it";
}

}  // namespace
}  // namespace tolvanmere::testing
