// get_word_at as the interface reaches it: by name through the command table, against a real
// library file holding segments and their stored words.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "commands/library_fixture.hpp"
#include "util/log.hpp"

namespace tolvanmere::commands {
namespace {

// The reply when no segment is chosen: all five keys are still there, each null. A segment without
// a usable word differs, as only its word is null.
constexpr const char* kAllNull =
    R"({"word":null,"segment_id":null,"segment_start_s":null,"segment_end_s":null,)"
    R"("speaker_key":null})";

class WordAtTest : public tolvanmere::testing::LibraryFixture {
 protected:
  // The base set-up comes first because lib() is used straight after it. Only the two jobs listed
  // here exist, which is what makes "missing" an unknown job in the cases below. SPEAKER_01 gets a
  // display name, yet replies are expected to carry the key.
  void SetUp() override {
    LibraryFixture::SetUp();
    for (const char* id : {"talk", "edges"})
      lib().finished_job(id, {{"original_path", "/m/talk.wav"}});
    lib().speaker("talk", "SPEAKER_01", "Ada");
  }

  // Every segment has the same text "t", so the words in a reply can only come from words_json.
  void segment(int id, const std::string& job, int position, double start, double end,
               const std::string& speaker, const std::string& words_json) {
    lib().segment(job, "t",
                  {{"id", id},
                   {"position", position},
                   {"start_seconds", start},
                   {"end_seconds", end},
                   {"speaker_key", speaker},
                   {"words_json", words_json}});
  }

  // Segments stored out of position order, so that the scan order is visibly the position's.
  void transcript() {
    segment(1, "talk", 1, 12.0, 14.0, "SPEAKER_01",
            R"([{"word":"solo","start":13.0,"end":13.5,"confidence":0.5}])");
    // The three words cover a numeric confidence, a null one and an absent one with an unknown key
    // beside it. The last two both come back as null, and the unknown key is dropped.
    segment(2, "talk", 0, 10.0, 12.0, "SPEAKER_00",
            R"([{"word":"alpha","start":10.0,"end":10.5,"confidence":0.91},)"
            R"({"word":"beta","start":10.5,"end":11.0,"confidence":null},)"
            R"({"word":"gamma","start":11.5,"end":12.0,"extra":1}])");
    // From here on, four segments yield no word for different reasons: an empty list, JSON cut
    // short, an empty string, and a start that is a string. The second and fourth are reported in
    // the log, the others are not.
    segment(3, "talk", 2, 20.0, 21.0, "SPEAKER_00", "[]");
    segment(4, "talk", 3, 22.0, 23.0, "SPEAKER_00", "[{\"word\":");
    segment(5, "talk", 4, 24.0, 25.0, "SPEAKER_00", "");
    segment(6, "talk", 5, 26.0, 27.0, "SPEAKER_00", R"([{"word":"x","start":"26","end":27}])");
    // The end of 11.999 puts 11.9995 just outside the segment but within tolerance, while 12.0015
    // is 0.0025 past it and finds nothing. The integer confidence 1 is read as a number and comes
    // back as 1.0.
    segment(7, "edges", 0, 0.0, 11.999, "SPEAKER_00",
            R"([{"word":"first","start":0.0,"end":1.0,"confidence":1}])");
    segment(8, "edges", 1, 14.0, 15.0, "SPEAKER_00", "[]");
  }

