// The meeting road. Its pure steps by tables: reading the system-audio activity file, the
// tuning variables, the in-person rule, channel attribution with snapping, the cut of the far
// side's speech, remote speaker keys and the merge of neighbouring segments. Then whole meeting
// jobs through the queue worker: a generated call recording (the user's and the far side's
// voices taking turns in one mono mixdown) with its activity file, real ffmpeg decoding, the real
// Silero model and a real library, with fake speech-engine and diariser hooks; and one call
// through the application's own hooks (the real Whisper engine on a synthetic model and the
// stand-in diarisation models).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "commands/library_fixture.hpp"
#include "db/job_enqueue.hpp"
#include "models/catalogue.hpp"
#include "pipeline/app_hooks_fixture.hpp"
#include "pipeline/job_run.hpp"
#include "pipeline/media_fixture.hpp"
#include "pipeline/meeting_attribution.hpp"
#include "pipeline/meeting_run.hpp"
#include "pipeline/worker_services.hpp"
#include "util/env_flag.hpp"
#include "vad/sysvad_file.hpp"

namespace tolvanmere::pipeline {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using diarize::SpeakerRun;
using testing::ScopedEnv;

// Every ordered comparison with NaN is false, so a limit written as "below the threshold" and one
// written as "not at or above it" part ways here. The rows using this constant pin which way the
// code under test falls.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- The activity file and the tuning variables ----

TEST(SysVadFile, ReadsTheObjectAndArrayFormsAndRefusesBadShapes) {
  // A null error_part marks a row that must parse, and then intervals is compared exactly and in
  // file order. Otherwise the text must be refused and intervals is not looked at, so it stays
  // empty in those rows.
  struct Case {
    const char* name;
    const char* text;
    std::vector<ActivityInterval> intervals;  // when it reads
    const char* error_part;                   // when it fails
  } cases[] = {
      {"recorder output",
       R"({"version":1,"sample_rate":16000,"intervals":[[0.5,2.85],[4.0,6.4375]]})",
       {{0.5, 2.85}, {4.0, 6.4375}},
       nullptr},
      {"empty intervals", R"({"version":1,"sample_rate":16000,"intervals":[]})", {}, nullptr},
      {"array form", R"([1, 16000, [[1, 2]]])", {{1, 2}}, nullptr},
      {"unknown keys ignored",
       R"({"intervals":[[3,4]],"extra":true,"sample_rate":8000,"version":2})",
       {{3, 4}},
       nullptr},
      {"unsorted kept in file order",
       R"({"version":1,"sample_rate":16000,"intervals":[[5,6],[1,2]]})",
       {{5, 6}, {1, 2}},
       nullptr},
      {"missing version", R"({"sample_rate":16000,"intervals":[]})", {}, "missing field `version`"},
      {"key given twice",
       R"({"version":1,"version":1,"sample_rate":16000,"intervals":[]})",
       {},
       "duplicate field `version`"},
      {"negative version", R"({"version":-1,"sample_rate":16000,"intervals":[]})", {}, "version"},
      {"three numbers in an interval",
       R"({"version":1,"sample_rate":16000,"intervals":[[1,2,3]]})",
       {},
       "intervals"},
      {"null bound",
       R"({"version":1,"sample_rate":16000,"intervals":[[1,null]]})",
       {},
       "intervals"},
      {"not JSON", "{not json", {}, ""},
      {"empty file", "", {}, ""},
  };
  for (const auto& c : cases) {
    auto parsed = vad::parse_sysvad(c.text);
    // The ASSERT in each arm keeps the next line from reaching into a result of the wrong kind. It
    // also leaves the whole test, so the rows after a failing one do not run.
    if (!c.error_part) {
      ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
      EXPECT_EQ(parsed->intervals, c.intervals) << c.name;
    } else {
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_NE(parsed.error().text().find(c.error_part), std::string::npos)
          << c.name << ": " << parsed.error();
    }
  }
}

TEST(SysVadFile, FileErrorsNameTheStepAndThePath) {
  testing::TempDir dir;
  const fs::path missing = dir / "none.sysvad.json";
  // A directory that bears an activity file's name: the path exists, but reading it as a file
  // fails, which gives an error other than the missing file's.
  const fs::path folder = dir / "folder.sysvad.json";
  const fs::path broken = dir / "broken.sysvad.json";
  fs::create_directories(folder);
  // Valid JSON without a version, so reading succeeds and the error has to come from the parse
  // step. The expected start of that message carries no path, unlike the two read errors.
  testing::write_file(broken, R"({"sample_rate":16000,"intervals":[]})");
  struct Case {
    fs::path path;
    std::string error_start;
  } cases[] = {
      {missing, "read sysvad " + missing.string() + ": No such file or directory"},
      {folder, "read sysvad " + folder.string() + ": Is a directory"},
      {broken, "parse sysvad: missing field `version`"},
  };
  for (const auto& c : cases) {
    auto read = vad::read_sysvad_file(c.path);
    ASSERT_FALSE(read) << c.path;
    // rfind with position 0 can match only at the very start, so this is a prefix test. Text after
    // the expected part, such as further detail, does not fail it.
    EXPECT_EQ(read.error().text().rfind(c.error_start, 0), 0u) << read.error();
  }
  // The recording's extension is replaced, not added to: recording.wav gives
  // recording.sysvad.json. Two recordings in one folder that differ only in extension would
  // therefore share an activity file.
  EXPECT_EQ(vad::sysvad_path_for("/rec/recording.wav"), fs::path("/rec/recording.sysvad.json"));
  EXPECT_EQ(vad::sysvad_path_for("/rec/screen.mp4"), fs::path("/rec/screen.sysvad.json"));
}

TEST(MeetingTuning, VariablesFallBackToTheirDefaults) {
  // One text is put into both variables, and they differ in unit: the first is read as seconds,
  // the second as milliseconds. So "12.5" gives 12.5 s and 0.0125 s. A leading plus is accepted,
  // while a leading space or letters send both back to their defaults, 8 s and 0.25 s.
  struct Number {
    std::optional<std::string> value;
    double min_remote;
    double hangover;
  } numbers[] = {
      {std::nullopt, 8.0, 0.25}, {"0", 0.0, 0.0},    {"12.5", 12.5, 0.0125}, {"+3", 3.0, 0.003},
      {" 5", 8.0, 0.25},         {"abc", 8.0, 0.25}, {"", 8.0, 0.25},
  };
  for (const auto& n : numbers) {
    // Both objects live for one pass of the loop. The getters are called while they are alive, so
    // they must look at the environment at the time of the call; a value remembered from the first
    // row would fail the second.
    ScopedEnv remote("TOLVANMERE_MEETING_MIN_REMOTE_SECONDS", n.value);
    ScopedEnv hangover("TOLVANMERE_SYSVAD_HANGOVER_MS", n.value);
    EXPECT_DOUBLE_EQ(meeting_min_remote_seconds(), n.min_remote) << n.value.value_or("unset");
    EXPECT_DOUBLE_EQ(vad::sysvad_hangover_seconds(), n.hangover) << n.value.value_or("unset");
  }
  // Each text is tried against a flag that is off by default and one that is on by default, which
  // tells a decided value from a fallback. "FALSE" and "0" turn both off, "no" and "false " with
  // its trailing space turn both on, and the \xFF byte leaves each at its own default.
  struct Flag {
    std::optional<std::string> value;
    bool continuous;  // default off
    bool snap;        // default on
  } flags[] = {
      {std::nullopt, false, true}, {"FALSE", false, false}, {"False", false, false},
      {"0", false, false},         {"", true, true},        {"no", true, true},
      {"1", true, true},           {"false ", true, true},  {"\xFF", false, true},
  };
  for (const auto& f : flags) {
    ScopedEnv continuous("TOLVANMERE_MEETING_CONTINUOUS", f.value);
    ScopedEnv snap("TOLVANMERE_MEETING_SNAP_BOUNDARIES", f.value);
    EXPECT_EQ(util::env_flag("TOLVANMERE_MEETING_CONTINUOUS", false), f.continuous)
        << f.value.value_or("unset");
    EXPECT_EQ(util::env_flag("TOLVANMERE_MEETING_SNAP_BOUNDARIES", true), f.snap)
        << f.value.value_or("unset");
  }
}

// The comparison is strict: intervals of 3 s and 5 s add up to 8.0 s, which is not below a
// threshold of 8.0, so the recording is a call. For the same reason a threshold of 0 can never
// give an in-person meeting, even with no intervals.
TEST(MeetingTuning, LessSystemAudioThanTheThresholdIsInPerson) {
  struct Case {
    const char* name;
    std::vector<ActivityInterval> intervals;
    double threshold;
    double seconds;
    bool in_person;
  } cases[] = {
      {"no intervals", {}, 8.0, 0.0, true},
      {"exactly the threshold is a call", {{0, 3}, {10, 15}}, 8.0, 8.0, false},
      {"just under", {{0, 7.99}}, 8.0, 7.99, true},
      {"end before start adds nothing", {{10, 2}, {0, 9}}, 8.0, 9.0, false},
      {"a NaN bound adds nothing", {{kNaN, 20}, {0, 1}}, 8.0, 1.0, true},
      {"threshold 0: always a call", {}, 0.0, 0.0, false},
      {"a NaN threshold never is in-person", {}, kNaN, 0.0, false},
  };
  for (const auto& c : cases) {
    // The sum is taken over the raw intervals, without lead or hangover. A reversed interval
    // counts as nothing rather than as a negative length: [10, 2] with [0, 9] gives 9 s, not 1 s,
    // so a damaged entry cannot cancel real activity.
    const double seconds = system_audio_seconds(c.intervals);
    EXPECT_NEAR(seconds, c.seconds, 1e-9) << c.name;
    EXPECT_EQ(is_in_person(seconds, c.threshold), c.in_person) << c.name;
  }
}

// ---- Channel attribution ----

TEST(MeetingAttribution, IntervalsLoseLeadAndHangoverAndCloseOnesJoin) {
  // A start moves 0.05 s earlier but not below 0, and an end moves earlier by the hangover but
  // stays at least 0.01 s after the start. With 0.25 s, [10.0, 10.1] would end at 9.85, before its
  // start of 9.95, and becomes [9.95, 9.96]. Joining looks at the moved bounds: [1.05, 2.25] and
  // [2.55, 3.25] become [1.0, 2.0] and [2.5, 3.0], 0.5 s apart, and end as [1.0, 3.0].
  struct Case {
    const char* name;
    std::vector<ActivityInterval> raw;
    double hangover;
    std::vector<ActivityInterval> prepared;
  } cases[] = {
      {"lead and hangover", {{10.0, 12.0}}, 0.25, {{9.95, 11.75}}},
      {"shorter than the hangover keeps 0.01 s", {{10.0, 10.1}}, 0.25, {{9.95, 9.96}}},
      {"start not below 0", {{0.02, 1.0}}, 0.25, {{0.0, 0.75}}},
      {"0.5 s apart join", {{1.05, 2.25}, {2.55, 3.25}}, 0.25, {{1.0, 3.0}}},
      {"0.8 s apart stay", {{1.05, 2.25}, {2.85, 3.25}}, 0.25, {{1.0, 2.0}, {2.8, 3.0}}},
      {"a later interval inside the last only extends it", {{0, 10}, {2, 3}}, 0.0, {{0, 10}}},
      {"file order trusted: an earlier one after a later one is swallowed",
       {{5.05, 6}, {1.05, 2}},
       0.0,
       {{5, 6}}},
      {"NaN hangover keeps 0.01 s", {{1.05, 2}}, kNaN, {{1.0, 1.01}}},
      {"none", {}, 0.25, {}},
  };
  for (const auto& c : cases) {
    auto prepared = prepare_remote_intervals(c.raw, c.hangover);
    // The counts must agree before the loop indexes both lists. A wrong join shows up here, as one
    // interval too many or too few.
    ASSERT_EQ(prepared.size(), c.prepared.size()) << c.name;
    for (std::size_t i = 0; i < prepared.size(); ++i) {
      // The bounds come from subtracting values such as 0.05 that binary floating point cannot
      // hold exactly, so they are compared within a tolerance rather than for equality.
      EXPECT_NEAR(prepared[i].start, c.prepared[i].start, 1e-9) << c.name;
      EXPECT_NEAR(prepared[i].end, c.prepared[i].end, 1e-9) << c.name;
    }
  }
}

// Closing quotes and brackets after the mark are looked through, so "end.)" ends a sentence, but a
// bracket with no mark before it does not. Trailing white space is not looked through: "dot.\t" is
// no sentence end. Snapping depends on this test, since it does not cross a sentence end.
TEST(MeetingAttribution, SentenceEnds) {
  struct Case {
    const char* word;
    bool ends;
  } cases[] = {
      {"now.", true},
      {"really?", true},
      {"yes!", true},
      {"end.)", true},
      {"quote.\"", true},
      {"said.'\xC2\xBB", true},
      {"\xE3\x80\x82", true},
      {"\xEF\xBC\x9F", true},
      {"\xEF\xBD\xA1", true},
      {"comma,", false},
      {"wait\xE2\x80\xA6", false},
      {"colon:", false},
      {"", false},
      {")", false},
      {"dot.\t", false},
  };
  for (const auto& c : cases) EXPECT_EQ(word_ends_sentence(c.word), c.ends) << c.word;
}

// Words "w0", "w1", ... one after another from `start`, each `length` seconds, with `pause`
// between them; `ends` lists the words written with a full stop.
std::vector<Word> words_at(double start, int count, double length, double pause = 0.0,
                           std::vector<int> ends = {}) {
  // Each word starts length plus pause after the one before: with 0.25 and 0.45 the starts are
  // 10.0, 10.7 and 11.4. Without a pause a word's end and the next word's start are the same
  // value, so no gap opens between them.
  std::vector<Word> out;
  double t = start;
  for (int i = 0; i < count; ++i) {
    std::string text = fmt::format("w{}", i);
    if (std::find(ends.begin(), ends.end(), i) != ends.end()) text += ".";
    out.push_back({text, t, t + length, 0.9});
    t += length + pause;
  }
  return out;
}

// The text, key and source are set to values the output should not show for a segment with words.
// If attribution passed any of them through instead of rebuilding it, the expected summaries would
// not match.
TranscriptSegment segment_of(std::vector<Word> words) {
  TranscriptSegment segment;
  segment.speaker_key = "SPEAKER_??";
  segment.text = "ignored: the output is rebuilt from the words";
  segment.source = "local";
  segment.start = words.empty() ? 0 : words.front().start;
  segment.end = words.empty() ? 0 : words.back().end;
  // The move comes last because start and end are read from the first and last word above it.
  // Moved earlier, the vector would be left without them.
  segment.words = std::move(words);
  return segment;
}

// "source key: text" per output segment.
std::vector<std::string> summary(const std::vector<TranscriptSegment>& segments) {
  // Times are left out, so tables built on this check only sides, keys and wording. A far-side
  // segment that has no speaker yet shows an empty key, as in "remote : w0 w1".
  std::vector<std::string> out;
  for (const auto& s : segments) out.push_back(s.source + " " + s.speaker_key + ": " + s.text);
  return out;
}

TEST(MeetingAttribution, WordsGoToTheSideWhoseAudioWasPlaying) {
  // Ten words of 0.25 s from 10.0 s: w0 [10.0, 10.25) ... w9 [12.25, 12.5).
  const auto ten = words_at(10.0, 10, 0.25);
  // The same with w4 and w5 lasting 0.35 s each.
  auto stretched = ten;
  // w4 now runs from 11.0 to 11.35 and w5 from 11.35 to 11.7, so the pair lasts 0.7 s. Beside the
  // snapped pair of 0.5 s this shows that a run's length counts as well as its number of words.
  stretched[4].end = stretched[5].start = 11.35;
  stretched[5].end = 11.7;
  // The later words move back to stay gapless: w6 starts at 11.7 and w7 at 11.95. The midpoint of
  // w6 is then 11.825, just inside the second interval of three_gap, which starts at 11.8, so only
  // w4 and w5 remain local.
  for (std::size_t i = 6; i < stretched.size(); ++i) {
    stretched[i].start = 11.7 + 0.25 * static_cast<double>(i - 6);
    stretched[i].end = stretched[i].start + 0.25;
  }
  // Against [10.0, 12.0], prepared as [9.95, 11.75), "a" starts too early but has its midpoint at
  // 10.0, inside. "b" has its midpoint at 11.85, outside, but starts at 11.70, inside. "c" starts
  // exactly at 11.75, the excluded end, and is local. Either point inside is enough for the far
  // side.
  const std::vector<Word> edges{
      {"a", 9.90, 10.10, 0.9}, {"b", 11.70, 12.00, 0.9}, {"c", 11.75, 12.00, 0.9}};
  const std::vector<Word> blank{{" ", 10.0, 10.5, 0.9}, {"", 10.5, 11.0, 0.9}};
  // Prepared: [8.95, 10.9) and [11.62, 19.75): a gap of 0.72 s (beyond the 0.7 s join) in which
  // only w4 and w5 lie (w6 counts as remote by its midpoint).
  const std::vector<ActivityInterval> two_gap{{9.0, 11.15}, {11.67, 20.0}};
  // Prepared: [8.95, 10.9) and [11.8, 19.75): w4, w5 and w6 lie in the gap.
  const std::vector<ActivityInterval> three_gap{{9.0, 11.15}, {11.85, 20.0}};
  struct Case {
    const char* name;
    std::vector<Word> words;
    std::vector<ActivityInterval> raw;
    bool snap;
    std::vector<std::string> expected;
  } cases[] = {
      {"interval edges: midpoint in, start in, end excluded",
       edges,
       {{10.0, 12.0}},
       false,
       {"remote : a b", "local SPEAKER_ME: c"}},
      {"no intervals: all local",
       ten,
       {},
       true,
       {"local SPEAKER_ME: w0 w1 w2 w3 w4 w5 w6 w7 w8 w9"}},
      {"two local words of 0.5 s in a remote sentence are snapped",
       ten,
       two_gap,
       true,
       {"remote : w0 w1 w2 w3 w4 w5 w6 w7 w8 w9"}},
      {"without snapping every change starts a segment",
       ten,
       two_gap,
       false,
       {"remote : w0 w1 w2 w3", "local SPEAKER_ME: w4 w5", "remote : w6 w7 w8 w9"}},
      {"three local words stay local",
       ten,
       three_gap,
       true,
       {"remote : w0 w1 w2 w3", "local SPEAKER_ME: w4 w5 w6", "remote : w7 w8 w9"}},
      {"two local words lasting 0.7 s stay local",
       stretched,
       three_gap,
       true,
       {"remote : w0 w1 w2 w3", "local SPEAKER_ME: w4 w5", "remote : w6 w7 w8 w9"}},
      {"a leading local pair in one sentence is snapped",
       words_at(10.0, 6, 0.25),
       {{10.5, 20.0}},
       true,
       {"remote : w0 w1 w2 w3 w4 w5"}},
      {"a sentence end stops the snapping",
       words_at(10.0, 6, 0.25, 0.0, {1}),
       {{10.5, 20.0}},
       true,
       {"local SPEAKER_ME: w0 w1.", "remote : w2 w3 w4 w5"}},
      {"a pause of 0.45 s stops the snapping",
       words_at(10.0, 6, 0.25, 0.45),
       {{11.0, 20.0}},
       true,
       {"local SPEAKER_ME: w0 w1", "remote : w2 w3 w4 w5"}},
      {"blank words give no segment", blank, {}, true, {}},
  };
  for (const auto& c : cases) {
    // The intervals go in raw, with the hangover as an argument, so preparing them is part of what
    // is tested. One segment goes in for each row and may come out as none, one or several.
    auto out = attribute_meeting_channels({segment_of(c.words)}, c.raw, 0.25, c.snap);
    EXPECT_EQ(summary(out), c.expected) << c.name;
  }
}

TEST(MeetingAttribution, SegmentTimesAndWordsComeFromTheRun) {
  auto words = words_at(10.0, 4, 0.5);
  const std::vector<ActivityInterval> raw{{11.05, 20.0}};
  auto out = attribute_meeting_channels({segment_of(words)}, raw, 0.0, false);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_DOUBLE_EQ(out[0].start, 10.0);
  EXPECT_DOUBLE_EQ(out[0].end, 11.0);
  EXPECT_EQ(out[0].words.size(), 2u);
  EXPECT_DOUBLE_EQ(out[1].start, 11.0);
  EXPECT_DOUBLE_EQ(out[1].end, 12.0);
  EXPECT_EQ(out[1].words.back().word, "w3");
}

// With no words to place, the whole segment goes to one side. In the first row the prepared
// interval [10.0, 11.25) covers 1.25 of 2 s and wins. In the second, [10.0, 11.0) covers exactly
// half, which is not enough. A segment of zero length is local even when its instant lies inside
// an interval, since it has no time to share.
TEST(MeetingAttribution, SegmentsWithoutWordsGoByTheirShareOfRemoteTime) {
  struct Case {
    const char* name;
    double start;
    double end;
    std::vector<ActivityInterval> raw;
    std::string expected;
  } cases[] = {
      {"more than half remote keeps its key", 10.0, 12.0, {{10.05, 11.5}}, "remote SPEAKER_03"},
      {"exactly half is local", 10.0, 12.0, {{10.05, 11.25}}, "local SPEAKER_ME"},
      {"outside every interval", 10.0, 12.0, {{20.05, 30.0}}, "local SPEAKER_ME"},
      {"zero length", 10.0, 10.0, {{9.05, 11.0}}, "local SPEAKER_ME"},
  };
  for (const auto& c : cases) {
    // The fields are given in order: key, text, words, source, start, end. The later tables build
    // their segments the same way. The local source here is only the starting value, which the
    // first row must see changed to remote.
    TranscriptSegment segment{"SPEAKER_03", "kept text", {}, "local", c.start, c.end};
    auto out = attribute_meeting_channels({segment}, c.raw, 0.25, true);
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(out[0].source + " " + out[0].speaker_key, c.expected) << c.name;
    EXPECT_EQ(out[0].text, "kept text") << c.name;
  }
}

// ---- The far side's speech, its keys and the merge ----

TEST(RemoteSpeakers, GatherCutsEachRemoteSegmentOutOfTheMixdown) {
  std::vector<float> samples(10 * 16000);
  // Each sample holds its own index, so a gathered value tells where in the mixdown it was cut. A
  // float holds whole numbers exactly up to 16,777,216, well above the 160,000 samples used here.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
  struct Case {
    const char* name;
    std::vector<SpeechSpan> spans;
    std::size_t gathered;
    std::vector<SpeechSpan> clips;
  } cases[] = {
      {"one segment", {{3.2, 5.0}}, 28800, {{0.0, 1.8}}},
      {"overlapping segments are gathered twice",
       {{1.0, 2.0}, {1.5, 3.0}},
       40000,
       {{0.0, 1.0}, {1.0, 2.5}}},
      {"beyond the audio: a zero-length clip",
       {{9.5, 10.0}, {11.0, 12.0}},
       8000,
       {{0.0, 0.5}, {0.5, 0.5}}},
      {"end cut at the audio's end", {{9.0, 30.0}}, 16000, {{0.0, 1.0}}},
      {"reversed or NaN bounds gather nothing",
       {{4.0, 3.0}, {kNaN, kNaN}},
       0,
       {{0.0, 0.0}, {0.0, 0.0}}},
  };
  for (const auto& c : cases) {
    // The clips are laid end to end, and clip_spans gives each one's place in the joined audio,
    // not in the recording. Spans [1, 2] and [1.5, 3] give 1 s and 1.5 s, so the second clip lies
    // at 1.0 to 2.5 and the shared half second is there twice.
    auto remote = gather_remote_audio(samples, c.spans);
    EXPECT_EQ(remote.samples.size(), c.gathered) << c.name;
    // There must be one clip per input span, even for a span that gathers nothing. Keys are later
    // given by position in this list, so dropping an empty clip would shift each following segment
    // onto its neighbour's speaker.
    ASSERT_EQ(remote.clip_spans.size(), c.clips.size()) << c.name;
    for (std::size_t i = 0; i < c.clips.size(); ++i) {
      EXPECT_NEAR(remote.clip_spans[i].start_s, c.clips[i].start_s, 1e-9) << c.name;
      EXPECT_NEAR(remote.clip_spans[i].end_s, c.clips[i].end_s, 1e-9) << c.name;
    }
  }
  auto first = gather_remote_audio(samples, std::vector<SpeechSpan>{{3.2, 5.0}});
  EXPECT_EQ(first.samples.front(), 51200.0f);  // floor(3.2 × 16000)
  EXPECT_EQ(first.samples.back(), 79999.0f);   // up to ceil(5.0 × 16000), exclusive
}

TEST(RemoteSpeakers, EachRemoteSegmentTakesTheRunOverlappingItMost) {
  // The runs are compared with a clip from 0 to 1 s. In the first row speaker 0 overlaps it by 0.3
  // s and speaker 1 by 0.7 s, so speaker 1 wins. In the NaN row the missing start becomes the
  // clip's own, which gives speaker 2 an overlap of 0.5 s against 0.1 s for speaker 3.
  struct Case {
    const char* name;
    std::vector<SpeakerRun> runs;
    std::string key;
  } cases[] = {
      {"the larger overlap", {{0.0, 0.3, 0}, {0.3, 2.0, 1}}, "SPEAKER_01"},
      {"equal overlap: the earlier run in the list", {{0.6, 1.0, 1}, {0.0, 0.4, 0}}, "SPEAKER_01"},
      {"no overlap", {{5.0, 6.0, 0}}, "SPEAKER_??"},
      {"touching only", {{1.0, 2.0, 4}}, "SPEAKER_??"},
      {"no runs", {}, "SPEAKER_??"},
      {"a NaN bound takes the clip's", {{kNaN, 0.5, 2}, {0.9, 3.0, 3}}, "SPEAKER_02"},
      {"three-digit index", {{0.0, 1.0, 123}}, "SPEAKER_123"},
  };
  for (const auto& c : cases) {
    std::vector<TranscriptSegment> segments{{"SPEAKER_ME", "hi", {}, "local", 0, 1},
                                            {"", "there", {}, "remote", 1, 2}};
    // Holds positions in segments, and clips runs parallel to it: clips[0] belongs to segments[1].
    // The local segment is not listed, so its key must come through untouched.
    const std::vector<std::size_t> remote{1};
    const std::vector<SpeechSpan> clips{{0.0, 1.0}};
    key_remote_segments(segments, remote, clips, c.runs);
    EXPECT_EQ(segments[1].speaker_key, c.key) << c.name;
    EXPECT_EQ(segments[0].speaker_key, "SPEAKER_ME") << c.name;
  }
}

TEST(RemoteSpeakers, KeysInByteOrderAndMergeOfNeighbours) {
  std::vector<TranscriptSegment> segments{
      {"SPEAKER_ME", "Hello", {{"Hello", 5, 8, 0.9}}, "local", 5, 8},
      {"SPEAKER_ME", "still me", {{"still", 40, 42, 0.9}, {"me", 42, 45, 0.9}}, "local", 40, 45},
      {"SPEAKER_01", "far", {}, "remote", 46, 47},
      {"SPEAKER_??", "unknown", {}, "remote", 47, 48},
      {"SPEAKER_00", "side", {}, "remote", 48, 49},
      {"SPEAKER_00", "again", {}, "remote", 49, 50},
      {"SPEAKER_00", "mine", {}, "local", 50, 51},
      {"SPEAKER_ME", "\xE6\x97\xA5\xE6\x9C\xAC", {}, "local", 51, 52},
      {"SPEAKER_ME", "\xE8\xAA\x9E", {}, "local", 52, 53},
  };
  // The keys are distinct and sorted by byte value: digits come before the question mark, and that
  // before capital letters. So the unknown speaker lands after the numbered ones and SPEAKER_ME
  // comes last.
  EXPECT_EQ(meeting_speaker_keys(segments),
            (std::vector<std::string>{"SPEAKER_00", "SPEAKER_01", "SPEAKER_??", "SPEAKER_ME"}));
  // Neighbours join only when both key and source agree. The remote and local segments of
  // SPEAKER_00 therefore stay apart, and so do the two stretches of SPEAKER_ME with others between
  // them. Silence is no barrier: the first two join over a gap from 8 to 40 s.
  auto merged = merge_adjacent_segments(segments);
  // Joined texts get a space between them, except in the last pair, where the characters on both
  // sides of the seam follow each other directly.
  EXPECT_EQ(summary(merged), (std::vector<std::string>{
                                 "local SPEAKER_ME: Hello still me",
                                 "remote SPEAKER_01: far",
                                 "remote SPEAKER_??: unknown",
                                 "remote SPEAKER_00: side again",
                                 "local SPEAKER_00: mine",
                                 "local SPEAKER_ME: \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                             }));
  // A joined segment runs from the first one's start to the last one's end, 5 to 45, and holds the
  // words of both, one plus two. The silence between them is included in that range.
  EXPECT_DOUBLE_EQ(merged[0].start, 5);
  EXPECT_DOUBLE_EQ(merged[0].end, 45);
  EXPECT_EQ(merged[0].words.size(), 3u);
  EXPECT_TRUE(merge_adjacent_segments({}).empty());
}

TEST(ContinuousMeeting, EngineSegmentsBecomeLocalSegmentsWithoutDashTurns) {
  std::vector<transcript::SttSegment> heard{
      {"- Hello there",
       {{"-", 0, 0.1, 0.9}, {"Hello", 0.1, 0.5, 0.9}, {"there", 0.5, 1, 0.9}},
       0,
       1},
      {"   ", {}, 1, 2},
      {"\xE2\x80\x94", {{"\xE2\x80\x94", 2, 3, 0.9}}, 2, 3},
      {"Yes - indeed", {}, 3, 4},
  };
  auto out = to_meeting_segments(heard);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(summary(out), (std::vector<std::string>{"local SPEAKER_??: Hello there",
                                                    "local SPEAKER_??: Yes indeed"}));
  EXPECT_EQ(out[0].words.size(), 2u);
  // This segment came without words, so its times are the engine's own for the segment, 3 to 4.
  EXPECT_DOUBLE_EQ(out[1].start, 3);
  EXPECT_DOUBLE_EQ(out[1].end, 4);
}

// ---- Whole meeting jobs ----

// One voice line per slot of `slot` seconds: half a second of silence, the line, silence to the
// slot's end. Empty when a tool failed.
fs::path slot_recording(const fs::path& dir,
                        const std::vector<std::pair<std::string, std::string>>& lines,
                        double slot) {
  std::string parts;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto raw = dir / fmt::format("line{}-raw.wav", i);
    const auto padded = dir / fmt::format("line{}.wav", i);
    // The line is placed between single quotes in a shell command, so the texts must not contain
    // an apostrophe. The first of the pair is the espeak-ng voice, which lets the two sides sound
    // different.
    if (testing::shell(fmt::format("espeak-ng -v {} -s 170 -w '{}' '{}'", lines[i].first,
                                   raw.string(), lines[i].second)) != 0) {
      return {};
    }
    // The padding after the speech is a whole slot, more than needed, and the trim then cuts the
    // part to exactly one slot. So line i starts at i × slot + 0.5 s however long it takes to say.
    // A line longer than slot − 0.5 s would lose its end.
    if (testing::shell(fmt::format("sox '{}' -r 16000 -c 1 -b 16 '{}' pad 0.5 {} trim 0 {}",
                                   raw.string(), padded.string(), slot, slot)) != 0) {
      return {};
    }
    parts += " '" + padded.string() + "'";
  }
  const auto out = dir / "recording.wav";
  if (testing::shell("sox" + parts + " '" + out.string() + "'") != 0) return {};
  return out;
}

// The activity text below has slot bounds written out for this value: the second slot is 6 to 12 s
// and the fourth 18 to 24 s. A new slot length needs new intervals there too.
constexpr double kSlot = 6.0;
// The starts lie 0.05 s after the slot bounds so that the lead brings them back to 6.0 and 18.0.
// With the default hangover the ends become 11.75 and 23.75. The raw total is 11.9 s, above the
// threshold of 2 s that the fixtures set.
constexpr std::string_view kCallActivity =
    R"({"version":1,"sample_rate":16000,"intervals":[[6.05,12.0],[18.05,24.0]]})";

// The user, the far side, the user, the far side, in slots of 6 s, with the activity file as the
// recorder writes it: each stretch of system audio held open for its hangover.
fs::path call_recording(const fs::path& dir) {
  auto recording = slot_recording(dir,
                                  {{"en", "Good morning, can you hear me?"},
                                   {"en+f3", "Yes, loud and clear, thank you."},
                                   {"en", "Great, let us look at the numbers."},
                                   {"en+f3", "They grew by twelve percent."}},
                                  kSlot);
  // The activity file's path is derived from the recording's, so it is written only once a
  // recording exists. An empty path is passed on, and the SetUp methods stop on it.
  if (!recording.empty())
    testing::write_file(vad::sysvad_path_for(recording), std::string(kCallActivity));
  return recording;
}

// Shared between the test and the fake hooks, which run on the worker's side; hence the atomic
// counters. The two callbacks are plain functions without a lock, so set them before a job is
// pushed and replace them only when none is running. The −1 in leases_at_release means that
// release was not called.
struct FakeArms {
  std::atomic<int> recognitions{0};
  std::atomic<int> leases_alive{0};
  std::atomic<int> releases{0};
  std::atomic<int> leases_at_release{-1};
  std::atomic<int> diarizations{0};
  std::atomic<std::size_t> recognized_samples{0};
  std::atomic<std::size_t> diarized_samples{0};
  // Words spread over the whole request rather than over each stretch of sound in it.
  std::atomic<bool> uniform{false};
  std::function<asio::awaitable<void>(int call)> on_recognize;
  std::function<asio::awaitable<void>()> on_diarize;
};

// Runs the real meeting pipeline through a real queue worker with a fake engine and diariser. A
// test sets the environment, activity file or callbacks first, then calls run(job(id)), and reads
// the result from the library, the recorded events and the counters in arms_.
class MeetingRunTest : public testing::LibraryFixture {
 protected:
  // The base set-up comes first because the worker is built on its library. The worker is started
  // last, when models and recording are in place.
  void SetUp() override {
    LibraryFixture::SetUp();
    fs::create_directories(models_);
    fs::copy_file(testing::kSileroModel, models_ / "silero-vad-v5.onnx");
    auto spec = models::find_model_spec("whisper-small");
    ASSERT_TRUE(spec);
    // The weights need only exist under the catalogue's file name. The fake acquire hands the path
    // on without opening it, so their content does not matter.
    testing::write_file(models_ / std::string(spec->get().filename), "fake weights");
    recording_ = call_recording(dir_.path());
    ASSERT_FALSE(recording_.empty());

    testing::spawn_worker(runtime_,
                          testing::worker_services(runtime_, db_, events_, hooks(), queue_));
  }

  void write_activity(const std::string& text) {
    testing::write_file(vad::sysvad_path_for(recording_), text);
  }

  // Every stretch of sound in a recognition call (a chunk; packed chunks are apart by their
  // pauses) is heard as two sentences whose six words span it;
  // the diariser gives the first half of what it hears to speaker 0 and the rest to speaker 1.
  PipelineHooks hooks() {
    PipelineHooks hooks;
    // The hooks hold their own share of the counters instead of this. Whatever the worker still
    // holds when the fixture is torn down then keeps them alive.
    auto arms = arms_;
    hooks.engine.acquire =
        [arms](const EngineRequest& request) -> asio::awaitable<Result<EngineLease>> {
      ++arms->leases_alive;
      // A shared_ptr made with a deleter runs it when the last copy goes, even though the pointer
      // itself is null. The count of live leases therefore falls when the pipeline lets go of its
      // lease, not when this coroutine ends.
      auto hold = std::shared_ptr<void>(nullptr, [arms](void*) { --arms->leases_alive; });
      co_return EngineLease{request.model_id, request.model_path, false, hold};
    };
    hooks.engine.recognize =
        [arms](const EngineLease&,
               RecognitionRequest& request) -> asio::awaitable<Result<Recognition>> {
      // Calls are numbered from 1. recognized_samples is overwritten by each call, so it describes
      // only the latest one.
      int call = ++arms->recognitions;
      arms->recognized_samples = request.samples.size();
      // The callback is awaited before an answer is made, so a test can cancel the job while a
      // recognition is in progress.
      if (arms->on_recognize) co_await arms->on_recognize(call);
      Recognition heard{{}, "en"};
      const double whole = static_cast<double>(request.samples.size()) / 16000.0;
      const auto stretches = arms->uniform ? std::vector<std::pair<double, double>>{{0.0, whole}}
                                           : testing::sounding_stretches(request.samples);
      for (auto [start, end] : stretches) {
        transcript::SttSegment segment{"First part here. Second part now", {}, start, end};
        const char* words[] = {"First", "part", "here.", "Second", "part", "now"};
        const double length = end - start;
        for (int i = 0; i < 6; ++i) {
          // Word i takes the i-th sixth of the stretch: over 24 s, "Second" is i = 3 and runs from
          // 12 to 16 s. The last word has no full stop here, yet the stored rows read "now.", so
          // the mark is added on the way to the library.
          segment.words.push_back(
              {words[i], start + length * i / 6, start + length * (i + 1) / 6, 0.9});
        }
        heard.segments.push_back(std::move(segment));
      }
      co_return heard;
    };
    hooks.engine.release = [arms]() -> asio::awaitable<void> {
      ++arms->releases;
      // Notes how many leases are still held at the moment of release. A zero shows that the
      // pipeline dropped its own lease first; counting after the job could not show that order.
      arms->leases_at_release = arms->leases_alive.load();
      co_return;
    };
    hooks.diarizer.choose = [](const std::optional<std::string>&, double,
                               DiarizerCpuShare) -> asio::awaitable<bool> { co_return true; };
    hooks.diarizer.diarize =
        [arms](
            const std::shared_ptr<const std::vector<float>>& samples,
            const std::optional<std::uint64_t>&,
            const std::function<bool(double)>& progress) -> asio::awaitable<Result<Diarization>> {
      ++arms->diarizations;
      arms->diarized_samples = samples->size();
      if (arms->on_diarize) co_await arms->on_diarize();
      double half = samples->size() / 16000.0 / 2;
      // The callback's answer is a request to go on: false ends the work with an error, as a
      // diariser stopped between chunks would. With true the audio is split in the middle, so 16 s
      // give speaker 0 the first 8 s and speaker 1 the rest.
      if (!progress(50)) co_return fail("stopped after chunk 1 of 2");
      co_return Diarization{{{0, half, 0}, {half, 2 * half, 1}}, true};
    };
    hooks.run_meeting = run_meeting_pipeline;
    return hooks;
  }

  // Writes the library row and returns the matching queue request under the same id. The row must
  // be there before the push, since the tests read the job's status and results from it. Sentence
  // style is why one six-word turn is stored as two rows.
  QueuedJob job(const std::string& id) {
    db::NewJob row;
    row.id = id;
    row.name = id;
    row.original_path = recording_.string();
    row.language = "auto";
    row.model_id = "whisper-small";
    auto inserted = db_->with_lock([&](db::Connection& conn) { return db::insert_job(conn, row); });
    EXPECT_TRUE(inserted) << inserted.error();
    QueuedJob job;
    job.job_id = id;
    job.path = recording_.string();
    job.model_id = "whisper-small";
    job.paragraph_style = ParagraphStyle::Sentence;
    return job;
  }

  // The id is copied before the request is moved into the queue. Use a fresh id for each run in a
  // test: events are kept, and final_event would return the first end recorded for an id used
  // twice.
  Json run(QueuedJob request) {
    std::string id = *request.job_id;
    util::block_on(runtime_, queue_->push(std::move(request)));
    return events_->final_event(id);
  }

  std::vector<std::string> segments_of(const std::string& id) {
    return lib().rows("segments", "{speaker_key}|{source}|{text}", {{"job_id", id}}, "position");
  }
  std::vector<std::string> speakers_of(const std::string& id) {
    return lib().rows("speakers", "{speaker_key}|{display_name}", {{"job_id", id}}, "speaker_key");
  }
  std::vector<std::string> messages(const std::string& id, const std::string& level) {
    std::vector<std::string> out;
    for (const auto& e : events_->for_job(id)) {
      if (e["event"] == "log" && e["level"] == level) out.push_back(e["message"]);
    }
    return out;
  }
  bool has_message(const std::string& id, const std::string& level, const std::string& text) {
    auto all = messages(id, level);
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  // Counts progress events of a stage whatever percentage they carry, so a count of 0 shows that
  // the stage reported nothing at all.
  int progress_count(const std::string& id, const std::string& stage) {
    int n = 0;
    for (const auto& e : events_->for_job(id)) {
      if (e["event"] == "progress" && e["stage"] == stage) ++n;
    }
    return n;
  }

  // An in-person transcript: four chunks, the diariser's two halves, every segment "mixed".
  void expect_in_person(const std::string& id) {
    EXPECT_EQ(lib().value("jobs", "{status}|{IFNULL(detected_language, '-')}", {{"id", id}}),
              "done|en")
        << id;
    EXPECT_EQ(speakers_of(id),
              (std::vector<std::string>{"SPEAKER_00|Speaker 1", "SPEAKER_01|Speaker 2"}))
        << id;
    // The four spoken lines give two sentences each, hence eight rows. The first lies in the
    // diariser's first half and the last in its second, which fixes their speakers without
    // depending on where exactly the middle falls.
    auto stored = segments_of(id);
    // Guards front and back below, which must not be called on an empty vector. In a helper this
    // ends only the helper, so the calling test goes on.
    ASSERT_EQ(stored.size(), 8u) << id;
    EXPECT_EQ(stored.front(), "SPEAKER_00|mixed|First part here.") << id;
    EXPECT_EQ(stored.back(), "SPEAKER_01|mixed|Second part now.") << id;
    // The in-person road does not give up the engine, whereas a call with far-side speech does.
    // This tells the two roads apart even where the transcripts might look alike.
    EXPECT_EQ(arms_->releases, 0) << id;
  }

  fs::path models_ = dir_ / "models";
  // Built from models_, so it must be declared after it. As members, the variables are set before
  // SetUp starts the worker.
  ScopedEnv models_env_{"TOLVANMERE_MODELS_DIR", models_.string()};
  // With no value given here and in the next three, a setting in the developer's own environment
  // cannot change the results. A test that needs another value declares its own ScopedEnv over it.
  ScopedEnv punct_env_{"TOLVANMERE_TERMINAL_PUNCT", std::nullopt};
  ScopedEnv hangover_env_{"TOLVANMERE_SYSVAD_HANGOVER_MS", std::nullopt};
  ScopedEnv snap_env_{"TOLVANMERE_MEETING_SNAP_BOUNDARIES", std::nullopt};
  ScopedEnv continuous_env_{"TOLVANMERE_MEETING_CONTINUOUS", std::nullopt};
  // The generated far side speaks about 4 s; 2 s of system audio make a call.
  ScopedEnv remote_env_{"TOLVANMERE_MEETING_MIN_REMOTE_SECONDS", "2"};
  fs::path recording_;
  std::shared_ptr<testing::RecordingEmitter> events_ =
      std::make_shared<testing::RecordingEmitter>();
  std::shared_ptr<JobQueue> queue_ = std::make_shared<JobQueue>(runtime_);
  std::shared_ptr<FakeArms> arms_ = std::make_shared<FakeArms>();
};

TEST_F(MeetingRunTest, CallSplitsTheUserFromTheFarSideAndDiarisesOnlyTheFarSide) {
  for (bool parallel : {true, false}) {
    const std::string id = parallel ? "call-parallel" : "call-sequential";
    // Reset on each pass because exactly one release per job is asserted below. The library and
    // the event list are shared by both passes, which is why the two jobs have different ids.
    arms_->releases = 0;
    QueuedJob request = job(id);
    request.parallel = parallel;
    Json final = run(std::move(request));
    ASSERT_EQ(final.value("event", ""), "done") << final.dump();

    // The user speaks in the first and third slot, the far side in the second and fourth. The two
    // far-side clips are joined for the diariser, and each takes the speaker whose half covers
    // most of it, so the first becomes SPEAKER_00 and the second SPEAKER_01.
    EXPECT_EQ(segments_of(id), (std::vector<std::string>{
                                   "SPEAKER_ME|local|First part here.",
                                   "SPEAKER_ME|local|Second part now.",
                                   "SPEAKER_00|remote|First part here.",
                                   "SPEAKER_00|remote|Second part now.",
                                   "SPEAKER_ME|local|First part here.",
                                   "SPEAKER_ME|local|Second part now.",
                                   "SPEAKER_01|remote|First part here.",
                                   "SPEAKER_01|remote|Second part now.",
                               }))
        << id;
    EXPECT_EQ(speakers_of(id), (std::vector<std::string>{"SPEAKER_00|Speaker 1",
                                                         "SPEAKER_01|Speaker 2", "SPEAKER_ME|You"}))
        << id;
    // A call's language stays unrecorded; no run summary is written by this road.
    EXPECT_EQ(lib().value("jobs",
                          "{status}|{IFNULL(detected_language, '-')}|"
                          "{IFNULL(pipeline_profile_json, '-')}|{duration_seconds > 23.9}",
                          {{"id", id}}),
              "done|-|-|1")
        << id;
    // Only the two far-side clips were diarised, after the engine was given up.
    EXPECT_LT(arms_->diarized_samples, 12u * 16000u) << id;
    EXPECT_GT(arms_->diarized_samples, 2u * 16000u) << id;
    EXPECT_EQ(arms_->releases, 1) << id;
    EXPECT_EQ(arms_->leases_at_release, 0) << id;
    EXPECT_TRUE(has_message(id, "info",
                            "meeting transcription (gated mono): job " + id + " (" +
                                recording_.extension().string() + ")"))
        << id;
    EXPECT_TRUE(
        has_message(id, "info", "meeting transcription mode: per-VAD-clip chunks (default)"))
        << id;
    // At least two: one at 0 % before the diariser is chosen, and one from the fake's own report
    // at 50.
    EXPECT_GE(progress_count(id, "diarize"), 2) << id;
    auto infos = messages(id, "info");
    EXPECT_TRUE(std::any_of(infos.begin(), infos.end(), [](const std::string& m) {
      return m.starts_with("meeting done: ");
    })) << id;
  }
}

TEST_F(MeetingRunTest, ContinuousModeHandsTheWholeMixdownToTheEngineOnce) {
  ScopedEnv continuous("TOLVANMERE_MEETING_CONTINUOUS", "");
  // The single request holds the whole recording, and splitting it at its pauses would give four
  // segments. Spreading six words over all of it puts the word times at fixed multiples of 4 s,
  // whatever the voices' real timing.
  arms_->uniform = true;
  Json final = run(job("continuous"));
  ASSERT_EQ(final.value("event", ""), "done") << final.dump();
  EXPECT_EQ(arms_->recognitions, 1);
  // Four slots of 6 s at 16 kHz are 384,000 samples, silence included: nothing was cut out before
  // recognition.
  EXPECT_EQ(arms_->recognized_samples, static_cast<std::size_t>(4 * kSlot * 16000));
  // Six words of 4 s over 24 s against the prepared intervals [6.0, 11.75) and [18.0, 23.75):
  // "First" local; "part here." remote; "Second" local; "part now" remote (its midpoints).
  EXPECT_EQ(segments_of("continuous"), (std::vector<std::string>{
                                           "SPEAKER_ME|local|First.",
                                           "SPEAKER_00|remote|part here.",
                                           "SPEAKER_ME|local|Second.",
                                           "SPEAKER_01|remote|part now.",
                                       }));
  EXPECT_TRUE(has_message("continuous", "info",
                          "meeting transcription mode: continuous (whole-buffer, whisper native "
                          "seek)"));
  EXPECT_EQ(progress_count("continuous", "vad"), 0);
  EXPECT_EQ(progress_count("continuous", "transcribe"), 2);
  // "part here." runs from 4 to 12 s and "part now" from 16 to 24 s, so 8 + 8 = 16 s are gathered.
  // The fake's split after 8 s then falls exactly between the two, giving one speaker each.
  EXPECT_EQ(arms_->diarized_samples, 16u * 16000u);
}

TEST_F(MeetingRunTest, LittleSystemAudioIsAnInPersonMeeting) {
  // Takes away the fixture's 2 s, so the default of 8 s applies, which the logged message below
  // must name.
  ScopedEnv threshold("TOLVANMERE_MEETING_MIN_REMOTE_SECONDS", std::nullopt);
  write_activity(R"({"version":1,"sample_rate":16000,"intervals":[]})");
  Json final = run(job("in-person"));
  ASSERT_EQ(final.value("event", ""), "done") << final.dump();
  expect_in_person("in-person");
  EXPECT_TRUE(has_message("in-person", "info",
                          "meeting: 0.0s system audio (< 8.0s) \xE2\x80\x94 in-person, diarizing "
                          "the mic acoustically"));
  // A readable file with little activity is an ordinary finding, told at info level. The notice is
  // kept for a file that cannot be used.
  EXPECT_TRUE(messages("in-person", "notice").empty());
}

TEST_F(MeetingRunTest, FarSideOnlyOutsideTheIntervalsGivesOnlyTheUser) {
  // Enough system audio for a call, but none of it while anyone spoke.
  write_activity(R"({"version":1,"sample_rate":16000,"intervals":[[30.0,40.0]]})");
  Json final = run(job("all-local"));
  ASSERT_EQ(final.value("event", ""), "done") << final.dump();
  EXPECT_EQ(speakers_of("all-local"), (std::vector<std::string>{"SPEAKER_ME|You"}));
  // The 10 s of activity pass the 2 s threshold, though they start 6 s after the recording's end.
  // Which road is taken depends on the file's total, while each word's side depends on where the
  // intervals lie.
  auto stored = segments_of("all-local");
  EXPECT_FALSE(stored.empty());
  for (const auto& row : stored) EXPECT_EQ(row.rfind("SPEAKER_ME|local|", 0), 0u) << row;
  EXPECT_EQ(arms_->diarizations, 0);
  // With no far-side segment there is nothing to diarise, so the engine is not given up either.
  EXPECT_EQ(arms_->releases, 0);
  EXPECT_EQ(progress_count("all-local", "diarize"), 0);
}

TEST_F(MeetingRunTest, WithoutADiariserTheFarSideIsOneSpeaker) {
  ScopedEnv threshold("TOLVANMERE_MEETING_MIN_REMOTE_SECONDS", "2");
  // A second worker on its own queue whose diariser choice answers no.
  auto queue = std::make_shared<JobQueue>(runtime_);
  // These hooks share arms_ with the first worker, so the counters below cover this one too. The
  // choice is replaced before the services are moved into the worker.
  auto services = testing::worker_services(runtime_, db_, events_, hooks(), queue);
  services.pipeline.hooks.diarizer.choose = [](const std::optional<std::string>&, double,
                                               DiarizerCpuShare) -> asio::awaitable<bool> {
    co_return false;
  };
  testing::spawn_worker(runtime_, std::move(services));
  QueuedJob request = job("no-diariser");
  util::block_on(runtime_, queue->push(std::move(request)));
  Json final = events_->final_event("no-diariser");
  ASSERT_EQ(final.value("event", ""), "done") << final.dump();
  EXPECT_EQ(speakers_of("no-diariser"),
            (std::vector<std::string>{"SPEAKER_00|Speaker 1", "SPEAKER_ME|You"}));
  EXPECT_EQ(arms_->diarizations, 0);
  EXPECT_EQ(progress_count("no-diariser", "diarize"), 1);  // only the 0 % before the choice
}

TEST_F(MeetingRunTest, AnUnusableActivityFileFallsBackToInPersonWithANotice) {
  struct Case {
    std::string id;
    std::function<void()> damage;
  } cases[] = {
      {"corrupt", [this] { write_activity("{\"version\":1,\"sample_rate\":16000,\"interv"); }},
      {"missing-version", [this] { write_activity(R"({"sample_rate":16000,"intervals":[]})"); }},
      {"bad-interval",
       [this] { write_activity(R"({"version":1,"sample_rate":16000,"intervals":[[1]]})"); }},
      {"unreadable",
       [this] {
         // The file has to go before a directory can take its name. This row stands last because
         // the rows before it write an ordinary file at that path, which a directory there would
         // prevent.
         fs::remove(vad::sysvad_path_for(recording_));
         fs::create_directory(vad::sysvad_path_for(recording_));
       }},
  };
  for (const auto& c : cases) {
    c.damage();
    Json final = run(job(c.id));
    ASSERT_EQ(final.value("event", ""), "done") << c.id << ": " << final.dump();
    expect_in_person(c.id);
    // The whole list is compared, so the notice must appear exactly once and be the only one for
    // the job.
    EXPECT_EQ(messages(c.id, "notice"),
              (std::vector<std::string>{std::string(kActivityFallbackNotice)}))
        << c.id;
  }
}

TEST_F(MeetingRunTest, CancelEndsCancelledWithNothingStored) {
  struct Case {
    std::string id;
    bool in_diarisation;  // else between recognition chunks
    int recognitions;
  } cases[] = {
      {"cancel-between-chunks", false, 1},
      {"cancel-in-diarisation", true, 1},  // the four lines share one recognition window
  };
  for (const auto& c : cases) {
    // The counters run on from the first case and are compared per case, so they start at 0 again.
    // The live leases are left alone: they must return to 0 by themselves.
    arms_->recognitions = 0;
    arms_->releases = 0;
    const std::string id = c.id;
    // The id and the case are captured by value. The coroutine reads them through this closure,
    // which stays stored in arms_ while the call is suspended, so it must not be replaced before
    // the job has ended.
    arms_->on_recognize = [this, id, c](int call) -> asio::awaitable<void> {
      if (!c.in_diarisation && call == 1) co_await queue_->cancel(id);
    };
    arms_->on_diarize = [this, id, c]() -> asio::awaitable<void> {
      if (c.in_diarisation) co_await queue_->cancel(id);
    };
    Json final = run(job(id));
    EXPECT_EQ(final.value("event", ""), "cancelled") << id << ": " << final.dump();
    EXPECT_EQ(arms_->recognitions, c.recognitions) << id;
    EXPECT_EQ(lib().value("jobs", "status", {{"id", id}}), "cancelled") << id;
    EXPECT_TRUE(segments_of(id).empty()) << id;
    EXPECT_TRUE(speakers_of(id).empty()) << id;
    // Cancelling must hand the engine back whether it comes during recognition or later. A lease
    // still held here would keep the engine in use after the job is over.
    EXPECT_EQ(arms_->leases_alive, 0) << id;
  }
}

TEST_F(MeetingRunTest, AFailedStoreLeavesNoSpeakersAndNoSegments) {
  // The speakers are written before the segments; the failing segment insert takes them back.
  lib().fail_writes("refuse_segments", "BEFORE INSERT ON main.segments", "disk trouble", true);
  Json final = run(job("store-fails"));
  ASSERT_EQ(final.value("event", ""), "error") << final.dump();
  // The number in the message is the segment's position: the very first insert is refused. Being
  // an exact match, it also checks that the database's own reason is passed on.
  EXPECT_EQ(final.value("message", ""), "insert segment 0: disk trouble");
  EXPECT_EQ(lib().value("jobs", "{status}|{error_code}", {{"id", "store-fails"}}),
            "error|pipeline");
  EXPECT_TRUE(speakers_of("store-fails").empty());
  EXPECT_TRUE(segments_of("store-fails").empty());
}

// The application's own hooks take the meeting road: the real Whisper engine on a synthetic model
// that hears every chunk as "Hi there.", and the stand-in segmentation and embedding models.
class MeetingWithAppHooks : public testing::AppHooksFixture {
 protected:
  // The base set-up comes first since start_worker uses the library's application and database.
  // start_worker also installs the models, so no job may be pushed before it returns.
  void SetUp() override {
    LibraryFixture::SetUp();
    recording_ = call_recording(dir_.path());
    ASSERT_FALSE(recording_.empty());
    start_worker();
  }

  ScopedEnv remote_env_{"TOLVANMERE_MEETING_MIN_REMOTE_SECONDS", "2"};
  ScopedEnv continuous_env_{"TOLVANMERE_MEETING_CONTINUOUS", std::nullopt};
  fs::path recording_;
};

TEST_F(MeetingWithAppHooks, CallIsSplitAndTheEngineGivenUpBeforeDiarisation) {
  db::NewJob row;
  row.id = "app-call";
  row.name = "app-call";
  row.original_path = recording_.string();
  row.language = "en";
  row.model_id = "whisper-small";
  ASSERT_TRUE(db_->with_lock([&](db::Connection& conn) { return db::insert_job(conn, row); }));
  QueuedJob request;
  request.job_id = "app-call";
  request.path = recording_.string();
  request.model_id = "whisper-small";
  request.language = "en";
  util::block_on(runtime_, queue_->push(std::move(request)));
  Json final = events_->final_event("app-call");
  ASSERT_EQ(final.value("event", ""), "done") << final.dump();

  auto stored =
      lib().rows("segments", "{speaker_key}|{source}|{text}", {{"job_id", "app-call"}}, "position");
  // The user and the far side take turns; the synthetic model writes only "Hi there.".
  ASSERT_EQ(stored.size(), 4u) << ::testing::PrintToString(stored);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const std::string side = i % 2 == 0 ? "SPEAKER_ME|local|Hi there." : "|remote|Hi there.";
    EXPECT_NE(stored[i].find(side), std::string::npos) << stored[i];
    if (i % 2 == 1) {
      EXPECT_EQ(stored[i].rfind("SPEAKER_0", 0), 0u) << stored[i];
    }
  }
  auto speakers = lib().rows("speakers", "speaker_key", {{"job_id", "app-call"}}, "speaker_key");
  ASSERT_FALSE(speakers.empty());
  // The rows are sorted by key and digits come before letters, so SPEAKER_ME is last however many
  // far-side speakers were found.
  EXPECT_EQ(speakers.back(), "SPEAKER_ME");
  // The speech engine was unloaded so that the diariser had the memory.
  auto resident = util::block_on(runtime_, stt_->resident());
  // A null resident engine means that none is loaded any more. The test keeps stt_ from
  // start_worker in order to ask this after the job has ended.
  EXPECT_EQ(resident.get(), nullptr);
}

}  // namespace
}  // namespace tolvanmere::pipeline
