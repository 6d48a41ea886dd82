// The recording's pure logic on synthetic audio: errors, the chunk channel, the downmix and
// resampler, the cross-talk gate, the activity detector and its file, the limiter, and the
// recorder fed through its channels.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "capture/capture_error.hpp"
#include "capture/capture_state.hpp"
#include "capture/capture_threads.hpp"
#include "capture/chunk_channel.hpp"
#include "capture/crosstalk_gate.hpp"
#include "capture/fake_audio.hpp"
#include "capture/meeting_mixer.hpp"
#include "capture/mono_resampler.hpp"
#include "capture/recorder.hpp"
#include "capture/recording_events.hpp"
#include "capture/stream_alignment.hpp"
#include "capture/sysvad_detector.hpp"
#include "support/test_support.hpp"
#include "util/log.hpp"
#include "vad/sysvad_file.hpp"

namespace tolvanmere::capture {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Builds a sine of `n` frames, not `n` floats: with more than one channel the same value is
// repeated for each, interleaved. sine(16000, 300, 16000, 0.5f, 2) therefore returns 32000 floats.
// The phase starts at zero, so the first sample is 0.
std::vector<float> sine(std::size_t n, double freq, double rate, float amp, int channels = 1) {
  std::vector<float> out;
  for (std::size_t i = 0; i < n; ++i) {
    float v = amp * static_cast<float>(std::sin(2 * M_PI * freq * i / rate));
    for (int c = 0; c < channels; ++c) out.push_back(v);
  }
  return out;
}

// The table pins three ways of building the text: the two recording-state kinds have fixed
// wording, most others put a prefix before the detail, and `other` passes the detail through bare.
// The kind must also survive inside the generic Error, because callers branch on
// kind<CaptureFailure>() and not on the text.
TEST(CaptureError, TextsAndCodesOfEachKind) {
  struct Case {
    CaptureFailure kind;
    std::string detail;
    std::string text;
    ErrorCode code;
  } cases[] = {
      {CaptureFailure::already_recording, "", "a recording is already in progress",
       ErrorCode::stale},
      {CaptureFailure::not_recording, "", "no recording is in progress", ErrorCode::stale},
      {CaptureFailure::no_device, "no default input device",
       "no microphone device: no default input device", ErrorCode::not_found},
      {CaptureFailure::permission_denied, "x", "permission denied: x", ErrorCode::unavailable},
      {CaptureFailure::system_audio_unavailable, "y", "system audio capture not available: y",
       ErrorCode::unavailable},
      {CaptureFailure::io, "mkdir a: b", "io: mkdir a: b", ErrorCode::io},
      {CaptureFailure::other, "mic thread init timeout", "mic thread init timeout",
       ErrorCode::internal},
  };
  for (const auto& c : cases) {
    const Error error = capture_error(c.kind, c.detail);
    EXPECT_EQ(error.text(), c.text);
    EXPECT_EQ(error.code, c.code) << c.text;
    EXPECT_EQ(error.kind<CaptureFailure>(), c.kind) << c.text;
  }
}

TEST(ChunkChannel, FullDropsTheNewestAndKeepsOrder) {
  auto [tx, rx] = make_chunk_channel(2);
  for (float v : {1.0f, 2.0f, 3.0f}) {
    CaptureChunk chunk{{v}, Clock::now()};
    auto outcome = tx.try_send(chunk);
    // With room for two, 1.0 and 2.0 are delivered and 3.0 is refused. A refused chunk keeps its
    // samples, so the caller can still read or retry it, and the two queued earlier are not
    // displaced.
    EXPECT_EQ(outcome, v < 3 ? SendOutcome::delivered : SendOutcome::full);
    if (outcome == SendOutcome::full) {
      EXPECT_EQ(chunk.samples[0], 3.0f);  // handed back
    }
  }
  EXPECT_EQ(rx.try_receive()->samples[0], 1.0f);
  EXPECT_EQ(rx.try_receive()->samples[0], 2.0f);
  // Both chunks have been taken by now, so this separates an empty channel from a closed one: as
  // long as the sender lives, an empty channel counts as open.
  EXPECT_FALSE(rx.closed());
  tx.reset();
  EXPECT_TRUE(rx.closed());
  EXPECT_FALSE(rx.receive_for(std::chrono::milliseconds(1000)));  // closed ends the wait at once
}

TEST(ChunkChannel, SendersSeeTheReceiverGo) {
  auto [tx, rx] = make_chunk_channel(1);
  CaptureChunk first{{1.0f}, Clock::now()};
  ASSERT_TRUE(tx.send(first));
  std::thread waiting([&tx] {
    CaptureChunk second{{2.0f}, Clock::now()};
    EXPECT_FALSE(tx.send(second));  // blocked on the full channel until the receiver goes
  });
  // Gives the other thread time to block in send() before the receiver goes. If it is slower than
  // 50 ms, its send() meets a receiver already gone and must still return false, so the result
  // does not hang on the timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  { ChunkReceiver gone(std::move(rx)); }
  // Joined before `tx` is used again, because the waiting thread holds it by reference. The third
  // send then shows that a departed receiver is reported as closed and not as full, even though
  // the first chunk was never taken.
  waiting.join();
  CaptureChunk third{{3.0f}, Clock::now()};
  EXPECT_EQ(tx.try_send(third), SendOutcome::closed);
}

TEST(MonoResampler, EverySupportedRateGivesSixteenKilohertz) {
  for (std::uint32_t rate : {8000u, 16000u, 22050u, 44100u, 48000u, 96000u}) {
    auto stage = MonoResampler::create(rate, 2);
    ASSERT_TRUE(stage) << stage.error();
    std::size_t total = 0;
    auto input = sine(rate, 440, rate, 0.5f, 2);  // one second of stereo
    // Feeds 10 ms blocks, counted in floats: rate / 100 frames of two channels. At 22050 the
    // division gives 220 frames, so a hundred blocks leave 50 frames over, and the min() below
    // cuts the last block to them.
    for (std::size_t at = 0; at < input.size(); at += 2 * (rate / 100)) {
      std::size_t end = std::min(input.size(), at + 2 * (rate / 100));
      total += stage->process(std::span(input).subspan(at, end - at)).size();
    }
    // The filter's delay and the last partial block hold back a little.
    EXPECT_GE(total, 16000u - 2400) << rate;
    // One second in may never yield more than one second out. The lower bound lets 2400 samples,
    // or 150 ms, stay inside the resampler, while at 16000 nothing needs converting and the count
    // must be exact.
    EXPECT_LE(total, 16000u) << rate;
    if (rate == 16000) {
      EXPECT_EQ(total, 16000u);
    }
  }
  // A rate of zero has to be refused at creation, with an error that names the conversion asked
  // for.
  auto zero = MonoResampler::create(0, 1);
  ASSERT_FALSE(zero);
  EXPECT_NE(zero.error().text().find("0 -> 16000"), std::string::npos) << zero.error();
}

TEST(MonoResampler, ADeadChannelIsDroppedAndAveragingComesBack) {
  auto stage = MonoResampler::create(16000, 2);
  ASSERT_TRUE(stage);
  stage->watch_channels();
  std::vector<float> frames;
  // Interleaves a silent left channel with a live right one for 1600 frames, which is 100 ms. That
  // much has to be enough for the stage to give up averaging and settle on channel 1.
  for (float v : sine(1600, 300, 16000, 0.5f)) {
    frames.push_back(0.0f);
    frames.push_back(v);
  }
  stage->process(frames);
  EXPECT_EQ(stage->mode(), DownmixMode::single_channel);
  EXPECT_EQ(stage->chosen_channel(), 1);
  // After the switch the live channel passes at full level, not halved.
  auto out = stage->process(std::span(frames).first(320));
  // The first 320 floats are 160 stereo frames, and frames[319] is the right-hand sample of the
  // last one. At 16 kHz there is no filter to change it, so it must come out as it went in;
  // averaging with the silent side would give half.
  EXPECT_FLOAT_EQ(out.back(), frames[319]);
  auto both = sine(16000 * 4, 300, 16000, 0.5f, 2);  // four seconds of agreeing channels
  stage->process(both);
  EXPECT_EQ(stage->mode(), DownmixMode::averaging);
}

TEST(CrosstalkGate, DelayLineAndFlushKeepTheLastHundredMilliseconds) {
  CrosstalkGate gate(CrosstalkSettings{});
  std::vector<float> out;
  // Each call takes one microphone sample and one system sample and returns one output sample.
  // With a 1600-sample delay, call 1600 returns the microphone sample given to call 0, so after
  // 3200 calls the second half of the input is still inside the gate.
  for (int i = 0; i < 3200; ++i) out.push_back(gate.process(0.5f, 0.0f));
  for (int i = 0; i < 1600; ++i) EXPECT_EQ(out[i], 0.0f) << i;
  EXPECT_GT(out[1600], 0.0f);  // the first microphone sample, through a gate still opening
  // The delayed sample was 0.5, so an output under 0.03 means the gain had reached less than 0.06
  // at that point: the gate starts closed and ramps up, without a jump that would click.
  EXPECT_LT(out[1600], 0.5f * 0.06f);
  EXPECT_GT(out.back(), 0.45f);
  auto tail = gate.flush();
  ASSERT_EQ(tail.size(), 1600u);
  EXPECT_GT(tail.front(), 0.45f);  // the microphone's last 100 ms are not lost
}

TEST(CrosstalkGate, EchoIsAttenuatedAndBargeInOpens) {
  // Must be set before from_env() reads it. The two signals below are built in step with each
  // other, so the gate is told not to align them itself.
  ScopedEnv align("TOLVANMERE_CROSSTALK_ALIGN", "0");
  CrosstalkGate gate(CrosstalkSettings::from_env());
  float last = 0;
  // The microphone hears the system audio 10 dB lower: explained by the echo, gated.
  for (float s : sine(8000, 300, 16000, 0.5f)) last = gate.process(s * 0.316f, s);
  // The echo peaks at 0.5 × 0.316 = 0.158. At the gated gain of 0.001, which is -60 dB, what is
  // left lies far under the 0.01 allowed, and the gain check confirms that the gate reached its
  // floor and did not just pass near a zero crossing.
  EXPECT_LT(std::fabs(last), 0.01f);
  EXPECT_NEAR(gate.gain(), 0.001f, 1e-4f);
  // The user speaks 26 dB over the system audio: open at once.
  auto voice = sine(8000, 500, 16000, 0.5f);
  // A factor of 0.05 puts the system audio 26 dB below the voice, clear of the 18 dB that
  // CrosstalkSettings uses for barge-in when the variable holds no usable value. The gate was
  // fully closed before this loop, so it also tests reopening.
  for (std::size_t i = 0; i < voice.size(); ++i) gate.process(voice[i], voice[i] * 0.05f);
  EXPECT_GT(gate.gain(), 0.99f);
}

// Pins what each knob does with odd input. Barge-in 5 comes back as 12, the same figure as the
// default margin, whereas 70 gives 18. The hangover is kept in samples at 16 per millisecond: 1999
// becomes 31984, while 2000 and a value with a leading space both give 4000, which is 250 ms. For
// alignment exactly "0" switches it off, so "00" leaves it on.
TEST(CrosstalkSettings, KnobsFallBackOutsideTheirRanges) {
  struct Case {
    const char* name;
    const char* value;
    std::function<bool(const CrosstalkSettings&)> holds;
  } cases[] = {
      {"TOLVANMERE_CROSSTALK_MARGIN_DB", "35", [](auto& s) { return s.margin_db == 12; }},
      {"TOLVANMERE_CROSSTALK_BARGEIN_DB", "5", [](auto& s) { return s.barge_in_db == 12; }},
      {"TOLVANMERE_CROSSTALK_BARGEIN_DB", "70", [](auto& s) { return s.barge_in_db == 18; }},
      {"TOLVANMERE_CROSSTALK_GATED_GAIN_DB", "0", [](auto& s) { return s.gated_gain == 1.0f; }},
      {"TOLVANMERE_CROSSTALK_GATED_GAIN_DB", "-120",
       [](auto& s) { return std::fabs(s.gated_gain - 0.001f) < 1e-6f; }},
      {"TOLVANMERE_CROSSTALK_HANGOVER_MS", "2000",
       [](auto& s) { return s.hangover_samples == 4000; }},
      {"TOLVANMERE_CROSSTALK_HANGOVER_MS", "1999",
       [](auto& s) { return s.hangover_samples == 31984; }},
      {"TOLVANMERE_CROSSTALK_HANGOVER_MS", " 100",
       [](auto& s) { return s.hangover_samples == 4000; }},
      {"TOLVANMERE_CROSSTALK_ALIGN", "0", [](auto& s) { return !s.align; }},
      {"TOLVANMERE_CROSSTALK_ALIGN", "00", [](auto& s) { return s.align; }},
  };
  for (const auto& c : cases) {
    // The variable is set inside the loop so that each row is judged by itself; several rows share
    // a name, and from_env() reads the environment anew each time.
    ScopedEnv env(c.name, c.value);
    EXPECT_TRUE(c.holds(CrosstalkSettings::from_env())) << c.name << "=" << c.value;
  }
}

TEST(SysVadDetector, StretchBoundsFollowTheEnvelope) {
  SysVadDetector detector(SysVadSettings{});
  // Envelope over the open threshold from about 1.0 s, over the close threshold until 2.0 s.
  for (int i = 0; i < 16000; ++i) detector.push(0.0f);
  // One second at 0.5 between silences should give one stretch. The end is expected near 2.30 s:
  // the sound stops at 2.0, the envelope takes about 50 ms to fall below the close threshold, and
  // the hangover adds 250 ms.
  for (int i = 0; i < 16000; ++i) detector.push(0.5f);
  for (int i = 0; i < 32000; ++i) detector.push(0.0f);
  auto stretches = detector.finish();
  ASSERT_EQ(stretches.size(), 1u);
  EXPECT_NEAR(stretches[0].first, 1.0, 0.01);
  // Held open for the 250 ms hangover after the envelope fell.
  EXPECT_NEAR(stretches[0].second, 2.0 + 0.25 + 0.05, 0.06);

  SysVadDetector short_burst(SysVadSettings{});
  // 1000 samples are 62.5 ms. With the 250 ms hangover added the stretch would last over 300 ms,
  // so an empty result also shows that the hangover does not count towards the minimum length.
  for (int i = 0; i < 1000; ++i) short_burst.push(0.5f);  // ~60 ms: below the 150 ms minimum
  for (int i = 0; i < 16000; ++i) short_burst.push(0.0f);
  EXPECT_TRUE(short_burst.finish().empty());

  SysVadDetector open_at_end(SysVadSettings{});
  // The sound is still going when the input ends, so finish() has to close the open stretch
  // itself. 8000 samples at 16 kHz are exactly 0.5 s, which is why the end is compared without a
  // tolerance.
  for (int i = 0; i < 8000; ++i) open_at_end.push(0.5f);
  auto open = open_at_end.finish();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_DOUBLE_EQ(open[0].second, 0.5);  // ended at the samples fed, no hangover added
}

TEST(SysVadFile, WrittenWholeAndReadBackByTheMeetingRun) {
  TempDir dir;
  fs::path path = dir.path() / "recording.sysvad.json";
  std::vector<SecondsInterval> spans = {{0.5, 2.85}, {4.0, 6.4375}};
  ASSERT_TRUE(write_sysvad_file(path, spans));
  // Compared byte for byte, so key order, spacing and number format are all fixed: 4.0 keeps its
  // decimal and 2.85 is not spelled out to more digits. The reader in vad is then run on the same
  // file, which ties writer and reader together.
  EXPECT_EQ(testing::read_file(path),
            R"({"version":1,"sample_rate":16000,"intervals":[[0.5,2.85],[4.0,6.4375]]})");
  auto read = vad::read_sysvad_file(path);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->intervals.size(), 2u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "no temporary file is left beside it";
  // The parent folder does not exist and the writer does not create it: the failure comes back as
  // an error. Having no activity is no error, and the last check shows it as a valid document with
  // an empty list.
  auto missing = write_sysvad_file(dir.path() / "gone" / "x.json", spans);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("write sysvad ")) << missing.error();
  EXPECT_EQ(sysvad_json({}), R"({"version":1,"sample_rate":16000,"intervals":[]})");
}

