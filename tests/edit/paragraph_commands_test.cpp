// Paragraph style, paragraph reformat and the project timecode as the interface reaches them: by
// name through the command table, against a real library file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edit/edit_fixture.hpp"

namespace tolvanmere::edit {
namespace {

using Json = commands::Json;

// The word times lie inside segment 1's 0.5 to 3.0 without touching its ends, so a cut piece shows
// whether its times came from the words. The null confidence has to survive the rewriting.
constexpr const char* kYesNoWords = R"([{"word":"Yes.","start":1.0,"end":1.4,"confidence":0.9},)"
                                    R"({"word":"No.","start":2.0,"end":2.5,"confidence":null}])";

class ParagraphCommandsTest : public tolvanmere::testing::EditFixture {
 protected:
  // Job a: an unedited two-sentence segment from the far side of a call, an edited one, and one
  // whose stored words do not parse.
  void transcript() {
    segment(1, "a", 0, "Yes. No.", "SPEAKER_01", "remote", 0, 0.5, 3.0);
    segment(2, "a", 1, "Edited. Stays whole.", "SPEAKER_00", "local", 4, 3.0, 4.0);
    segment(3, "a", 2, "Bad. Words.", "SPEAKER_00", "mixed", 0, 4.0, 5.0);
    // Segment 2 gets the same parsable words as segment 1, so that its edited flag is the
    // difference that keeps it whole.
    for (int id : {1, 2}) lib().update("segments", {{"words_json", kYesNoWords}}, {{"id", id}});
    lib().update("segments", {{"edited", 1}}, {{"id", 2}});
    // Broken JSON on an unedited segment: with a text of two sentences it would be a candidate for
    // cutting, but there are no words to take times from.
    lib().update("segments", {{"words_json", "[{\"word\":"}}, {{"id", 3}});
  }

  std::string style(const std::string& job) {
    return lib().value("jobs", "paragraph_style", {{"id", job}});
  }

