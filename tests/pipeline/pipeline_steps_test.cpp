// The pure steps of an audio run by tables: chunk packing, speech spans from frame
// probabilities and their widening, recognition hints, terminal punctuation, the run summary,
// the arms' thread split and combined progress, and speaker labelling of chunks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pipeline/audio_pipeline.hpp"
#include "pipeline/chunk_packing.hpp"
#include "pipeline/chunk_transcription.hpp"
#include "pipeline/punctuation.hpp"
#include "pipeline/recognition_hints.hpp"
#include "pipeline/run_summary.hpp"
#include "support/test_support.hpp"
#include "vad/voice_activity.hpp"

namespace tolvanmere::pipeline {
namespace {

using diarize::SpeakerRun;
using testing::ScopedEnv;

// Reduces chunks to their start and end, so a whole list can be compared with one EXPECT_EQ. The
// comparison is exact, which suits the span tests: their expected chunks start and end on the same
// literals as the input spans.
std::vector<std::pair<double, double>> bounds(const std::vector<AsrChunk>& chunks) {
  std::vector<std::pair<double, double>> out;
  for (const auto& c : chunks) out.emplace_back(c.start_s, c.end_s);
  return out;
}

// The first argument of pack_asr_chunks, true here, selects windows over the whole duration, so no
// speech spans are passed. A stretch of up to 24 s stays whole, and a longer one is cut at the
// lowest probability. With the dip at 16.0 s, a 30 s recording gives 0 to 16 and 16 to 30, and the
// remaining 14 s need no further cut.
TEST(ChunkPacking, FixedWindowsCutAtTheQuietestFrame) {
  // One frame lasts 0.032 s, so 30 s are 937.5 frames. The extra one makes the truncated count
  // 938, enough to cover the end.
  std::vector<float> probs(30 / 0.032 + 1, 0.9f);
  probs[500] = 0.0f;  // 16.0 s
  // These frames reach 60 s while the case that uses them lasts 30 s. Both dips lie inside the
  // first 24 s, so they compete for the same cut.
  std::vector<float> ties(60 / 0.032 + 1, 0.9f);
  ties[450] = ties[600] = 0.1f;  // 14.4 s and 19.2 s: the earlier wins
  struct Case {
    const char* name;
    std::vector<float> probs;
    double duration;
    std::vector<std::pair<double, double>> expected;
  } cases[] = {
      {"20 s is one window", {}, 20.0, {{0, 20}}},
      {"exactly 24 s is one window", {}, 24.0, {{0, 24}}},
      {"nothing for 0 s", {}, 0.0, {}},
      {"no probabilities: plain 24 s cuts", {}, 60.0, {{0, 24}, {24, 48}, {48, 60}}},
      {"cut at the quietest frame", probs, 30.0, {{0, 16.0}, {16.0, 30}}},
      {"equal minima: the earlier frame", ties, 30.0, {{0, 450 * 0.032}, {450 * 0.032, 30}}},
  };
  for (const auto& c : cases) {
    auto chunks = pack_asr_chunks(true, {}, std::nullopt, c.probs, c.duration);
    // Stops the test on a wrong count, because the loop below indexes the expected list by chunk.
    ASSERT_EQ(chunks.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_NEAR(chunks[i].start_s, c.expected[i].first, 1e-9) << c.name;
      EXPECT_NEAR(chunks[i].end_s, c.expected[i].second, 1e-9) << c.name;
      // A fixed window counts as one span although none were given.
      EXPECT_EQ(chunks[i].span_count, 1u);
    }
  }
}

// Spans join while the pause is at most 1.5 s and the joined chunk, pauses included, is at most 24
// s. The limit only stops merging: a single 40 s span passes uncut. Shortness is judged after
// merging, so a 0.25 s span is dropped when it stands alone but kept when it joins a neighbour, as
// 6 to 6.25 does in the chunk 0 to 6.25.
TEST(ChunkPacking, SpansMergeAcrossShortPausesWithin24Seconds) {
  struct Case {
    const char* name;
    std::vector<SpeechSpan> spans;
    std::vector<std::pair<double, double>> expected;
  } cases[] = {
      {"a 1.5 s pause merges", {{0, 2}, {3.5, 5}}, {{0, 5}}},
      {"a 1.6 s pause splits", {{0, 2}, {3.6, 5}}, {{0, 2}, {3.6, 5}}},
      {"exactly 24 s merges", {{0, 10}, {11, 24}}, {{0, 24}}},
      {"24.01 s does not", {{0, 10}, {11, 24.01}}, {{0, 10}, {11, 24.01}}},
      {"a lone short span is dropped", {{0, 5}, {10, 10.25}, {20, 25}}, {{0, 5}, {20, 25}}},
      {"a short span that merges is kept", {{0, 5}, {6, 6.25}}, {{0, 6.25}}},
      {"a long span is one chunk", {{0, 40}}, {{0, 40}}},
      {"no spans, no chunks", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bounds(pack_asr_chunks(false, c.spans, std::nullopt, {}, 100)), c.expected) << c.name;
  }
  auto merged =
      pack_asr_chunks(false, std::vector<SpeechSpan>{{0, 2}, {3.5, 5}}, std::nullopt, {}, 5);
  // span_count tells how many speech spans went into the chunk, here the two on either side of the
  // pause.
  EXPECT_EQ(merged[0].span_count, 2u);
}

// The 0.5 s pause between the spans would merge by itself, so the split comes from the speakers
// alone. The first span lies wholly in speaker 0's run, the second, from 2.5 to 4, wholly in
// speaker 1's.
TEST(ChunkPacking, SpeakerChangesSplitAndLabelChunks) {
  std::vector<SpeechSpan> spans{{0, 2}, {2.5, 4}};
  std::vector<SpeakerRun> runs{{0, 2.2, 0}, {2.2, 4, 1}};
  auto chunks = pack_asr_chunks(false, spans, runs, {}, 4);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].speaker, 0u);
  EXPECT_EQ(chunks[1].speaker, 1u);
  // No run overlaps either span: both speakers absent, so they agree and merge.
  auto far = pack_asr_chunks(false, spans, std::vector<SpeakerRun>{{10, 12, 3}}, {}, 12);
  ASSERT_EQ(far.size(), 1u);
  EXPECT_FALSE(far[0].speaker);
}

