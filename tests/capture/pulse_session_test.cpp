// A recording against a real sound server of the test's own: speech into the microphone and
// other speech into the far side, with overlaps and silences, for two minutes; then the stops
// the recorder makes by itself, cancel, and the orphaned-recording sweep on a real recording.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "capture/capture_state.hpp"
#include "capture/recording_commands.hpp"
#include "capture/sound_server.hpp"
#include "capture/speech_track.hpp"
#include "capture/sysvad_detector.hpp"
#include "commands/library_fixture.hpp"
#include "jobs/meeting_ingest.hpp"
#include "platform/audio_devices.hpp"
#include "vad/sysvad_file.hpp"

namespace tolvanmere::capture {
namespace {

using testing::build_track;
using testing::read_mono;
using testing::Utterance;

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Stretches closer than half a second joined: a pause inside an utterance that sits on the
// detector's hangover may split it on one side and not on the other.
std::vector<std::pair<double, double>> spans(std::vector<std::pair<double, double>> in) {
  std::vector<std::pair<double, double>> out;
  for (auto span : in) {
    // The gap is taken from the end of the last joined span, so joins chain: [0, 1], [1.3, 2],
    // [2.4, 3] have gaps of 0.3 and 0.4 and become [0, 3], while a next span at 3.5 is exactly 0.5
    // away and stays apart. The input must be in order of start time.
    if (!out.empty() && span.first - out.back().second < 0.5) {
      out.back().second = span.second;
    } else {
      out.push_back(span);
    }
  }
  return out;
}

std::string describe(const std::vector<std::pair<double, double>>& list) {
  std::string text;
  // Each span ends in a space, which is why the failure messages below continue with "vs " and no
  // space before it.
  for (auto [s, e] : list) text += "[" + std::to_string(s) + ", " + std::to_string(e) + "] ";
  return text;
}

// One mutex guards both lists: emit() fills the ticks, and the auto_finalize callback made in
// capture() locks the same mutex to add its label.
struct Recorded : events::EventEmitter {
  std::mutex mutex;
  std::vector<Json> ticks;
  std::vector<std::string> auto_finalized;
  Status emit(std::string_view, const Json& payload) override {
    std::lock_guard lock(mutex);
    // The event is told by the payload's own "event" key, not by the name passed in. A payload
    // without the key gives the empty default and is dropped.
    if (payload.value("event", "") == "recording_tick") ticks.push_back(payload);
    return {};
  }
};

class PulseSessionTest : public tolvanmere::testing::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to record from a
    // server that is not there.
    ASSERT_TRUE(server_.ready()) << "the test sound server did not start; see "
                                 << (server_.dir() / "server.log");
  }

  // The callbacks hold a pointer to the fixture, so the returned state must not outlive it; the
  // tests keep it in a local variable. The free-space callback ignores the path and answers with
  // whatever the test wants the disk to look like.
  std::shared_ptr<CaptureState> capture(std::function<Result<std::uint64_t>()> free,
                                        RecorderTimings timings = {}) {
    CaptureServices services;
    services.audio = platform::pulse_audio_system();
    services.events = events_;
    services.recordings_dir = [this]() -> Result<fs::path> { return recordings_; };
    services.free_space = [free](const fs::path&) { return free(); };
    // This only notes the reason. The recording still has to be ended by the test through
    // stop_active_recording().
    services.auto_finalize = [this](std::string, std::string label) {
      std::lock_guard lock(events_->mutex);
      events_->auto_finalized.push_back(label);
    };
    services.timings = timings;
    return std::make_shared<CaptureState>(std::move(services));
  }

  // Returns a copy made under the lock, so the polling loops can look at it while the recorder's
  // callback may be adding to it.
  std::vector<std::string> auto_finalized() {
    std::lock_guard lock(events_->mutex);
    return events_->auto_finalized;
  }

  // The player keeps 400 ms in the server: on a loaded machine a player starved of its own
  // buffer would play its speech late, which no recorder could mend.
  void play(const std::string& device, const fs::path& file) {
    // The trailing & lets the shell return at once, so two calls to play() overlap and the test
    // goes on measuring time while they sound.
    std::system(("paplay --device=" + device + " --latency-msec=400 " + file.string() +
                 " >/dev/null 2>&1 &")
                    .c_str());
  }

  // 2^40 bytes, 1 TiB, so that low disk space is never the reason a recording ends.
  static Result<std::uint64_t> plenty() { return std::uint64_t{1} << 40; }

  tolvanmere::testing::TestSoundServer server_;
  fs::path recordings_ = dir_ / "recordings";
  std::shared_ptr<Recorded> events_ = std::make_shared<Recorded>();
};