TEST(MeetingMixer, LimiterAndSampleConversion) {
  struct Case {
    float in;
    std::int16_t out;
  } limited[] = {{0.5f, 16383}, {0.8f, 26213}, {1.0f, 29490}, {-1.0f, -29490}};
  for (const auto& c : limited) EXPECT_EQ(to_pcm16(soft_limit(c.in)), c.out) << c.in;
  EXPECT_LT(soft_limit(50.0f), 1.0f);
  EXPECT_EQ(to_pcm16(1.0f), 32767);
  EXPECT_EQ(to_pcm16(-1.0f), -32767);
  EXPECT_EQ(to_pcm16(-3.0f), -32767);
  EXPECT_EQ(to_pcm16(std::nanf("")), 0);

  MeetingMixer alone(false, CrosstalkSettings{}, SysVadSettings{});
  std::vector<std::int16_t> out;
  // Without system audio the mixer bypasses the limiter, so 1.0 reaches 32767 where the limited
  // value would be 29490. Three samples are asked for and two given; the missing one is filled
  // with zero.
  alone.mix(std::vector<float>{1.0f, 0.9f}, {}, 3, out);
  EXPECT_EQ(out, (std::vector<std::int16_t>{32767, 29490, 0}));  // clamped, not limited
  EXPECT_FALSE(alone.system_audio());
}