// Eight frames at 0.5 or above (0.256 s) are the least that make a span, and seven low ones in a
// row (0.224 s) end it. The span then ends where the low run began, not where it was noticed.
TEST(VoiceActivity, SpansFromFrameProbabilities) {
  // Builds a probability list from pairs of frame count and value, so each case reads as runs of
  // high and low frames.
  auto frames = [](std::initializer_list<std::pair<int, float>> runs) {
    std::vector<float> p;
    for (auto [n, v] : runs) p.insert(p.end(), n, v);
    return p;
  };
  struct Case {
    const char* name;
    std::vector<float> probs;
    std::vector<std::pair<int, int>> expected;  // frame indices
  } cases[] = {
      {"8 high frames make a span", frames({{8, 0.9f}, {10, 0.1f}}), {{0, 8}}},
      {"7 do not", frames({{7, 0.9f}, {10, 0.1f}}), {}},
      {"6 low frames are bridged", frames({{5, 0.9f}, {6, 0.1f}, {5, 0.9f}, {7, 0.1f}}), {{0, 16}}},
      {"7 low frames split",
       frames({{8, 0.9f}, {7, 0.1f}, {8, 0.9f}, {7, 0.1f}}),
       {{0, 8}, {15, 23}}},
      {"speech to the end keeps trailing low frames",
       frames({{2, 0.1f}, {9, 0.9f}, {3, 0.1f}}),
       {{2, 14}}},
      {"NaN is low", frames({{8, 0.9f}, {7, NAN}}), {{0, 8}}},
      {"exactly 0.5 is speech", frames({{8, 0.5f}, {7, 0.0f}}), {{0, 8}}},
      {"nothing for no frames", {}, {}},
  };
  for (const auto& c : cases) {
    auto spans = vad::derive_speech_spans(c.probs);
    ASSERT_EQ(spans.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < spans.size(); ++i) {
      EXPECT_DOUBLE_EQ(spans[i].start_s, c.expected[i].first * 0.032) << c.name;
      EXPECT_DOUBLE_EQ(spans[i].end_s, c.expected[i].second * 0.032) << c.name;
    }
  }
}

