// Screen recordings against real parts: an X server of the test's own (Xvfb), a sound server of
// the test's own with espeak-ng speech played into the microphone and the far side, the real
// media converter, a real library file. Twenty seconds become a video that ffprobe reads with the
// display's size, 30 frames per second and an audio track as long as the video; a converter that
// stalls, hangs or dies loses no second of sound and stops nothing, a nearly full disk stops the
// recording by itself with its reason, and a program killed in the middle of a loaded recording
// loses at most two seconds once its next start has filed the recording; no converter outlives
// any of these recordings, and each finished file becomes a meeting job.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "capture/audio_journal.hpp"
#include "capture/recording_commands.hpp"
#include "capture/recording_events.hpp"
#include "capture/sound_server.hpp"
#include "capture/speech_track.hpp"
#include "commands/library_fixture.hpp"
#include "jobs/meeting_ingest.hpp"
#include "platform/audio_devices.hpp"
#include "runtime/job_queue.hpp"
#include "settings/settings_state.hpp"
#include "support/fake_shell.hpp"
#include "support/narrowed_affinity.hpp"
#include "support/test_display.hpp"
#include "support/test_support.hpp"
#include "vad/sysvad_file.hpp"

namespace tolvanmere::capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

bool wait_until(const std::function<bool()>& condition, std::chrono::seconds patience = 30s) {
  return tolvanmere::testing::wait_until(condition, patience, 100ms);
}

using tolvanmere::testing::output_of;

// The converters that `parent` started that are still there (zombies included).
std::vector<pid_t> converters_of(pid_t parent_pid) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) continue;
    auto open = line.find('(');
    auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == parent_pid && line.substr(open + 1, close - open - 1) == "ffmpeg") {
      found.push_back(std::stoi(entry.path().filename().string()));
    }
  }
  return found;
}

// The converters this test process started.
std::vector<pid_t> our_converters() {
  return converters_of(::getpid());
}

Json probe(const fs::path& file) {
  std::string text =
      output_of("ffprobe -v error -show_streams -show_format -of json '" + file.string() + "'");
  return Json::parse(text, nullptr, false);
}

const Json* stream_of(const Json& probed, const std::string& kind) {
  for (const Json& stream : probed["streams"]) {
    if (stream.value("codec_type", "") == kind) return &stream;
  }
  return nullptr;
}

double number(const Json& value) {
  return value.is_string() ? std::stod(value.get<std::string>()) : value.get<double>();
}