// A bare WAV header is 44 bytes, so a single byte more counts as a recording; the mp4 threshold is
// 2048. The extension is matched without regard to case.
TEST(RecordingSizes, EmptinessAndHumanSizes) {
  EXPECT_TRUE(recording_is_empty("/r/recording.wav", 44));
  EXPECT_FALSE(recording_is_empty("/r/recording.wav", 45));
  EXPECT_TRUE(recording_is_empty("/r/RECORDING.WAV", 44));
  EXPECT_TRUE(recording_is_empty("/r/recording.mp4", 2048));
  EXPECT_FALSE(recording_is_empty("/r/recording.mp4", 2049));
  // The unit is chosen before rounding, so 1048575 bytes stay in KB and read 1024.0 KB. 1280 bytes
  // are exactly 1.25 KB and print as 1.2, a tie going to the even digit. TB is the largest unit,
  // so its number can pass 1023.
  struct Case {
    std::uint64_t bytes;
    const char* text;
  } sizes[] = {{0, "0 B"},
               {1023, "1023 B"},
               {1024, "1.0 KB"},
               {1280, "1.2 KB"},
               {1048575, "1024.0 KB"},
               {1048576, "1.0 MB"},
               {524288000, "500.0 MB"},
               {10737418240, "10.0 GB"},
               {1125899906842624, "1024.0 TB"}};
  for (const auto& c : sizes) EXPECT_EQ(format_size_human(c.bytes), c.text) << c.bytes;
}