// Each side grows by the pad or by half the gap to its neighbour, whichever is smaller. Padded
// spans can therefore touch but not overlap, and their number stays the same. The spans are
// changed in place.
TEST(VoiceActivity, PaddingWidensWithoutMerging) {
  std::vector<SpeechSpan> near{{0.1, 1.0}, {1.4, 2.0}, {3.0, 3.9}};
  vad::pad_speech_spans(near, 0.3, 4.0);
  ASSERT_EQ(near.size(), 3u);
  EXPECT_NEAR(near[0].start_s, 0.0, 1e-9);  // not below 0
  EXPECT_NEAR(near[0].end_s, 1.2, 1e-9);    // 0.4 s apart: meet in the middle
  EXPECT_NEAR(near[1].start_s, 1.2, 1e-9);
  EXPECT_NEAR(near[1].end_s, 2.3, 1e-9);  // 1.0 s apart: each grows 0.3 s
  EXPECT_NEAR(near[2].start_s, 2.7, 1e-9);
  EXPECT_NEAR(near[2].end_s, 4.0, 1e-9);  // not past the duration
  std::vector<SpeechSpan> unchanged{{1, 2}};
  vad::pad_speech_spans(unchanged, 0.0, 4.0);
  EXPECT_EQ(unchanged, (std::vector<SpeechSpan>{{1, 2}}));
}

TEST(VoiceActivity, SpeechPadFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    double pad;
  } cases[] = {{std::nullopt, 0.3}, {"0", 0.0},   {"150", 0.15},
               {"-5", 0.3},         {"abc", 0.3}, {" 200", 0.3}};
  for (const auto& c : cases) {
    // Each round sets its own value, so the function has to read the environment at every call; a
    // value cached at the first call would fail the later rounds.
    ScopedEnv env("TOLVANMERE_VAD_SPEECH_PAD_MS", c.value);
    EXPECT_DOUBLE_EQ(vad::vad_speech_pad_seconds(), c.pad) << c.value.value_or("(unset)");
  }
}

db::VocabularyTerm term(std::string text, db::VocabularyScope scope) {
  db::VocabularyTerm t;
  t.term = std::move(text);
  t.scope_kind = scope;
  return t;
}

// The first argument, true here, asks for a list of terms instead of a prompt text. Pieces are
// trimmed, and empty or repeated ones are dropped.
TEST(RecognitionHints, TermListsForParakeet) {
  using Scope = db::VocabularyScope;
  VocabularyInputs hot;
  hot.hotwords = "Anna, Anna;\n ,Brussels";
  EXPECT_EQ(std::get<transcript::VocabularyHotwords>(build_decoding_hints(true, hot)).terms,
            (std::vector<std::string>{"Anna", "Brussels"}));
  VocabularyInputs names;
  // A name of several words also adds its longer words as terms of their own. "van", "Tim" and
  // "Bos", with three letters each, are left out, so "Tim Bos" yields just itself. The order is
  // that of the input, with the Global term ahead of the Folder one.
  names.terms = {term("Wouter Vandenbroucke", Scope::Job), term("van Dalen", Scope::Global),
                 term("Tim Bos", Scope::Folder)};
  EXPECT_EQ(std::get<transcript::VocabularyHotwords>(build_decoding_hints(true, names)).terms,
            (std::vector<std::string>{"Wouter Vandenbroucke", "Wouter", "Vandenbroucke",
                                      "van Dalen", "Dalen", "Tim Bos"}));
  // Without any input the hints hold no alternative at all, rather than an empty list.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(build_decoding_hints(true, {})));
}