// A real library and an X server of the test's own, the recording commands on them.
class ScreenRecordingFixture : public tolvanmere::testing::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_TRUE(display_.ready()) << "Xvfb did not start";
    app_->states().manage(queue_);
    app_->states().manage<events::EventEmitter>(shell_);
    app_->states().manage(settings_);
  }

  // `hand_over`: the periods and floor of the recorder's disk checks, which the retried
  // hand-over of a kept recording follows.
  // `converter`: a stand-in for the media converter, when given.
  void make_state(ScreenTimings timings = {}, RecorderTimings hand_over = {},
                  std::optional<fs::path> converter = std::nullopt) {
    CaptureServices services;
    services.converter = std::move(converter);
    services.audio = platform::pulse_audio_system();
    services.events = shell_;
    services.recordings_dir = [this]() -> Result<fs::path> { return recordings_; };
    services.screen_timings = timings;
    services.timings = hand_over;
    state_ = jobs::make_recording_state(std::move(services), {db_, queue_, settings_, shell_});
    app_->states().manage(state_);
  }

  std::vector<Json> events(std::string_view kind) {
    std::vector<Json> out;
    for (const auto& call : shell_->calls()) {
      if (call.find(kind) == std::string::npos) continue;
      auto brace = call.find('{');
      if (brace != std::string::npos) out.push_back(Json::parse(call.substr(brace)));
    }
    return out;
  }

  bool recording() {
    auto active = invoke("get_active_recording", Json::object());
    return active && active->is_object();
  }

  // Lets the recording run until the monitor stops it by itself; the reason it gave.
  std::string auto_stop_reason() {
    EXPECT_TRUE(wait_until([&] { return !events("recording_auto_stopped").empty(); }))
        << "the recording never stopped by itself";
    EXPECT_TRUE(wait_until([&] { return !recording(); })) << "the automatic stop never ended it";
    auto stopped = events("recording_auto_stopped");
    return stopped.empty() ? "" : stopped.front().value("reason", "");
  }

  std::string job_of(const std::string& path) {
    auto found = lib().rows("jobs", "origin", {{"original_path", path}});
    return found.empty() ? "" : found.front();
  }

  void play(const std::string& device, const fs::path& file) {
    std::system(("paplay --device=" + device + " --latency-msec=400 " + file.string() +
                 " >/dev/null 2>&1 &")
                    .c_str());
  }

  tolvanmere::testing::TestDisplay display_{"1280x720x24"};
  fs::path recordings_ = dir_ / "recordings";
  std::shared_ptr<runtime::JobQueue> queue_ = std::make_shared<runtime::JobQueue>(runtime_);
  std::shared_ptr<tolvanmere::testing::FakeShell> shell_ =
      std::make_shared<tolvanmere::testing::FakeShell>();
  std::shared_ptr<settings::SettingsState> settings_ =
      std::make_shared<settings::SettingsState>(settings::default_app_settings(), dir_.path());
  std::shared_ptr<capture::RecordingState> state_;
};

// With a sound server of the test's own: the microphone feed and the far side.
class ScreenSessionTest : public ScreenRecordingFixture {
 protected:
  void SetUp() override {
    ScreenRecordingFixture::SetUp();
    ASSERT_TRUE(server_.ready()) << "the test sound server did not start; see "
                                 << (server_.dir() / "server.log");
  }

  // Runs the recording through a converter in trouble; see its definition.
  enum class Trouble { stalled, killed, hung };
  void converter_in_trouble(Trouble trouble, std::chrono::seconds stalled_for,
                            std::chrono::seconds more);

  tolvanmere::testing::TestSoundServer server_;
  fs::path far_speech_ = testing::build_track(
      server_.dir(), "far-lines",
      {{0.5, "en+m3", "the numbers came in higher than we planned for this quarter"}}, 6);
  fs::path mic_speech_ = testing::build_track(server_.dir(), "mic-lines",
                                              {{1, "en+f3", "yes I saw the report last night"}}, 6);
};

