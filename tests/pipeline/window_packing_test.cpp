// Recognition chunks packed into Whisper's 30 s windows: the windows a timeline gets, and a run
// through transcribe_chunks with an engine that hears which timeline samples its window holds,
// so that every word's time on the timeline and the chunk it lands in can be checked.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pipeline/chunk_packing.hpp"
#include "pipeline/chunk_transcription.hpp"
#include "pipeline/time_left.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::pipeline {
namespace {

using Bounds = std::vector<std::vector<std::pair<double, double>>>;

AsrChunk chunk(double start, double end) {
  return {std::nullopt, start, end, 1};
}

Bounds parts_of(const std::vector<RecognitionWindow>& windows) {
  Bounds out;
  for (const auto& window : windows) {
    out.emplace_back();
    for (const auto& part : window.parts) out.back().emplace_back(part.from_s, part.to_s);
  }
  return out;
}

TEST(WindowPacking, ChunksFillWindowsUpToTheirLength) {
  struct Case {
    const char* name;
    std::vector<AsrChunk> chunks;
    double window;
    Bounds expected;
  } cases[] = {
      {"three chunks fill one window, meeting in the middle of 1 s pauses",
       {chunk(0, 10), chunk(11, 20), chunk(21, 29.5)},
       30,
       {{{0, 10.5}, {10.5, 20.5}, {20.5, 29.5}}}},
      {"a long pause keeps only its margins",
       {chunk(0, 10), chunk(100, 110)},
       30,
       {{{0, 10.5}, {99.5, 110}}}},
      {"exactly full still joins", {chunk(0, 19), chunk(20, 30)}, 30, {{{0, 19.5}, {19.5, 30}}}},
      {"one more second does not", {chunk(0, 20), chunk(21, 32)}, 30, {{{0, 20}}, {{21, 32}}}},
      {"a chunk longer than a window stays whole and alone",
       {chunk(0, 40), chunk(41, 45), chunk(46, 50)},
       30,
       {{{0, 40}}, {{41, 45.5}, {45.5, 50}}}},
      {"no window length: a window a chunk", {chunk(0, 5), chunk(6, 10)}, 0, {{{0, 5}}, {{6, 10}}}},
      {"overlapping or NaN times are never joined",
       {chunk(0, 5), chunk(4, 8), chunk(NAN, 9)},
       30,
       {{{0, 5}}, {{4, 8}}, {{NAN, 9}}}},
      {"no chunks, no windows", {}, 30, {}},
  };
  for (const auto& c : cases) {
    const Bounds got = parts_of(pack_recognition_windows(c.chunks, c.window));
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (std::size_t w = 0; w < got.size(); ++w) {
      ASSERT_EQ(got[w].size(), c.expected[w].size()) << c.name << " window " << w;
      for (std::size_t p = 0; p < got[w].size(); ++p) {
        for (auto [a, b] : {std::pair{got[w][p].first, c.expected[w][p].first},
                            std::pair{got[w][p].second, c.expected[w][p].second}}) {
          if (std::isnan(b)) {
            EXPECT_TRUE(std::isnan(a)) << c.name;
          } else {
            EXPECT_NEAR(a, b, 1e-9) << c.name << " window " << w << " part " << p;
          }
        }
      }
    }
  }
}

// Ten minutes of two voices taking turns: lines of 3.1 to 5.3 s, each followed by 0.8 to 1.0 s
// of silence, as voice detection pads them.
std::vector<SpeechSpan> dialogue_spans() {
  std::vector<SpeechSpan> spans;
  const double lines[] = {4.2, 3.9, 4.6, 3.4, 5.3, 4.8, 3.1, 4.0};
  double t = 0.2;
  for (int i = 0; t < 600; ++i) {
    const double end = std::min(600.0, t + lines[i % 8]);
    spans.push_back({t, end});
    t = end + 0.8 + 0.1 * (i % 3);
  }
  return spans;
}

TEST(WindowPacking, TenMinutesOfDialogueNeedFewerWindows) {
  const auto spans = dialogue_spans();
  // Chunks of at most 24 s, each its own 30 s window.
  const auto before = pack_asr_chunks(false, spans, std::nullopt, {}, 600);
  const EngineProfile whisper = engine_profile_for("whisper-small");
  const auto chunks =
      pack_asr_chunks(false, spans, std::nullopt, {}, 600, span_chunk_seconds(whisper));
  const auto windows = pack_recognition_windows(chunks, whisper.window_s);
  EXPECT_GE(before.size(), 26u);
  EXPECT_LE(windows.size() * 10, before.size() * 8) << windows.size() << " of " << before.size();
  EXPECT_GE(static_cast<double>(windows.size()), chunk_seconds(chunks) / kWhisperWindowSeconds);
  std::size_t next = 0;
  for (const auto& window : windows) {
    EXPECT_LE(window.seconds(), kWhisperWindowSeconds + 1e-9);
    for (const auto& part : window.parts) {
      // Every chunk once, in order, and whole: a part's ends lie in the pause around it.
      ASSERT_EQ(part.chunk, next++);
      EXPECT_LE(part.from_s, chunks[part.chunk].start_s);
      EXPECT_GE(part.to_s, chunks[part.chunk].end_s);
      if (part.chunk > 0) {
        EXPECT_GE(part.from_s, chunks[part.chunk - 1].end_s);
      }
      if (part.chunk + 1 < chunks.size()) {
        EXPECT_LE(part.to_s, chunks[part.chunk + 1].start_s);
      }
    }
  }
  EXPECT_EQ(next, chunks.size());
  // Chunks end only where a span ends: no speech is cut inside a span.
  for (const auto& c : chunks) {
    bool starts = false, ends = false;
    for (const auto& span : spans) {
      starts = starts || span.start_s == c.start_s;
      ends = ends || span.end_s == c.end_s;
    }
    EXPECT_TRUE(starts && ends) << c.start_s << " " << c.end_s;
  }
}

// An engine that hears the timeline itself: sample i of the job's audio holds the value i, so
// the engine finds where each scripted word lies in the audio it was given and answers with
// window times, as a recogniser does. A word is heard only when all of it is in the window.
struct TimelineEngine {
  struct Scripted {
    std::string text;
    double start, end;
  };
  std::vector<Scripted> words;
  int calls = 0;