// Captures the recorder's events and automatic stops.
struct Observed : events::EventEmitter {
  // Guards both lists. The recorder reports from its own side while the test thread waits or
  // reads, so access to `events` or `auto_stops` has to hold this lock, including the auto_stop
  // callback set up in RecorderTest::start.
  std::mutex mutex;
  std::vector<nlohmann::ordered_json> events;
  std::vector<std::string> auto_stops;
  Status emit(std::string_view, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex);
    events.push_back(payload);
    return {};
  }
  // Returns copies made under the lock, so a test can walk through them while the recorder goes on
  // emitting. A payload without an "event" key gets the empty default and matches no kind.
  std::vector<nlohmann::ordered_json> of(std::string_view kind) {
    std::lock_guard lock(mutex);
    std::vector<nlohmann::ordered_json> out;
    for (const auto& e : events) {
      if (e.value("event", "") == kind) out.push_back(e);
    }
    return out;
  }
};

struct WavInfo {
  // Zeroed because libsndfile expects the format field to be 0 when a file is opened for reading.
  SF_INFO info{};
  std::vector<short> samples;
};
// If the file cannot be opened the zeroed info is returned, so a caller's frame or rate check
// fails with a plain mismatch and the test run goes on.
WavInfo read_wav(const fs::path& path) {
  WavInfo wav;
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &wav.info);
  if (!file) return wav;
  // sf_read_short counts single items, not frames, so the buffer is sized as frames times
  // channels.
  wav.samples.resize(static_cast<std::size_t>(wav.info.frames * wav.info.channels));
  sf_read_short(file, wav.samples.data(), static_cast<sf_count_t>(wav.samples.size()));
  sf_close(file);
  return wav;
}

class RecorderTest : public ::testing::Test {
 protected:
  // Starts a recorder over fresh channels; `free` answers its free-space queries.
  std::shared_ptr<RecorderControl> start(bool system_audio,
                                         std::function<Result<std::uint64_t>()> free,
                                         RecorderTimings timings = {}) {
    // New channels for every start, so one test can run several recorders in turn. 64 chunks of 10
    // ms hold 0.64 s; beyond that feed() waits for the recorder. `path_`, `observed_` and
    // `origin_` are read here, so a test that changes them must do so before calling start().
    auto [mic_tx, mic_rx] = make_chunk_channel(64);
    auto [sys_tx, sys_rx] = make_chunk_channel(64);
    mic_ = std::move(mic_tx);
    sys_ = std::move(sys_tx);
    RecorderInput input;
    input.recording_id = "rec-1";
    input.output_path = path_;
    input.mic = std::move(mic_rx);
    input.system = std::move(sys_rx);
    input.has_system_audio = system_audio;
    input.gate = CrosstalkSettings{};
    input.activity = SysVadSettings{};
    input.started_at = origin_;
    RecorderServices services;
    services.events = observed_;
    services.free_space = [free](const fs::path&) { return free(); };
    // Looks up `observed_` when it runs, not when it is set. A test that starts a second recorder
    // therefore replaces the observer after the first has finished, or a late stop would land in
    // the wrong list.
    services.auto_stop = [this](std::string, std::string label) {
      std::lock_guard lock(observed_->mutex);
      observed_->auto_stops.push_back(label);
    };
    auto control = start_recorder(std::move(input), services, timings);
    // The streamed error is evaluated only if the check fails, so error() is not called on a
    // success. The caller gets null in that case and has to stop with its own ASSERT.
    EXPECT_TRUE(control) << control.error();
    return control ? *control : nullptr;
  }

  // When the sample `n` samples after the start was captured on the wall clock.
  Clock::time_point at_sample(std::size_t n) const {
    return origin_ + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(static_cast<double>(n) / 16000.0));
  }

  // Sends `samples` in 10 ms chunks, each stamped as captured in real time; waits while the
  // channel is full. (They go faster than real time: the recorder places by the stamps.)
  void feed(ChunkSender& tx, const std::vector<float>& samples) {
    for (std::size_t at = 0; at < samples.size(); at += 160) {
      std::size_t end = std::min(at + 160, samples.size());
      // The stamp is the time of the chunk's last sample, not its first: the first 160 samples
      // carry origin + 10 ms. A stamp taken from `at` would shift the whole stream 10 ms early.
      CaptureChunk chunk{{samples.begin() + at, samples.begin() + end}, at_sample(end)};
      // The result is ignored on purpose: send() returns false once the receiver is gone, so when
      // the recorder ends early the rest of the samples run through without blocking.
      tx.send(chunk);
    }
  }

  std::vector<std::string> auto_stops() {
    std::lock_guard lock(observed_->mutex);
    return observed_->auto_stops;
  }

  TempDir dir_;
  // Depends on `dir_` being declared above it, since members are initialised in declaration order.
  fs::path path_ = dir_.path() / "recording.wav";
  Clock::time_point origin_ = Clock::now();
  std::shared_ptr<Observed> observed_ = std::make_shared<Observed>();
  ChunkSender mic_;
  ChunkSender sys_;
};

TEST_F(RecorderTest, MixesBothStreamsAndWritesTheActivityFileBeforeItReportsFinished) {
  auto control = start(true, [] { return Result<std::uint64_t>(std::uint64_t{1} << 40); });
  ASSERT_TRUE(control);
  // Two seconds: the far side talks from 0.5 s to 1.5 s, the microphone hums throughout.
  std::vector<float> far(32000, 0.0f);
  auto voice = sine(16000, 250, 16000, 0.4f);
  std::copy(voice.begin(), voice.end(), far.begin() + 8000);
  // The microphone gets its own thread because feed() blocks on a full channel. Sending one stream
  // to its end first would leave the recorder with seconds of one side and nothing of the other;
  // this way both advance together.
  std::thread mic_feed([&] { feed(mic_, sine(32000, 440, 16000, 0.2f)); });
  feed(sys_, far);
  mic_feed.join();
  // Keeps the recording running a little longer after the feeds. The checks below need at least
  // one tick, and one that carries the microphone's level.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  control->signal_stop();
  ASSERT_TRUE(control->wait_finished(std::chrono::seconds(10)));
  EXPECT_FALSE(control->failure());
  // Complete when the stop returns: header sizes true, activity file in place.
  auto wav = read_wav(path_);
  EXPECT_EQ(wav.info.samplerate, 16000);
  EXPECT_EQ(wav.info.channels, 1);
  EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(wav.info.frames, 32000 + 1600);  // the gate's delay line flushed at the end
  // 44 bytes of header and two per sample: 44 + 2 × 33600 = 67244. An exact match means there are
  // no extra chunks in the file and nothing is missing at its end.
  EXPECT_EQ(fs::file_size(path_), 44u + 2 * (32000 + 1600));
  auto activity = vad::read_sysvad_file(dir_.path() / "recording.sysvad.json");
  ASSERT_TRUE(activity) << activity.error();
  ASSERT_EQ(activity->intervals.size(), 1u);
  EXPECT_NEAR(activity->intervals[0].start, 0.5, 0.05);
  EXPECT_NEAR(activity->intervals[0].end, 1.5 + 0.25, 0.1);
  auto ticks = observed_->of("recording_tick");
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(ticks[0]["recording_id"], "rec-1");
  bool heard = false;
  // The hum has a peak of 0.2 and an RMS of about 0.14, so a level above 0.1 is a real reading by
  // either measure. One such tick is enough, since later ones may fall after the feed has ended.
  for (const auto& tick : ticks) heard = heard || tick["mic_level"].get<float>() > 0.1f;
  EXPECT_TRUE(heard);
  EXPECT_TRUE(auto_stops().empty());
}

