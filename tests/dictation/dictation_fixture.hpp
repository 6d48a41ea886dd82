#pragma once
// A dictation manager driven headless: the real voice-activity model, a microphone whose chunks
// the test feeds, a scripted speech engine and the shell stand-in that records the widget calls
// and the events. Speech comes from espeak-ng, read at 16 kHz mono.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <sndfile.h>

#include <asio/steady_timer.hpp>

#include "dictation/manager.hpp"
#include "support/fake_shell.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::testing {

inline const std::filesystem::path kRealSileroModel =
    std::filesystem::path(TOLVANMERE_DEPS_DIR) / "models" / "silero_vad_v5.onnx";

// espeak-ng's voice for `text`, resampled to 16 kHz mono with sox.
inline std::vector<float> spoken(const std::filesystem::path& dir, const std::string& text) {
  // The file names are fixed, so a second call with the same directory overwrites the first one's
  // files; the samples returned earlier are already in memory. The text stands in double quotes on
  // a shell command line and must hold no character special to the shell there.
  auto raw = dir / "espeak.wav";
  auto out = dir / "spoken.wav";
  EXPECT_EQ(std::system(("espeak-ng -v en -w " + raw.string() + " \"" + text + "\"").c_str()), 0);
  EXPECT_EQ(std::system(("sox " + raw.string() + " -r 16000 -c 1 -b 16 " + out.string()).c_str()),
            0);
  // libsndfile wants the format field zero when it opens a file for reading, hence the braces.
  SF_INFO info{};
  SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
  if (!file) return {};
  // Frames equal samples here because sox wrote a single channel.
  std::vector<float> samples(static_cast<std::size_t>(info.frames));
  sf_read_float(file, samples.data(), info.frames);
  sf_close(file);
  return samples;
}

// What the scripted engine answers and what it was given.
struct ScriptedEngine {
  // Held by the two engine closures while they read the script or add to the calls; the hold flag
  // is atomic because it is polled without this lock.
  std::mutex mutex;
  std::string model_id = "ggml-scripted";
  std::optional<stt::DictationError> prepare_error;
  std::optional<std::string> transcribe_error;
  std::vector<transcript::SttSegment> segments{{"hello there", {}, 0, 1}};
  std::string language = "en";
  std::vector<std::size_t> calls;  // sample counts of the recognitions
  std::atomic<bool> hold{false};   // the recognition waits while set
};

class DictationFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body but not TearDown, which is why that one checks
    // manager_ for null.
    ASSERT_TRUE(std::filesystem::exists(kRealSileroModel));
    std::filesystem::create_directories(dir_ / "models");
    // The copy changes its name from underscores to hyphens: the hyphenated one is what the
    // manager looks for in the models directory.
    std::filesystem::copy_file(kRealSileroModel, dir_ / "models" / "silero-vad-v5.onnx");
    shell_->windows.insert("dictation-widget");
    manager_ = std::make_shared<dictation::DictationManager>(services());
  }

  void TearDown() override {
    // The cancel is a coroutine run on runtime_, so it has to finish before the shutdown.
    if (manager_) util::block_on(runtime_, manager_->cancel_session());
    runtime_.shutdown();
  }

  // Returned by value so that a test can change single entries, such as the waits or the Esc
  // callback, before it builds a manager of its own.
  dictation::DictationServices services() {
    dictation::DictationServices s;
    s.runtime = &runtime_;
    s.events = shell_;
    s.windows = shell_;
    s.request_esc_shortcut = [this](bool wanted) { shell_->record(wanted ? "esc on" : "esc off"); };
    s.recording_in_progress = [this] { return recording_.load(); };
    s.models_dir = [this]() -> Result<std::filesystem::path> { return dir_ / "models"; };
    s.spawn_mic = [this](capture::ChunkSender sender) -> Result<capture::MicCaptureHandle> {
      // Checked before anything is stored: a failed open leaves sender_ and stop_ as the previous
      // session set them.
      if (mic_error_)
        return std::unexpected(capture::capture_error(capture::CaptureFailure::other, *mic_error_));
      std::lock_guard lock(mic_mutex_);
      sender_ = std::move(sender);
      // A new flag for each opened microphone, shared with the handle, so a test can see whether
      // its session closed the microphone.
      stop_ = std::make_shared<std::atomic<bool>>(false);
      return capture::MicCaptureHandle{"Test-Microphone", stop_};
    };
    auto engine = engine_;
    s.prepare_model =
        [engine]() -> asio::awaitable<dictation::DictationResult<stt::TranscribeModel>> {
      std::lock_guard lock(engine->mutex);
      if (engine->prepare_error) co_return std::unexpected(*engine->prepare_error);
      co_return stt::TranscribeModel{engine->model_id, {}};
    };
    s.transcribe =
        [engine](stt::TranscribeModel,
                 std::vector<float> samples) -> asio::awaitable<Result<transcript::SttTranscript>> {
      // Waits on a timer in 5 ms steps instead of blocking a runtime thread. The lock is taken
      // after the loop, so no co_await happens while it is held.
      while (engine->hold.load()) {
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
        co_await timer.async_wait(asio::use_awaitable);
      }
      std::lock_guard lock(engine->mutex);
      // Recorded before the scripted error is looked at, so a failing recognition counts as a call
      // too.
      engine->calls.push_back(samples.size());
      if (engine->transcribe_error) co_return fail(*engine->transcribe_error);
      transcript::SttTranscript transcript;
      transcript.segments = engine->segments;
      transcript.language = engine->language;
      for (const auto& segment : transcript.segments) transcript.text += segment.text;
      co_return transcript;
    };
    s.detect_language = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    return s;
  }

  // Offers samples in chunks of `chunk` samples, waiting for room; false once the channel closed.
  bool feed(std::span<const float> samples, std::size_t chunk = 512) {
    // The sender is copied under the lock and used outside it, since a send may wait for room and
    // would otherwise block close_mic().
    capture::ChunkSender sender;
    {
      std::lock_guard lock(mic_mutex_);
      sender = sender_;
    }
    // The last piece may be shorter: 1000 samples in chunks of 512 go out as 512 and 488.
    for (std::size_t at = 0; at < samples.size(); at += chunk) {
      auto piece = samples.subspan(at, std::min(chunk, samples.size() - at));
      capture::CaptureChunk c{{piece.begin(), piece.end()}, capture::Clock::now()};
      if (!sender.send(c)) return false;
    }
    return true;
  }

  // Drops the test's sender so the session sees the microphone end.
  void close_mic() {
    // A feed() still running on another thread holds its own copy, so the channel closes only once
    // that call has returned too.
    std::lock_guard lock(mic_mutex_);
    sender_.reset();
  }

  dictation::DictationSnapshot snapshot() { return util::block_on(runtime_, manager_->snapshot()); }

  // The target is the same in every session, so a second result within one test counts as going
  // into the same window and is joined to the first.
  dictation::DictationResult<void> start() {
    return util::block_on(runtime_, manager_->start_session(std::uint32_t{4242}));
  }

  // Waits (bounded) until the phase is `phase`.
  bool wait_for_phase(dictation::DictationPhase phase,
                      std::chrono::seconds limit = std::chrono::seconds(30)) {
    // Polls every 10 ms and can miss a phase that passes faster; announced_phases() gives the full
    // order.
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (snapshot().phase == phase) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The "dictation-event" payloads sent so far.
  std::vector<nlohmann::json> dictation_events() {
    std::vector<nlohmann::json> events;
    for (const auto& call : shell_->calls()) {
      const std::string prefix = "emit dictation-event ";
      if (call.starts_with(prefix))
        events.push_back(nlohmann::json::parse(call.substr(prefix.size())));
    }
    return events;
  }

  // True at once if an older event is still in the log, so the log has to be cleared between
  // sessions.
  bool wait_for_event(std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (!dictation_events().empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The phases announced by "dictation-state-changed", in order.
  std::vector<std::string> announced_phases() {
    std::vector<std::string> phases;
    for (const auto& call : shell_->calls()) {
      const std::string prefix = "emit dictation-state-changed ";
      if (call.starts_with(prefix)) {
        phases.push_back(nlohmann::json::parse(call.substr(prefix.size()))["phase"]);
      }
    }
    return phases;
  }

  std::size_t count_calls(std::string_view prefix) {
    std::size_t n = 0;
    for (const auto& call : shell_->calls()) n += call.starts_with(prefix) ? 1 : 0;
    return n;
  }

  TempDir dir_;
  // Members are destroyed in reverse order: manager_, declared last, goes before the runtime it
  // was given a pointer to.
  util::Runtime runtime_{3, 3};
  std::shared_ptr<FakeShell> shell_ = std::make_shared<FakeShell>();
  std::shared_ptr<ScriptedEngine> engine_ = std::make_shared<ScriptedEngine>();
  std::atomic<bool> recording_{false};
  std::optional<std::string> mic_error_;
  std::mutex mic_mutex_;
  capture::ChunkSender sender_;
  // Null until a microphone has been opened, so it may be read only after a successful start().
  capture::StopFlag stop_;
  std::shared_ptr<dictation::DictationManager> manager_;
};

}  // namespace tolvanmere::testing
