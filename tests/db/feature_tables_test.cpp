// What deletions take with them and the constraints of the feature tables (Parts 4.201, 4.214).
#include <gtest/gtest.h>

#include "db/library.hpp"
#include "db/library_support.hpp"

namespace tolvanmere::testing {
namespace {

// Tests write raw SQL through one connection from open_library, so what they observe is the
// schema's own cascades, defaults and unique rules.
class FeatureTablesTest : public LibraryFileTest {
 protected:
  void SetUp() override { conn_ = must(db::open_library(file())); }

  // prep and folder go into the statement unquoted, so a caller passes a whole SQL literal:
  // "'sub'" with its quotes for an id, or the bare NULL default for none. The id is quoted here.
  void job(const std::string& id, const std::string& prep = "NULL",
           const std::string& folder = "NULL") {
    run_sql(conn_,
            "INSERT INTO jobs (id, name, original_path, language, diarization_enabled, "
            "max_speakers, status, created_at, updated_at, prep_id, folder_id) VALUES ('" +
                id + "', 'J', '/a.wav', 'en', 0, 0, 'done', 1, 1, " + prep + ", " + folder + ")");
  }
  // made_for is spliced in like the references in job(), so an id has to arrive with its own
  // quotes.
  void prep(const std::string& id, const std::string& made_for = "NULL") {
    run_sql(conn_,
            "INSERT INTO meeting_preps (id, title, created_at, updated_at, made_for_job) "
            "VALUES ('" +
                id + "', 'P', 1, 1, " + made_for + ")");
  }
  // term and scope_kind are quoted here, but scope_id is not, because the global scope stores a
  // real NULL rather than the text 'NULL'.
  void vocabulary(const std::string& term, const std::string& scope_kind,
                  const std::string& scope_id) {
    run_sql(conn_, "INSERT INTO vocabulary (term, kind, scope_kind, scope_id, added_at) VALUES ('" +
                       term + "', 'jargon', '" + scope_kind + "', " + scope_id + ", 1)");
  }