TEST_F(ScreenSessionTest, TwentySecondsWithSpeechOnBothSidesBecomeAVideoAndAMeetingJob) {
  const double length = 20;
  std::vector<testing::Utterance> far_script = {
      {1, "en+m3", "good morning everyone thanks for joining the call"},
      {9, "en+m3", "the numbers came in higher than we planned"},
      {16, "en+m3", "talk to you next week"}};
  std::vector<testing::Utterance> mic_script = {{5, "en+f3", "morning I have the report open"},
                                                {12, "en+f3", "yes I saw it last night"}};
  fs::path far = testing::build_track(server_.dir(), "far", far_script, length);
  fs::path mic = testing::build_track(server_.dir(), "mic", mic_script, length);
  ASSERT_TRUE(invoke("set_meeting_recording_full_hd", {{"request", {{"enabled", true}}}}));
  make_state();

  auto started = invoke("start_video_recording", {{"request", Json::object()}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)["system_audio"], true);
  EXPECT_TRUE((*started)["mic_device"].is_null());
  ASSERT_EQ(our_converters().size(), 1u);
  auto again = invoke("start_video_recording", {{"request", Json::object()}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "a recording is already in progress");
  play("spk", far);
  play("micfeed", mic);
  std::this_thread::sleep_for(std::chrono::duration<double>(length + 0.5));
  auto stopped = invoke("stop_recording", Json::object());
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_TRUE(our_converters().empty()) << "a converter outlived its recording";

  const fs::path video = (*stopped)["output_path"].get<std::string>();
  EXPECT_EQ(video.filename(), "recording.mp4");
  Json probed = probe(video);
  ASSERT_TRUE(probed.is_object()) << "ffprobe could not read " << video;
  const Json* picture = stream_of(probed, "video");
  const Json* sound = stream_of(probed, "audio");
  ASSERT_TRUE(picture && sound) << probed.dump();
  EXPECT_EQ((*picture)["codec_name"], "h264");
  EXPECT_EQ((*picture)["width"], 1280);
  EXPECT_EQ((*picture)["height"], 720);
  EXPECT_EQ((*picture)["r_frame_rate"], "30/1");
  EXPECT_EQ((*sound)["codec_name"], "aac");
  EXPECT_EQ(number((*sound)["sample_rate"]), 16000);
  EXPECT_EQ((*sound)["channels"], 1);
  double picture_s = number((*picture)["duration"]);
  double sound_s = number((*sound)["duration"]);
  EXPECT_NEAR(sound_s, picture_s, 0.5) << probed.dump();
  EXPECT_NEAR(picture_s, length, 2.0);

  // Both sides are in the sound: the far side's activity as the mixer saw it, and speech in the
  // track while the far side is quiet.
  auto activity = vad::read_sysvad_file(vad::sysvad_path_for(video));
  ASSERT_TRUE(activity) << activity.error();
  double far_s = 0;
  for (const auto& span : activity->intervals) far_s += span.end - span.start;
  EXPECT_GE(activity->intervals.size(), far_script.size());
  const fs::path decoded = dir_ / "sound.wav";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + video.string() + "' -vn -ac 1 -ar 16000 '" +
                         decoded.string() + "'")
                            .c_str()),
            0);
  auto samples = testing::read_mono(decoded);
  auto far_active = [&](double at) {
    for (const auto& span : activity->intervals) {
      if (at + 0.1 > span.start && at < span.end) return true;
    }
    return false;
  };
  double mine_s = 0;
  std::string loudness;  // one mark per 100 ms: far side active, loud alone, quiet
  for (std::size_t at = 0; at + 1600 <= samples.size(); at += 1600) {
    double sum = 0;
    for (std::size_t i = at; i < at + 1600; ++i) sum += samples[i] * samples[i];
    bool loud = std::sqrt(sum / 1600) > 0.01;
    bool far_side = far_active(static_cast<double>(at) / 16000);
    mine_s += loud && !far_side ? 0.1 : 0;
    loudness += far_side ? 'F' : loud ? '#' : '.';
  }
  EXPECT_GT(far_s, 3.0);
  EXPECT_GT(mine_s, 1.5) << "the microphone's speech is missing from the sound: " << loudness;

  ASSERT_TRUE((*stopped)["job_id"].is_string()) << stopped->dump();
  EXPECT_EQ(job_of(video.string()), "meeting");
  EXPECT_EQ(events("recording_stopped").size(), 1u);
  bool levels = false;
  for (const Json& tick : events("recording_tick")) {
    levels = levels || (tick["mic_level"].get<double>() > 0.01 &&
                        tick["recording_id"] == (*started)["recording_id"]);
  }
  EXPECT_TRUE(levels) << "no tick carried the microphone's level";
}