TEST(RecognitionHints, WhisperPromptWithinItsBudget) {
  using Scope = db::VocabularyScope;
  // get_if gives null when the hints hold something other than a prompt. The "(none)" text keeps
  // that case apart from a prompt that is empty.
  auto prompt = [](const VocabularyInputs& in) {
    auto hints = build_decoding_hints(false, in);
    auto* p = std::get_if<transcript::VocabularyPrompt>(&hints);
    return p ? p->text : std::string("(none)");
  };
  EXPECT_EQ(prompt({}), "(none)");
  VocabularyInputs verbatim;
  verbatim.verbatim = true;
  EXPECT_EQ(prompt(verbatim), std::string(kDisfluencySentence));
  VocabularyInputs two_names;
  two_names.hotwords = "  Anna Smit, Bob Jansen ";
  EXPECT_EQ(prompt(two_names), "Anna Smit, Bob Jansen.");
  VocabularyInputs languages;
  // The blank entry does not count, which leaves one language, and the multilingual sentence needs
  // at least two.
  languages.languages = std::vector<std::string>{"nl", " "};
  EXPECT_EQ(prompt(languages), "(none)");
  languages.languages = std::vector<std::string>{"nl", "en"};
  EXPECT_EQ(prompt(languages), "Multilingual recording in nl, en.");
  VocabularyInputs terms;
  terms.hotwords = "anna";
  // Hotwords come first, then Job, Folder and Global terms, and repeats are found without regard
  // to case. "ANNA" falls to the hotword "anna", and the Folder's "brussels" wins over the Global
  // "Brussels" even though it stands later in the list.
  terms.terms = {term("Brussels", Scope::Global), term("ANNA", Scope::Folder),
                 term("Ghent", Scope::Job), term("brussels", Scope::Folder)};
  EXPECT_EQ(prompt(terms), "anna, Ghent, brussels.");

  VocabularyInputs many;
  std::string hotwords;
  // The 200 terms with their separators come to 1688 bytes, well past the budget of 900.
  for (int i = 0; i < 200; ++i)
    hotwords += (i ? ", " : "") + std::string("term") + std::to_string(i);
  many.hotwords = hotwords;
  std::string long_prompt = prompt(many);
  EXPECT_LE(long_prompt.size(), 900u);
  // Without its closing full stop the prompt must be the beginning of the hotword text: the budget
  // is met by cutting from the end, so the earliest terms survive.
  EXPECT_EQ(hotwords.rfind(long_prompt.substr(0, long_prompt.size() - 1), 0), 0u);

  // A header so long that the prompt would pass 900 bytes is shortened instead.
  VocabularyInputs huge;
  huge.verbatim = true;
  // The two language names alone take 1000 bytes. They have to give way, while the disfluency
  // sentence must still close the prompt whole.
  huge.languages = std::vector<std::string>{std::string(500, 'x'), std::string(500, 'y')};
  EXPECT_LE(prompt(huge).size(), 900u);
  EXPECT_TRUE(prompt(huge).ends_with(std::string(kDisfluencySentence)));
}