// How the far side's stream reaches the recorder, and where its speech must land anyway: the
// microphone hums for six seconds and the far side talks from 4.0 s to 5.0 s of wall time.
struct FarSideDelivery {
  // The ranges are half open, so a pair of zeros is an empty range and means that nothing is lost
  // or held back.
  const char* name;
  double starts_at;  // the stream's first sample, seconds after the microphone's
  double lost_from;  // a stretch the stream never delivers (from, to), seconds of its own
  double lost_to;
  double burst_from;  // a stretch held back and delivered at once at its end (starved
  double burst_to;    //   capture thread), seconds of wall time
};

TEST_F(RecorderTest, FarSideLandsWhereItWasCapturedHoweverItsStreamArrives) {
  const FarSideDelivery cases[] = {
      {"on time", 0, 0, 0, 0, 0},
      {"starting 0.6 s after the microphone", 0.6, 0, 0, 0, 0},
      {"losing 0.3 s early on", 0, 0.5, 0.8, 0, 0},
      {"starved for 1.2 s, then catching up", 0, 0, 0, 1.0, 2.2},
      {"starting late and starved", 0.4, 0, 0, 2.5, 3.9},
  };
  const std::size_t total = 6 * 16000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Every case gets its own folder, observer and time origin, set before start() reads them. The
    // stamps below count from `origin_`, so a stale one would put the whole stream in the past.
    path_ = dir.path() / "recording.wav";
    observed_ = std::make_shared<Observed>();
    origin_ = Clock::now();
    auto control = start(true, [] { return Result<std::uint64_t>(std::uint64_t{1} << 40); });
    ASSERT_TRUE(control);

    // One delivery on the simulated timeline: when it arrives, which channel it goes to, and the
    // chunk itself, whose own stamp equals `at`.
    struct Timed {
      Clock::time_point at;
      bool mic;
      CaptureChunk chunk;
    };
    std::vector<Timed> plan;
    auto mic = sine(total, 440, 16000, 0.05f);
    for (std::size_t at = 0; at < total; at += 160) {
      plan.push_back({at_sample(at + 160),
                      true,
                      {{mic.begin() + static_cast<std::ptrdiff_t>(at),
                        mic.begin() + static_cast<std::ptrdiff_t>(at + 160)},
                       at_sample(at + 160)}});
    }
    // The far side's own samples: its voice at 4.0 s of wall time, less what it never delivers.
    auto start_sample = static_cast<std::size_t>(c.starts_at * 16000);
    auto voice = sine(16000, 250, 16000, 0.4f);
    // The voice's position counted in the stream's own samples. A stream that starts 0.6 s late
    // has its sample 0 at 9600, so speech due at 64000 on the wall clock begins at its sample
    // 54400.
    std::size_t voice_at = 4 * 16000 - start_sample;
    for (std::size_t own = 0; start_sample + own < total; own += 160) {
      double wall = static_cast<double>(start_sample + own + 160) / 16000.0;
      double own_s = static_cast<double>(own) / 16000.0;
      // `own` still advances over a lost chunk, so what follows keeps its true place in time.
      // Losing 0.5 to 0.8 s skips 30 chunks, and the recorder receives 4800 samples fewer with
      // nothing to mark the gap.
      if (own_s >= c.lost_from && own_s < c.lost_to) continue;
      std::vector<float> samples(160, 0.0f);
      for (std::size_t i = 0; i < 160; ++i) {
        std::size_t k = own + i;
        if (k >= voice_at && k < voice_at + voice.size()) samples[i] = voice[k - voice_at];
      }
      // A chunk from the starved stretch is both delivered and stamped at the end of that stretch.
      // With 1.0 to 2.2 s, 120 chunks all carry 2.2 s, so a single stamp does not reveal when its
      // samples were captured; the recorder must work that out from the stream as a whole.
      double delivered = wall >= c.burst_from && wall < c.burst_to ? c.burst_to : wall;
      plan.push_back(
          {at_sample(static_cast<std::size_t>(delivered * 16000)),
           false,
           {std::move(samples), at_sample(static_cast<std::size_t>(delivered * 16000))}});
    }
    // The sort must be stable: held-back chunks share one delivery time, and swapping them would
    // scramble the audio.
    std::stable_sort(plan.begin(), plan.end(),
                     [](const Timed& a, const Timed& b) { return a.at < b.at; });
    // Sent from one thread, unlike the previous test, because here the order of arrival across the
    // two channels is the very thing under test. The stop follows at once, so the frame count
    // below also requires that queued chunks are still written after it.
    for (auto& step : plan) (step.mic ? mic_ : sys_).send(step.chunk);
    control->signal_stop();
    ASSERT_TRUE(control->wait_finished(std::chrono::seconds(20)));
    EXPECT_FALSE(control->failure());
    EXPECT_EQ(read_wav(path_).info.frames, static_cast<sf_count_t>(total + 1600));
    auto activity = vad::read_sysvad_file(dir.path() / "recording.sysvad.json");
    ASSERT_TRUE(activity) << activity.error();
    ASSERT_EQ(activity->intervals.size(), 1u);
    // Placing the far side by its sample count alone would put the speech at 3.4 s in the case
    // that starts 0.6 s late and at 3.7 s in the one that loses 0.3 s. Both are far outside the
    // tolerance.
    EXPECT_NEAR(activity->intervals[0].start, 4.0, 0.05);
    EXPECT_NEAR(activity->intervals[0].end, 5.0 + 0.25, 0.1);
  }
}