  // "position|text|start-end|speaker|source|edited|edit_version|words_json"
  std::vector<std::string> stored(const std::string& job) {
    // The id is left out, so rows that were deleted and inserted again with equal content compare
    // as equal here; tests that care about identity query the ids separately.
    return lib().rows("segments",
                      "{position}|{text}|{start_seconds}-{end_seconds}|{speaker_key}|{source}|"
                      "{edited}|{edit_version}|{words_json}",
                      {{"job_id", job}}, "position");
  }
};

TEST_F(ParagraphCommandsTest, StyleChangeStoresTheStyleAndCutsUneditedSegments) {
  transcript();
  // Taken before the first call, as both cases in the loop must leave exactly these rows.
  const auto before = stored("a");
  struct Case {
    std::string style;
    std::string stored_style;
    std::string reply;
  } cases[] = {
      {"Sentence", "balanced",
       R"({"segmentsBefore":3,"segmentsAfter":3,"appliedToExisting":false})"},
      {"speaker", "speaker", R"({"segmentsBefore":3,"segmentsAfter":3,"appliedToExisting":false})"},
  };
  // Style names are matched by case: "Sentence" is not taken for "sentence" but stored as
  // "balanced". Neither that nor "speaker" cuts anything here, so the counts stay 3 and 3 and
  // appliedToExisting is false.
  for (const auto& c : cases) {
    auto reply = call("update_paragraph_style", {{"jobId", "a"}, {"style", c.style}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->dump(), c.reply) << c.style;
    EXPECT_EQ(style("a"), c.stored_style) << c.style;
    EXPECT_EQ(stored("a"), before) << "nothing cut, nothing rewritten";
  }
  // stored() cannot tell a kept row from a copy, so the ids show that the rows themselves were
  // left in place.
  EXPECT_EQ(lib().rows("segments", "id", {{"job_id", "a"}}, "id"),
            (std::vector<std::string>{"1", "2", "3"}));

  // The same command with its values in field order instead of by name.
  auto reply = call("update_paragraph_style", Json::array({"a", "sentence"}));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->dump(), R"({"segmentsBefore":3,"segmentsAfter":4,"appliedToExisting":true})");
  EXPECT_EQ(style("a"), "sentence");
  // Segment 1 becomes two rows that take their times from the words, 1.0-1.4 and 2.0-2.5, and keep
  // its speaker and source. The edited segment stays whole with its words, but its version goes
  // from 4 to 1. The segment with broken words stays whole too and ends up with an empty list.
  EXPECT_EQ(
      stored("a"),
      (std::vector<std::string>{
          R"(0|Yes.|1.0-1.4|SPEAKER_01|remote|0|0|[{"word":"Yes.","start":1.0,"end":1.4,"confidence":0.9}])",
          R"(1|No.|2.0-2.5|SPEAKER_01|remote|0|0|[{"word":"No.","start":2.0,"end":2.5,"confidence":null}])",
          std::string("2|Edited. Stays whole.|3.0-4.0|SPEAKER_00|local|1|1|") +
              R"([{"word":"Yes.","start":1.0,"end":1.4,"confidence":0.9},{"word":"No.","start":2.0,"end":2.5,"confidence":null}])",
          "3|Bad. Words.|4.0-5.0|SPEAKER_00|mixed|0|0|[]"}));
  // An applied cut replaces the job's rows, the uncut ones included, so an id held from before no
  // longer finds its segment.
  for (int id : {1, 2, 3}) EXPECT_EQ(lib().count("segments", {{"job_id", "a"}, {"id", id}}), 0);
  // One hit is the new "Yes." row. A leftover index entry for the old "Yes. No." would make it
  // two; the edited segment has the word in words_json but not in its text.
  EXPECT_EQ(lib().fts_rowids("fts_segments", "yes").size(), 1u);
}

TEST_F(ParagraphCommandsTest, RefusedOrFailedStyleChangeLeavesStyleAndTranscript) {
  transcript();
  segment(9, "b", 0, "Yes. No.");
  const auto before = stored("a");
  struct Case {
    const char* what;
    std::string table;
    tolvanmere::testing::Cells row;
    std::string error;
  } cases[] = {
      {"translation",
       "segment_translations",
       {{"segment_id", 1},
        {"target_lang", "de"},
        {"text", "Ja."},
        {"created_at", 1},
        {"updated_at", 1}},
       "Job has translations; delete them before reformatting paragraphs."},
      {"redaction",
       "redactions",
       {{"job_id", "a"},
        {"segment_id", 1},
        {"start_char", 0},
        {"end_char", 3},
        {"start_ms", 0},
        {"end_ms", 1},
        {"entity_type", "name"}},
       "Job has redactions; delete them before reformatting paragraphs."},
      {"highlight, reported first",
       "highlights",
       {{"job_id", "a"}, {"segment_id", 1}, {"start_char", 0}, {"end_char", 3}, {"color", "x"}},
       "Job has highlights; delete them before reformatting paragraphs."},
  };
  // Rows pile up from case to case, which also tests the order of the checks: with a translation
  // present the redaction is named, and with both present the highlight is named.
  for (const auto& c : cases) {
    lib().insert(c.table, c.row);
    EXPECT_EQ(error_of("update_paragraph_style", {{"jobId", "a"}, {"style", "sentence"}}), c.error)
        << c.what;
    // "balanced" is the style the job had from the start, so the refusal came without the new
    // style being stored.
    EXPECT_EQ(style("a"), "balanced") << c.what;
    EXPECT_EQ(stored("a"), before) << c.what;
    // The same obstacle stops the plain reformat with the same text. This command names its field
    // job_id, while the style command wants jobId.
    EXPECT_EQ(error_of("reformat_paragraphs", {{"job_id", "a"}}), c.error) << c.what;
  }
  EXPECT_EQ(error_of("update_paragraph_style", {{"jobId", "zz"}, {"style", "sentence"}}),
            "job not found: zz");
  // The two spellings are not interchangeable: job_id is not accepted in place of jobId.
  EXPECT_EQ(error_of("update_paragraph_style", {{"job_id", "a"}, {"style", "sentence"}}),
            "invalid args `request` for command `update_paragraph_style`: missing field `jobId`");
}

TEST_F(ParagraphCommandsTest, ReformatUsesTheStoredStyleWithoutChangingIt) {
  transcript();
  struct Case {
    std::string job;
    std::string stored_style;  // empty: leave the job as it is
    std::string reply;
  } cases[] = {
      {"zz", "", R"({"segments_before":0,"segments_after":0})"},
      {"a", "speaker", R"({"segments_before":3,"segments_after":3})"},
      {"a", "balanced", R"({"segments_before":3,"segments_after":3})"},
      {"a", "sentence", R"({"segments_before":3,"segments_after":4})"},
      {"a", "sentence", R"({"segments_before":4,"segments_after":4})"},
  };
  // The cases run in order on one transcript. The first "sentence" run turns 3 segments into 4,
  // and the second finds 4 and leaves 4, so repeating a reformat cuts no further.
  for (const auto& c : cases) {
    // The unknown job zz has no row to prepare; the command answers it with zero counts, where the
    // style command reports an error.
    if (!c.stored_style.empty()) {
      // updated_at is set to 2 as a marker: reading 2 back after the call shows that the reformat
      // did not write to the job's row.
      lib().update("jobs", {{"paragraph_style", c.stored_style}, {"updated_at", 2}},
                   {{"id", c.job}});
    }
    auto reply = call("reformat_paragraphs", Json::array({c.job}));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->dump(), c.reply) << c.job << " " << c.stored_style;
    if (!c.stored_style.empty()) {
      EXPECT_EQ(lib().value("jobs", "{paragraph_style}|{updated_at}", {{"id", "a"}}),
                c.stored_style + "|2");
    }
  }
  // Both halves of segment 1 keep its "remote" source after the repeated runs.
  EXPECT_EQ(lib().rows("segments", "source", {{"job_id", "a"}}, "position"),
            (std::vector<std::string>{"remote", "remote", "local", "mixed"}));
}

class TimecodeCommandTest : public tolvanmere::testing::EditFixture {
 protected:
  // Joins the five columns so that one comparison also catches a change to a field the request did
  // not mention; a missing value reads NULL.
  std::string timecode() {
    return lib().value("jobs",
                       "{timecode_offset_seconds}|{timecode_offset_enabled}|{timecode_frame_rate}|"
                       "{timecode_drop_frame}|{timecode_source}",
                       {{"id", "a"}});
  }
};

TEST_F(TimecodeCommandTest, StoresTheOffsetAndChoosesItsProvenance) {
  // Starts from a source other than "manual", so that a kept source can be told from a newly
  // chosen one.
  lib().update("jobs",
               {{"timecode_offset_seconds", 3600},
                {"timecode_offset_enabled", 1},
                {"timecode_frame_rate", 25},
                {"timecode_drop_frame", 0},
                {"timecode_source", "smpte"}},
               {{"id", "a"}});
  struct Case {
    const char* what;
    Json request;
    std::string stored;
  } cases[] = {
      {"same offset, switched off",
       {{"jobId", "a"}, {"enabled", false}, {"offsetSeconds", 3600.0000005}},
       "3600.0000005|0|25.0|0|smpte"},
      {"rate and drop frame only",
       {{"jobId", "a"},
        {"enabled", true},
        {"offsetSeconds", 3600},
        {"frameRate", 29.97},
        {"dropFrame", true}},
       "3600.0|1|29.97|1|smpte"},
      {"null rate and flag keep the stored ones",
       {{"jobId", "a"},
        {"enabled", true},
        {"offsetSeconds", 3600},
        {"frameRate", nullptr},
        {"dropFrame", nullptr}},
       "3600.0|1|29.97|1|smpte"},
      {"another offset", Json::array({"a", true, 3600.5, 1000, false}), "3600.5|1|1000.0|0|manual"},
      {"manual stays manual", Json::array({"a", false, 3600.5}), "3600.5|0|1000.0|0|manual"},
      {"largest accepted",
       {{"jobId", "a"}, {"enabled", true}, {"offsetSeconds", 86399.96}},
       "86399.96|1|1000.0|0|manual"},
  };
  // Each case starts from the row the previous one left. An offset 0.0000005 away from the stored
  // 3600 counts as the same and keeps "smpte", though the new number is stored; 3600.5 is another
  // offset and turns the source to "manual". A rate or flag that is absent or null keeps its
  // stored value.
  for (const auto& c : cases) {
    // Puts the stamp back to 2, so that each call has to renew it.
    lib().update("jobs", {{"updated_at", 2}}, {{"id", "a"}});
    auto reply = call("update_project_timecode", c.request);
    ASSERT_TRUE(reply) << c.what << ": " << reply.error();
    EXPECT_TRUE(reply->is_null());
    EXPECT_EQ(timecode(), c.stored) << c.what;
    // The bound tells milliseconds since 1970 from seconds, which would have only ten digits.
    EXPECT_GT(std::stoll(lib().value("jobs", "updated_at", {{"id", "a"}})), 1000000000000LL);
  }
}

TEST_F(TimecodeCommandTest, ManualSourceForAJobWithoutAStoredOffsetOrSource) {
  struct Case {
    const char* what;
    tolvanmere::testing::Cells setup;
    std::string stored;
  } cases[] = {
      {"no offset stored", {{"timecode_offset_seconds", nullptr}}, "0.0|0|NULL|0|manual"},
      {"offset without source",
       {{"timecode_offset_seconds", 0}, {"timecode_source", nullptr}},
       "0.0|0|NULL|0|manual"},
  };
  for (const auto& c : cases) {
    // The request sends offset 0. A stored NULL does not count as equal to 0, and in the second
    // case the offsets match but there is no source to keep; both end as "manual".
    lib().update("jobs", c.setup);
    auto reply = call("update_project_timecode", Json::array({"a", false, 0}));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(timecode(), c.stored) << c.what;
  }
}

TEST_F(TimecodeCommandTest, RefusesValuesOutOfRangeAndUnknownJobs) {
  struct Case {
    Json request;
    std::string error;
  } cases[] = {
      {Json::array({"a", true, 86400}), "timecode offset out of range: 86400"},
      {Json::array({"a", true, -1}), "timecode offset out of range: -1"},
      {Json::array({"zz", true, 1e9}), "timecode offset out of range: 1000000000"},
      {Json::array({"a", true, 1, 0}), "frame rate out of range: 0"},
      {Json::array({"a", true, 1, 1000.5}), "frame rate out of range: 1000.5"},
      {Json::array({"a", true, 1, -0.25}), "frame rate out of range: -0.25"},
      {Json::array({"zz", true, 1}), "job not found: zz"},
      {{{"jobId", "a"}, {"enabled", 1}, {"offsetSeconds", 1}},
       "invalid args `request` for command `update_project_timecode`: enabled: invalid type: "
       "integer `1`, expected a boolean"},
  };
  const std::string before = timecode();
  // The ranges are checked before the job is looked up, so zz with 1e9 gets the range error. An
  // offset of 86400, one full day, is already too large; a rate of 0 is refused, as is 1000.5,
  // while the test above stores 1000. The number 1 is not taken for true.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of("update_project_timecode", c.request), c.error) << c.request.dump();
    EXPECT_EQ(timecode(), before);
  }
}

}  // namespace
}  // namespace tolvanmere::edit
