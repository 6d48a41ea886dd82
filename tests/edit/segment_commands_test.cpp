// The segment editor's commands as the interface reaches them: by name through the command
// table, against a real library file with its triggers and cascades.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "edit/edit_fixture.hpp"

namespace tolvanmere::edit {
namespace {

using Json = commands::Json;

// A parsable list that differs from the fixture's "[]", so a stored copy is recognisable. Its word
// does not occur in the texts it is sent with, and the commands accept that.
constexpr const char* kWords = R"([{"word":"Hi","start":0.5,"end":0.9,"confidence":0.8}])";

class SegmentCommandsTest : public tolvanmere::testing::EditFixture {
 protected:
  // Job a: segments 1 to 5 at positions 0 to 4; job b: segment 9.
  void SetUp() override {
    // The base set-up comes first because the segments below name the jobs it creates.
    EditFixture::SetUp();
    const char* texts[] = {"zero", "one", "two", "three", "four"};
    // The id is one more than the position, so segment 2 is "one" at position 1. Version 2 makes a
    // first edit answer 3, which cannot be mistaken for a fresh row's version.
    for (int i = 0; i < 5; ++i) segment(i + 1, "a", i, texts[i], "SPEAKER_00", "mixed", 2);
    // Sits in the other job, so that a command for job a can be given an id that exists but is not
    // its own.
    segment(9, "b", 0, "other", "SPEAKER_00", "remote", 0);
  }