TEST(StreamAligner, CorrectsLossesAndLeavesDelaysAndJitterAlone) {
  // Two streams of 10 ms chunks over 8 s; the microphone's chunk i arrives at (i + 1) × 10 ms,
  // `system(i)` gives the arrival of the system's chunk i, or a negative value for a chunk that
  // never comes. `expected`: how far (in samples) placing the system by its own count would be
  // off, which is the correction asked for when both streams have written equally many samples.
  struct Case {
    const char* name;
    std::function<double(int)> system;
    std::int64_t expected;
  };
  // The expected values are seconds missing from the system stream times 16000: 0.5 s late is
  // 8000, and the 25 chunks numbered 200 to 224 are 25 × 160 = 4000. In the burst case, chunks 0
  // to 39 all arrive at 0.40 s, when chunk 39 is due. They are late but not lost, so no correction
  // may be asked for.
  const Case cases[] = {
      {"in step", [](int i) { return 0.01 * (i + 1); }, 0},
      {"uneven by up to 9 ms", [](int i) { return 0.01 * (i + 1) + (i % 4) * 0.003; }, 0},
      // Four fifths of every half second held back and handed over at once.
      {"late in bursts", [](int i) { return i % 50 < 40 ? 0.5 * (i / 50) + 0.40 : 0.01 * (i + 1); },
       0},
      {"starting 0.5 s late", [](int i) { return 0.5 + 0.01 * (i + 1); }, 8000},
      {"losing 0.25 s at 2 s", [](int i) { return i >= 200 && i < 225 ? -1.0 : 0.01 * (i + 1); },
       4000},
  };
  auto origin = Clock::now();
  auto at = [&](double s) {
    return origin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamAligner aligner(origin);
    std::vector<std::pair<double, bool>> arrivals;
    for (int i = 0; i < 800; ++i) {
      arrivals.push_back({0.01 * (i + 1), true});
      if (double t = c.system(i); t >= 0) arrivals.push_back({t, false});
    }
    // Pairs compare by time and then by the flag, and false sorts before true, so at equal times
    // the system's chunk reaches the aligner ahead of the microphone's.
    std::stable_sort(arrivals.begin(), arrivals.end());
    for (auto [t, is_mic] : arrivals) {
      if (is_mic) {
        aligner.mic_arrived(at(t), 160);
      } else {
        aligner.system_arrived(at(t), 160);
      }
    }
    const std::uint64_t written = 5 * 16000;
    // The last argument is the silence already owed ahead of the system stream, none so far. The
    // estimate may be off by 20 samples, or 1.25 ms, yet the check after it demands exactly 0, so
    // a small remainder has to be ignored and not corrected again and again.
    std::int64_t change = aligner.correction(written, written, 0);
    EXPECT_NEAR(static_cast<double>(change), static_cast<double>(c.expected), 20.0);
    // Once that much silence is owed before the system stream, nothing more is asked; and a
    // stream placed later than it belongs is moved back.
    EXPECT_EQ(aligner.correction(written, written, static_cast<std::uint64_t>(c.expected)), 0);
    // 3200 samples are 200 ms too much silence, so the answer has to be negative by the same
    // amount.
    EXPECT_NEAR(static_cast<double>(aligner.correction(written, written, c.expected + 3200)),
                -3200.0, 20.0);
  }
}

TEST_F(RecorderTest, LowDiskStopsOnceAndAFailedQueryIsNotDiskFull) {
  RecorderTimings fast;
  fast.disk_check = std::chrono::milliseconds(50);
  auto low = start(
      false, [] { return Result<std::uint64_t>(100u << 20); }, fast);
  ASSERT_TRUE(low);
  // At one check every 50 ms this leaves room for about a dozen readings of 100 MiB, each of them
  // too low. A single entry in both lists shows that the stop is reported once and not at every
  // check.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(auto_stops(), std::vector<std::string>{"disk full"});
  auto stopped = observed_->of("recording_auto_stopped");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0]["reason"], std::string(kDiskFullReason));
  // The automatic stop only notifies; ending the recording is left to whoever receives it, so the
  // test signals the stop itself.
  low->signal_stop();
  ASSERT_TRUE(low->wait_finished(std::chrono::seconds(5)));

  observed_ = std::make_shared<Observed>();
  auto unknown = start(
      false, [] { return Result<std::uint64_t>(fail("statvfs: EIO")); }, fast);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(auto_stops().empty());
  // With the free space unknown, the tick must leave the key out. A zero there would read as a
  // full disk.
  for (const auto& tick : observed_->of("recording_tick")) {
    EXPECT_FALSE(tick.contains("free_bytes_remaining")) << tick.dump();
  }
  unknown->signal_stop();
  ASSERT_TRUE(unknown->wait_finished(std::chrono::seconds(5)));
}

// On a disk with no room left (tests/support/with_full_disk.sh): the write that fails stops the
// recording for the full disk, not as a failed mixer.
// The write's own errno tells the full disk, also where the free space reads as plenty (a quota,
// a network folder that reports its server's figure).
TEST_F(RecorderTest, AWriteThatMeetsAFullDiskStopsTheRecordingForTheFullDisk) {
  // Skips unless the environment provides a small disk that can be filled.
  const auto disk = tolvanmere::testing::full_disk();
  if (!disk) GTEST_SKIP() << "run without a full disk";
  path_ = *disk / "recording.wav";
  using FreeSpace = std::function<Result<std::uint64_t>()>;
  const std::pair<const char*, FreeSpace> readings[] = {
      {"measured", [this] { return available_disk_space(path_); }},
      {"read as plenty", [] { return Result<std::uint64_t>(std::uint64_t{1} << 40); }},
  };
  for (const auto& [name, free] : readings) {
    SCOPED_TRACE(name);
    observed_ = std::make_shared<Observed>();
    auto control = start(false, free);
    ASSERT_TRUE(control);
    // Filled after start(), because the recorder creates its file there: on a disk already full
    // the start itself would fail and no write during the recording would be tested.
    tolvanmere::testing::fill_disk(*disk);
    feed(mic_, sine(8000, 440, 16000, 0.3f));
    // No stop is signalled here. Unlike a low reading, a failed write ends the recorder by itself
    // and leaves the reason in failure().
    ASSERT_TRUE(control->wait_finished(std::chrono::seconds(10)));
    ASSERT_TRUE(control->failure());
    EXPECT_NE(control->failure()->find("the disk is full"), std::string::npos)
        << *control->failure();
    EXPECT_EQ(auto_stops(), std::vector<std::string>{"disk full"});
    auto stopped = observed_->of("recording_auto_stopped");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0]["reason"], std::string(kDiskFullReason));
    // Frees the disk again so that the second reading can create its file before the disk is
    // refilled.
    fs::remove(*disk / "filler");
    fs::remove(path_);
  }
}

