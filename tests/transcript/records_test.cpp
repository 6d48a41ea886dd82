/*
 * Pins the exact JSON text that to_json gives for words, segments and whole transcripts, so key
 * order and number formatting count as well as values.
 */
#include "transcript/records.hpp"

#include <gtest/gtest.h>

namespace tolvanmere::transcript {
namespace {

TEST(SttRecords, WordSerialisesInOrderWithNullConfidenceWhenAbsent) {
  // An absent confidence is written as null and its key stays, so readers find the same four keys
  // in every word.
  EXPECT_EQ(to_json(Word{"Hi,", 0.5, 0.75, std::nullopt}).dump(),
            R"({"word":"Hi,","start":0.5,"end":0.75,"confidence":null})");
  EXPECT_EQ(to_json(Word{"yes", 1.0, 1.25, 0.5}).dump(),
            R"({"word":"yes","start":1.0,"end":1.25,"confidence":0.5})");
}

TEST(SttRecords, SegmentWithoutWordsKeepsTextAndTimes) {
  // The empty braces are the word list, which is written as [] and not null.
  const SttSegment segment{"applause", {}, 2.0, 3.5};
  EXPECT_EQ(to_json(segment).dump(), R"({"text":"applause","words":[],"start":2.0,"end":3.5})");
}

TEST(SttRecords, TranscriptSerialisesEveryField) {
  SttTranscript transcript;
  transcript.elapsed_ms = 1234;
  transcript.model_id = "whisper-small";
  transcript.segments.push_back({"hi", {{"hi", 0.0, 0.5, 0.9}}, 0.0, 0.5});
  transcript.text = "hi";
  const auto json = to_json(transcript);
  // The last three keys were not set above, so their values here are the defaults of
  // SttTranscript.
  EXPECT_EQ(json.dump(),
            R"({"elapsed_ms":1234,"model_id":"whisper-small","segments":[{"text":"hi","words":)"
            R"([{"word":"hi","start":0.0,"end":0.5,"confidence":0.9}],"start":0.0,"end":0.5}],)"
            R"("text":"hi","language":"auto","truncated":false,"gpu_enabled":true})");
}

}  // namespace
}  // namespace tolvanmere::transcript
