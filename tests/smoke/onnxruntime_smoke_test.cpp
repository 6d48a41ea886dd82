// Proves the prebuilt ONNX Runtime works here: the voice-activity model tells speech from silence.
#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "support/test_support.hpp"

namespace {

using tolvanmere::testing::TempDir;

// 512 samples at 16,000 per second are 32 ms of sound.
constexpr int64_t kWindow = 512;  // samples per call at 16 kHz

class VadModel {
 public:
  VadModel()
      : env_(ORT_LOGGING_LEVEL_WARNING, "smoke"),
        session_(env_, TOLVANMERE_DEPS_DIR "/models/silero_vad_v5.onnx", options()) {}

  // Highest speech probability over the clip, window by window with the recurrent state.
  float max_speech_probability(const std::vector<float>& samples) {
    // Starts at zero for each clip, so one model can score several clips without the earlier one
    // influencing the later. The 256 values match state_shape below.
    std::vector<float> state(2 * 1 * 128, 0.0f);
    int64_t rate = 16000;
    float best = 0.0f;
    auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    // Whole windows only: 1300 samples give windows at 0 and 512, and the last 276 are not scored.
    // A clip shorter than one window returns 0.
    for (size_t start = 0; start + kWindow <= samples.size(); start += kWindow) {
      std::vector<float> window(samples.begin() + start, samples.begin() + start + kWindow);
      std::array<int64_t, 2> input_shape{1, kWindow};
      std::array<int64_t, 3> state_shape{2, 1, 128};
      // These tensors borrow the buffers and do not copy them, so window, state and rate must stay
      // alive until Run returns. The rate is a scalar, hence the null shape with zero dimensions.
      std::array<Ort::Value, 3> inputs{
          Ort::Value::CreateTensor<float>(memory, window.data(), window.size(), input_shape.data(),
                                          2),
          Ort::Value::CreateTensor<float>(memory, state.data(), state.size(), state_shape.data(),
                                          3),
          Ort::Value::CreateTensor<int64_t>(memory, &rate, 1, nullptr, 0)};
      // The order matters: names pair with the inputs array by position, and outputs[0] and
      // outputs[1] below follow output_names.
      const char* input_names[] = {"input", "state", "sr"};
      const char* output_names[] = {"output", "stateN"};
      auto outputs =
          session_.Run(Ort::RunOptions{nullptr}, input_names, inputs.data(), 3, output_names, 2);
      best = std::max(best, outputs[0].GetTensorData<float>()[0]);
      const float* next = outputs[1].GetTensorData<float>();
      // Carries the recurrent state into the next window. It has to be copied now, because outputs
      // frees its memory at the end of the iteration.
      std::copy(next, next + state.size(), state.begin());
    }
    return best;
  }

 private:
  static Ort::SessionOptions options() {
    Ort::SessionOptions o;
    o.SetIntraOpNumThreads(1);
    return o;
  }
  // Declared before session_, which is constructed from it; destruction runs in reverse, so the
  // session goes first.
  Ort::Env env_;
  Ort::Session session_;
};

// Reads raw floats in the machine's own byte order and drops an incomplete value at the end. A
// file that cannot be opened gives an empty vector, not an error.
std::vector<float> read_floats(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

std::vector<float> spoken_phrase(const TempDir& dir) {
  auto wav = dir / "speech.wav";
  auto raw = dir / "speech.f32";
  // Needs espeak-ng and sox on the PATH. The paths sit in single quotes for the shell, so they
  // must not contain one themselves.
  std::string speak = "espeak-ng -w '" + wav.string() +
                      "' 'The meeting starts at nine and we review the budget together.'";
  // Mono, 16 kHz, 32-bit float without a header is the form that read_floats and the model's rate
  // input expect.
  std::string convert = "sox '" + wav.string() +
                        "' -r 16000 -c 1 -e floating-point -b 32 -t raw '" + raw.string() + "'";
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns a
  // vector.
  EXPECT_EQ(std::system(speak.c_str()), 0);
  EXPECT_EQ(std::system(convert.c_str()), 0);
  return read_floats(raw);
}

TEST(OnnxRuntimeSmoke, VoiceActivityModelScoresSpeechAboveSilence) {
  TempDir dir;
  auto speech = spoken_phrase(dir);
  // Demands more than one second of sound, so a failed synthesis stops here and not at a confusing
  // score.
  ASSERT_GT(speech.size(), 16000u);
  VadModel model;
  float speech_score = model.max_speech_probability(speech);
  float silence_score = model.max_speech_probability(std::vector<float>(speech.size(), 0.0f));
  EXPECT_GT(speech_score, 0.5f);
  EXPECT_LT(silence_score, 0.1f);
}

}  // namespace