TEST_F(RecorderTest, CaptureThatDeliversNothingStopsTheRecording) {
  RecorderTimings fast;
  fast.capture_lost = std::chrono::milliseconds(400);
  fast.mic_stall = std::chrono::milliseconds(200);
  auto control = start(
      false, [] { return Result<std::uint64_t>(std::uint64_t{1} << 40); }, fast);
  ASSERT_TRUE(control);
  // Sends 100 ms of sound and then nothing, while `mic_` stays open. The recorder sees no closed
  // channel and can tell only by the time passed that the capture has died; 900 ms is well beyond
  // the 400 ms limit.
  feed(mic_, sine(1600, 440, 16000, 0.2f));
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_EQ(auto_stops(), std::vector<std::string>{"capture stalled"});
  control->signal_stop();
  ASSERT_TRUE(control->wait_finished(std::chrono::seconds(5)));
  // Exactly the samples that were fed: with the microphone alone there is no delay line to flush,
  // and the dead stretch is not padded with silence.
  EXPECT_EQ(read_wav(path_).info.frames, 1600);
  EXPECT_FALSE(fs::exists(dir_.path() / "recording.sysvad.json"));  // microphone only
}

TEST_F(RecorderTest, UnwritableFolderFailsAtStart) {
  // The channels and services are left at their defaults. The missing folder has to surface as the
  // result of start_recorder, before any recording runs, and not later through failure().
  RecorderInput input;
  input.recording_id = "r";
  input.output_path = dir_.path() / "missing" / "recording.wav";
  auto control = start_recorder(std::move(input), {});
  ASSERT_FALSE(control);
  EXPECT_TRUE(control.error().text().starts_with("create wav ")) << control.error();
}

TEST(RecordingEvents, PayloadsLeaveAbsentValuesOut) {
  // The nullopt is the free space, and its key must be missing, not null. The levels 0.5 and 0.25
  // are exact in binary, so they print short when widened from float, and comparing dumped text
  // also fixes the order of the keys.
  RecordingTick tick{"r", 1250, 0.5f, 0.25f, std::nullopt, false};
  EXPECT_EQ(tick_payload(tick).dump(),
            R"({"event":"recording_tick","recording_id":"r","elapsed_ms":1250,"mic_level":0.5,)"
            R"("system_level":0.25,"system_audio_stalled":false})");
  EXPECT_EQ(stopped_payload("r", "cancelled", std::nullopt, std::nullopt).dump(),
            R"({"event":"recording_stopped","recording_id":"r","outcome":"cancelled"})");
  EXPECT_EQ(stopped_payload("r", "stopped", "/a.wav", 45).dump(),
            R"({"event":"recording_stopped","recording_id":"r","outcome":"stopped",)"
            R"("output_path":"/a.wav","bytes_written":45})");
  EXPECT_EQ(ingested_payload("j", "/a.wav", "r").dump(),
            R"({"job_id":"j","path":"/a.wav","recording_id":"r"})");
}

TEST(CaptureThreads, MicrophoneByNameAndTheCommunicationsSource) {
  auto audio = testing::FakeAudio::with_one_mic();
  // A second device with the same name but another id, to show that the earlier entry wins. The
  // lookup below with a different case must fail, so names are compared exactly.
  audio->inputs.push_back({"mic.dup", "Built-in Microphone", 16000, 1, false});
  auto chosen = choose_input(*audio, std::string("Built-in Microphone"));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->input.id, "mic.0") << "the first of two equal names";
  auto missing = choose_input(*audio, std::string("built-in microphone"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "no microphone device: device 'built-in microphone' not found (was it unplugged?)");
  audio->default_input.reset();
  EXPECT_EQ(choose_input(*audio, std::nullopt).error().text(),
            "no microphone device: no default input device");

  audio->default_input = "mic.0";
  // The round without the filter has to come first, because the echo-cancel source stays in the
  // device list once added. Its presence alone makes the thread choose it, although mic.0 is still
  // the default input.
  for (bool filter : {false, true}) {
    if (filter)
      audio->inputs.push_back({"echo-cancel-source", "Echo-Cancel Source", 48000, 1, true});
    auto [tx, rx] = make_chunk_channel(64);
    auto comms = spawn_comms_mic_thread(audio, std::move(tx));
    ASSERT_TRUE(comms) << comms.error().text();
    EXPECT_EQ(comms->os_aec_engaged, filter);
    auto chunk = rx.receive_for(std::chrono::seconds(5));
    ASSERT_TRUE(chunk) << "the thread delivers mono 16 kHz chunks";
    // Setting the flag only asks the thread to end. The channel closing shows that it has let go
    // of its sender, and receiving meanwhile empties whatever was still queued.
    comms->stop->store(true);
    while (!rx.closed()) rx.receive_for(std::chrono::milliseconds(100));  // ends by itself
  }
}

// The names of this process's threads, as the system shows them.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    // Linux keeps at most 15 characters of a thread's name here, so a longer one would not be
    // found by its full text. If a thread ends during the walk its file cannot be read, and an
    // empty name is stored.
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