  Result<Json> word_at(Json request) { return invoke("get_word_at", {{"request", request}}); }
};

// Gives the tail of a reply, closing brace included, to be joined to a fragment that ends in a
// comma. Times are passed as text because whole replies are compared as strings, where 10.0 and 10
// differ.
std::string segment_keys(int id, const std::string& start, const std::string& end,
                         const std::string& speaker) {
  return R"("segment_id":)" + std::to_string(id) + R"(,"segment_start_s":)" + start +
         R"(,"segment_end_s":)" + end + R"(,"speaker_key":")" + speaker + "\"}";
}

// Midpoints decide between words: beta's is 10.75 and gamma's 11.75, so 11.2 is 0.45 from beta and
// 0.55 from gamma, 11.25 is 0.5 from both, and 11.4 falls to gamma. Times up to 0.0005 outside a
// segment still match it. NaN and an unknown job are answered with nulls, not errors.
TEST_F(WordAtTest, ChoosesTheSegmentAndWordSpokenAtTheTime) {
  transcript();
  const std::string alpha =
      R"({"word":{"word":"alpha","start":10.0,"end":10.5,"confidence":0.91},)";
  const std::string beta = R"({"word":{"word":"beta","start":10.5,"end":11.0,"confidence":null},)";
  const std::string gamma =
      R"({"word":{"word":"gamma","start":11.5,"end":12.0,"confidence":null},)";
  const std::string a = segment_keys(2, "10.0", "12.0", "SPEAKER_00");
  const std::string solo = R"({"word":{"word":"solo","start":13.0,"end":13.5,"confidence":0.5},)" +
                           segment_keys(1, "12.0", "14.0", "SPEAKER_01");
  const std::string first = R"({"word":{"word":"first","start":0.0,"end":1.0,"confidence":1.0},)" +
                            segment_keys(7, "0.0", "11.999", "SPEAKER_00");
  const std::string no_word = R"({"word":null,)";
  struct Case {
    std::string job;
    Json t;
    std::string reply;
  } cases[] = {
      {"talk", 10.2, alpha + a},
      {"talk", 10.5, alpha + a},     // where one word ends and the next starts: the earlier
      {"talk", 10.5005, alpha + a},  // still within the tolerance of alpha's end
      {"talk", 11.2, beta + a},      // between words: nearer midpoint
      {"talk", 11.25, beta + a},     // equally far from both midpoints: the earlier
      {"talk", 11.4, gamma + a},
      {"talk", 12.0, gamma + a},  // adjacent segments: the first by position
      {"talk", 12.0005, gamma + a},
      {"talk", 12.2, solo},  // a segment's only word, though it does not span the time
      {"talk", 13, solo},    // an integer is read as seconds
      {"talk", 9.9995, alpha + a},
      {"talk", 17.0, kAllNull},  // silence between segments
      {"talk", 20.5, no_word + segment_keys(3, "20.0", "21.0", "SPEAKER_00")},
      {"talk", 22.5, no_word + segment_keys(4, "22.0", "23.0", "SPEAKER_00")},
      {"talk", 24.5, no_word + segment_keys(5, "24.0", "25.0", "SPEAKER_00")},
      {"talk", 26.5, no_word + segment_keys(6, "26.0", "27.0", "SPEAKER_00")},
      {"talk", std::numeric_limits<double>::quiet_NaN(), kAllNull},
      {"edges", 11.9995, first},
      {"edges", -0.0005, first},
      {"edges", -0.5, kAllNull},
      {"edges", 12.0015, kAllNull},
      {"edges", 14.5, no_word + segment_keys(8, "14.0", "15.0", "SPEAKER_00")},
      {"missing", 10.2, kAllNull},
  };
  for (const auto& c : cases) {
    auto reply = word_at({{"job_id", c.job}, {"t_seconds", c.t}});
    ASSERT_TRUE(reply) << c.job << " " << c.t << ": " << reply.error();
    EXPECT_EQ(reply->dump(), c.reply) << c.job << " at " << c.t;
  }
}

TEST_F(WordAtTest, StoredWordsThatCannotBeReadAreLoggedAndAnswerWithoutAWord) {
  transcript();
  struct Case {
    double t;
    std::string segment_id;
    std::string error;  // empty: nothing to report
  } cases[] = {
      {22.5, "4", "unexpected end of input"},
      {26.5, "6", "[0].start: invalid type: string \"26\", expected a number"},
      {24.5, "5", ""},
      {20.5, "3", ""},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps the warnings of one request from being counted in the
    // next.
    log::Capture capture;
    auto reply = word_at({{"job_id", "talk"}, {"t_seconds", c.t}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_TRUE(reply->at("word").is_null());
    std::vector<log::Record> warnings;
    // Only warnings are counted, so records logged at other levels do not affect the result.
    for (auto& record : capture.records()) {
      if (record.level == log::Level::warn) warnings.push_back(record);
    }
    if (c.error.empty()) {
      EXPECT_TRUE(warnings.empty()) << c.t;
      continue;
    }
    // This has to stop the test on a mismatch, since the lines below index into the list. The same
    // holds for the field count.
    ASSERT_EQ(warnings.size(), 1u) << c.t;
    EXPECT_EQ(warnings[0].message, "segment words_json does not parse; answering without a word");
    ASSERT_EQ(warnings[0].fields.size(), 3u);
    EXPECT_EQ(warnings[0].fields[0].value, "talk");
    EXPECT_EQ(warnings[0].fields[1].value, c.segment_id);
    // The third field is searched for the parser's message, so text around it, such as a position,
    // may vary. The first two must match exactly: job id, then segment id.
    EXPECT_NE(warnings[0].fields[2].value.find(c.error), std::string::npos)
        << warnings[0].fields[2].value;
  }
}

// The faults build on one another, so their order matters: a bad row, then no table, then a
// poisoned lock that hides both.
TEST_F(WordAtTest, RequestsAndLibraryFaultsAnswerWithTheirTexts) {
  transcript();
  const std::string bad = "invalid args `request` for command `get_word_at`: ";
  EXPECT_EQ(word_at({{"job_id", "talk"}}).error().text(), bad + "missing field `t_seconds`");
  EXPECT_EQ(word_at({{"job_id", "talk"}, {"t_seconds", "10"}}).error().text(),
            bad + "t_seconds: invalid type: string \"10\", expected a number");
  EXPECT_EQ(invoke("get_word_at", Json::object()).error().text(),
            bad + "command get_word_at missing required key request");

  const Json request = {{"job_id", "talk"}, {"t_seconds", 10.2}};
  // Segment 1 spans 12 to 14 and is not the answer for 10.2, yet its unreadable start fails the
  // request: a bad row is an error for the job, not a row to skip.
  lib().update("segments", {{"start_seconds", "late"}}, {{"id", 1}});
  // rfind with position 0 tests for a prefix, leaving the rest of the database's message open.
  EXPECT_EQ(word_at(request).error().text().rfind("decode list_segments row: ", 0), 0u)
      << word_at(request).error();
  lib().drop_table("segments");
  EXPECT_EQ(word_at(request).error().text().rfind("prepare list_segments: no such table", 0), 0u)
      << word_at(request).error();

  // An exception leaving the callback while the lock is held poisons it. The catch only lets the
  // test go on, and the next request then fails at the lock, before it could notice the dropped
  // table.
  try {
    (void)db_->with_lock([](db::Connection&) -> Status { throw std::runtime_error("fault"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(word_at(request).error().text(), "db mutex: " + std::string(db::kPoisonedLock));
}

}  // namespace
}  // namespace tolvanmere::commands
