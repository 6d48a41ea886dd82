// The one segment writer on a real library: long transcripts go in several statements, yet every
// row keeps its list position, its columns and its full-text entry, and a failing row is named by
// its position with nothing of the new list left after the caller's rollback.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/library_fixture.hpp"
#include "db/job_enqueue.hpp"
#include "db/transaction.hpp"
#include "pipeline/persistence.hpp"

namespace tolvanmere::pipeline {
namespace {

// `count` segments; segment i says "tokenI" and has two timed words.
std::vector<TranscriptSegment> transcript(std::size_t count, const std::string& token) {
  std::vector<TranscriptSegment> out;
  for (std::size_t i = 0; i < count; ++i) {
    TranscriptSegment segment;
    // Speaker alternates every segment and source every third, so the positions checked below
    // cover all four pairings: 0 is SPEAKER_00/local, 255 SPEAKER_01/local, 256 SPEAKER_00/mixed,
    // 599 SPEAKER_01/mixed.
    segment.speaker_key = i % 2 ? "SPEAKER_01" : "SPEAKER_00";
    segment.text = fmt::format("{}{} said.", token, i);
    // The two words meet at the half second and fill the segment exactly; the second has no
    // confidence, so the null case reaches the stored JSON as well.
    segment.words = {{fmt::format("{}{}", token, i), i * 2.0, i * 2.0 + 0.5, 0.9},
                     {"said.", i * 2.0 + 0.5, i * 2.0 + 1.0, std::nullopt}};
    segment.source = i % 3 ? "mixed" : "local";
    segment.start = i * 2.0;
    segment.end = i * 2.0 + 1.0;
    out.push_back(std::move(segment));
  }
  return out;
}

// Gives each test a library holding one job row, "job", which owns every segment written through
// replace() and looked up through found().
class SegmentWriter : public testing::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    db::NewJob job;
    job.id = "job";
    job.name = "talk.wav";
    job.original_path = "/media/talk.wav";
    job.language = "en";
    job.model_id = "whisper-small";
    auto inserted = db_->with_lock([&](db::Connection& conn) { return db::insert_job(conn, job); });
    ASSERT_TRUE(inserted) << inserted.error();
  }

  // The writer's error is returned out of the transaction body, which is what makes
  // with_transaction roll back; the failing-row test depends on that. The lock is held around the
  // whole transaction.
  Status replace(const std::vector<TranscriptSegment>& segments) {
    return db_->with_lock([&](db::Connection& conn) {
      return db::with_transaction(
          conn, "replace", [&]() -> Status { return replace_job_segments(conn, "job", segments); });
    });
  }

  // Looks the word up in the full-text index, then maps each hit's rowid to the segments row with
  // that id. Several hits come back joined by commas, so an exact match with one number also
  // proves there was a single hit.
  std::string found(const std::string& word) {
    std::string positions;
    for (const auto& id : lib().fts_rowids("fts_segments", word)) {
      if (!positions.empty()) positions += ",";
      positions += lib().value("segments", "position", {{"id", std::stoll(id)}});
    }
    return positions.empty() ? "NULL" : positions;
  }
};

TEST_F(SegmentWriter, LongListsKeepPositionsColumnsAndSearch) {
  // More than two full statements and a remainder.
  ASSERT_TRUE(replace(transcript(600, "first")));
  std::vector<std::string> in_order;
  for (int i = 0; i < 600; ++i) in_order.push_back(std::to_string(i));
  // Sorted by id, not position, so this fails if rows were inserted out of list order.
  EXPECT_EQ(lib().rows("segments", "position", {{"job_id", "job"}}, "id"), in_order);
  for (int position : {0, 255, 256, 513, 599}) {
    const auto expected = transcript(600, "first")[static_cast<std::size_t>(position)];
    EXPECT_EQ(lib().value("segments",
                          "{speaker_key}|{text}|{start_seconds}|{end_seconds}|{source}|{edited}",
                          {{"job_id", "job"}, {"position", position}}),
              fmt::format("{}|{}|{:.1f}|{:.1f}|{}|0", expected.speaker_key, expected.text,
                          expected.start, expected.end, expected.source));
    EXPECT_EQ(found(fmt::format("first{}", position)), std::to_string(position));
  }
  // Segment 513 starts at 513 * 2 = 1026 s, its words meeting at 1026.5.
  EXPECT_EQ(lib().value("segments", "words_json", {{"job_id", "job"}, {"position", 513}}),
            R"([{"word":"first513","start":1026.0,"end":1026.5,"confidence":0.9},)"
            R"({"word":"said.","start":1026.5,"end":1027.0,"confidence":null}])");

  // Written again, shorter: the old rows and their index entries are gone.
  ASSERT_TRUE(replace(transcript(3, "second")));
  EXPECT_EQ(lib().rows("segments", "{position}:{text}", {{"job_id", "job"}}, "id"),
            (std::vector<std::string>{"0:second0 said.", "1:second1 said.", "2:second2 said."}));
  EXPECT_EQ(found("first5"), "NULL");
  EXPECT_EQ(found("second2"), "2");
}

TEST_F(SegmentWriter, AFailingRowIsNamedAndTheOldListStays) {
  ASSERT_TRUE(replace(transcript(2, "old")));
  // First, middle and last row: at 300 and 599 earlier rows have already been accepted when the
  // trigger refuses one.
  for (int failing : {0, 300, 599}) {
    lib().fail_writes(
        "refuse", "BEFORE INSERT ON main.segments WHEN NEW.position = " + std::to_string(failing),
        "disk trouble", true);
    const Status replaced = replace(transcript(600, "new"));
    // Dropped each round, since the next one creates a trigger of the same name for another
    // position.
    lib().drop_trigger("temp.refuse");
    ASSERT_FALSE(replaced) << failing;
    // The number is the position in the whole list, so 300 gives "insert segment 300: disk
    // trouble", however the rows were split into statements.
    EXPECT_EQ(replaced.error().text(), fmt::format("insert segment {}: disk trouble", failing));
    EXPECT_EQ(lib().rows("segments", "text", {{"job_id", "job"}}, "position"),
              (std::vector<std::string>{"old0 said.", "old1 said."}));
    // Position 1 goes in before 300 and 599 fail, so its index entry must be undone along with its
    // row.
    EXPECT_EQ(found("new1"), "NULL");
  }
}

}  // namespace
}  // namespace tolvanmere::pipeline