// The converter of a running recording gets into `trouble`: stopped (SIGSTOP: it neither reads
// nor writes, its pipe fills) for `stalled_for` and then going on, killed, or stopped for good.
// The sound is recorded on regardless, and `more` seconds later the user stops: nothing stopped
// the recording before, no converter is left, and the file holds every second of sound from the
// start to the stop, with the picture, as a meeting job.
void ScreenSessionTest::converter_in_trouble(Trouble trouble, std::chrono::seconds stalled_for,
                                             std::chrono::seconds more) {
  const auto asked = std::chrono::steady_clock::now();
  auto started = invoke("start_video_recording", {{"request", Json::object()}});
  ASSERT_TRUE(started) << started.error();
  const std::string path = started->at("output_path");
  ASSERT_TRUE(wait_until([&] { return fs::exists(path) && fs::file_size(path) > 20'000; }));
  auto converters = our_converters();
  ASSERT_EQ(converters.size(), 1u);
  ::kill(converters.front(), trouble == Trouble::killed ? SIGKILL : SIGSTOP);
  if (trouble == Trouble::stalled) {
    std::this_thread::sleep_for(stalled_for);
    EXPECT_TRUE(recording()) << "a stalled converter ended the recording";
    ::kill(converters.front(), SIGCONT);
  }
  play("spk", far_speech_);
  std::this_thread::sleep_for(more);
  EXPECT_TRUE(recording()) << "the recording did not go on";
  const double captured =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  auto stopped = invoke("stop_recording", Json::object());
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_TRUE(events("recording_auto_stopped").empty()) << events("recording_auto_stopped")[0];
  EXPECT_TRUE(our_converters().empty()) << "a converter outlived its recording";
  Json probed = probe(path);
  const Json* sound = stream_of(probed, "audio");
  ASSERT_TRUE(sound && stream_of(probed, "video")) << probed.dump();
  EXPECT_GE(number((*sound)["duration"]), captured - 1.0)
      << "sound is missing from the file: " << probed.dump();
  EXPECT_LE(number((*sound)["duration"]), captured + 0.5);
  EXPECT_FALSE(fs::exists(journal_path_for(path))) << "the journal outlived its use";
  ASSERT_TRUE((*stopped)["job_id"].is_string()) << stopped->dump();
  EXPECT_EQ(job_of(path), "meeting");
}

// Longer than the stall time that once ended recordings.
TEST_F(ScreenSessionTest, AConverterThatStallsForSeventeenSecondsCatchesUpAndLosesNoSecond) {
  make_state();
  converter_in_trouble(Trouble::stalled, 17s, 6s);
}

TEST_F(ScreenSessionTest, AKilledConverterLeavesTheRecordingGoingAndTheFileGetsAllTheSound) {
  make_state();
  converter_in_trouble(Trouble::killed, 0s, 5s);
  bool told = false;
  for (const auto& call : shell_->calls()) {
    told |= call.find("the screen recorder ended; the sound goes on") != std::string::npos;
  }
  EXPECT_TRUE(told) << "the user is not told why the picture ends early";
}

// A converter still hung when the user stops: the stop gives up on it after the stall time, and
// the file is completed from the journal.
TEST_F(ScreenSessionTest, AConverterHungAtTheStopIsEndedAndTheFileCompletedFromTheJournal) {
  ScreenTimings timings;
  timings.stall = 3s;
  make_state(timings);
  converter_in_trouble(Trouble::hung, 0s, 6s);
}

// The converter on a machine too busy for the screen: the real one, made slow (a slow preset on
// one thread, over a picture that changes all over at every frame), so that it encodes a few
// pictures a second of the 30 grabbed. The picture is thinned instead of falling behind: killed
// after twenty seconds, its file has lost at most two seconds of the picture, and the sound is
// whole.
TEST_F(ScreenSessionTest, ASlowConverterThinsThePictureSoAKillLosesAtMostTwoSecondsOfIt) {
  const fs::path slow = dir_ / "slow-converter";
  tolvanmere::testing::write_file(slow, R"sh(#!/bin/sh
# The media converter with the cost of a busy machine: its preset slowed, one thread, and noise
# over every picture.
for arg in "$@"; do
  if [ -z "$started" ]; then set --; started=1; fi
  case "$before" in
    -preset) set -- "$@" slow ;;
    -vf) set -- "$@" "$arg,noise=alls=60:allf=t" ;;
    *) [ "$arg" = "-c:v" ] && set -- "$@" -threads 1; set -- "$@" "$arg" ;;
  esac
  before=$arg
done
exec ffmpeg "$@"
)sh");
  fs::permissions(slow, fs::perms::owner_all);
  make_state({}, {}, slow);
  const auto asked = std::chrono::steady_clock::now();
  auto started = invoke("start_video_recording", {{"request", Json::object()}});
  ASSERT_TRUE(started) << started.error();
  const std::string path = started->at("output_path");
  // The converter writes its file's header once its first picture is in hand: the picture's
  // start, later than the sound's by the converter's own start.
  while (!fs::exists(path) && std::chrono::steady_clock::now() < asked + 10s) {
    std::this_thread::sleep_for(10ms);
  }
  const auto pictured = std::chrono::steady_clock::now();
  play("spk", far_speech_);
  std::this_thread::sleep_until(asked + 20s);
  auto converters = our_converters();
  ASSERT_EQ(converters.size(), 1u);
  ::kill(converters.front(), SIGKILL);
  const auto killed = std::chrono::steady_clock::now();
  const double captured = std::chrono::duration<double>(killed - asked).count();
  const double in_picture = std::chrono::duration<double>(killed - pictured).count();
  auto stopped = invoke("stop_recording", Json::object());
  ASSERT_TRUE(stopped) << stopped.error();
  Json probed = probe(path);
  const Json* film = stream_of(probed, "video");
  const Json* sound = stream_of(probed, "audio");
  ASSERT_TRUE(film && sound) << probed.dump();
  EXPECT_GE(number((*film)["duration"]), in_picture - 2.0)
      << "the picture fell behind: " << in_picture << " s since its start, " << probed.dump();
  EXPECT_GE(number((*sound)["duration"]), captured - 1.0) << probed.dump();
}

