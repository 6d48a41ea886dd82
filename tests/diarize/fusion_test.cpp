// Fusion of recognised segments and speaker runs, and the transcript-side key helpers, by tables
// of small cases.
#include "diarize/fusion.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "diarize/speaker_keys.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::diarize {
namespace {

using testing::ScopedEnv;
using Label = SpeakerLabel;
// No speaker at all, which differs from Label(0), the first speaker index.
constexpr Label kNone = std::nullopt;

// The words come last here, unlike in SttSegment, so that cases about text alone can leave them
// out.
transcript::SttSegment segment(std::string text, double start, double end,
                               std::vector<transcript::Word> words = {}) {
  return {std::move(text), std::move(words), start, end};
}

// One word per second from `start`, each lasting 0.9 s.
std::vector<transcript::Word> words_from(double start, std::initializer_list<const char*> texts) {
  std::vector<transcript::Word> words;
  for (const char* text : texts) {
    // The 0.1 s gap keeps a word clear of the next whole second: the word at 2 ends at 2.9, inside
    // a run that stops at 3.
    words.push_back({text, start, start + 0.9, std::nullopt});
    start += 1.0;
  }
  return words;
}

// Every tuning variable unset unless the case sets it.
struct CleanEnv {
  // Declare this before calling the fusion, so that values from the caller's shell cannot change
  // the expected turns.
  ScopedEnv snap{"DIARIZE_EVAL_SNAP_BOUNDARIES", std::nullopt};
  ScopedEnv words{"DIARIZE_EVAL_SNAP_MIN_WORDS", std::nullopt};
  ScopedEnv revote{"TOLVANMERE_FUSION_SENTENCE_REVOTE", std::nullopt};
};

// In the first case both runs share 2 s with the interval 3 to 6, and the earlier run wins. In the
// second the shares are 1 s and 2.5 s. The remaining runs do not overlap their interval, so the
// gap decides: 1.0 s is accepted and 1.5 s is not.
TEST(FusionIntervals, OverlapAndNearestSpeaker) {
  struct Case {
    const char* name;
    std::vector<SpeakerRun> runs;
    double a, b;
    Label expected;
  };
  const std::vector<Case> cases = {
      {"equal overlaps: the earlier run", {{0, 5, 1}, {4, 10, 0}}, 3, 6, 1},
      {"larger overlap wins", {{0, 4, 1}, {3.5, 10, 0}}, 3, 6, 0},
      {"touching run is nearest at 0", {{12, 15, 2}}, 10, 12, 2},
      {"1.0 s away is still near", {{13, 15, 2}}, 10, 12, 2},
      {"1.5 s away is too far", {{13.5, 15, 2}}, 10, 12, kNone},
      {"run before the interval", {{0, 9.5, 4}}, 10, 12, 4},
      {"nearest of two, the closer", {{0, 9.5, 4}, {12.2, 13, 5}}, 10, 12, 5},
  };
  for (const Case& c : cases) {
    Label got = overlap_speaker(c.a, c.b, c.runs);
    // Nearness is a fallback: it is asked just when no run overlaps, so a close run cannot
    // displace an overlapping one.
    if (!got) got = nearest_speaker(c.a, c.b, c.runs);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(FusionSegments, LabelsAndMergesNeighbours) {
  CleanEnv env;
  // The third segment, 10 to 12, is 6 s after the first run and 8 s before the second, too far
  // from both to get a label.
  const std::vector<SpeakerRun> runs{{0, 4, 0}, {20, 30, 1}};
  const std::vector<transcript::SttSegment> segments{
      segment("Hello there.", 0, 2, words_from(0, {"Hello", "there."})),
      segment("- How are you?", 2, 4, words_from(2, {"-", "How", "are", "you?"})),
      segment("Nobody near.", 10, 12),
  };
  // With snapping off a segment gets one label as a whole, and neighbours with the same speaker
  // join: 2 + 4 words less the dash make 5.
  const auto fused = fuse_words_and_speakers(segments, runs, false);
  ASSERT_EQ(fused.size(), 2u);
  EXPECT_EQ(fused[0].text, "Hello there. How are you?");
  EXPECT_EQ(fused[0].speaker, Label(0));
  EXPECT_EQ(fused[0].start, 0);
  EXPECT_EQ(fused[0].end, 4);
  ASSERT_EQ(fused[0].words.size(), 5u);  // the standalone dash is gone
  EXPECT_EQ(fused[0].words[2].word, "How");
  EXPECT_EQ(fused[1].speaker, kNone);
  EXPECT_EQ(fused[1].text, "Nobody near.");

  // Without runs the result is empty, not a list of unlabelled segments, even though there was
  // text. A caller has to handle that case itself.
  EXPECT_TRUE(fuse_words_and_speakers(segments, {}, true).empty());
}

TEST(FusionSegments, DashMarkersInsideTextGo) {
  CleanEnv env;
  const std::vector<SpeakerRun> runs{{0, 10, 3}};
  // This segment has no words, so the dashes have to be removed from the text itself, at the start
  // and after the first sentence.
  const std::vector<transcript::SttSegment> segments{segment("- First one. - Second one.", 0, 5)};
  const auto fused = fuse_words_and_speakers(segments, runs, false);
  ASSERT_EQ(fused.size(), 1u);
  EXPECT_EQ(fused[0].text, "First one. Second one.");
}

// Words first take the label of their run, then a sentence may vote, then turns below the minimum
// length join a neighbour. In the single-word case "e" stands between turns of 4 and 6 words and
// joins the larger. Between two turns of 3 words the previous one absorbs it, after which both
// sides have speaker 0 and become one turn.
TEST(FusionSnap, WordTurnsSentenceVoteAndSmoothing) {
  struct Case {
    const char* name;
    std::vector<SpeakerRun> runs;
    std::vector<transcript::Word> words;
    // When true, the words of a sentence all take its majority label; 1, 0, 0, 0 becomes 0
    // throughout. In a one-to-one tie between speakers 3 and 1 the lower index wins.
    bool revote;
    // The default minimum is 2, so a one-word turn is absorbed and a two-word turn stays. "+3"
    // absorbs the turn "d e", while "3 " is rejected and leaves it alone; "0" keeps even single
    // words.
    const char* min_words;  // null: unset
    // In the last case "e" is 0.1 s from the second run yet keeps speaker 0: inside a segment a
    // word outside the runs takes the label before it, not that of the nearest run.
    std::vector<std::pair<Label, std::string>> expected;
  };
  // Words sit at 0, 1, 2 … s; a run [a, b) labels the words inside it.
  const std::vector<Case> cases = {
      {"sentence vote takes the majority",
       {{0, 1, 1}, {1, 4, 0}},
       words_from(0, {"one", "two", "three", "four."}),
       true,
       nullptr,
       {{0, "one two three four."}}},
      {"vote off keeps the short first turn absorbed by smoothing",
       {{0, 1, 1}, {1, 4, 0}},
       words_from(0, {"one", "two", "three", "four."}),
       false,
       nullptr,
       {{0, "one two three four."}}},
      {"vote off, smoothing off: two turns",
       {{0, 1, 1}, {1, 4, 0}},
       words_from(0, {"one", "two", "three", "four."}),
       false,
       "0",
       {{1, "one"}, {0, "two three four."}}},
      {"two-word sentence: the lower index wins",
       {{0, 1, 3}, {1, 2, 1}},
       words_from(0, {"Yes", "indeed."}),
       true,
       nullptr,
       {{1, "Yes indeed."}}},
      {"a single word between two turns joins the larger neighbour",
       {{0, 4, 0}, {4, 5, 1}, {5, 11, 2}},
       words_from(0, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}),
       false,
       nullptr,
       {{0, "a b c d"}, {2, "e f g h i j k"}}},
      {"equal neighbours: the previous absorbs and equal turns join",
       {{0, 3, 0}, {3, 4, 1}, {4, 7, 0}},
       words_from(0, {"a", "b", "c", "d", "e", "f", "g"}),
       false,
       nullptr,
       {{0, "a b c d e f g"}}},
      {"minimum 3 with a plus sign",
       {{0, 3, 0}, {3, 5, 1}, {5, 9, 2}},
       words_from(0, {"a", "b", "c", "d", "e", "f", "g", "h", "i"}),
       false,
       "+3",
       {{0, "a b c"}, {2, "d e f g h i"}}},
      {"minimum with a trailing blank falls back to 2",
       {{0, 3, 0}, {3, 5, 1}, {5, 9, 2}},
       words_from(0, {"a", "b", "c", "d", "e", "f", "g", "h", "i"}),
       false,
       "3 ",
       {{0, "a b c"}, {1, "d e"}, {2, "f g h i"}}},
      {"a word outside every run carries the previous label",
       {{0, 2, 0}, {5, 9, 1}},
       words_from(0, {"a", "b", "c", "d", "e", "f", "g", "h", "i"}),
       false,
       nullptr,
       {{0, "a b c d e"}, {1, "f g h i"}}},
  };
  for (const Case& c : cases) {
    // Snapping is requested by the call's last argument below, so its variable stays unset. The
    // guards are created anew for each case, after the previous case's guards are gone.
    ScopedEnv snap{"DIARIZE_EVAL_SNAP_BOUNDARIES", std::nullopt};
    ScopedEnv words{"DIARIZE_EVAL_SNAP_MIN_WORDS",
                    c.min_words ? std::optional<std::string>(c.min_words) : std::nullopt};
    // The sentence vote is on when its variable is unset, so turning it off takes an explicit
    // "false".
    ScopedEnv revote{"TOLVANMERE_FUSION_SENTENCE_REVOTE",
                     c.revote ? std::nullopt : std::optional<std::string>("false")};
    std::string text;
    for (const auto& w : c.words) text += w.word + " ";
    const std::vector<transcript::SttSegment> segments{
        segment(text, c.words.front().start, c.words.back().end, c.words)};
    const auto fused = fuse_words_and_speakers(segments, c.runs, true);
    std::vector<std::pair<Label, std::string>> got;
    for (const auto& f : fused) got.emplace_back(f.speaker, f.text);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(FusionSnap, SpeakerBeatsNoneOnATie) {
  CleanEnv env;
  // The segment's own span is far from every run, so its first word starts without a label.
  const std::vector<SpeakerRun> runs{{3, 4, 2}};
  const std::vector<transcript::Word> words{{"Well", 0, 0.9, {}}, {"fine.", 3, 3.9, {}}};
  // The span 0 to 0.5 is 2.5 s from the run, beyond the nearness limit. "Well" therefore has no
  // label and "fine." has speaker 2; the vote is one to one, and the speaker wins over none.
  const std::vector<transcript::SttSegment> segments{segment("Well fine.", 0, 0.5, words)};
  const auto fused = fuse_words_and_speakers(segments, runs, true);
  ASSERT_EQ(fused.size(), 1u);
  EXPECT_EQ(fused[0].speaker, Label(2));
  EXPECT_EQ(fused[0].text, "Well fine.");
}

TEST(FusionSnap, TurnTimesComeFromTheirWords) {
  CleanEnv env;
  const std::vector<SpeakerRun> runs{{0, 3, 0}, {3, 6, 1}};
  const auto words = words_from(0, {"One", "two", "three.", "Four", "five", "six."});
  // The segment text matches none of the words, which shows that snapped turns build their text
  // from the words.
  const std::vector<transcript::SttSegment> segments{segment("ignored text", 0, 6, words)};
  const auto fused = fuse_words_and_speakers(segments, runs, true);
  ASSERT_EQ(fused.size(), 2u);
  EXPECT_EQ(fused[1].text, "Four five six.");
  EXPECT_DOUBLE_EQ(fused[1].start, 3.0);
  // The end is that of the last word, 5 + 0.9, not the 6 at which both the segment and the run
  // stop.
  EXPECT_DOUBLE_EQ(fused[1].end, 5.9);
  ASSERT_EQ(fused[1].words.size(), 3u);
}

// The call passes false, so the variable alone decides. Just the exact values "1", "true" and
// "yes" switch snapping on here: "TRUE" and " yes" do not, so case and blanks matter. Without
// snapping the segment stays whole; with it the two runs give two turns.
TEST(FusionSnap, EnvironmentSwitchesSnappingExactly) {
  const std::vector<SpeakerRun> runs{{0, 3, 0}, {3, 6, 1}};
  const auto words = words_from(0, {"One", "two", "three.", "Four", "five", "six."});
  const std::vector<transcript::SttSegment> segments{
      segment("One two three. Four five six.", 0, 6, words)};
  struct Case {
    std::optional<std::string> value;
    std::size_t segments;
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, 1}, {"TRUE", 1}, {"yes", 2}, {"1", 2}, {"true", 2}, {" yes", 1}}) {
    CleanEnv env;
    // This must follow CleanEnv, which unsets the same variable; in the other order the case's
    // value would be lost.
    ScopedEnv snap{"DIARIZE_EVAL_SNAP_BOUNDARIES", c.value};
    EXPECT_EQ(fuse_words_and_speakers(segments, runs, false).size(), c.segments)
        << c.value.value_or("unset");
  }
}

// Closing quotes and brackets after the mark are skipped, and so are outer blanks. The ideographic
// full stop and the fullwidth question mark count as ends, an ellipsis does not, and closers with
// no mark before them do not either.
TEST(FusionSnap, SentenceEnds) {
  struct Case {
    const char* word;
    bool ends;
  };
  for (const Case& c : std::vector<Case>{{"done.", true},
                                         {"really?\u201D", true},
                                         {"so.)", true},
                                         {"wow!\"'", true},
                                         {"\u7D42\u308F\u308A\u3002", true},
                                         {"\uFF1F", true},
                                         {"and\u2026", false},
                                         {"word", false},
                                         {" ok. ", true},
                                         {"\")", false}})
    EXPECT_EQ(ends_sentence(c.word), c.ends) << c.word;
}

// Accepted is one optional plus sign followed by digits alone. Anything else gives the default of
// 2, and so does a number one above the 64-bit maximum, which does not wrap round. "0" is a valid
// value and is kept.
TEST(FusionSnap, MinimumWordsParsing) {
  struct Case {
    const char* value;
    std::uint64_t expected;
  };
  for (const Case& c : std::vector<Case>{{nullptr, 2},
                                         {"", 2},
                                         {"3", 3},
                                         {"+3", 3},
                                         {"++3", 2},
                                         {"-3", 2},
                                         {"3 ", 2},
                                         {"3a", 2},
                                         {"0", 0},
                                         {"18446744073709551615", 18446744073709551615u},
                                         {"18446744073709551616", 2}})
    EXPECT_EQ(parse_min_turn_words(c.value), c.expected) << (c.value ? c.value : "null");
}

TEST(SpeakerKeysForTranscript, ChunkTextLanguageAndEmptyMessage) {
  EXPECT_EQ(speaker_key_or_unknown(3), "SPEAKER_03");
  EXPECT_EQ(speaker_key_or_unknown(std::nullopt), "SPEAKER_??");

  // The lone dash is dropped as a word, while the hyphen inside "well-known" stays. The double
  // blank in the text shrinks to one.
  const std::vector<db::Word> words{{"\u2014", 0, 1, {}}, {"well-known", 1, 2, 0.9}};
  const auto keyed = key_chunk_text("- A well-known  fact", words, 12);
  ASSERT_TRUE(keyed);
  EXPECT_EQ(keyed->speaker_key, "SPEAKER_12");
  EXPECT_EQ(keyed->text, "A well-known fact");
  ASSERT_EQ(keyed->words.size(), 1u);
  EXPECT_EQ(keyed->words[0].word, "well-known");
  EXPECT_EQ(keyed->words[0].confidence, 0.9);
  EXPECT_FALSE(key_chunk_text("", words, 0));
  // Text made of dashes alone is empty after cleaning and gives no result, even though words were
  // passed along.
  EXPECT_FALSE(key_chunk_text("- \u2013", words, 0));

  struct Case {
    const char* name;
    std::vector<LanguageStretch> chunks;
    std::optional<std::string> expected;
  };
  // Each chunk adds a millisecond to its length. Three en chunks of 10 s make 30.003 against
  // 30.001 for one nl chunk of 30 s, and a chunk of zero length still counts. A NaN length leaves
  // fr at 0.001, below the 0.0015 of it. Empty and "auto" labels are skipped after trimming,
  // however long they last.
  const std::vector<Case> cases = {
      {"longest total",
       {{"nl", 0, 30}, {"en", 30, 59.9}, {"", 0, 100}, {"auto", 0, 100}, {" auto ", 0, 100}},
       "nl"},
      {"the per-chunk millisecond decides",
       {{"en", 0, 10}, {"en", 10, 20}, {"en", 20, 30}, {"nl", 30, 60}},
       "en"},
      {"trimmed, case-sensitive", {{" de ", 0, 1}, {"DE", 0, 1.5}}, "DE"},
      {"zero length still counts", {{"fr", 5, 5}}, "fr"},
      {"a NaN length counts as zero", {{"fr", 0, std::nan("")}, {"it", 0, 0.0005}}, "it"},
      {"nothing counted", {{"auto", 0, 3}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(dominant_language(c.chunks), c.expected) << c.name;

  // The message changes somewhere above 0.6 and at or below 1.0, and the error code changes with
  // it.
  EXPECT_EQ(empty_transcript_message(0.6).text(), "no speech detected");
  EXPECT_EQ(empty_transcript_message(0).text(), "no speech detected");
  EXPECT_EQ(empty_transcript_message(1.0).text(),
            "Parakeet Orvex wrote nothing for this recording");
  // Only the engine's silence over heard speech asks for another engine's run.
  EXPECT_EQ(empty_transcript_message(1.0).code, ErrorCode::no_output);
  EXPECT_EQ(empty_transcript_message(0.6).code, ErrorCode::internal);
}

}  // namespace
}  // namespace tolvanmere::diarize