// The last character decides whether a mark is added and which one. Some scripts get the
// three-byte mark \xE3\x80\x82 instead of ".", and a text that begins in another script but ends
// in "abc" gets ".". Trailing spaces go when a mark is added, but a text of nothing but spaces
// stays as it was.
TEST(TerminalPunctuation, ByTheLastCharacter) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"Hello world", "Hello world."},
      {"Hello world  ", "Hello world."},
      {"Is it?", "Is it?"},
      {"Done.", "Done."},
      {"quoted \xC2\xBB", "quoted \xC2\xBB"},
      {"in 2024", "in 2024."},
      {"\xE3\x81\x82\xE3\x82\x8A\xE3\x81\x8C\xE3\x81\xA8\xE3\x81\x86",
       "\xE3\x81\x82\xE3\x82\x8A\xE3\x81\x8C\xE3\x81\xA8\xE3\x81\x86\xE3\x80\x82"},
      {"\xEF\xBC\xA1\xEF\xBC\xA2", "\xEF\xBC\xA1\xEF\xBC\xA2\xE3\x80\x82"},
      {"\xEC\x95\x88\xEB\x85\x95", "\xEC\x95\x88\xEB\x85\x95."},
      {"\xE4\xB8\xAD\xE6\x96\x87"
       "abc",
       "\xE4\xB8\xAD\xE6\x96\x87"
       "abc."},
      {"   ", "   "},
  };
  for (const auto& c : cases) {
    std::vector<TranscriptSegment> segments{{"SPEAKER_00", c.text, {}, "mixed", 0, 1}};
    add_terminal_punctuation(segments);
    EXPECT_EQ(segments[0].text, c.expected) << c.text;
  }
  // The last timed word follows the text, so that both show the same ending. A word that already
  // carries its own mark, such as "world,", is kept even though the text gains a full stop, and a
  // text that needs no mark leaves its words alone.
  std::vector<TranscriptSegment> worded{
      {"SPEAKER_00", "Hello world", {{"Hello", 0, 1, {}}, {"world", 1, 2, {}}}, "mixed", 0, 2},
      {"SPEAKER_00", "Hello world", {{"world,", 1, 2, {}}}, "mixed", 0, 2},
      {"SPEAKER_00", "Really?", {{"Really", 1, 2, {}}}, "mixed", 0, 2}};
  add_terminal_punctuation(worded);
  EXPECT_EQ(worded[0].words[1].word, "world.");
  EXPECT_EQ(worded[1].words[0].word, "world,");
  EXPECT_EQ(worded[1].text, "Hello world.");
  EXPECT_EQ(worded[2].words[0].word, "Really");
}

// The value is compared as a whole and without regard to case. Near misses such as "00", " 0" or
// an empty value leave the punctuation on.
TEST(TerminalPunctuation, SwitchedOffOnlyByZeroOrFalse) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  } cases[] = {{std::nullopt, true}, {"0", false}, {"false", false}, {"FALSE", false},
               {"no", true},         {"00", true}, {" 0", true},     {"", true}};
  for (const auto& c : cases) {
    ScopedEnv env("TOLVANMERE_TERMINAL_PUNCT", c.value);
    EXPECT_EQ(terminal_punctuation_enabled(), c.on) << c.value.value_or("(unset)");
  }
}

// The factor rtf is processing time over audio length: 30000 ms for 60 s gives 30 / 60 = 0.5. The
// comparison is by text, so the order of the keys and the form "60.0" are fixed too.
TEST(RunSummary, CompactJsonAndResult) {
  QueuedJob job;
  job.model_id = "whisper-small";
  job.enable_diarization = true;
  job.parallel = false;
  EXPECT_EQ(pipeline_run_summary(job, 60.0, 30000),
            "{\"v\":1,\"duration_s\":60.0,\"total_ms\":30000,\"rtf\":0.5,\"diarization\":true,"
            "\"model_id\":\"whisper-small\",\"parallel\":false}");
  // With no duration or no elapsed time there is no meaningful factor, so no summary is returned.
  EXPECT_FALSE(pipeline_run_summary(job, 0.0, 30000));
  EXPECT_FALSE(pipeline_run_summary(job, 60.0, 0));
  job.model_id = "odd\"id";
  // A quote inside the model id must come out escaped, or the summary would not be valid JSON.
  EXPECT_NE(pipeline_run_summary(job, 1.0, 1)->find("\"odd\\\"id\""), std::string::npos);
  // Unlike the summary, the result exists even for a duration of zero and then reports a factor of
  // 0. No language was set on this job, which comes out as "auto".
  RunResult result = build_run_result(job, 0.0, 500);
  EXPECT_EQ(result.rtf, 0.0);
  EXPECT_EQ(result.language, "auto");
  EXPECT_EQ(result.elapsed_ms, 500u);
}

