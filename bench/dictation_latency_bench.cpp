// Dictation's overhead around the speech engine: from the release of the push-to-talk hotkey to
// the result event, with a scripted engine that answers at once, on the real voice-activity
// model. The paste then adds its fixed waits (30 ms before Ctrl, 50 ms before "v").
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_check.hpp"
#include "dictation/hotkey.hpp"
#include "dictation/manager.hpp"

namespace {

using namespace tolvanmere;
using Clock = std::chrono::steady_clock;

// Receives what the manager emits and keeps the time of the latest dictation event and whether it
// was a "result". An empty `at` means that nothing has arrived since the round began, so main can
// poll it as a flag. Both fields are written under the mutex, so a reader holding it sees a
// matching pair.
class Events final : public events::EventEmitter {
 public:
  Status emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    if (event == dictation::kDictationEvent) {
      std::lock_guard lock(mutex);
      at = Clock::now();
      result = payload.value("event", "") == "result";
    }
    return {};
  }
  std::mutex mutex;
  std::optional<Clock::time_point> at;
  bool result = false;
};

}  // namespace

int main() {
  const std::filesystem::path model =
      std::filesystem::path(TOLVANMERE_DEPS_DIR) / "models" / "silero_vad_v5.onnx";
  auto dir = std::filesystem::temp_directory_path() / "tolvanmere-dictation-bench";
  std::filesystem::create_directories(dir);
  // Without overwrite_existing the copy would fail when an earlier run left its folder behind.
  std::filesystem::copy_file(model, dir / "silero-vad-v5.onnx",
                             std::filesystem::copy_options::overwrite_existing);
  util::Runtime runtime(3, 3);
  auto events = std::make_shared<Events>();
  std::mutex mic_mutex;
  capture::ChunkSender sender;
  dictation::DictationServices services;
  // The manager gets a raw pointer to the runtime. The runtime, mic_mutex and sender are declared
  // before the manager, so they are destroyed after it.
  services.runtime = &runtime;
  services.events = events;
  services.models_dir = [dir]() -> Result<std::filesystem::path> { return dir; };
  // Opens no microphone: it keeps the sender, so that main can push the recorded speech in itself.
  services.spawn_mic = [&](capture::ChunkSender s) -> Result<capture::MicCaptureHandle> {
    std::lock_guard lock(mic_mutex);
    sender = std::move(s);
    return capture::MicCaptureHandle{"bench", std::make_shared<std::atomic<bool>>(false)};
  };
  // This coroutine lambda and the next capture nothing. Captures live in the lambda object, not in
  // the coroutine's frame, and could be gone when it resumes.
  services.prepare_model =
      []() -> asio::awaitable<dictation::DictationResult<stt::TranscribeModel>> {
    co_return stt::TranscribeModel{"ggml-scripted", {}};
  };
  services.transcribe =
      [](stt::TranscribeModel,
         std::vector<float>) -> asio::awaitable<Result<transcript::SttTranscript>> {
    transcript::SttTranscript transcript;
    transcript.segments = {{"Scripted answer.", {}, 0, 1}};
    transcript.language = "en";
    co_return transcript;
  };
  auto manager = std::make_shared<dictation::DictationManager>(services);
  dictation::DictationConfig config;
  config.mode = dictation::DictationMode::PushToTalk;
  util::block_on(runtime, manager->set_config(config));
  dictation::DictationHotkey hotkey(manager, nullptr);

  // espeak-ng speech, read as 16 kHz mono float samples.
  const auto wav = dir / "speech.wav";
  const auto raw = dir / "speech.f32";
  if (std::system(("espeak-ng -v en -w " + wav.string() +
                   " \"please book a table for four at eight tonight\" && sox " + wav.string() +
                   " -r 16000 -c 1 -e floating-point -b 32 -t raw " + raw.string())
                      .c_str()) != 0) {
    std::fprintf(stderr, "espeak-ng or sox failed\n");
    return 1;
  }
  // The raw file has no header, so its size divided by four bytes is the number of samples.
  std::vector<float> speech(std::filesystem::file_size(raw) / sizeof(float));
  std::FILE* in = std::fopen(raw.c_str(), "rb");
  if (!in || std::fread(speech.data(), sizeof(float), speech.size(), in) != speech.size()) return 1;
  std::fclose(in);
  std::vector<double> latencies;
  for (int round = 0; round < 30; ++round) {
    {
      // Cleared before the key press, so that the last round's event can't end this one. The inner
      // block frees the mutex before the hotkey runs, as emit needs it.
      std::lock_guard lock(events->mutex);
      events->at.reset();
    }
    hotkey.handle(std::string(dictation::kDictationShortcut), true);
    while (util::block_on(runtime, manager->snapshot()).phase !=
           dictation::DictationPhase::Starting) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A chunk of 512 samples is 32 ms at 16 kHz. A shorter tail is dropped: 1,300 samples give two
    // chunks and leave 276 unsent.
    for (std::size_t at = 0; at + 512 <= speech.size(); at += 512) {
      capture::CaptureChunk chunk{
          {speech.begin() + static_cast<long>(at), speech.begin() + static_cast<long>(at + 512)},
          Clock::now()};
      std::lock_guard lock(mic_mutex);
      sender.send(chunk);
    }
    // Chunks are sent faster than real time, so the release waits for the detector to count 600 ms
    // of speech. There is no time limit: a changed sentence must still hold that much.
    while (util::block_on(runtime, manager->snapshot()).total_speech_ms < 600) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Read before the release is handled, so the handler's own time counts.
    const auto released = Clock::now();
    hotkey.handle(std::string(dictation::kDictationShortcut), false);
    for (;;) {
      {
        std::lock_guard lock(events->mutex);
        if (events->at) {
          if (!events->result) std::fprintf(stderr, "round %d ended without a result\n", round);
          latencies.push_back(
              std::chrono::duration<double, std::milli>(*events->at - released).count());
          break;
        }
      }
      // The pause doesn't blur the result, because emit takes the time itself.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The next press must find the dictation ended, and so must the shutdown after the last round.
    while (dictation::is_active(util::block_on(runtime, manager->snapshot()).phase)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::ranges::sort(latencies);
  // With 30 sorted values the median is index 15 and p90 is index 27, the 28th smallest.
  std::printf(
      "dictation release-to-event latency over %zu rounds: median %.2f ms, p90 %.2f ms, max %.2f "
      "ms\n",
      latencies.size(), latencies[latencies.size() / 2], latencies[latencies.size() * 9 / 10],
      latencies.back());
  // No paste happens here; the fixed 80 ms is added by arithmetic, so a 12 ms median is reported
  // as 92 ms.
  std::printf(
      "paste fixed waits: 80 ms (30 ms before Ctrl, 50 ms before v); release-to-paste median %.2f "
      "ms (target < 150 ms: %s)\n",
      latencies[latencies.size() / 2] + 80.0,
      tolvanmere::bench::verdict(latencies[latencies.size() / 2] + 80.0 < 150.0));
  runtime.shutdown();
  std::filesystem::remove_all(dir);
  return tolvanmere::bench::targets_status();
}
