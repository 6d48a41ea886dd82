// Smoke tests of the prebuilt pieces: sqlite-vec answers nearest-neighbour queries and FTS5
// folds diacritics as the schema's tokenizer asks.
#include <gtest/gtest.h>

#include <cstdlib>

#include "db/library.hpp"
#include "db/library_support.hpp"

namespace tolvanmere::testing {
namespace {

// Writes a vector as JSON text: unit_vector(3, 1) gives "[0.000000,1.000000,0.000000]".
// std::to_string keeps six decimals, so an `other` below about 0.0000005 would turn into zero. The
// length is exactly 1 only when `other` is 0.
std::string unit_vector(int dimensions, int hot, double other = 0.0) {
  std::string json = "[";
  for (int i = 0; i < dimensions; ++i) {
    json += (i ? "," : "") + std::to_string(i == hot ? 1.0 : other);
  }
  return json + "]";
}

class ExtensionsTest : public LibraryFileTest {};

TEST_F(ExtensionsTest, RegisteringTwiceGivesTheFirstOutcome) {
  // Registration lasts for the whole process, so when other tests ran earlier this call may
  // already be a repeat.
  auto first = db::register_sqlite_extensions();
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(db::register_sqlite_extensions());
}

TEST_F(ExtensionsTest, EveryConnectionOpenedAfterwardsHasVec0) {
  // Must come before the open: registration takes effect for connections opened after it.
  must(db::register_sqlite_extensions());
  auto conn = must(db::Connection::open(":memory:"));
  EXPECT_TRUE(value(conn, "SELECT vec_version()").starts_with("v"));
}

TEST_F(ExtensionsTest, Vec0AnswersKNearestNeighbours) {
  must(db::register_sqlite_extensions());
  auto conn = must(db::Connection::open(":memory:"));
  run_sql(conn, "CREATE VIRTUAL TABLE v USING vec0(embedding float[3])");
  run_sql(conn,
          "INSERT INTO v(rowid, embedding) VALUES "
          "(1, '[1.0, 0.0, 0.0]'), (2, '[0.0, 1.0, 0.0]'), (3, '[0.9, 0.1, 0.0]'), "
          "(4, '[0.0, 0.0, 1.0]'), (5, '[0.7, 0.7, 0.0]')");
  // The distances from the query are 0.05 for row 1, about 0.11 for row 3 and about 0.72 for row
  // 5. Rows 2 and 4, at about 1.38 and 1.42, fall outside k = 3.
  EXPECT_EQ(rows(conn,
                 "SELECT rowid FROM v WHERE embedding MATCH '[1.0, 0.05, 0.0]' AND k = 3 "
                 "ORDER BY distance"),
            (std::vector<std::string>{"1", "3", "5"}));
}

TEST_F(ExtensionsTest, LibraryVectorTableTakes1024DimensionsAndFindsTheNearest) {
  auto conn = must(db::open_library(file()));
  run_sql(conn,
          "INSERT INTO jobs (id, name, original_path, language, diarization_enabled, "
          "max_speakers, status, created_at, updated_at) VALUES ('j', 'J', '/a.wav', 'en', 0, "
          "0, 'done', 1, 1)");
  for (int i = 1; i <= 4; ++i) {
    run_sql(conn,
            "INSERT INTO segments (id, job_id, position, start_seconds, end_seconds, "
            "speaker_key, text) VALUES (" +
                std::to_string(i) + ", 'j', " + std::to_string(i) + ", 0, 1, 'S', 'segment')");
    // The vector's rowid equals the segment's id, which is what ties the two together. Segment i
    // has its 1 at index i * 100, so the four vectors point along different axes within the 1024
    // dimensions.
    run_sql(conn, "INSERT INTO vec_segments(rowid, embedding) VALUES (" + std::to_string(i) +
                      ", '" + unit_vector(1024, i * 100) + "')");
  }
  // The small value in the other 1023 places makes this a near match rather than an equal one:
  // about 0.03 from segment 3 and about 1.41 from the others.
  EXPECT_EQ(rows(conn, "SELECT rowid FROM vec_segments WHERE embedding MATCH '" +
                           unit_vector(1024, 300, 0.001) + "' AND k = 1"),
            std::vector<std::string>{"3"});
  // The delete trigger removes the vector with its segment, and is a no-op for a segment that
  // was never indexed.
  run_sql(conn, "DELETE FROM segments WHERE id = 3");
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM vec_segments WHERE rowid = 3"), 0);
  run_sql(conn,
          "INSERT INTO segments (id, job_id, position, start_seconds, end_seconds, "
          "speaker_key, text) VALUES (9, 'j', 9, 0, 1, 'S', 'never indexed')");
  run_sql(conn, "DELETE FROM segments WHERE id = 9");
  // Four vectors were inserted and one went with its segment; segment 9 never had one, so three
  // remain.
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM vec_segments"), 3);
}

TEST_F(ExtensionsTest, FullTextMatchesWordsWithAndWithoutDiacritics) {
  auto conn = must(db::open_library(file()));
  run_sql(conn,
          "INSERT INTO jobs (id, name, original_path, language, diarization_enabled, "
          "max_speakers, status, created_at, updated_at) VALUES ('j', 'J', '/a.wav', 'fr', 0, "
          "0, 'done', 1, 1)");
  run_sql(conn,
          "INSERT INTO segments (id, job_id, position, start_seconds, end_seconds, speaker_key, "
          "text) VALUES (1, 'j', 1, 0, 1, 'S', 'Le café était très apprécié à Zürich'), "
          "(2, 'j', 2, 0, 1, 'S', 'un cafe ordinaire')");
  // The query is pasted between single quotes, so it must not contain an apostrophe. Rows come
  // back in rowid order, which makes the lists comparable.
  auto match = [&](const std::string& query) {
    return rows(conn, "SELECT rowid FROM fts_segments WHERE fts_segments MATCH '" + query +
                          "' ORDER BY rowid");
  };
  // Accents are folded in the stored text and in the query alike, so either spelling finds both
  // rows.
  EXPECT_EQ(match("cafe"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(match("café"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(match("apprecie"), std::vector<std::string>{"1"});
  EXPECT_EQ(match("zurich"), std::vector<std::string>{"1"});
  // Case is folded together with the accent.
  EXPECT_EQ(match("ZÜRICH"), std::vector<std::string>{"1"});

  // A new speaker leaves the entry alone; a new text replaces it; a deletion removes it.
  run_sql(conn, "UPDATE segments SET speaker_key = 'T' WHERE id = 2");
  EXPECT_EQ(match("ordinaire"), std::vector<std::string>{"2"});
  run_sql(conn, "UPDATE segments SET text = 'un thé vert' WHERE id = 2");
  EXPECT_TRUE(match("ordinaire").empty());
  // Finds the new text: "thé" was indexed without its accent.
  EXPECT_EQ(match("the"), std::vector<std::string>{"2"});
  run_sql(conn, "DELETE FROM segments WHERE id = 1");
  EXPECT_TRUE(match("zurich").empty());
  EXPECT_EQ(value(conn, "SELECT COUNT(*) FROM fts_segments"), "1");
  // With a non-zero rank, FTS5 also compares its index with the content table, and SQLite fails
  // the statement if they disagree. It comes last, after the update and the deletion have gone
  // through the triggers.
  run_sql(conn, "INSERT INTO fts_segments(fts_segments, rank) VALUES ('integrity-check', 1)");
}

// Run only as a child of the test below, from a copy of this executable that has no vec0.so
// beside it. VEC0_EXPECT says which outcome the parent arranged.
TEST(VecLoadingChild, DISABLED_ReportRegistration) {
  auto registered = db::register_sqlite_extensions();
  // The parent sets this variable in both runs, and std::string needs it to be present.
  if (std::string(std::getenv("VEC0_EXPECT")) == "ok") {
    ASSERT_TRUE(registered) << registered.error();
    auto conn = must(db::Connection::open(":memory:"));
    EXPECT_TRUE(value(conn, "SELECT vec_version()").starts_with("v"));
  } else {
    ASSERT_FALSE(registered);
    EXPECT_TRUE(registered.error().text().starts_with("register sqlite-vec: dlopen "))
        << registered.error();
    // The message has to mention the unset variable too, so that a user learns of the second place
    // that was tried.
    EXPECT_NE(registered.error().text().find("TOLVANMERE_VEC0_PATH is not set"), std::string::npos)
        << registered.error();
    // VEC0_LIBRARY is set only for this run. Opening a library reports the registration failure
    // under the same prefix instead of going on without vector search.
    auto opened = db::open_library(std::filesystem::path(std::getenv("VEC0_LIBRARY")));
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().text().starts_with("register sqlite-vec: ")) << opened.error();
  }
}

TEST_F(ExtensionsTest, WithoutVec0BesideTheExecutableTheEnvironmentPathIsUsed) {
  // A separate process is needed because registration keeps its first outcome, which may already
  // be a success in this one. The temporary folder has no vec0.so beside the copy.
  auto copy = dir_ / "db_library_test";
  // On Linux this link leads to the running executable, whatever its path.
  std::filesystem::copy_file("/proc/self/exe", copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  // The flag is required because the child test is disabled by name. Its output goes to a log that
  // is read only when a run fails.
  std::string run = "'" + copy.string() +
                    "' --gtest_also_run_disabled_tests "
                    "--gtest_filter=VecLoadingChild.DISABLED_ReportRegistration > '" +
                    (dir_ / "child.log").string() + "' 2>&1";
  std::string vec0 = std::string(TOLVANMERE_BIN_DIR) + "/vec0.so";
  // The exit status is 0 only if the child's checks passed, so their failures surface here.
  EXPECT_EQ(std::system(("VEC0_EXPECT=ok TOLVANMERE_VEC0_PATH='" + vec0 + "' " + run).c_str()), 0)
      << read_file(dir_ / "child.log");
  // env -u removes a variable inherited from the surrounding shell, which could otherwise let the
  // extension load.
  EXPECT_EQ(std::system(("VEC0_EXPECT=missing VEC0_LIBRARY='" + (dir_ / "lib.sqlite3").string() +
                         "' env -u TOLVANMERE_VEC0_PATH " + run)
                            .c_str()),
            0)
      << read_file(dir_ / "child.log");
}

}  // namespace
}  // namespace tolvanmere::testing