  // Fails the statements of a test-only trigger, so that a step deep inside a command fails.
  void fail_when(const std::string& event, const std::string& table, const std::string& when) {
    // The arguments are pasted into the trigger's SQL, where NEW stands for the row being written.
    // The failing statement's error ends in "injected", which the tests look for after the name of
    // the step.
    lib().fail_writes("test_failure", "BEFORE " + event + " ON " + table + " WHEN " + when);
  }
};

TEST_F(SegmentCommandsTest, UpdateSegmentRewritesTextWordsAndListedHighlights) {
  highlight(1, "a", 2, 0, 3);
  highlight(2, "a", 2, 1, 2);
  highlight(3, "a", 3, 0, 3);
  highlight(4, "b", 9, 0, 3);
  // Highlight 1 is listed twice and the later entry wins, 5-7 over 4-6. Entries for highlights of
  // another segment (3), another job (4) or none at all (99) are passed over without an error.
  // Entries may be arrays or objects, and the unknown field x is ignored.
  auto reply =
      call("update_segment",
           {{"job_id", "a"},
            {"segment_id", 2},
            {"text", "won 😀 x"},
            {"words_json", kWords},
            {"highlights", Json::array({Json::array({1, 4, 6}),
                                        {{"id", 3}, {"start_char", 9}, {"end_char", 9}, {"x", 0}},
                                        Json::array({4, 9, 9}),
                                        Json::array({1, 5, 7}),
                                        Json::array({99, 0, 1})})}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->dump(), R"({"edit_version":3})");
  EXPECT_EQ(segment_row(2), std::string("1|won 😀 x|") + kWords + "|1|3|mixed");
  // Highlight 2 was not listed and keeps 1-2, so leaving one out neither moves nor deletes it.
  EXPECT_EQ(highlights("a"),
            (std::vector<std::string>{"2:1-2:#fef08a:NULL:100", "2:5-7:#fef08a:NULL:100",
                                      "3:0-3:#fef08a:NULL:100"}));
  EXPECT_EQ(highlights("b"), std::vector<std::string>{"9:0-3:#fef08a:NULL:100"});
  // The search index follows the text: the new word finds segment 2 and the old one finds nothing.
  EXPECT_EQ(lib().fts_rowids("fts_segments", "won"), std::vector<std::string>{"2"});
  EXPECT_EQ(lib().fts_rowids("fts_segments", "one").size(), 0u);

  // An empty text with an empty word list is a valid edit, and the highlights field can be left
  // out.
  auto empty = call("update_segment", Json::array({"a", 2, "", "[]"}));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->dump(), R"({"edit_version":4})");
  EXPECT_EQ(segment_row(2), "1||[]|1|4|mixed");
}

TEST_F(SegmentCommandsTest, UpdateSegmentFailuresLeaveEverythingAsItWas) {
  highlight(1, "a", 2, 0, 3);
  // No other offset in this test is 666, so the trigger hits just the case that asks for it.
  fail_when("UPDATE", "highlights", "NEW.start_char = 666");
  struct Case {
    const char* what;
    Json request;
    std::string error;
  } cases[] = {
      {"segment of another job", Json::array({"a", 9, "t", "[]", Json::array({{1, 5, 6}})}),
       "update_segment_edit: no row for job_id=a segment_id=9"},
      {"negative id", Json::array({"a", -5, "t", "[]"}),
       "update_segment_edit: no row for job_id=a segment_id=-5"},
      {"failing highlight move", Json::array({"a", 2, "t", "[]", Json::array({{1, 666, 667}})}),
       "update_highlight_offsets 1: injected"},
      {"words_json that is not a word list", Json::array({"a", 2, "t", "[{\"word\":1}]"}),
       "invalid args `request` for command `update_segment`: words_json: not a word list: "},
      {"words_json sent as an array", Json::array({"a", 2, "t", Json::array()}),
       "invalid args `request` for command `update_segment`: words_json: invalid type: "
       "sequence, expected a string"},
      {"segment_id with a fraction", Json::parse(R"(["a", 12.0, "t", "[]"])"),
       "invalid args `request` for command `update_segment`: segment_id: invalid type: floating "
       "point `12.0`, expected i64"},
      {"highlights null", Json::array({"a", 2, "t", "[]", nullptr}),
       "invalid args `request` for command `update_segment`: highlights: invalid type: null, "
       "expected a sequence"},
  };
  for (const auto& c : cases) {
    const std::string error = error_of("update_segment", c.request);
    // Compares the beginning only, because the word list error goes on with details of the parse.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.what << ": " << error;
    // The failing highlight move is the case that matters most here: the request also carries a
    // new text, and that must not stay behind when the move is refused.
    EXPECT_EQ(segment_row(2), "1|one|[]|0|2|mixed") << c.what;
    EXPECT_EQ(highlights("a"), std::vector<std::string>{"2:0-3:#fef08a:NULL:100"}) << c.what;
  }
  // The index entry for the old text is still there after the failures.
  EXPECT_EQ(lib().fts_rowids("fts_segments", "one").front(), "2");
}

TEST_F(SegmentCommandsTest, UpdateSegmentsStoresEveryEditInOneGo) {
  highlight(1, "a", 2, 0, 3);
  highlight(2, "a", 4, 0, 5);
  // Edits may mix the named and the positional form. Segment 2 appears first and last, so the
  // order in which edits are applied shows in the result.
  auto reply = call("update_segments",
                    {{"job_id", "a"},
                     {"edits", Json::array({{{"segment_id", 2},
                                             {"text", "won"},
                                             {"words_json", kWords},
                                             {"highlights", Json::array({Json::array({1, 1, 3})})}},
                                            Json::array({4, "tree", "[]"}),
                                            Json::array({2, "won again", "[]"})})}});
  ASSERT_TRUE(reply) << reply.error();
  // The same segment twice is raised twice, as two single saves would raise it.
  EXPECT_EQ(reply->dump(), R"({"edit_versions":[3,3,4]})");
  // The later edit's text and words win, and the version went up twice, from 2 to 4.
  EXPECT_EQ(segment_row(2), "1|won again|[]|1|4|mixed");
  EXPECT_EQ(segment_row(4), "3|tree|[]|1|3|mixed");
  EXPECT_EQ(segment_row(3), "2|two|[]|0|2|mixed");
  // The last edit of segment 2 sent no highlights, so the 1-3 set by the first one stays.
  // Highlight 2 keeps 0-5 although "tree" has four characters: unlisted offsets are not trimmed to
  // the new text.
  EXPECT_EQ(highlights("a"),
            (std::vector<std::string>{"2:1-3:#fef08a:NULL:100", "4:0-5:#fef08a:NULL:100"}));
  EXPECT_EQ(lib().fts_rowids("fts_segments", "tree"), std::vector<std::string>{"4"});

  // An empty list of edits is a success with an empty list of versions, not an error.
  auto none = call("update_segments", Json::array({"a", Json::array()}));
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->dump(), R"({"edit_versions":[]})");
}

TEST_F(SegmentCommandsTest, UpdateSegmentsRefusedOrFailingStoresNone) {
  highlight(1, "a", 2, 0, 3);
  fail_when("UPDATE", "highlights", "NEW.start_char = 666");
  // Stands ahead of the faulty edit in two cases, so that a batch stored piece by piece would
  // leave "changed" in segment 2.
  const Json good = Json::array({2, "changed", "[]"});
  struct Case {
    const char* what;
    Json request;
    std::string error;
  } cases[] = {
      {"a segment of another job after a good one",
       Json::array({"a", Json::array({good, Json::array({9, "t", "[]"})})}),
       "update_segment_edit: no row for job_id=a segment_id=9"},
      {"a failing highlight move after a good edit",
       Json::array({"a", Json::array({Json::array({3, "t", "[]"}),
                                      Json::array({2, "t", "[]", Json::array({{1, 666, 667}})})})}),
       "update_highlight_offsets 1: injected"},
      {"a damaged word list in the second edit",
       Json::array({"a", Json::array({good, Json::array({3, "t", "[{\"word\":1}]"})})}),
       "invalid args `request` for command `update_segments`: edits[1].words_json: not a word "
       "list: "},
      {"edits missing", Json::object({{"job_id", "a"}}),
       "invalid args `request` for command `update_segments`: missing field `edits`"},
  };
  for (const auto& c : cases) {
    const std::string error = error_of("update_segments", c.request);
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.what << ": " << error;
    EXPECT_EQ(segment_row(2), "1|one|[]|0|2|mixed") << c.what;
    // Segment 3 is checked as well, because in the highlight case it is the one that gets the
    // valid edit before segment 2 fails.
    EXPECT_EQ(segment_row(3), "2|two|[]|0|2|mixed") << c.what;
    EXPECT_EQ(highlights("a"), std::vector<std::string>{"2:0-3:#fef08a:NULL:100"}) << c.what;
  }
}

TEST_F(SegmentCommandsTest, SpeakerChangeRaisesTheVersionAndTouchesNothingElse) {
  highlight(1, "a", 3, 0, 2);
  struct Case {
    std::string key;
    std::string reply;
  } cases[] = {{"SPEAKER_07", R"({"edit_version":3})"},
               {"SPEAKER_07", R"({"edit_version":4})"},
               {"", R"({"edit_version":5})"}};
  // Setting the key the segment already has still counts as an edit and raises the version, 3 to
  // 4. An empty key is accepted and stored as it is.
  for (const auto& c : cases) {
    auto reply = call("update_segment_speaker",
                      {{"job_id", "a"}, {"segment_id", 3}, {"speaker_key", c.key}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->dump(), c.reply);
    EXPECT_EQ(lib().value("segments", "speaker_key", {{"id", 3}}), c.key);
  }
  // Three changes took the version from 2 to 5 and set the edited flag, while text, words,
  // position and source stayed.
  EXPECT_EQ(segment_row(3), "2|two|[]|1|5|mixed");
  // The key is stored on the segment alone; a key without a speaker entry does not create one.
  EXPECT_EQ(lib().count("speakers"), 0);
  EXPECT_EQ(highlights("a"), std::vector<std::string>{"3:0-2:#fef08a:NULL:100"});
  EXPECT_EQ(error_of("update_segment_speaker", Json::array({"a", 9, "S"})),
            "update_segment_speaker: no row for job_id=a segment_id=9");
  // The string "3" is not converted to a number.
  EXPECT_EQ(error_of("update_segment_speaker", Json::array({"a", "3", "S"})),
            "invalid args `request` for command `update_segment_speaker`: segment_id: invalid "
            "type: string \"3\", expected i64");
}

TEST_F(SegmentCommandsTest, SpeakerChangeWhoseVersionCannotBeReadStoresNothing) {
  // A trigger that removes the row after the change makes the read-back find nothing.
  lib().vanish_segment_on_speaker("test_vanish", "VANISH");
  EXPECT_EQ(error_of("update_segment_speaker", Json::array({"a", 3, "VANISH"})),
            "read edit_version: Query returned no rows");
  // Finding the row at all shows that the trigger's removal was undone together with the speaker
  // change, the flag and the version.
  EXPECT_EQ(lib().value("segments", "{speaker_key}|{edited}|{edit_version}", {{"id", 3}}),
            "SPEAKER_00|0|2");
}

TEST_F(SegmentCommandsTest, SplitSharesHighlightsAtTheCutInUtf16Units) {
  lib().update("segments", {{"source", "remote"}, {"text", "a😀bcdef"}}, {{"id", 2}});
  // "a😀" is three UTF-16 code units: the cut P is 3.
  highlight(11, "a", 2, 0, 3, "#111", "ends at P", 7);
  // An offset at P belongs to the side its text is on: 0-3 ends there and stays left, 3-5 starts
  // there and goes right as 0-2. 1-4 lies across P and is divided into 1-3 on the left and 0-1 on
  // the right. The empty 3-3 stays left.
  highlight(12, "a", 2, 3, 5, "#222", "starts at P", 8);
  highlight(13, "a", 2, 1, 4, "#333", "", 9);
  highlight(14, "a", 2, 3, 3, "#444", "empty at P", 10);
  auto reply = call("split_segment", {{"job_id", "a"},
                                      {"left_id", 2},
                                      {"left_text", "a😀"},
                                      {"left_words_json", "[]"},
                                      {"left_end_seconds", 1.5},
                                      {"right_text", "bcdef"},
                                      {"right_words_json", kWords},
                                      {"right_start_seconds", 2},
                                      {"right_end_seconds", 3.25},
                                      {"right_speaker_key", "SPEAKER_03"}});
  ASSERT_TRUE(reply) << reply.error();
  // The new row's id is chosen by the database, so the expectations below are built from the
  // reply.
  const long long right = reply->at("right_id").get<long long>();
  EXPECT_EQ(reply->dump(), R"({"right_id":)" + std::to_string(right) +
                               R"(,"left_edit_version":3,"right_edit_version":1})");
  EXPECT_EQ(segment_row(2), "1|a😀|[]|1|3|remote");
  // The right half is a new row: its version starts at 1, it is marked edited, and it takes the
  // left half's "remote" source, which the request does not carry.
  EXPECT_EQ(segment_row(static_cast<int>(right)), std::string("2|bcdef|") + kWords + "|1|1|remote");
  EXPECT_EQ(lib().value("segments", "{start_seconds}-{end_seconds}:{speaker_key}", {{"id", right}}),
            "2.0-3.25:SPEAKER_03");
  // The right half takes the position after the left, and the segments behind it move up by one.
  EXPECT_EQ(layout("a"),
            (std::vector<std::string>{"0:zero", "1:a😀", "2:bcdef", "3:two", "4:three", "5:four"}));
  const std::string r = std::to_string(right);
  // Both parts of a divided highlight carry the colour, note and creation time of the whole. The
  // two on the right start at 0, so their ids decide the order between them.
  EXPECT_EQ(highlights("a"),
            (std::vector<std::string>{"2:0-3:#111:ends at P:7", "2:1-3:#333:NULL:9",
                                      "2:3-3:#444:empty at P:10", r + ":0-2:#222:starts at P:8",
                                      r + ":0-1:#333:NULL:9"}));
  // A highlight that goes right is stored as a new row, so its old id is gone; a divided one keeps
  // its id for the left part.
  EXPECT_EQ(lib().count("highlights", {{"id", 12}}), 0);
  EXPECT_EQ(lib().value("highlights", "segment_id", {{"id", 13}}), "2");
}

TEST_F(SegmentCommandsTest, SplitEdgesAndRefusals) {
  // With an empty left text the cut is at 0, so this highlight goes right with its offsets
  // unchanged, 2-4.
  highlight(11, "a", 5, 2, 4);
  auto last = call("split_segment", Json::array({"a", 5, "", "[]", 1, "four", "[]", 1, 2, "S"}));
  ASSERT_TRUE(last) << last.error();
  const std::string right = std::to_string(last->at("right_id").get<long long>());
  EXPECT_EQ(layout("a").back(), "5:four");
  EXPECT_EQ(highlights("a"), std::vector<std::string>{right + ":2-4:#fef08a:NULL:100"});

  struct Case {
    const char* what;
    Json request;
    std::string error;
  } cases[] = {
      {"segment of another job", Json::array({"a", 9, "l", "[]", 1, "r", "[]", 1, 2, "S"}),
       "read left position: Query returned no rows"},
      {"right words not a list", Json::array({"a", 2, "l", "[]", 1, "r", "{}", 1, 2, "S"}),
       "invalid args `request` for command `split_segment`: right_words_json: not a word list"},
      {"nine values", Json::array({"a", 2, "l", "[]", 1, "r", "[]", 1, 2}),
       "invalid args `request` for command `split_segment`: invalid length 9, expected struct "
       "SplitSegmentRequest with 10 elements"},
  };
  // Taken after the successful split above, so it holds six segments and not the five of the
  // set-up.
  const auto before = layout("a");
  // Another job's segment is refused at the first read, before anything is written. The positional
  // form needs its ten values, with none optional.
  for (const auto& c : cases) {
    const std::string error = error_of("split_segment", c.request);
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.what << ": " << error;
  }
  EXPECT_EQ(layout("a"), before);
  EXPECT_EQ(layout("b"), std::vector<std::string>{"0:other"});
}

TEST_F(SegmentCommandsTest, SplitFailingMidwayLeavesNoHalfSplit) {
  highlight(11, "a", 2, 0, 3);
  highlight(12, "a", 2, 1, 2);
  // The cut falls at 1: highlight 11 straddles it, and its right part runs from 0 to 2.
  fail_when("INSERT", "highlights", "NEW.start_char = 0 AND NEW.end_char = 2");
  EXPECT_EQ(error_of("split_segment", Json::array({"a", 2, "o", "[]", 1, "ne", "[]", 1, 2, "S"})),
            "insert straddling right highlight: injected");
  // No new segment, and the later ones are back at their old positions although the failure came
  // after the split had begun.
  EXPECT_EQ(layout("a"),
            (std::vector<std::string>{"0:zero", "1:one", "2:two", "3:three", "4:four"}));
  EXPECT_EQ(segment_row(2), "1|one|[]|0|2|mixed");
  // The dividing of highlight 11 left no trace: it still reaches to 3 and not to the cut at 1.
  EXPECT_EQ(highlights("a"),
            (std::vector<std::string>{"2:0-3:#fef08a:NULL:100", "2:1-2:#fef08a:NULL:100"}));
}

TEST_F(SegmentCommandsTest, MergeCarriesTheRightHighlightsOverShifted) {
  highlight(11, "a", 3, 0, 5, "#abc", "note", 42);
  highlight(12, "a", 2, 0, 1);
  // The shift is left_text_len plus joiner_len, both taken from the request: 10 + 1 moves 0-5 to
  // 11-16. The stored left text "one" is shorter than 10, which shows that its length is not
  // consulted.
  auto reply = call("merge_segments", {{"job_id", "a"},
                                       {"left_id", 2},
                                       {"right_id", 3},
                                       {"merged_text", "one two"},
                                       {"merged_words_json", kWords},
                                       {"merged_end_seconds", 9.5},
                                       {"left_text_len", 10},
                                       {"joiner_len", 1}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->dump(), R"({"edit_version":3})");
  EXPECT_EQ(layout("a"), (std::vector<std::string>{"0:zero", "1:one two", "2:three", "3:four"}));
  // The left segment's own highlight stays at 0-1, and the one carried over keeps its colour, note
  // and creation time.
  EXPECT_EQ(highlights("a"),
            (std::vector<std::string>{"2:0-1:#fef08a:NULL:100", "2:11-16:#abc:note:42"}));
  EXPECT_EQ(segment_row(2), std::string("1|one two|") + kWords + "|1|3|mixed");
  EXPECT_EQ(lib().value("segments", "end_seconds", {{"id", 2}}), "9.5");
  // What was carried over is a new row; the old id does not outlive the right segment.
  EXPECT_EQ(lib().count("highlights", {{"id", 11}}), 0);

  // Defaults: left_text_len 0 and joiner_len 1; the right one need not be a neighbour.
  highlight(50, "a", 5, 2, 3);
  // Segment 5 is joined to segment 1 across the two between them, which keep their order. The
  // shift is 0 + 1, so 2-3 becomes 3-4.
  auto far = call("merge_segments", Json::array({"a", 1, 5, "zero four", "[]", 2}));
  ASSERT_TRUE(far) << far.error();
  EXPECT_EQ(far->dump(), R"({"edit_version":3})");
  EXPECT_EQ(layout("a"), (std::vector<std::string>{"0:zero four", "1:one two", "2:three"}));
  EXPECT_EQ(lib().value("highlights", "{start_char}-{end_char}", {{"segment_id", 1}}), "3-4");
}

TEST_F(SegmentCommandsTest, MergeRefusalsAndFailuresChangeNothing) {
  highlight(11, "a", 3, 0, 1);
  highlight(12, "a", 3, 1, 2);
  highlight(13, "a", 3, 2, 3);
  // A shift of 10 + 1 sends the three highlights to start at 11, 12 and 13, so the trigger lets
  // the first copy through and stops the second.
  fail_when("INSERT", "highlights", "NEW.start_char = 12");
  struct Case {
    const char* what;
    Json request;
    std::string error;
  } cases[] = {
      {"right of another job", Json::array({"a", 2, 9, "m", "[]", 1}),
       "read right position: Query returned no rows"},
      {"missing left", Json::array({"a", 77, 3, "m", "[]", 1}),
       "read left position: Query returned no rows"},
      {"same segment", Json::array({"a", 3, 3, "m", "[]", 1}),
       "read merged edit_version: Query returned no rows"},
      {"second of three copies fails", Json::array({"a", 2, 3, "m", "[]", 1, 10, 1}),
       "insert merged highlight: injected"},
      {"left_text_len null", Json::array({"a", 2, 3, "m", "[]", 1, nullptr}),
       "invalid args `request` for command `merge_segments`: left_text_len: invalid type: null, "
       "expected i64"},
      {"left_id 3.5", Json::parse(R"(["a", 3.5, 3, "m", "[]", 1])"),
       "invalid args `request` for command `merge_segments`: left_id: invalid type: floating "
       "point `3.5`, expected i64"},
  };
  // Merging a segment with itself passes both position reads and fails when the version is read
  // back, as the right row, which is also the left, has been removed by then. That removal has to
  // be undone like the half-finished copying.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of("merge_segments", c.request), c.error) << c.what;
    EXPECT_EQ(layout("a"),
              (std::vector<std::string>{"0:zero", "1:one", "2:two", "3:three", "4:four"}))
        << c.what;
    // All three originals are still on segment 3, including the one that had already been copied.
    EXPECT_EQ(lib().count("highlights", {{"segment_id", 3}}), 3) << c.what;
    EXPECT_EQ(segment_row(2), "1|one|[]|0|2|mixed") << c.what;
  }
}

TEST_F(SegmentCommandsTest, DeleteAcrossSegmentsRenumbersTheWholeJob) {
  highlight(11, "a", 2, 0, 1);
  highlight(12, "a", 3, 0, 1);
  highlight(13, "a", 5, 0, 1);
  // The list holds two segments of the job, one of job b, an id that does not exist and a repeat.
  // The ones that do not apply are passed over without failing the call.
  auto reply = call("delete_across_segments", {{"job_id", "a"},
                                               {"head_id", 2},
                                               {"removed_ids", {3, 4, 9, 404, 3}},
                                               {"merged_text", "one…"},
                                               {"merged_words_json", kWords},
                                               {"merged_end_seconds", 7}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->dump(), R"({"edit_version":3})");
  EXPECT_EQ(layout("a"), (std::vector<std::string>{"0:zero", "1:one…", "2:four"}));
  // Segment 9 was named in the list but belongs to another job, so it stays.
  EXPECT_EQ(layout("b"), std::vector<std::string>{"0:other"});
  EXPECT_EQ(segment_row(2), std::string("1|one…|") + kWords + "|1|3|mixed");
  // The head loses its own highlights along with those of the removed segments. Segment 5's stays
  // as it was, though its segment moved from position 4 to 2.
  EXPECT_EQ(highlights("a"), std::vector<std::string>{"5:0-1:#fef08a:NULL:100"});

  // Holes close up even when nothing is removed.
  for (const auto& id : lib().rows("segments", "id", {{"job_id", "a"}})) {
    const tolvanmere::testing::Cells row{{"id", std::stoll(id)}};
    // Spreads the positions to 0, 10 and 20, so that numbering from 0 without gaps has to come
    // from the command.
    lib().update("segments",
                 {{"position", std::stoll(lib().value("segments", "position", row)) * 10}}, row);
  }
  // The head is the last segment here, so closing the holes also has to reach the segments in
  // front of it.
  auto closed = call("delete_across_segments", Json::array({"a", 5, Json::array(), "f", "[]", 1}));
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ(layout("a"), (std::vector<std::string>{"0:zero", "1:one…", "2:f"}));
}

TEST_F(SegmentCommandsTest, DeleteAcrossSegmentsRefusalsChangeNothing) {
  highlight(11, "a", 2, 0, 1);
  struct Case {
    const char* what;
    Json request;
    std::string error;
  } cases[] = {
      {"head removed too", Json::array({"a", 2, Json::array({3, 2}), "m", "[]", 1}),
       "read head edit_version: Query returned no rows"},
      {"head of another job", Json::array({"a", 9, Json::array({3}), "m", "[]", 1}),
       "read head position: Query returned no rows"},
      {"removed_ids a number", Json::array({"a", 2, 3, "m", "[]", 1}),
       "invalid args `request` for command `delete_across_segments`: removed_ids: invalid type: "
       "integer `3`, expected a sequence"},
      {"removed_ids with 2.5", Json::parse(R"(["a", 2, [3, 2.5], "m", "[]", 1])"),
       "invalid args `request` for command `delete_across_segments`: removed_ids[1]: invalid "
       "type: floating point `2.5`, expected i64"},
  };
  // A head that is in its own removal list fails when its version is read back, after the removal,
  // so this case depends on the whole change being undone. The others are refused before the
  // transcript is altered.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of("delete_across_segments", c.request), c.error) << c.what;
    EXPECT_EQ(layout("a"),
              (std::vector<std::string>{"0:zero", "1:one", "2:two", "3:three", "4:four"}))
        << c.what;
    // The head's highlight is still there, although a completed deletion would have dropped it.
    EXPECT_EQ(highlights("a"), std::vector<std::string>{"2:0-1:#fef08a:NULL:100"}) << c.what;
  }
}

// The undo of a deletion across segments: the head as it was, the removed segments back after it
// with their own texts, words, times and speakers and the head's channel, later ones moved down.
TEST_F(SegmentCommandsTest, RestoreSegmentsPutsBackWhatADeletionTook) {
  // The segments to be removed are "mixed", so "remote" on a restored row can only come from the
  // head.
  lib().update("segments", {{"source", "remote"}}, {{"id", 2}});
  auto deleted =
      call("delete_across_segments", Json::array({"a", 2, Json::array({3, 4}), "onree", "[]", 4}));
  ASSERT_TRUE(deleted) << deleted.error();
  // The request has no ids for the restored segments: they come back as new rows and not under
  // their old ids 3 and 4.
  auto reply = call("restore_segments", {{"job_id", "a"},
                                         {"head_id", 2},
                                         {"head_text", "one"},
                                         {"head_words_json", kWords},
                                         {"head_end_seconds", 2},
                                         {"restored",
                                          {{{"text", "two"},
                                            {"words_json", "[]"},
                                            {"start_seconds", 2},
                                            {"end_seconds", 3},
                                            {"speaker_key", "SPEAKER_01"}},
                                           {{"text", "three"},
                                            {"words_json", kWords},
                                            {"start_seconds", 3},
                                            {"end_seconds", 4.5},
                                            {"speaker_key", "SPEAKER_02"}}}}});
  ASSERT_TRUE(reply) << reply.error();
  // The new ids are in the order of the request, so ids[0] is "two" and ids[1] is "three".
  const auto ids = reply->at("ids").get<std::vector<long long>>();
  ASSERT_EQ(ids.size(), 2u);
  // The deletion raised the head from 2 to 3 and the restore raises it again; an undo does not
  // turn the version back.
  EXPECT_EQ(reply->at("head_edit_version"), 4);
  // After the deletion "four" was at position 2; two restored segments move it to 4.
  EXPECT_EQ(layout("a"),
            (std::vector<std::string>{"0:zero", "1:one", "2:two", "3:three", "4:four"}));
  EXPECT_EQ(segment_row(2), std::string("1|one|") + kWords + "|1|4|remote");
  // A restored row starts at version 1 and is marked edited, whatever its predecessor had.
  EXPECT_EQ(segment_row(static_cast<int>(ids[1])),
            std::string("3|three|") + kWords + "|1|1|remote");
  const auto times = [&](long long id) {
    return lib().value("segments", "{start_seconds}-{end_seconds}:{speaker_key}", {{"id", id}});
  };
  // The head's end goes from the deletion's 4 back to the 2 in the request, and its start is left
  // alone.
  EXPECT_EQ(times(2), "0.0-2.0:SPEAKER_00");
  EXPECT_EQ(times(ids[0]), "2.0-3.0:SPEAKER_01");
  EXPECT_EQ(times(ids[1]), "3.0-4.5:SPEAKER_02");
  // One hit, the new row: the entry of the deleted segment with the same text is gone from the
  // index.
  EXPECT_EQ(lib().fts_rowids("fts_segments", "three"),
            std::vector<std::string>{std::to_string(ids[1])});
}

// The highlights a deletion dropped come back with the undo: the head's and each restored
// segment's, at their offsets, with their colours and notes, their new ids in the reply.
TEST_F(SegmentCommandsTest, RestoreSegmentsPutsBackTheDroppedHighlights) {
  highlight(11, "a", 2, 0, 2);
  highlight(12, "a", 3, 1, 3);
  auto deleted =
      call("delete_across_segments", Json::array({"a", 2, Json::array({3}), "onwo", "[]", 3}));
  ASSERT_TRUE(deleted) << deleted.error();
  // Makes sure the deletion really dropped both highlights, as otherwise survivors could pass for
  // restored ones.
  ASSERT_TRUE(highlights("a").empty());
  highlight(13, "a", 2, 0, 4);  // added to the joined text after the deletion
  auto reply = call(
      "restore_segments",
      {{"job_id", "a"},
       {"head_id", 2},
       {"head_text", "one"},
       {"head_words_json", "[]"},
       {"head_end_seconds", 2},
       {"head_highlights", {{{"start_char", 0}, {"end_char", 2}, {"color", "#fef08a"}}}},
       {"restored",
        {{{"text", "two"},
          {"words_json", "[]"},
          {"start_seconds", 2},
          {"end_seconds", 3},
          {"speaker_key", "SPEAKER_00"},
          {"highlights",
           {{{"start_char", 1}, {"end_char", 3}, {"color", "#bbf7d0"}, {"note", "a note"}}}}}}}});
  ASSERT_TRUE(reply) << reply.error();
  const auto ids = reply->at("ids").get<std::vector<long long>>();
  // The ids come in one flat list, the head's highlights first and then those of the restored
  // segment.
  const auto marks = reply->at("highlight_ids").get<std::vector<long long>>();
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_EQ(marks.size(), 2u);
  // The creation time is left out of the comparison because the request does not send one.
  const auto mark = [&](long long id) {
    return lib().value("highlights", "{segment_id}:{start_char}-{end_char}:{color}:{note}",
                       {{"id", id}});
  };
  EXPECT_EQ(mark(marks[0]), "2:0-2:#fef08a:NULL");
  EXPECT_EQ(mark(marks[1]), std::to_string(ids[0]) + ":1-3:#bbf7d0:a note");
  // Two and not three: highlight 13 marked the joined text, which no longer exists, and the
  // restore replaced the head's highlights instead of adding to them.
  EXPECT_EQ(lib().count("highlights", {{"job_id", "a"}}), 2);
}

TEST_F(SegmentCommandsTest, RestoreSegmentsRefusedOrFailingStoresNone) {
  // The condition is on the text, so a valid segment ahead of the bad one is inserted before the
  // failure.
  fail_when("INSERT", "segments", "NEW.text = 'bad'");
  const Json one = {{"text", "two"},
                    {"words_json", "[]"},
                    {"start_seconds", 2},
                    {"end_seconds", 3},
                    {"speaker_key", "S"}};
  // Copied from the valid segment so that the text is the one difference between them.
  Json bad = one;
  bad["text"] = "bad";
  struct Case {
    const char* what;
    Json request;
    std::string error;
  } cases[] = {
      {"head of another job", Json::array({"a", 9, "h", "[]", 1, Json::array({one})}),
       "read head position: Query returned no rows"},
      {"nothing to restore", Json::array({"a", 2, "h", "[]", 1, Json::array()}),
       "restore segments: none given"},
      {"second row fails", Json::array({"a", 2, "h", "[]", 1, Json::array({one, bad})}),
       "insert restored segment"},
      {"words not a list", Json::array({"a", 2, "h", "{}", 1, Json::array({one})}),
       "invalid args `request` for command `restore_segments`: head_words_json: not a word list"},
      {"highlight past the head's text",
       Json::array({"a", 2, "h", "[]", 1, Json::array({one}),
                    Json::array({Json::array({0, 2, "#fef08a", nullptr})})}),
       "restore highlight: [0, 2) is not inside segment 2 of 1 characters"},
  };
  // The highlight case is checked against the new head text "h": 0-2 reaches past its single
  // character and is refused, although the stored "one" would have room for it.
  for (const auto& c : cases) {
    const std::string error = error_of("restore_segments", c.request);
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.what << ": " << error;
    // In the case of the second row, the first has been inserted by the time of the failure, so an
    // unchanged layout shows that it was taken back.
    EXPECT_EQ(layout("a"),
              (std::vector<std::string>{"0:zero", "1:one", "2:two", "3:three", "4:four"}))
        << c.what;
    EXPECT_EQ(segment_row(2), "1|one|[]|0|2|mixed") << c.what;
    EXPECT_TRUE(highlights("a").empty()) << c.what;
  }
}

// Edits of one segment racing each other all apply, one after the other: every reply carries a
// different version, none is lost, and the stored version counts every edit.
TEST_F(SegmentCommandsTest, ConcurrentEditsOfOneSegmentAreAllCounted) {
  constexpr int kEach = 6;
  std::vector<std::future<Result<Json>>> pending;
  for (int i = 0; i < kEach; ++i) {
    // The async policy gives each call its own thread; the default policy could put them off until
    // get() and run them one by one. The loop variable is captured by value because the loop moves
    // on while the call runs.
    pending.push_back(std::async(std::launch::async, [this, i] {
      return call("update_segment", Json::array({"a", 3, "text " + std::to_string(i), "[]"}));
    }));
    pending.push_back(std::async(std::launch::async, [this, i] {
      return call("update_segment_speaker", Json::array({"a", 3, "S" + std::to_string(i)}));
    }));
    pending.push_back(std::async(std::launch::async, [this, i] {
      // A split keeps segment 3 as its left half and so raises the same version as the other two
      // commands, while also adding a row and moving positions.
      return call("split_segment", Json::array({"a", 3, "left " + std::to_string(i), "[]", 1,
                                                "right", "[]", 1, 2, "S"}));
    }));
  }
  std::vector<long long> versions;
  for (auto& reply : pending) {
    auto settled = reply.get();
    // Leaving early here does not strand a running call: the futures come from std::async, and
    // their destructors wait for the calls before the fixture is torn down.
    ASSERT_TRUE(settled) << settled.error();
    const auto& j = *settled;
    // A split reports the version of segment 3 under another name, next to that of its new right
    // half.
    versions.push_back(j.contains("edit_version") ? j["edit_version"].get<long long>()
                                                  : j["left_edit_version"].get<long long>());
  }
  // The order in which the calls get through is not fixed, so the versions are compared as a
  // sorted list.
  std::sort(versions.begin(), versions.end());
  std::vector<long long> expected;
  // Three commands times 6 rounds give 18 edits on top of version 2, so the replies must be 3 to
  // 20 without a repeat or a gap.
  for (int v = 3; v < 3 + 3 * kEach; ++v) expected.push_back(v);
  EXPECT_EQ(versions, expected);
  EXPECT_EQ(lib().value("segments", "edit_version", {{"id", 3}}), std::to_string(2 + 3 * kEach));
  const auto positions = lib().rows("segments", "position", {{"job_id", "a"}}, "position");
  // The 5 segments of the set-up plus one new right half for each of the 6 splits, 11 in total.
  ASSERT_EQ(positions.size(), 5u + kEach);
  // Two splits working from the same old positions would leave a repeat or a gap; the run from 0
  // to 10 rules out both.
  for (std::size_t i = 0; i < positions.size(); ++i) EXPECT_EQ(positions[i], std::to_string(i));
}

}  // namespace
}  // namespace tolvanmere::edit
