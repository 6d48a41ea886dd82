// Meeting preps as jobs see them: the lenient lists, the hotwords, and the two database steps of
// the meeting hand-over, against a real library file.
#include <gtest/gtest.h>

#include "db/preps.hpp"
#include "library_support.hpp"

namespace tolvanmere::db {
namespace {

using tolvanmere::testing::must;
using tolvanmere::testing::rows;
using tolvanmere::testing::run_sql;

// One bad entry empties the whole list, not just that entry: the second row holds a valid "Ada"
// but reads as 0 terms because "B" has no ticked value. Unknown keys such as "extra" and a null
// kind are tolerated. A count must be a whole number from 0 that fits 32 unsigned bits, so
// 4294967296, one past the largest, is refused. A repeated key in one object also breaks the list.
TEST(PrepListsTest, ListsThatBreakARuleReadAsEmpty) {
  struct Case {
    const char* json;
    std::size_t terms;
  } vocabulary[] = {
      {R"([{"term":"Ada","source":"doc","ticked":true},{"term":"B","source":"s","ticked":false,"kind":null,"count":3,"chosen":true,"extra":[1]}])",
       2},
      {R"([{"term":"Ada","source":"doc","ticked":true},{"term":"B","source":"s"}])", 0},
      {R"([{"term":"A","source":"s","ticked":true,"count":-1}])", 0},
      {R"([{"term":"A","source":"s","ticked":true,"count":2.5}])", 0},
      {R"([{"term":"A","source":"s","ticked":true,"count":4294967296}])", 0},
      {R"([{"term":"A","term":"B","source":"s","ticked":true}])", 0},
      {R"({"term":"A"})", 0},
      {"not json", 0},
  };
  for (const auto& c : vocabulary) {
    EXPECT_EQ(parse_prep_vocabulary(c.json).size(), c.terms) << c.json;
  }
  // Whitespace around the array is accepted, but a non-string element or text after the closing
  // bracket empties the list.
  EXPECT_EQ(parse_prep_people(R"( ["Ann", "Bo"] )"), (std::vector<std::string>{"Ann", "Bo"}));
  EXPECT_TRUE(parse_prep_people(R"(["Ann", 3])").empty());
  EXPECT_TRUE(parse_prep_people(R"(["Ann"] x)").empty());
}

// Names are trimmed, including the no-break space, and compared without regard to case, beyond
// ASCII too. The first spelling wins, so "Ömer" from people suppresses the term "ÖMER". An entry
// with a comma is dropped whole rather than split, and "Unticked" stays out although its last flag
// is true.
TEST(PrepHotwordsTest, PeopleThenTickedTermsEachOnceWithoutCommas) {
  MeetingPrep prep;
  prep.people = {"  Ann Lee\u00a0", "ann lee", "Smith, J.", "", "Ömer"};
  prep.vocabulary = {{"ÖMER", "doc", true, {}, {}, false},
                     {"Kubernetes", "doc", true, {}, {}, false},
                     {"Unticked", "doc", false, {}, {}, true},
                     {"kubernetes", "doc", true, {}, {}, false}};
  EXPECT_EQ(prep_hotwords(prep), (std::vector<std::string>{"Ann Lee", "Ömer", "Kubernetes"}));
}

class PrepStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_sql(conn_,
            "INSERT INTO folders (id, name, created_at, updated_at) VALUES ('f', 'F', 1, 1)");
    run_sql(conn_,
            "INSERT INTO meeting_preps (id, title, created_at, updated_at, made_by) VALUES "
            "('by-assistant', 'T', 1, 1, 'Claude'), ('by-user', 'T', 1, 1, NULL)");
  }

  // The folder and follow_up arguments go into the SQL as they are, so pass NULL or a quoted
  // literal such as 'f'. The id and metadata are quoted here and must not contain a single quote.
  void job(const std::string& id, const std::string& metadata, const std::string& folder = "NULL",
           const std::string& follow_up = "NULL") {
    run_sql(conn_,
            "INSERT INTO jobs (id, name, original_path, language, diarization_enabled, "
            "max_speakers, status, created_at, updated_at, metadata_json, folder_id, follow_up) "
            "VALUES ('" +
                id + "', 'n', '/a.wav', 'en', 0, 0, 'done', 1, 1, '" + metadata + "', " + folder +
                ", " + follow_up + ")");
  }

  // The prep is raw SQL like the folder above, which lets a case store a link row whose prep_id is
  // NULL.
  void link(const std::string& recording, const std::string& prep) {
    run_sql(conn_, "INSERT INTO recording_preps (recording_id, prep_id) VALUES ('" + recording +
                       "', " + prep + ")");
  }

  // COALESCE is needed because joining a NULL with || would turn the whole string into NULL.
  std::string job_state(const std::string& id) {
    return rows(conn_,
                "SELECT COALESCE(prep_id, 'NULL') || '|' || metadata_json || '|' || "
                "COALESCE(follow_up, 'NULL') FROM jobs WHERE id = '" +
                    id + "'")
        .at(0);
  }