  static double at(const std::vector<float>& audio, double t) {
    const float value = static_cast<float>(std::floor(t * kSampleRate));
    for (std::size_t k = 0; k < audio.size(); ++k) {
      if (audio[k] == value) return static_cast<double>(k) / kSampleRate;
    }
    return NAN;
  }

  // One segment for the whole window, so that segments run across the joins.
  Recognition hear(const std::vector<float>& audio) {
    ++calls;
    transcript::SttSegment segment;
    for (const auto& w : words) {
      const double a = at(audio, w.start), b = at(audio, w.end);
      if (std::isnan(a) || std::isnan(b)) continue;
      segment.words.push_back({w.text, a + 1e-5, b, std::nullopt});
      segment.text += (segment.text.empty() ? "" : " ") + w.text;
    }
    Recognition out;
    if (!segment.words.empty()) {
      segment.start = segment.words.front().start;
      segment.end = segment.words.back().end;
      out.segments.push_back(segment);
    }
    out.language = "en";
    return out;
  }
};

TEST(WindowPacking, WordsKeepTheirTimesAndChunksThroughPackedWindows) {
  util::Runtime runtime(2, 2);
  const std::vector<SpeechSpan> spans{{1, 9}, {12, 19}, {21, 27}, {40, 46}, {47, 60}, {75, 85}};
  const auto chunks = pack_asr_chunks(false, spans, std::nullopt, {}, 85);
  ASSERT_EQ(chunks.size(), 5u);  // [1, 9], [12, 19], [21, 27], [40, 60], [75, 85]
  std::vector<float> samples(85 * 16000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);

  TimelineEngine engine;
  // Two words a span, the last one ending at the span's end: the edge a join is placed beside.
  for (const auto& span : spans) {
    const double mid = (span.start_s + span.end_s) / 2;
    engine.words.push_back({"w" + std::to_string(engine.words.size()), span.start_s + 0.3, mid});
    engine.words.push_back(
        {"w" + std::to_string(engine.words.size()), mid + 0.1, span.end_s - 0.05});
  }
  SpeechEngineHooks hooks;
  hooks.recognize = [&engine](const EngineLease&,
                              RecognitionRequest& request) -> asio::awaitable<Result<Recognition>> {
    co_return engine.hear(request.samples);
  };
  EngineProfile profile = engine_profile_for("whisper-small");
  ASSERT_EQ(profile.window_s, kWhisperWindowSeconds);
  const EngineLease lease;
  const DecodingHints hints;
  const ChunkInputs in{hooks, lease, std::nullopt, samples, {}, hints, false, profile};
  std::vector<std::size_t> progress;
  auto heard = util::block_on(
      runtime, transcribe_chunks(in, chunks, std::nullopt, CancelToken(),
                                 [&](std::size_t done) { progress.push_back(done); }));
  ASSERT_TRUE(heard) << heard.error().text();

  EXPECT_EQ(engine.calls, 3) << "[1, 9] [12, 19] [21, 27] | [40, 60] | [75, 85]";
  EXPECT_EQ(progress, (std::vector<std::size_t>{3, 4, 5}));
  ASSERT_EQ(heard->size(), chunks.size());
  std::size_t next_word = 0;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    const ChunkTranscript& t = (*heard)[c];
    EXPECT_EQ(t.start_s, chunks[c].start_s);
    EXPECT_EQ(t.end_s, chunks[c].end_s);
    EXPECT_EQ(t.language, "en");
    for (const auto& segment : t.segments) {
      ASSERT_FALSE(segment.words.empty());
      std::string text;
      for (const auto& word : segment.words) text += (text.empty() ? "" : " ") + word.word;
      EXPECT_EQ(segment.text, text) << "a segment cut at a join is written from its words";
      EXPECT_EQ(segment.start, segment.words.front().start);
    }
    for (const auto& word : t.words) {
      ASSERT_LT(next_word, engine.words.size());
      const auto& scripted = engine.words[next_word++];
      EXPECT_EQ(word.word, scripted.text);
      EXPECT_NEAR(word.start, scripted.start, 1e-3) << word.word;
      EXPECT_NEAR(word.end, scripted.end, 1e-3) << word.word;
      EXPECT_GE(word.start, chunks[c].start_s - 1e-3) << word.word << " left its chunk";
      EXPECT_LE(word.end, chunks[c].end_s + 1e-3) << word.word << " left its chunk";
    }
  }
  EXPECT_EQ(next_word, engine.words.size()) << "every word heard once, none cut at a join";
  runtime.stop();
}