// While diarization runs beside it, transcription gives up part of the threads: it keeps 6 of 8
// and 8 of 12. It gets at least one, even when the count is 0 or 1. Without diarization the count
// passes unchanged, and an unset count stays unset.
TEST(ParallelArms, ThreadSplitAndCombinedProgress) {
  struct Case {
    std::optional<std::uint32_t> threads;
    bool diarizing;
    std::optional<std::uint32_t> expected;
  } cases[] = {{8, true, 6}, {3, true, 2},  {2, true, 1},    {1, true, 1},
               {0, true, 1}, {12, true, 8}, {12, false, 12}, {std::nullopt, true, std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(transcription_threads(c.threads, c.diarizing), c.expected);
  }
  ParallelProgress progress;
  progress.diarization_active = true;
  // Percentages are held as whole hundredths, so 7000 means 70 %.
  progress.transcribe_pct_x100 = 7000;
  progress.diarize_pct_x100 = 4000;
  // The figure is that of the arm further behind, min(70, 40) = 40, but the stage stays
  // "transcribe" until transcription reaches 100 %.
  EXPECT_EQ(progress.combined(), (std::pair<std::string_view, double>{"transcribe", 40.0}));
  progress.transcribe_pct_x100 = 10000;
  EXPECT_EQ(progress.combined(), (std::pair<std::string_view, double>{"diarize", 40.0}));
  progress.diarization_active = false;
  // The 4000 left in the diarization field no longer counts once that arm is inactive.
  EXPECT_EQ(progress.combined(), (std::pair<std::string_view, double>{"transcribe", 100.0}));
}

TEST(Assembly, ChunksTakeTheSpeakerOfTheLargestOverlap) {
  std::vector<ChunkTranscript> chunks(2);
  chunks[0].start_s = 3;
  chunks[0].end_s = 6;
  chunks[1].start_s = 10;
  chunks[1].end_s = 12;
  // The first two runs overlap each other between 4 and 5 s, so the first chunk shares time with
  // both.
  std::vector<SpeakerRun> runs{{0, 5, 1}, {4, 10, 0}, {12, 15, 2}};
  label_chunks_by_overlap(chunks, runs);
  EXPECT_EQ(chunks[0].speaker, 1u);  // 2 s and 2 s: the earlier run wins
  EXPECT_FALSE(chunks[1].speaker);   // touching runs overlap by 0
  // Keys come out sorted and without repeats, whatever the order of the runs, with the speaker
  // number padded to two digits.
  EXPECT_EQ(collect_speaker_keys({{0, 1, 2}, {1, 2, 0}, {2, 3, 2}, {3, 4, 10}}),
            (std::vector<std::string>{"SPEAKER_00", "SPEAKER_02", "SPEAKER_10"}));
}

// The text decides whether a chunk becomes a segment: one with nothing but a turn mark is dropped,
// and so is one with empty text, even though it still has a timed word.
TEST(Assembly, ChunkTranscriptsBecomeSegmentsWithoutDashTurns) {
  std::vector<ChunkTranscript> chunks(3);
  chunks[0].text = "\xE2\x80\x94 ";
  chunks[1].text = "";
  chunks[1].words = {{"lost", 0, 1, {}}};
  chunks[2].text = "- Yes we can";
  // The leading dash has to go from the words as well as from the text, or the word list would no
  // longer match what is shown.
  chunks[2].words = {{"-", 0, 0.1, {}}, {"Yes", 0.1, 0.5, {}}};
  chunks[2].speaker = 4;
  auto segments = chunk_transcripts_to_segments(chunks, "mixed");
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].text, "Yes we can");
  EXPECT_EQ(segments[0].speaker_key, "SPEAKER_04");
  ASSERT_EQ(segments[0].words.size(), 1u);
  EXPECT_EQ(segments[0].words[0].word, "Yes");
}

// The profile is chosen from the model id alone. The parakeet id gives fixed windows and a closed
// list of 25 languages, the whisper id switches on recover_opening.
TEST(EngineProfile, ParakeetByItsPrefix) {
  EXPECT_TRUE(engine_profile_for("parakeet-orvex").fixed_windows);
  EXPECT_EQ(engine_profile_for("parakeet-orvex").languages->size(), 25u);
  EXPECT_TRUE(engine_profile_for("whisper-small").recover_opening);
}

}  // namespace
}  // namespace tolvanmere::pipeline