TEST_F(PulseSessionTest, ATwoMinuteMeetingIsRecordedWithTheFarSidesActivity) {
  auto audio = platform::pulse_audio_system();
  auto inputs = audio->list_inputs();
  ASSERT_TRUE(inputs) << inputs.error();
  ASSERT_EQ(inputs->size(), 1u);
  EXPECT_EQ((*inputs)[0].name, "Test-Microphone");

  const double length = 120;
  // The far side's line at 31 and the microphone's at 32 are there to overlap; most of the others
  // leave silence between the two sides.
  std::vector<Utterance> far_script = {
      {2, "en+m3", "good morning everyone thanks for joining the call today"},
      {15, "en+m3", "the quarterly numbers came in higher than we planned"},
      {31, "en+m3", "can you hear me now the line was breaking up"},
      {52, "en+m3", "we should move the launch to the second week of june"},
      {71, "en+m3", "that works for the design team as well"},
      {93, "en+m3", "let us write the action items into the shared document"},
      {108, "en+m3", "thanks everyone talk to you next week"}};
  std::vector<Utterance> mic_script = {
      {7, "en+f3", "morning I have the report open in front of me"},
      {22, "en+f3", "yes I saw the spreadsheet last night"},
      {32, "en+f3", "sorry you cut out for a moment there"},
      {60, "en+f3", "I agree we need more time for testing"},
      {81, "en+f3", "I will send the summary after this meeting"},
      {100, "en+f3", "sounds good bye for now"}};
  fs::path far = build_track(server_.dir(), "far", far_script, length);
  fs::path mic = build_track(server_.dir(), "mic", mic_script, length);
  // The expected spans come from running the detector over the clean far track, not from the
  // script's start times, so both sides of the comparison carry the same onset and hangover
  // behaviour.
  SysVadDetector script_activity(SysVadSettings{});
  for (float s : read_mono(far)) script_activity.push(s);
  auto expected = spans(script_activity.finish());
  // Seven lines must give seven spans, or comparing them one by one with the recording would mean
  // nothing.
  ASSERT_EQ(expected.size(), far_script.size()) << describe(expected);

  auto state = capture(plenty);
  // No microphone is named, so the server's default is taken; the second value asks for the
  // system's sound as well.
  auto started = state->start_recording({std::nullopt, true});
  ASSERT_TRUE(started) << started.error().text();
  EXPECT_EQ(started->mic_device, "Test-Microphone");
  auto recording_start = Clock::now();
  play("spk", far);
  play("micfeed", mic);
  // Time spent launching the players after the recording began. It shifts where the first
  // utterance is expected.
  auto offset = std::chrono::duration<double>(Clock::now() - recording_start).count();
  // The last line starts at 108 s, so a player that starts a few seconds late still gets its
  // speech out before the stop at about 121 s.
  std::this_thread::sleep_for(std::chrono::duration<double>(length + 1.0));
  auto stopped = state->stop_active_recording();
  ASSERT_TRUE(stopped) << stopped.error().text();

  SF_INFO info{};
  auto samples = read_mono(stopped->output_path, &info);
  EXPECT_EQ(info.samplerate, 16000);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  double seconds = static_cast<double>(info.frames) / 16000.0;
  EXPECT_NEAR(seconds, stopped->duration_s, stopped->duration_s * 0.01);
  auto activity = vad::read_sysvad_file(vad::sysvad_path_for(fs::path(stopped->output_path)));
  ASSERT_TRUE(activity) << activity.error();
  std::vector<std::pair<double, double>> heard_list;
  for (const auto& i : activity->intervals) heard_list.emplace_back(i.start, i.end);
  auto heard = spans(heard_list);
  ASSERT_EQ(heard.size(), expected.size()) << describe(heard) << "vs " << describe(expected);
  // The far side is placed where it was captured, not by how many samples its stream delivered:
  // however the machine starves the capture threads, its speech keeps its place against the
  // first utterance, and that one starts about when it was played (the player takes a moment to
  // start, up to two seconds and more when the whole suite loads the machine; it is never early).
  double at = expected[0].first + offset;
  // With a first span at 2.0 s and an offset of 0.1 s, a start between 1.85 s and 5.1 s is
  // accepted.
  EXPECT_GT(heard[0].first, at - 0.25) << describe(heard) << "vs " << describe(expected);
  EXPECT_LT(heard[0].first, at + 3.0) << describe(heard) << "vs " << describe(expected);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(heard[i].second - heard[i].first, expected[i].second - expected[i].first, 0.25)
        << i << ": " << describe(heard) << "vs " << describe(expected);
    // Measured from the first utterance on each side, which cancels the player's start delay and
    // allows a far tighter limit than the one above.
    EXPECT_NEAR(heard[i].first - heard[0].first, expected[i].first - expected[0].first, 0.25)
        << i << ": " << describe(heard) << "vs " << describe(expected);
  }
  bool mic_level = false;
  bool system_level = false;
  // The two levels may pass the threshold in different ticks, since the sides mostly speak in
  // turn. The recording has been stopped, so the list is read without the lock.
  for (const auto& tick : events_->ticks) {
    mic_level = mic_level || tick["mic_level"].get<float>() > 0.01f;
    system_level = system_level || tick["system_level"].get<float>() > 0.01f;
  }
  EXPECT_TRUE(mic_level && system_level) << events_->ticks.size() << " ticks";
  EXPECT_GT(events_->ticks.size(), 300u);  // about four a second
  EXPECT_TRUE(auto_finalized().empty());

  // The recording was never handed over: the sweep at the next start makes it a job.
  jobs::JobServices jobs{db_, std::make_shared<runtime::JobQueue>(runtime_), nullptr, nullptr};
  // The job services are captured by value, so the hand-over does not depend on the local
  // variable.
  capture::HandOver hand_over = [jobs](capture::FinishedRecording finished) {
    return jobs::meeting_ingest(std::move(finished), jobs);
  };
  capture::RecordingState recording{state, db_, hand_over, nullptr};  // the sweep retries nothing
  util::block_on(util::Runtime::global(),
                 capture::sweep_orphan_recordings(
                     std::make_shared<capture::RecordingState>(recording), recordings_));
  EXPECT_EQ(lib().value("jobs", "original_path", {{"origin", "meeting"}}), stopped->output_path);
}