bool has_thread(const std::string& name) {
  auto names = thread_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(CaptureThreads, CommunicationsMicrophoneLogsItsDeviceAndEchoDecisionAndNamesItsThread) {
  TempDir dir;
  // Both variables are settled before logging starts: the level filter is unset so that one from
  // the developer's shell cannot hide INFO lines, and colour is off so that no escape codes break
  // up the text searched for below.
  ScopedEnv filter("TOLVANMERE_LOG", std::nullopt);
  ScopedEnv colour("NO_COLOR", "1");
  auto guard = log::init_logging(dir.path() / "logs");
  ASSERT_TRUE(guard);
  auto audio = testing::FakeAudio::with_one_mic();
  struct Case {
    bool echo_filter;
    std::string device;
    std::string decision;
  };
  const std::vector<Case> cases = {
      {false, "device=Built-in Microphone",
       "comms-mic: no OS AEC on this host — recording raw mic, cross-talk gate stays active"},
      {true, "device=Echo-Cancel Source",
       "comms-mic: OS AEC effect active in capture chain — relying on it, cross-talk gate will "
       "be skipped"},
  };
  for (const auto& c : cases) {
    if (c.echo_filter) {
      audio->inputs.push_back({"echo-cancel-source", "Echo-Cancel Source", 48000, 1, true});
    }
    auto [tx, rx] = make_chunk_channel(64);
    auto comms = spawn_comms_mic_thread(audio, std::move(tx));
    ASSERT_TRUE(comms) << comms.error().text();
    EXPECT_EQ(comms->os_aec_engaged, c.echo_filter);
    ASSERT_TRUE(rx.receive_for(std::chrono::seconds(5)));
    // Looked up after the first chunk has arrived and before the stop flag is set, so the thread
    // is certain to be running.
    EXPECT_TRUE(has_thread("comms-mic")) << "every capture thread carries a name Linux keeps";
    auto [sys_tx, sys_rx] = make_chunk_channel(64);
    auto loopback = spawn_loopback_thread(audio, std::move(sys_tx));
    ASSERT_TRUE(loopback) << loopback.error().text();
    EXPECT_TRUE(has_thread("system-audio"));
    loopback.value()->store(true);
    comms->stop->store(true);
    while (!rx.closed()) rx.receive_for(std::chrono::milliseconds(100));
    while (!sys_rx.closed()) sys_rx.receive_for(std::chrono::milliseconds(100));
    // Flushed before reading, since a line may still be buffered. Both rounds write to the same
    // daily file, so the device and decision texts have to differ between the cases to prove
    // anything.
    log::flush();
    const std::string text = testing::read_file(
        dir.path() / "logs" / log::daily_file_name(std::chrono::system_clock::now()));
    EXPECT_NE(text.find("INFO tolvanmere_offline_lib::capture::comms_mic: comms-mic: selected "
                        "capture device " +
                        c.device),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(c.decision), std::string::npos) << text;
    EXPECT_NE(text.find("comms-mic: capture tally — delivered samples / wall-clock (expect "
                        "~16000 Hz; dropped>0 ⇒ mixer stalled and we lost mic audio)"),
              std::string::npos)
        << text;
  }
}

TEST(CaptureThreads, ARefusedCommunicationsMicrophoneSaysWhereToAllowIt) {
  TempDir dir;
  ScopedEnv filter("TOLVANMERE_LOG", std::nullopt);
  ScopedEnv colour("NO_COLOR", "1");
  auto guard = log::init_logging(dir.path() / "logs");
  ASSERT_TRUE(guard);
  struct Case {
    Error failure;
    CaptureFailure kind;
    std::string display;
  };
  // The flag given to audio_failure decides the kind, and the advice on where to allow access is
  // added only for a refusal. The second row contains the words "ACCESS DENIED" but has the flag
  // off, so it must stay `other` and get no advice.
  const std::vector<Case> cases = {
      {platform::audio_failure(true, "Access denied"), CaptureFailure::permission_denied,
       "permission denied: initialize comms-mic client: Access denied. Check Settings → Privacy "
       "& security → Microphone."},
      // The server's words are for people: only its flag says the access was refused.
      {platform::audio_failure(false, "the portal says: ACCESS DENIED"), CaptureFailure::other,
       "initialize comms-mic client: the portal says: ACCESS DENIED"},
      {platform::audio_failure(false, "No such entity"), CaptureFailure::other,
       "initialize comms-mic client: No such entity"},
  };
  for (const auto& c : cases) {
    auto audio = testing::FakeAudio::with_one_mic();
    audio->open_failure = c.failure;
    auto [tx, rx] = make_chunk_channel(64);
    auto comms = spawn_comms_mic_thread(audio, std::move(tx));
    // The stream is opened on the new thread's behalf, yet its failure has to come back from the
    // spawn call. The same text is then expected in the log as an ERROR line.
    ASSERT_FALSE(comms);
    EXPECT_EQ(comms.error().kind<CaptureFailure>(), c.kind) << c.display;
    EXPECT_EQ(comms.error().text(), c.display);
    log::flush();
    const std::string text = testing::read_file(
        dir.path() / "logs" / log::daily_file_name(std::chrono::system_clock::now()));
    EXPECT_NE(text.find("ERROR tolvanmere_offline_lib::capture::comms_mic: comms mic capture "
                        "failed: " +
                        c.display),
              std::string::npos)
        << text;
  }
}

TEST(CaptureThreads, EveryStreamThatWouldNotOpenIsRefusedByTheServersFlagAlone) {
  struct Case {
    Error failure;
    CaptureFailure kind;
  };
  // Flag and wording are set against each other: a refusal that reads like a lost connection, and
  // two plain failures that read like refusals. Matching on the text would get all three wrong.
  const std::vector<Case> cases = {
      {platform::audio_failure(true, "Connection terminated"), CaptureFailure::permission_denied},
      {platform::audio_failure(false, "Permission denied by the portal"), CaptureFailure::other},
      {platform::audio_failure(false, "Access denied"), CaptureFailure::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure.text());
    auto audio = testing::FakeAudio::with_one_mic();
    audio->open_failure = c.failure;
    auto [mic_tx, mic_rx] = make_chunk_channel(64);
    // The same rule is checked on each way in: the ordinary microphone, the system audio, and the
    // function that builds the communications microphone's error, called directly without a
    // thread.
    auto mic = spawn_mic_thread(audio, std::nullopt, std::move(mic_tx));
    ASSERT_FALSE(mic);
    EXPECT_EQ(mic.error().kind<CaptureFailure>(), c.kind) << mic.error().text();
    auto [sys_tx, sys_rx] = make_chunk_channel(64);
    auto loopback = spawn_loopback_thread(audio, std::move(sys_tx));
    ASSERT_FALSE(loopback);
    EXPECT_EQ(loopback.error().kind<CaptureFailure>(), c.kind) << loopback.error().text();
    EXPECT_EQ(comms_mic_open_error(c.failure).kind<CaptureFailure>(), c.kind);
  }
}

// Without a sound server every call says the server is unavailable, and a stream that cannot
// open is no refusal of access.
TEST(SoundServer, WithoutOneEveryCallIsUnavailable) {
  TempDir dir;
  // Points the PulseAudio client at a socket that does not exist in a fresh folder, so a sound
  // server running on the machine is not used and the result is the same everywhere.
  ScopedEnv gone("PULSE_SERVER", "unix:" + (dir.path() / "none").string());
  auto audio = platform::pulse_audio_system();
  auto inputs = audio->list_inputs();
  ASSERT_FALSE(inputs);
  EXPECT_EQ(inputs.error().code, ErrorCode::unavailable) << inputs.error();
  auto output = audio->default_output();
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().code, ErrorCode::unavailable) << output.error();
  auto pids = platform::capture_session_pids();
  ASSERT_FALSE(pids);
  EXPECT_EQ(pids.error().code, ErrorCode::unavailable) << pids.error();
  auto stream = audio->open_input("mic.0", 48000, 1, std::chrono::milliseconds(10));
  ASSERT_FALSE(stream);
  // `failed` is the kind for a plain failure. Had it been reported as a refusal, the user would be
  // sent to the privacy settings for a server that is simply not running.
  EXPECT_EQ(stream.error().kind<platform::AudioFailure>(), platform::AudioFailure::failed)
      << stream.error().text();
}

}  // namespace
}  // namespace tolvanmere::capture