TEST(TimeLeft, FollowsThePaceOfTheSpeechDone) {
  struct Case {
    const char* name;
    double elapsed, done, total;
    std::optional<double> left;
  } cases[] = {
      {"nothing done yet: no figure", 12, 0, 600, std::nullopt},
      {"a third at 20 s: 40 s more", 20, 200, 600, 40.0},
      {"all done", 90, 600, 600, 0.0},
      {"done past the total counts as done", 90, 700, 600, 0.0},
      {"NaN work: no figure", 5, NAN, 600, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto left = time_left_at_pace(c.elapsed, c.done, c.total);
    ASSERT_EQ(left.has_value(), c.left.has_value()) << c.name;
    if (left) {
      EXPECT_NEAR(*left, *c.left, 1e-9) << c.name;
    }
  }
}

// Three hours with ten minutes of speech in it: once the first window is done the time left is
// the rest of the speech at the pace of the first, not the three hours at that pace.
TEST(TimeLeft, AMostlySilentRecordingIsEstimatedFromItsSpeech) {
  std::vector<SpeechSpan> spans;
  for (int burst = 0; burst < 30; ++burst) {
    const double at = 60.0 + burst * 355.0;  // a 20 s remark every six minutes or so
    spans.push_back({at, at + 9});
    spans.push_back({at + 10, at + 20});
  }
  const double duration = 3 * 3600.0;
  const auto chunks = pack_asr_chunks(false, spans, std::nullopt, {}, duration);
  ASSERT_EQ(chunks.size(), 30u);
  const double speech = chunk_seconds(chunks);
  EXPECT_NEAR(speech, 600.0, 1e-9);
  // The first window took 6 s for its 20 s of speech.
  const auto left = time_left_at_pace(6, chunk_seconds(chunks, 1), speech);
  ASSERT_TRUE(left);
  EXPECT_NEAR(*left, (600.0 - 20.0) * 6 / 20, 1e-9);
  EXPECT_LT(*left, duration * 6 / 20 / 10) << "the silence must not count";
}

}  // namespace
}  // namespace tolvanmere::pipeline