TEST_F(PulseSessionTest, StalledCaptureAndALowDiskStopTheRecordingByThemselves) {
  RecorderTimings timings;
  // Two seconds without captured sound count as lost; the loop below waits up to 80 times 100 ms,
  // 8 s, for it.
  timings.capture_lost = std::chrono::milliseconds(2000);
  auto state = capture(plenty, timings);
  ASSERT_TRUE(state->start_recording({std::nullopt, true}));
  // Lets some sound reach the file first, which the size check after the stop relies on.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  // All three devices are suspended, so neither the microphone nor the far side delivers anything.
  ASSERT_EQ(server_.pactl("suspend-sink micfeed 1"), 0);
  ASSERT_EQ(server_.pactl("suspend-source mic 1"), 0);
  ASSERT_EQ(server_.pactl("suspend-sink spk 1"), 0);
  for (int i = 0; i < 80 && auto_finalized().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Comparing the whole list also shows that the reason was reported once.
  EXPECT_EQ(auto_finalized(), std::vector<std::string>{"capture stalled"});
  auto stopped = state->stop_active_recording();
  ASSERT_TRUE(stopped) << stopped.error().text();
  // 44 bytes is the size of a plain WAV header, so more than that means sound was kept.
  EXPECT_GT(stopped->bytes_written, 44u);
  server_.pactl("suspend-sink micfeed 0");
  server_.pactl("suspend-source mic 0");
  server_.pactl("suspend-sink spk 0");

  events_->auto_finalized.clear();
  // 300 MiB: enough for the start to be accepted, yet low enough for the running recorder to
  // report a full disk.
  auto low = capture([] { return Result<std::uint64_t>(std::uint64_t{300} << 20); });
  auto started = low->start_recording({std::string("Test-Microphone"), false});
  ASSERT_TRUE(started) << started.error().text();
  for (int i = 0; i < 80 && auto_finalized().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(auto_finalized(), std::vector<std::string>{"disk full"});
  auto cancelled = low->stop_active_recording();
  ASSERT_TRUE(cancelled);
  // Cancelling is done here in its two steps: stop, so that the file is closed, then delete the
  // file and its folder.
  ASSERT_TRUE(delete_cancelled_recording(cancelled->output_path));
  EXPECT_FALSE(fs::exists(cancelled->output_path));
  EXPECT_FALSE(fs::exists(fs::path(cancelled->output_path).parent_path()));
}

TEST(PulseWithoutServer, ClearErrorInsteadOfACrash) {
  tolvanmere::testing::TempDir empty;
  // PULSE_SERVER overrides the usual search for a server. It points at a socket that does not
  // exist and must be set before the audio system is used.
  tolvanmere::testing::ScopedEnv server("PULSE_SERVER", "unix:" + (empty.path() / "none").string());
  auto audio = platform::pulse_audio_system();
  auto inputs = audio->list_inputs();
  ASSERT_FALSE(inputs);
  EXPECT_TRUE(inputs.error().text().starts_with("no sound server is running")) << inputs.error();
  auto [tx, rx] = make_chunk_channel(4);
  // The failure comes back from the spawn call itself, with the same message behind an
  // "input_devices: " prefix.
  auto mic = spawn_mic_thread(audio, std::nullopt, std::move(tx));
  ASSERT_FALSE(mic);
  EXPECT_TRUE(mic.error().text().starts_with("input_devices: no sound server is running"))
      << mic.error().text();
}

}  // namespace
}  // namespace tolvanmere::capture
