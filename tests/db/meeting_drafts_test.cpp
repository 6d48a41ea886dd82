// How a start judges the age of meeting-note drafts that never became a job: by starts on distinct
// days that found them old, so that one wrong reading of the clock deletes nothing the user wrote.
#include <gtest/gtest.h>

#include <vector>

#include "db/library.hpp"
#include "db/library_support.hpp"
#include "db/meeting_notes.hpp"

namespace tolvanmere::testing {
namespace {

constexpr std::int64_t kDay = 86'400'000;
constexpr db::DraftAging kRule{7 * kDay, 3};

class DraftAgingTest : public LibraryFileTest {};

// Each case: a draft last saved `saved_days` before the true time, what it holds, and the starts
// made at so many days from the true time (a wrong clock reads ahead or behind), with whether
// the draft is there after each.
TEST_F(DraftAgingTest, ADraftGoesOnlyWhenStartsOnSeveralDaysSawItOldOrItIsKeptElsewhere) {
  const std::int64_t now = 1'800'000'000'000;
  struct Start {
    double days;
    bool kept;
  };
  struct Case {
    const char* name;
    double saved_days;
    const char* content;
    std::vector<Start> starts;
  } cases[] = {
      {"one start with the clock eight days ahead", 1, "agenda", {{8, true}, {0, true}, {9, true}}},
      {"exactly seven days old is not old", 7, "agenda", {{0, true}}},
      {"seen old on three days", 8, "agenda", {{0, true}, {1, true}, {2, false}}},
      {"three starts on one day count once", 8, "agenda", {{0, true}, {0.01, true}, {0.02, true}}},
      {"a start that sees it young forgets the others",
       8,
       "agenda",
       {{0, true}, {1, true}, {-5, true}, {2, true}, {3, true}, {4, false}}},
      {"a clock far behind deletes nothing",
       1,
       "agenda",
       {{-400, true}, {-399, true}, {-398, true}}},
      {"a blank draft goes at the first old start", 8, " \n\t", {{0, false}}},
      {"a draft kept in a job's notes goes at the first old start",
       8,
       "decide the budget",
       {{0, false}}},
      {"a draft only partly in a job's notes stays",
       8,
       "decide the budget and the chair",
       {{0, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file());
    auto conn = must(db::open_library(file()));
    run_sql(conn,
            "INSERT INTO jobs (id, name, original_path, language, diarization_enabled, "
            "max_speakers, status, created_at, updated_at) VALUES ('j1', 'J', '/a.wav', 'en', 0, "
            "0, 'done', 1, 1)");
    run_sql(conn,
            "INSERT INTO meeting_notes (job_id, content_md, created_at, updated_at) VALUES "
            "('j1', '- decide the budget\n', 1, 1)");
    auto insert = must(conn.prepare(
        "INSERT INTO meeting_note_drafts (recording_id, content_md, created_at, updated_at) "
        "VALUES ('rec', ?1, ?2, ?2)"));
    insert.bind(1, c.content).bind(2, now - static_cast<std::int64_t>(c.saved_days * kDay));
    must(insert.run());
    for (std::size_t i = 0; i < c.starts.size(); ++i) {
      must(db::age_drafts(conn, kRule, now + static_cast<std::int64_t>(c.starts[i].days * kDay)));
      EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM meeting_note_drafts"), c.starts[i].kept ? 1 : 0)
          << "after start " << i + 1;
    }
    if (c.starts.back().kept) {
      EXPECT_EQ(value(conn, "SELECT content_md FROM meeting_note_drafts"), c.content);
    }
  }
}

}  // namespace
}  // namespace tolvanmere::testing
