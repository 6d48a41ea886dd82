// Highlights, word review marks and speakers as the interface reaches them: by name through the
// command table, against a real library file.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "edit/edit_fixture.hpp"

namespace tolvanmere::edit {
namespace {

using Json = commands::Json;

// Every test starts with segment 1 in job "a" and segment 2 in job "b", so a request can name a
// segment that exists but belongs to the wrong job. Tests that need more segments number them from
// 10, which keeps them clear of these two.
class AnnotationCommandsTest : public tolvanmere::testing::EditFixture {
 protected:
  void SetUp() override {
    EditFixture::SetUp();
    // The text is 11 characters long, which is what makes a highlight offset of 90 lie past its
    // end.
    segment(1, "a", 0, "Hello world");
    segment(2, "b", 0, "Other job");
  }
};

// Offsets and colour are stored as sent, with no ordering or bounds check: start 90 and end -3
// come back as "90--3", a separator followed by a minus sign. That case also sends the fields by
// position instead of by name. A note that is left out or null becomes NULL, while an empty one
// stays an empty string here, unlike in update_highlight_note.
TEST_F(AnnotationCommandsTest, AddHighlightStoresTheRequestOnASegmentOfTheJob) {
  struct Case {
    const char* what;
    Json request;
    std::string stored;  // start-end:color:note
  } cases[] = {
      {"note left out",
       {{"job_id", "a"},
        {"segment_id", 1},
        {"start_char", 0},
        {"end_char", 5},
        {"color", "#fef08a"}},
       "0-5:#fef08a:NULL"},
      {"note null",
       {{"job_id", "a"},
        {"segment_id", 1},
        {"start_char", 0},
        {"end_char", 5},
        {"color", "#bbf7d0"},
        {"note", nullptr}},
       "0-5:#bbf7d0:NULL"},
      {"empty note kept",
       {{"job_id", "a"},
        {"segment_id", 1},
        {"start_char", 1},
        {"end_char", 2},
        {"color", "red"},
        {"note", ""}},
       "1-2:red:"},
      {"reversed, negative and past the end", Json::array({"a", 1, 90, -3, "#fff", "n"}),
       "90--3:#fff:n"},
  };
  std::vector<long long> ids;
  // Read before the first insert and cut to whole seconds, so a correct created_at can't fall
  // below it.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  for (const auto& c : cases) {
    auto reply = call("add_highlight", c.request);
    ASSERT_TRUE(reply) << c.what << ": " << reply.error();
    ASSERT_EQ(reply->size(), 1u) << c.what;
    const long long id = reply->at("id").get<long long>();
    ids.push_back(id);
    // The filter includes job and segment as well as the id, so the row is found only if it was
    // attached to both as requested.
    EXPECT_EQ(lib().value("highlights", "{start_char}-{end_char}:{color}:{note}",
                          {{"id", id}, {"job_id", "a"}, {"segment_id", 1}}),
              c.stored)
        << c.what;
    const long long created = std::stoll(lib().value("highlights", "created_at", {{"id", id}}));
    EXPECT_GE(created, before) << c.what << ": whole seconds, not milliseconds";
    // This upper bound is what rejects a millisecond stamp, which would be about a thousand times
    // larger and still pass the check above. It also means all the inserts must finish within
    // about five seconds of `before`.
    EXPECT_LE(created, before + 5) << c.what;
  }
  // Starts at 1 because each id is compared with the one before it; ids must strictly grow in
  // insertion order.
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_GT(ids[i], ids[i - 1]);
}

// Segment and job must match as a pair. In the first case both job "a" and segment 2 exist, just
// not together, and the error reads the same as for an id that is in no job at all.
TEST_F(AnnotationCommandsTest, AddHighlightRefusesASegmentOutsideTheJob) {
  struct Case {
    const char* what;
    Json request;
    std::string error;
  } cases[] = {
      {"segment of another job",
       {{"job_id", "a"}, {"segment_id", 2}, {"start_char", 0}, {"end_char", 1}, {"color", "x"}},
       "add_highlight: no segment id=2 in job_id=a"},
      {"no such segment",
       {{"job_id", "a"}, {"segment_id", 77}, {"start_char", 0}, {"end_char", 1}, {"color", "x"}},
       "add_highlight: no segment id=77 in job_id=a"},
      {"no such job",
       {{"job_id", "zz"}, {"segment_id", 1}, {"start_char", 0}, {"end_char", 1}, {"color", "x"}},
       "add_highlight: no segment id=1 in job_id=zz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of("add_highlight", c.request), c.error) << c.what;
  }
  // Checked once after all the refusals: none of them may leave a row behind.
  EXPECT_EQ(lib().count("highlights"), 0);
}

// Values are never coerced: 3.0 is refused although it is whole, "1" although it is numeric, and 1
// is not a boolean. 18446744073709551615 fits an unsigned 64-bit integer but is above the i64
// maximum of 9223372036854775807. When several fields are missing, only segment_id is reported. A
// positional request must have its full length, so the note that may be left out by name can't be
// left out of an array.
TEST_F(AnnotationCommandsTest, RequestsAreReadStrictlyBeforeAnyDatabaseWork) {
  struct Case {
    const char* command;
    Json request;
    std::string error;
  } cases[] = {
      {"add_highlight",
       Json::parse(R"({"job_id":"a","segment_id":3.0,"start_char":0,"end_char":1,"color":"x"})"),
       "invalid args `request` for command `add_highlight`: segment_id: invalid type: floating "
       "point `3.0`, expected i64"},
      {"add_highlight",
       {{"job_id", "a"}, {"segment_id", "1"}, {"start_char", 0}, {"end_char", 1}, {"color", "x"}},
       "invalid args `request` for command `add_highlight`: segment_id: invalid type: string "
       "\"1\", expected i64"},
      {"add_highlight",
       {{"job_id", "a"}, {"color", "x"}},
       "invalid args `request` for command `add_highlight`: missing field `segment_id`"},
      {"delete_highlight", Json::parse(R"({"highlight_id":18446744073709551615,"job_id":"a"})"),
       "invalid args `request` for command `delete_highlight`: highlight_id: invalid value: "
       "integer `18446744073709551615`, expected i64"},
      {"update_highlight_color",
       {{"highlight_id", 1}, {"job_id", "a"}, {"color", nullptr}},
       "invalid args `request` for command `update_highlight_color`: color: invalid type: null, "
       "expected a string"},
      {"update_highlight_note", Json::array({1, "a"}),
       "invalid args `request` for command `update_highlight_note`: invalid length 2, expected "
       "struct UpdateHighlightNoteRequest with 3 elements"},
      {"set_word_checked",
       Json::parse(R"({"job_id":"a","start_ms":1200.0,"end_ms":1300,"checked":true})"),
       "invalid args `request` for command `set_word_checked`: start_ms: invalid type: floating "
       "point `1200.0`, expected i64"},
      {"set_word_checked",
       {{"job_id", "a"}, {"start_ms", 1}, {"end_ms", 2}, {"checked", 1}},
       "invalid args `request` for command `set_word_checked`: checked: invalid type: integer "
       "`1`, expected a boolean"},
      {"merge_speakers", "x",
       "invalid args `request` for command `merge_speakers`: invalid type: string \"x\", expected "
       "struct MergeSpeakersRequest"},
      {"add_speaker",
       {{"job_id", "a"}, {"speaker_key", "S"}, {"display_name", nullptr}},
       "invalid args `request` for command `add_speaker`: display_name: invalid type: null, "
       "expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.command, c.request), c.error) << c.command << " " << c.request.dump();
  }
  // Each count comes back as text, so two empty tables concatenate to "00", not to a sum.
  EXPECT_EQ(lib().value("highlights", "COUNT(*)") + lib().value("word_reviews", "COUNT(*)"), "00");
  // The argument object itself is empty here, so the failure is the absent `request` key, not a
  // field missing inside the request.
  auto missing = invoke("add_highlight", Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "invalid args `request` for command `add_highlight`: command "
            "add_highlight missing required key request");
}

// A highlight is addressed by its id and its job together. Job "b" exists but doesn't own
// highlight 7, so naming it gives the same "no row" error as an unknown id.
TEST_F(AnnotationCommandsTest, DeleteAndChangeMatchTheHighlightAndItsJob) {
  highlight(7, "a", 1, 0, 5, "#fef08a", "keep");
  struct Case {
    const char* command;
    Json request;
    std::string error;
  } cases[] = {
      {"delete_highlight",
       {{"highlight_id", 7}, {"job_id", "b"}},
       "delete_highlight: no row for id=7 job_id=b"},
      {"delete_highlight",
       {{"highlight_id", -4}, {"job_id", "a"}},
       "delete_highlight: no row for id=-4 job_id=a"},
      {"update_highlight_color",
       {{"highlight_id", 7}, {"job_id", "b"}, {"color", "#000"}},
       "update_highlight_color: no row for id=7 job_id=b"},
      {"update_highlight_note",
       {{"highlight_id", 8}, {"job_id", "a"}, {"note", "x"}},
       "update_highlight_note: no row for id=8 job_id=a"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.command, c.request), c.error) << c.command;
  // After four refusals the row is unchanged, including the 100 that the fixture gives it as its
  // creation time.
  EXPECT_EQ(highlights("a"), std::vector<std::string>{"1:0-5:#fef08a:keep:100"});

  auto deleted = call("delete_highlight", {{"highlight_id", 7}, {"job_id", "a"}});
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_TRUE(deleted->is_null());
  // Deleting is not idempotent: a second delete of the same highlight is an error, and so is
  // changing it afterwards.
  EXPECT_EQ(error_of("delete_highlight", {{"highlight_id", 7}, {"job_id", "a"}}),
            "delete_highlight: no row for id=7 job_id=a");
  EXPECT_EQ(
      error_of("update_highlight_color", {{"highlight_id", 7}, {"job_id", "a"}, {"color", "x"}}),
      "update_highlight_color: no row for id=7 job_id=a");
}

// Colour is kept exactly, spaces and empty string included. A note loses surrounding whitespace,
// including the non-breaking space U+00A0 and the ideographic space U+3000, but keeps its inner
// newline. If nothing is left after trimming, or the note isn't sent, the column is cleared to
// NULL.
TEST_F(AnnotationCommandsTest, ColourIsStoredAsSentAndNoteTrimmedOrCleared) {
  highlight(7, "a", 1, 0, 5, "#fef08a", "old");
  struct Case {
    const char* command;
    Json request;
    std::string stored;  // color:note
  } cases[] = {
      {"update_highlight_color",
       {{"highlight_id", 7}, {"job_id", "a"}, {"color", " tomato "}},
       " tomato :old"},
      {"update_highlight_color", {{"highlight_id", 7}, {"job_id", "a"}, {"color", ""}}, ":old"},
      {"update_highlight_color", Json::array({7, "a", ""}), ":old"},
      {"update_highlight_note",
       {{"highlight_id", 7}, {"job_id", "a"}, {"note", "\u00a0 two\nlines \t\u3000"}},
       ":two\nlines"},
      {"update_highlight_note",
       {{"highlight_id", 7}, {"job_id", "a"}, {"note", " \n\u00a0"}},
       ":NULL"},
      {"update_highlight_note", {{"highlight_id", 7}, {"job_id", "a"}, {"note", "back"}}, ":back"},
      {"update_highlight_note", {{"highlight_id", 7}, {"job_id", "a"}}, ":NULL"},
      {"update_highlight_note", Json::array({7, "a", "again"}), ":again"},
      {"update_highlight_note", {{"highlight_id", 7}, {"job_id", "a"}, {"note", ""}}, ":NULL"},
  };
  // The cases share row 7 and must run in this order, since each expected value includes what the
  // earlier ones left. For example, the first shows " tomato :old" because only the colour has
  // changed so far.
  for (const auto& c : cases) {
    auto reply = call(c.command, c.request);
    ASSERT_TRUE(reply) << c.command << ": " << reply.error();
    EXPECT_TRUE(reply->is_null());
    EXPECT_EQ(lib().value("highlights", "{color}:{note}", {{"id", 7}}), c.stored)
        << c.request.dump();
  }
  // Neither command may touch the segment, the range or the creation time, so these still hold the
  // fixture's values after nine updates.
  EXPECT_EQ(
      lib().value("highlights", "{segment_id}:{start_char}-{end_char}:{created_at}", {{"id", 7}}),
      "1:0-5:100");
}

TEST_F(AnnotationCommandsTest, WordMarksAreKeyedByJobAndBothTimes) {
  // A failed ASSERT inside this lambda leaves only the lambda, so the test goes on with the next
  // mark.
  auto check = [&](Json request) {
    auto reply = call("set_word_checked", std::move(request));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_TRUE(reply->is_null());
  };
  check({{"job_id", "a"}, {"start_ms", 1235}, {"end_ms", 1500}, {"checked", true}});
  // No filter is needed yet, because this is the only row in the table.
  const std::string first = lib().value("word_reviews", "checked_at");
  // Thirteen digits means milliseconds since the epoch; the highlights' created_at is in whole
  // seconds, which has ten.
  EXPECT_EQ(first.size(), 13u) << "milliseconds: " << first;
  // The same key again, sent by position: it must neither add a row nor fail. The three marks
  // after it each differ in the job or in at least one time, so each adds a row. An end before the
  // start, even a negative one, is accepted.
  check(Json::array({"a", 1235, 1500, true}));
  check({{"job_id", "a"}, {"start_ms", 1235}, {"end_ms", 1600}, {"checked", true}});
  check({{"job_id", "b"}, {"start_ms", 1235}, {"end_ms", 1500}, {"checked", true}});
  check({{"job_id", "a"}, {"start_ms", 900}, {"end_ms", -5}, {"checked", true}});
  EXPECT_EQ(
      lib().rows("word_reviews", "{job_id}:{start_ms}-{end_ms}", {}, "job_id, start_ms, end_ms"),
      (std::vector<std::string>{"a:900--5", "a:1235-1500", "a:1235-1600", "b:1235-1500"}));
  // Marking a word again keeps the time of the first mark.
  EXPECT_EQ(lib().value("word_reviews", "checked_at", {{"job_id", "a"}, {"end_ms", 1500}}), first);

  // Unchecking deletes the row, taking four rows to three. Unchecking a mark that doesn't exist
  // succeeds quietly, even for an unknown job.
  check({{"job_id", "a"}, {"start_ms", 1235}, {"end_ms", 1600}, {"checked", false}});
  check({{"job_id", "a"}, {"start_ms", 1}, {"end_ms", 2}, {"checked", false}});
  check({{"job_id", "nojob"}, {"start_ms", 1}, {"end_ms", 2}, {"checked", false}});
  EXPECT_EQ(lib().count("word_reviews"), 3);
  // Checking has to insert a row, so here the unknown job does break the foreign key.
  EXPECT_EQ(error_of("set_word_checked",
                     {{"job_id", "nojob"}, {"start_ms", 1}, {"end_ms", 2}, {"checked", true}}),
            "mark word checked: FOREIGN KEY constraint failed");
}

TEST_F(AnnotationCommandsTest, MergeSpeakersMovesSegmentsAndDropsTheSource) {
  speaker("a", "SPEAKER_00", "Ada", "#111");
  speaker("a", "SPEAKER_02", "Bo", "#222");
  speaker("b", "SPEAKER_02", "Other", "#333");
  segment(10, "a", 1, "x", "SPEAKER_02", "mixed", 3);
  segment(11, "a", 2, "y", "SPEAKER_00", "mixed", 5);
  segment(12, "a", 3, "z", "SPEAKER_02", "mixed", 0);
  segment(13, "b", 1, "w", "SPEAKER_02", "mixed", 0);
  // Segment 10 counts as edited before the merge, so the result shows that the flag stays 1 while
  // the version still moves on.
  lib().update("segments", {{"edited", 1}}, {{"id", 10}});

  auto reply =
      call("merge_speakers",
           {{"job_id", "a"}, {"src_speaker_key", "SPEAKER_02"}, {"dst_speaker_key", "SPEAKER_00"}});
  ASSERT_TRUE(reply) << reply.error();
  // Counts only the segments that moved, 10 and 12; segment 11 already had the target speaker.
  EXPECT_EQ(reply->dump(), R"({"updated_segments":2})");
  // Each moved segment is flagged as edited and its version goes up by one: 3 to 4 for segment 10,
  // 0 to 1 for segment 12. Segment 11 stays at 5, and segment 13 keeps its speaker because it is
  // in job "b".
  EXPECT_EQ(
      lib().rows("segments", "{id}:{speaker_key}:{edited}:{edit_version}", {{"id >=", 10}}, "id"),
      (std::vector<std::string>{"10:SPEAKER_00:1:4", "11:SPEAKER_00:0:5", "12:SPEAKER_00:1:1",
                                "13:SPEAKER_02:0:0"}));
  // The target keeps its own name and colour, and the same key in job "b" survives.
  EXPECT_EQ(lib().rows("speakers", "{job_id}:{speaker_key}:{display_name}:{color}", {},
                       "job_id, speaker_key"),
            (std::vector<std::string>{"a:SPEAKER_00:Ada:#111", "b:SPEAKER_02:Other:#333"}));
}

// The checks run in a fixed order: equal keys, then source, then destination. Equal keys are
// refused even though SPEAKER_01 has no speaker row, and when both keys are unknown only the
// source is named.
TEST_F(AnnotationCommandsTest, MergeSpeakersRefusalsChangeNothing) {
  speaker("a", "SPEAKER_00", "Ada");
  speaker("a", "speaker_01", "lower");
  // This segment uses a key with no speaker row; "speaker_01" differs in case and doesn't count. A
  // segment alone therefore doesn't make a key a valid source.
  segment(10, "a", 1, "x", "SPEAKER_01");
  struct Case {
    std::string job, src, dst, error;
  } cases[] = {
      {"a", "SPEAKER_01", "SPEAKER_01", "merge_speakers: src and dst are the same (SPEAKER_01)"},
      {"a", "SPEAKER_01", "SPEAKER_00",
       "merge_speakers: src speaker_key=SPEAKER_01 not found in job_id=a"},
      {"a", "SPEAKER_00", "SPEAKER_09",
       "merge_speakers: dst speaker_key=SPEAKER_09 not found in job_id=a"},
      {"a", "SPEAKER_07", "SPEAKER_09",
       "merge_speakers: src speaker_key=SPEAKER_07 not found in job_id=a"},
      {"nojob", "SPEAKER_00", "speaker_01",
       "merge_speakers: src speaker_key=SPEAKER_00 not found in job_id=nojob"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of("merge_speakers", Json::array({c.job, c.src, c.dst})), c.error);
  }
  EXPECT_EQ(segment_row(10), "1|x|[]|0|0|mixed");
  EXPECT_EQ(lib().count("speakers"), 2);
  // With the exact lower-case key the merge goes through, and a source without segments is no
  // error: the count is simply 0.
  auto reply = call("merge_speakers", Json::array({"a", "speaker_01", "SPEAKER_00"}));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->dump(), R"({"updated_segments":0})");
}

TEST_F(AnnotationCommandsTest, PruneRemovesOnlyThisJobsSpeakersWithoutSegments) {
  speaker("a", "SPEAKER_00", "kept");
  speaker("a", "SPEAKER_05", "orphan");
  speaker("a", "SPEAKER_06", "orphan too");
  speaker("b", "SPEAKER_05", "other job");
  segment(10, "a", 1, "x", "SPEAKER_00");
  // A segment whose speaker has no row must not disturb the pruning.
  segment(11, "a", 2, "x", "SPEAKER_NOROW");
  struct Case {
    std::string job;
    std::string reply;
  } cases[] = {{"a", R"({"removed":2})"}, {"a", R"({"removed":0})"}, {"nojob", R"({"removed":0})"}};
  // Order matters: the first run removes SPEAKER_05 and SPEAKER_06, so the second finds nothing.
  // An unknown job also replies 0 rather than failing.
  for (const auto& c : cases) {
    auto reply = call("prune_orphan_speakers", {{"job_id", c.job}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->dump(), c.reply) << c.job;
  }
  // SPEAKER_05 of job "b" has no segments either, but it stays because only job "a" was pruned.
  // One row per job is left, so sorting by job is enough.
  EXPECT_EQ(lib().rows("speakers", "{job_id}:{speaker_key}", {}, "job_id"),
            (std::vector<std::string>{"a:SPEAKER_00", "b:SPEAKER_05"}));
}

// Keys are unique within a job, but display names are not: S2 may take the name Ann that S1
// already has. Repeating that rename still succeeds, so a row that matches without changing is not
// reported as missing.
TEST_F(AnnotationCommandsTest, AddAndRenameSpeakers) {
  struct Case {
    const char* command;
    Json request;
    std::string error;  // empty: replies null
  } cases[] = {
      {"add_speaker", {{"job_id", "a"}, {"speaker_key", "S1"}, {"display_name", "Ann"}}, ""},
      {"add_speaker",
       {{"job_id", "a"}, {"speaker_key", "S2"}, {"display_name", ""}, {"color", nullptr}},
       ""},
      {"add_speaker", Json::array({"a", "S3", " Cy ", ""}), ""},
      {"add_speaker",
       {{"job_id", "a"}, {"speaker_key", "S1"}, {"display_name", "Again"}, {"color", "#fff"}},
       "add speaker S1: UNIQUE constraint failed: speakers.job_id, speakers.speaker_key"},
      {"add_speaker",
       {{"job_id", "nojob"}, {"speaker_key", "S1"}, {"display_name", "x"}},
       "add speaker S1: FOREIGN KEY constraint failed"},
      {"rename_speaker", {{"job_id", "a"}, {"speaker_key", "S2"}, {"display_name", "Ann"}}, ""},
      {"rename_speaker", {{"job_id", "a"}, {"speaker_key", "S2"}, {"display_name", "Ann"}}, ""},
      {"rename_speaker",
       {{"job_id", "b"}, {"speaker_key", "S2"}, {"display_name", "x"}},
       "rename_speaker: no row for job_id=b speaker_key=S2"},
  };
  // The cases build on each other: the duplicate S1 fails only because the first case added it,
  // and the renames need S2.
  for (const auto& c : cases) {
    auto reply = call(c.command, c.request);
    if (c.error.empty()) {
      ASSERT_TRUE(reply) << c.request.dump() << ": " << reply.error();
      EXPECT_TRUE(reply->is_null());
    } else {
      ASSERT_FALSE(reply) << c.request.dump();
      EXPECT_EQ(reply.error().text(), c.error);
    }
  }
  // The refused second S1 left the name Ann and the NULL colour alone. S3 shows that adding
  // neither trims the name nor turns an empty colour into NULL.
  EXPECT_EQ(lib().rows("speakers", "{speaker_key}:{display_name}:{color}", {}, "speaker_key"),
            (std::vector<std::string>{"S1:Ann:NULL", "S2:Ann:NULL", "S3: Cy :"}));
}

}  // namespace
}  // namespace tolvanmere::edit