  db::Connection conn_;
};

TEST_F(FeatureTablesTest, DeletingAJobDeletesThePrepMadeForItAndClearsOtherReferences) {
  // Jobs and preps point at each other, so the jobs go in first with no prep, then the preps, and
  // the jobs' prep_id is filled in by the updates below.
  job("meeting");
  job("other");
  prep("made", "'meeting'");
  prep("user");
  // The two references run in opposite directions: the surviving job points at the prep that will
  // go, and the job to be deleted points at the prep that has to stay.
  run_sql(conn_, "UPDATE jobs SET prep_id = 'made' WHERE id = 'other'");
  run_sql(conn_, "UPDATE jobs SET prep_id = 'user' WHERE id = 'meeting'");
  run_sql(conn_,
          "INSERT INTO meeting_prep_files (prep_id, path, display_name, terms_json, added_at) "
          "VALUES ('made', '/f.pdf', 'f', '[]', 1)");
  run_sql(conn_, "INSERT INTO recording_preps VALUES ('rec', 'made')");
  // This single delete has to travel two steps: from the job to the prep made for it, then from
  // that prep to its files and to the rows naming it.
  run_sql(conn_, "DELETE FROM jobs WHERE id = 'meeting'");
  // Prep 'user' was in use by the deleted job, but made_for_job is NULL on it, so it stays. Using
  // a prep does not tie its life to the job.
  EXPECT_EQ(rows(conn_, "SELECT id FROM meeting_preps"), std::vector<std::string>{"user"});
  EXPECT_EQ(count(conn_, "SELECT COUNT(*) FROM meeting_prep_files"), 0);
  EXPECT_EQ(value(conn_, "SELECT prep_id FROM jobs WHERE id = 'other'"), "NULL");
  EXPECT_EQ(value(conn_, "SELECT prep_id FROM recording_preps WHERE recording_id = 'rec'"), "NULL");
}

TEST_F(FeatureTablesTest, DeletingAJobTakesItsRowsButNotItsScopedVocabulary) {
  job("j");
  run_sql(conn_,
          "INSERT INTO segments (id, job_id, position, start_seconds, end_seconds, "
          "speaker_key, text) VALUES (1, 'j', 0, 0, 1, 'S', 'hello')");
  run_sql(conn_,
          "INSERT INTO assistant_edits (job_id, segment_id, word_start, old_text, new_text, "
          "class, status, client, batch_id, created_at) VALUES ('j', 1, 0, 'a', 'b', "
          "'format', 'applied', 'claude', 'b1', 1)");
  // Both rows agree in their first two values and differ in the third (200 and 250), so they have
  // to be accepted as two separate reviews.
  run_sql(conn_, "INSERT INTO word_reviews VALUES ('j', 100, 200, 1), ('j', 100, 250, 1)");
  vocabulary("Term", "job", "'j'");
  // Removing a segment must leave the edit that names it and the job's reviews in place. Those
  // rows go with the job, as the second delete shows.
  run_sql(conn_, "DELETE FROM segments WHERE id = 1");
  EXPECT_EQ(count(conn_, "SELECT COUNT(*) FROM assistant_edits"), 1);
  EXPECT_EQ(count(conn_, "SELECT COUNT(*) FROM word_reviews"), 2);
  run_sql(conn_, "DELETE FROM jobs WHERE id = 'j'");
  EXPECT_EQ(count(conn_, "SELECT COUNT(*) FROM assistant_edits"), 0);
  EXPECT_EQ(count(conn_, "SELECT COUNT(*) FROM word_reviews"), 0);
  EXPECT_EQ(count(conn_, "SELECT COUNT(*) FROM vocabulary"), 1);
}

TEST_F(FeatureTablesTest, DeletingAFolderTakesItsSubFoldersAndUnfilesItsJobs) {
  run_sql(conn_,
          "INSERT INTO folders VALUES ('top', 'Top', NULL, 1, 1), ('sub', 'Sub', 'top', 1, 1)");
  // The job and the prep sit in 'sub', not in the deleted 'top', so their folder_id is cleared
  // only if the deletion first reaches the sub-folder.
  job("a", "NULL", "'sub'");
  prep("p");
  run_sql(conn_, "UPDATE meeting_preps SET folder_id = 'sub'");
  run_sql(conn_, "DELETE FROM folders WHERE id = 'top'");
  EXPECT_EQ(count(conn_, "SELECT COUNT(*) FROM folders"), 0);
  EXPECT_EQ(value(conn_, "SELECT folder_id FROM jobs"), "NULL");
  EXPECT_EQ(value(conn_, "SELECT folder_id FROM meeting_preps"), "NULL");
}

TEST_F(FeatureTablesTest, VocabularyTermIsUniqueInItsScopeRegardlessOfCase) {
  vocabulary("Kubernetes", "global", "NULL");
  // exec is called directly because a refused insert is the expected result. SQLite's unique
  // indexes treat NULLs as different from one another, so a plain index over scope_id would let
  // this second global row in.
  EXPECT_FALSE(
      conn_.exec("INSERT INTO vocabulary (term, kind, scope_kind, scope_id, added_at) "
                 "VALUES ('kubernetes', 'jargon', 'global', NULL, 2)"));
  EXPECT_FALSE(
      conn_.exec("INSERT INTO vocabulary (term, kind, scope_kind, scope_id, added_at) "
                 "VALUES ('Kubernetes', 'jargon', 'global', NULL, 2)"));
  vocabulary("Kubernetes", "folder", "'f1'");
  vocabulary("Kubernetes", "folder", "'f2'");
  EXPECT_FALSE(
      conn_.exec("INSERT INTO vocabulary (term, kind, scope_kind, scope_id, added_at) "
                 "VALUES ('KUBERNETES', 'jargon', 'folder', 'f1', 2)"));
  // The three rows are one global, one in f1 and one in f2. The same term may repeat across
  // scopes, and the refused inserts left nothing behind.
  EXPECT_EQ(count(conn_, "SELECT COUNT(*) FROM vocabulary"), 3);
}

TEST_F(FeatureTablesTest, LibraryChatThreadNeedsNoJob) {
  run_sql(conn_,
          "INSERT INTO chat_threads (id, job_id, title, created_at, updated_at) VALUES "
          "('t', NULL, 'Library', 1, 2)");
  // Neither column was named in the insert, so "job|{}" shows their defaults, joined by a bar:
  // context_mode is 'job' and scope_json is '{}', even for a thread without a job.
  EXPECT_EQ(rows(conn_, "SELECT context_mode, scope_json FROM chat_threads"),
            std::vector<std::string>{"job|{}"});
}

}  // namespace
}  // namespace tolvanmere::testing