// The program is killed (kill -9) in the middle of a recording while four busy processes share
// its four processors with it and its converter; the next start completes the file from the
// journal and files it as a meeting, once. At most two seconds of what was captured are lost.
TEST_F(ScreenSessionTest, AProgramKilledDuringALoadedRecordingLosesAtMostTwoSeconds) {
  tolvanmere::testing::NarrowedAffinity narrowed(4);
  std::vector<pid_t> load;
  for (int i = 0; i < 4; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(120);  // ends by itself should the test die
      std::atomic<unsigned long> spin{0};
      for (;;) spin.fetch_add(1, std::memory_order_relaxed);
    }
    load.push_back(pid);
  }
  auto end_load = [&] {
    for (pid_t pid : load) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    load.clear();
  };
  const fs::path started_note = dir_ / "recorder-started";
  const auto asked = std::chrono::steady_clock::now();
  pid_t recorder = ::fork();
  if (recorder == 0) {
    ::setenv("TOLVANMERE_TEST_RECORDINGS", recordings_.c_str(), 1);
    ::setenv("TOLVANMERE_TEST_STARTED", started_note.c_str(), 1);
    ::execl("/proc/self/exe", "screen_session_test",
            "--gtest_filter=ScreenRecorderProgram.DISABLED_RecordsUntilKilled",
            "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(recorder, 0);
  auto end_recorder = [&] {
    ::kill(recorder, SIGKILL);
    ::waitpid(recorder, nullptr, 0);
  };
  if (!wait_until([&] { return fs::exists(started_note) && fs::file_size(started_note) > 0; })) {
    end_recorder();
    end_load();
    FAIL() << "the recording program never started its recording";
  }
  std::string path;
  std::getline(std::ifstream(started_note), path);
  play("spk", far_speech_);
  play("micfeed", mic_speech_);
  std::this_thread::sleep_until(asked + 20s);
  const std::vector<pid_t> its_converters = converters_of(recorder);
  EXPECT_EQ(its_converters.size(), 1u);
  const auto killed = std::chrono::steady_clock::now();
  end_recorder();
  end_load();
  narrowed.restore();
  const double captured = std::chrono::duration<double>(killed - asked).count();
  // Its converter dies with it; the next start finds the folder as the crash left it.
  EXPECT_TRUE(wait_until(
      [&] {
        for (pid_t pid : its_converters) {
          if (fs::exists("/proc/" + std::to_string(pid))) return false;
        }
        return true;
      },
      10s));
  ASSERT_TRUE(fs::exists(journal_path_for(path)));

  make_state();
  util::block_on(util::Runtime::global(), capture::sweep_orphan_recordings(state_, recordings_));
  EXPECT_EQ(job_of(path), "meeting");
  EXPECT_FALSE(fs::exists(journal_path_for(path)));
  Json probed = probe(path);
  const Json* sound = stream_of(probed, "audio");
  ASSERT_TRUE(sound) << probed.dump();
  const double filed = number((*sound)["duration"]);
  EXPECT_GE(filed, captured - 2.0) << "captured " << captured << " s, filed " << filed << " s";
  EXPECT_LE(filed, captured + 0.5);
  EXPECT_TRUE(stream_of(probed, "video")) << "the picture written before the crash is kept";
  util::block_on(util::Runtime::global(), capture::sweep_orphan_recordings(state_, recordings_));
  EXPECT_EQ(lib().rows("jobs", "id", {{"original_path", path}}).size(), 1u)
      << "the next start filed the recording more than once";
}

// The recording program of the test above: records the screen and the test's sound server into
// the recordings folder it is given until it is killed. Run only as that test's child.
TEST(ScreenRecorderProgram, DISABLED_RecordsUntilKilled) {
  const char* recordings = std::getenv("TOLVANMERE_TEST_RECORDINGS");
  const char* note = std::getenv("TOLVANMERE_TEST_STARTED");
  ASSERT_TRUE(recordings && note);
  CaptureServices services;
  services.audio = platform::pulse_audio_system();
  services.recordings_dir = [dir = fs::path(recordings)]() -> Result<fs::path> { return dir; };
  CaptureState state(std::move(services));
  auto started = state.start_video_recording(StartVideoRecordingRequest{}, 720);
  ASSERT_TRUE(started) << started.error().text();
  std::ofstream(note) << started->output_path << "\n";
  std::this_thread::sleep_for(std::chrono::minutes(5));
}

TEST_F(ScreenSessionTest, ADiskBelowTheFloorStopsTheRecordingWithTheDiskFullReason) {
  auto free = available_disk_space(dir_.path());
  ASSERT_TRUE(free) << free.error();
  ScreenTimings timings;
  timings.disk_floor = *free + (std::uint64_t{1} << 30);
  make_state(timings);
  auto started = invoke("start_video_recording", {{"request", Json::object()}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(auto_stop_reason(), kDiskFullReason);
  EXPECT_TRUE(our_converters().empty());
  auto ticks = events("recording_tick");
  ASSERT_FALSE(ticks.empty());
  EXPECT_TRUE(ticks.back()["free_bytes_remaining"].is_number()) << ticks.back().dump();
  EXPECT_TRUE(fs::exists(started->at("output_path").get<std::string>()));
}

// No sound server answers: the recording holds the picture only, and the reply and the log say
// so instead of promising the computer's sound.
TEST_F(ScreenSessionTest, WithoutASoundServerTheReplySaysWhatIsRecorded) {
  tolvanmere::testing::ScopedEnv no_server("PULSE_SERVER", "unix:" + (dir_ / "none").string());
  ScreenTimings timings;
  timings.disk_floor = 0;  // whatever room this machine has left
  make_state(timings);
  auto started = invoke("start_video_recording", {{"request", Json::object()}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)["system_audio"], false);
  bool told = false;
  for (const auto& call : shell_->calls()) {
    told |= call.find("no sound is available; recording the picture only") != std::string::npos;
  }
  EXPECT_TRUE(told) << "the log does not say that only the picture is recorded";
  const std::string path = started->at("output_path");
  ASSERT_TRUE(wait_until([&] { return fs::exists(path) && fs::file_size(path) > 20'000; }));
  auto stopped = invoke("stop_recording", Json::object());
  ASSERT_TRUE(stopped) << stopped.error();
  Json probed = probe(path);
  EXPECT_TRUE(stream_of(probed, "video")) << probed.dump();
  EXPECT_FALSE(stream_of(probed, "audio")) << probed.dump();
}

// Without sound the converter is all there is to record: its death ends the recording, with its
// reason, and what it wrote becomes a meeting job.
TEST_F(ScreenSessionTest, APictureOnlyRecordingWhoseConverterDiesStopsAndIsStillFiled) {
  tolvanmere::testing::ScopedEnv no_server("PULSE_SERVER", "unix:" + (dir_ / "none").string());
  ScreenTimings timings;
  timings.disk_floor = 0;
  make_state(timings);
  auto started = invoke("start_video_recording", {{"request", Json::object()}});
  ASSERT_TRUE(started) << started.error();
  const std::string path = started->at("output_path");
  ASSERT_TRUE(wait_until([&] { return fs::exists(path) && fs::file_size(path) > 20'000; }));
  auto converters = our_converters();
  ASSERT_EQ(converters.size(), 1u);
  ::kill(converters.front(), SIGKILL);
  EXPECT_EQ(auto_stop_reason(), kConverterEndedReason);
  EXPECT_TRUE(our_converters().empty()) << "the converter outlived its recording";
  ASSERT_TRUE(wait_until([&] { return !events(kIngestedEvent).empty(); }));
  EXPECT_EQ(events(kIngestedEvent).front()["path"], path);
  EXPECT_EQ(job_of(path), "meeting");
  EXPECT_TRUE(stream_of(probe(path), "video")) << "what the converter wrote is readable";
}

TEST_F(ScreenSessionTest, AConverterThatCannotStartLeavesNoRecordingAndNoCaptureBehind) {
  CaptureServices services;
  services.audio = platform::pulse_audio_system();
  services.events = shell_;
  services.recordings_dir = [this]() -> Result<fs::path> { return recordings_; };
  services.converter = dir_ / "no-such-converter";
  state_ = jobs::make_recording_state(std::move(services), {db_, queue_, settings_, shell_});
  app_->states().manage(state_);
  auto started = invoke("start_video_recording", {{"request", Json::object()}});
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().text().starts_with("ffmpeg spawn: ")) << started.error();
  EXPECT_FALSE(recording());
  EXPECT_TRUE(our_converters().empty());
  // The capture threads it had started are ended: the sound server loses their record streams.
  // (The remapped source's own stream on the microphone feed has no client.)
  auto client_streams = [&] {
    std::istringstream lines(output_of("pactl list short source-outputs"));
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string index, source, client;
      fields >> index >> source >> client;
      if (!client.empty() && client != "-") ++count;
    }
    return count;
  };
  EXPECT_TRUE(wait_until([&] { return client_streams() == 0; }, 10s))
      << output_of("pactl list short source-outputs");
  EXPECT_TRUE(!fs::exists(recordings_) || fs::is_empty(recordings_));
}

// The test's temporary folders, and with them the library and the recordings, on the small disk
// of tests/support/with_full_disk.sh; a test skips without one.
struct OnTheSmallDisk {
  static std::optional<std::string> tmp_dir(const std::optional<fs::path>& disk) {
    if (disk) return disk->string();
    const char* current = std::getenv("TMPDIR");
    return current ? std::optional<std::string>(current) : std::nullopt;
  }

  std::optional<fs::path> disk = tolvanmere::testing::full_disk();
  tolvanmere::testing::ScopedEnv tmp{"TMPDIR", tmp_dir(disk)};
};

// A picture-only screen recording (no sound server answers) whose disk fills while it runs.
class ScreenFullDiskTest : public OnTheSmallDisk, public ScreenRecordingFixture {
 protected:
  void SetUp() override {
    if (!disk) GTEST_SKIP() << "run without a small disk";
    ScreenRecordingFixture::SetUp();
  }

  // Starts a recording, lets it write a few fragments and takes every free byte of the disk; the
  // converter meets the full disk before any timed disk check. The recording's file.
  std::string record_until_the_disk_is_full() {
    ScreenTimings timings;
    timings.disk_check = std::chrono::hours(1);
    timings.disk_floor = 64 * 1024;
    RecorderTimings hand_over;
    hand_over.disk_check = 300ms;
    make_state(timings, hand_over);
    auto started = invoke("start_video_recording", {{"request", {{"include_mic", false}}}});
    EXPECT_TRUE(started) << started.error();
    if (!started) return "";
    const std::string path = started->at("output_path");
    EXPECT_TRUE(wait_until([&] { return fs::exists(path) && fs::file_size(path) > 20'000; }));
    tolvanmere::testing::fill_disk(*disk);
    return path;
  }

  bool told(std::string_view text) {
    for (const auto& call : shell_->calls()) {
      if (call.find(text) != std::string::npos) return true;
    }
    return false;
  }

  tolvanmere::testing::ScopedEnv no_server_{"PULSE_SERVER", "unix:/nonexistent/pulse/native"};
};

// The recording stops for the full disk, not as a converter that ended for no reason; the
// library on the same disk cannot take its job, which the user is told; once room is made it
// reaches the library without a restart.
TEST_F(ScreenFullDiskTest, ARecordingWhoseDiskFillsNamesTheFullDiskAndIsKeptUntilThereIsRoom) {
  const std::string path = record_until_the_disk_is_full();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(auto_stop_reason(), kDiskFullReason);
  EXPECT_TRUE(our_converters().empty());
  EXPECT_TRUE(wait_until([&] { return told(capture::kKeptForRoomText); }, 20s))
      << "the user is not told why the recording is not in the library";
  EXPECT_EQ(job_of(path), "") << "the library took the job on a full disk";
  EXPECT_TRUE(events(kIngestedEvent).empty());
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(job_of(path), "") << "tried again although no room was made";

  fs::remove(*disk / "filler");
  ASSERT_TRUE(wait_until([&] { return !events(kIngestedEvent).empty(); }, 20s))
      << "the kept recording never reached the library";
  EXPECT_EQ(events(kIngestedEvent).front()["path"], path);
  EXPECT_EQ(job_of(path), "meeting");
  EXPECT_TRUE(stream_of(probe(path), "video")) << "what was written before the disk filled plays";
}

// When the program ends before room is made, the next start's sweep takes the kept recording.
TEST_F(ScreenFullDiskTest, AKeptRecordingReachesTheLibraryAtTheNextStart) {
  const std::string path = record_until_the_disk_is_full();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(auto_stop_reason(), kDiskFullReason);
  EXPECT_TRUE(wait_until([&] { return told(capture::kKeptForRoomText); }, 20s));
  // The program ends: its recording state and the retries with it.
  std::weak_ptr<capture::RecordingState> gone = state_;
  state_.reset();
  app_ = std::make_shared<commands::AppHandle>();
  EXPECT_TRUE(wait_until([&] { return gone.expired(); }, 10s));
  fs::remove(*disk / "filler");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(job_of(path), "");

  make_state();
  util::block_on(util::Runtime::global(), capture::sweep_orphan_recordings(state_, recordings_));
  EXPECT_EQ(job_of(path), "meeting");
}

}  // namespace
}  // namespace tolvanmere::capture
