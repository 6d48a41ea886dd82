#pragma once
// The stand-in diarisation models (scripts/make_diarize_models.py), written once per test
// program, and 16 kHz audio made with the real espeak-ng and sox.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace tolvanmere::testing {

inline const TempDir& fixture_dir() {
  static TempDir dir;
  return dir;
}

// The folder holding every stand-in model.
inline std::filesystem::path diarize_models() {
  static const std::filesystem::path dir = [] {
    const auto out = fixture_dir() / "models";
    EXPECT_EQ(run_python(TOLVANMERE_SOURCE_DIR "/scripts/make_diarize_models.py", {out.string()}),
              0);
    return out;
  }();
  return dir;
}

inline std::vector<float> read_f32(const std::filesystem::path& path) {
  const std::string bytes = read_file(path);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// Runs a sox or espeak-ng command line of the test's own, then reads OUT as raw float samples.
inline std::vector<float> make_audio(const std::string& name, const std::string& command) {
  static int counter = 0;
  const auto raw = fixture_dir() / (name + std::to_string(counter++) + ".f32");
  std::string line = command;
  const auto at = line.find("@OUT@");
  line.replace(at, 5, "-r 16000 -c 1 -t f32 -e floating-point '" + raw.string() + "'");
  EXPECT_EQ(std::system(line.c_str()), 0) << line;
  return read_f32(raw);
}

// One sentence spoken by an espeak-ng voice at 16 kHz.
inline std::vector<float> speak(const std::string& voice, int pitch, const std::string& text) {
  const auto wav = fixture_dir() / "speech.wav";
  const std::string say = "espeak-ng -v " + voice + " -p " + std::to_string(pitch) +
                          " -s 150 -w '" + wav.string() + "' '" + text + "'";
  EXPECT_EQ(std::system(say.c_str()), 0) << say;
  return make_audio("speech", "sox '" + wav.string() + "' @OUT@");
}

// A sine of `hz` at amplitude 0.3 for `seconds`.
inline std::vector<float> tone(double hz, double seconds) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] =
        0.3f * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i) / 16000));
  return samples;
}

inline void append_silence(std::vector<float>& out, double seconds) {
  out.insert(out.end(), static_cast<std::size_t>(seconds * 16000), 0.0f);
}

}  // namespace tolvanmere::testing