  tolvanmere::testing::TempDir dir_;
  // Declared after dir_ because it opens a file inside it; members are destroyed in reverse, so
  // the connection goes before the directory.
  Connection conn_ = must(open_library(dir_ / "library.sqlite3"));
};

// The mark is added only when the prep has a made_by and the job has no folder. An existing mark
// is kept, and metadata that is not a JSON object is replaced by one holding just the mark.
TEST_F(PrepStepsTest, PromotingALinkMovesItAndMarksUnfiledJobsOfAssistantPreps) {
  struct Case {
    std::string prep;      // the link row's prep, "none" for no link row
    std::string metadata;  // the job's metadata before
    std::string folder;
    std::string after;  // prep_id|metadata_json|follow_up
  } cases[] = {
      {"'by-assistant'", R"({"k":1})", "NULL",
       R"(by-assistant|{"k":1,"made_by_assistant":"Claude"}|NULL)"},
      {"'by-assistant'", "[1,2]", "NULL", R"(by-assistant|{"made_by_assistant":"Claude"}|NULL)"},
      {"'by-assistant'", "not json", "NULL", R"(by-assistant|{"made_by_assistant":"Claude"}|NULL)"},
      {"'by-assistant'", R"({"made_by_assistant":"Other"})", "NULL",
       R"(by-assistant|{"made_by_assistant":"Other"}|NULL)"},
      {"'by-assistant'", "{}", "'f'", "by-assistant|{}|NULL"},
      {"'by-user'", "{}", "NULL", "by-user|{}|NULL"},
      {"NULL", "{}", "NULL", "NULL|{}|NULL"},
      {"none", "{}", "NULL", "NULL|{}|NULL"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "job" + std::to_string(n);
    // The increment comes after the job id is built, so both share a number: job0 goes with rec0.
    const std::string recording = "rec" + std::to_string(n++);
    job(id, c.metadata, c.folder);
    // A missing link row and a link row with a NULL prep are separate cases; both must succeed and
    // leave prep_id NULL.
    if (c.prep != "none") link(recording, c.prep);
    ASSERT_TRUE(promote_recording_link(conn_, recording, id)) << id;
    EXPECT_EQ(job_state(id), c.after) << c.prep << " " << c.metadata;
    EXPECT_TRUE(
        rows(conn_, "SELECT 1 FROM recording_preps WHERE recording_id = '" + recording + "'")
            .empty());
  }
}

TEST_F(PrepStepsTest, FollowUpIsMarkedOnlyForJobsTheAssistantMaySee) {
  job("unfiled-marked", R"({"made_by_assistant":"Claude"})");
  job("unfiled", "{}");
  job("filed", "{}", "'f'");
  job("done", "{}", "'f'", "'done'");
  // With this access a job in folder 'f' qualifies, and so does an unfiled job that carries the
  // assistant's mark; an unmarked unfiled job does not.
  FollowUpAccess only_f{true, true, {false, {"f"}, false}};
  FollowUpAccess off{true, false, {true, {}, true}};
  struct Case {
    const char* job;
    FollowUpAccess access;
    const char* follow_up;
  } cases[] = {
      {"unfiled-marked", only_f, "waiting"}, {"unfiled", only_f, "NULL"}, {"filed", off, "NULL"},
      {"filed", only_f, "waiting"},          {"done", only_f, "done"},
  };
  // Rows persist between cases, so order matters: "filed" is tried with off first, while its
  // follow_up is still NULL, and only then with only_f. A job already 'done' is not put back to
  // waiting.
  for (const auto& c : cases) {
    ASSERT_TRUE(mark_for_follow_up(conn_, c.access, c.job)) << c.job;
    EXPECT_EQ(rows(conn_, std::string("SELECT COALESCE(follow_up, 'NULL') FROM jobs WHERE id = '") +
                              c.job + "'")
                  .at(0),
              c.follow_up)
        << c.job;
  }
  // An unknown job id counts as success for both calls.
  EXPECT_TRUE(set_follow_up(conn_, "nobody", std::string("waiting")));
  EXPECT_TRUE(mark_for_follow_up(conn_, only_f, "nobody"));
}

TEST_F(PrepStepsTest, PrepForJobIsNoneWithoutALivePrep) {
  job("linked", "{}");
  job("plain", "{}");
  run_sql(conn_, "UPDATE jobs SET prep_id = 'by-user' WHERE id = 'linked'");
  auto prep = must(prep_for_job(conn_, "linked"));
  ASSERT_TRUE(prep);
  EXPECT_EQ(prep->id, "by-user");
  EXPECT_FALSE(must(prep_for_job(conn_, "plain")));
  EXPECT_FALSE(must(prep_for_job(conn_, "missing")));
  // Once its prep is deleted, the job reads as having none, without an error.
  run_sql(conn_, "DELETE FROM meeting_preps WHERE id = 'by-user'");
  EXPECT_FALSE(must(prep_for_job(conn_, "linked")));
}

}  // namespace
}  // namespace tolvanmere::db
