#pragma once
// Generated speech for the pipeline tests: espeak-ng sentences placed between stretches of
// silence with sox, and the real Silero VAD model from the prebuilt dependencies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tolvanmere::testing {

inline const std::filesystem::path kSileroModel =
    std::filesystem::path(TOLVANMERE_DEPS_DIR) / "models" / "silero_vad_v5.onnx";

inline int shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// Silence of `lead` seconds, then each sentence followed by `gap` seconds of silence, as a
// 16 kHz mono WAV file. Empty path when a tool failed.
inline std::filesystem::path speech_file(const std::filesystem::path& dir, const std::string& name,
                                         double lead, const std::vector<std::string>& sentences,
                                         double gap) {
  std::string parts;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    auto raw = dir / (name + "-raw" + std::to_string(i) + ".wav");
    auto padded = dir / (name + "-part" + std::to_string(i) + ".wav");
    if (shell("espeak-ng -v en -s 150 -w '" + raw.string() + "' '" + sentences[i] + "'") != 0)
      return {};
    double before = i == 0 ? lead : 0.0;
    if (shell("sox '" + raw.string() + "' -r 16000 -c 1 '" + padded.string() + "' pad " +
              std::to_string(before) + " " + std::to_string(gap)) != 0) {
      return {};
    }
    parts += " '" + padded.string() + "'";
  }
  auto out = dir / (name + ".wav");
  if (shell("sox" + parts + " '" + out.string() + "'") != 0) return {};
  return out;
}

// The stretches of `samples` (16 kHz) from a first sound to a last with no 0.6 s of quiet inside,
// in seconds, as a fake recogniser hears a window that holds several chunks apart by their
// pauses; samples of nothing but quiet are one stretch over all of them.
inline std::vector<std::pair<double, double>> sounding_stretches(
    const std::vector<float>& samples) {
  constexpr std::size_t kQuiet = 16000 * 6 / 10;
  std::vector<std::pair<double, double>> out;
  std::size_t first = 0, last = 0, quiet = 0;
  bool open = false;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) < 1e-3f) {
      if (open && ++quiet >= kQuiet) {
        out.emplace_back(first / 16000.0, (last + 1) / 16000.0);
        open = false;
      }
      continue;
    }
    if (!open) first = i;
    open = true;
    last = i;
    quiet = 0;
  }
  if (open) out.emplace_back(first / 16000.0, (last + 1) / 16000.0);
  if (out.empty()) out.emplace_back(0.0, samples.size() / 16000.0);
  return out;
}

inline std::filesystem::path silence_file(const std::filesystem::path& dir, double seconds) {
  auto out = dir / "silence.wav";
  if (shell("sox -n -r 16000 -c 1 '" + out.string() + "' trim 0 " + std::to_string(seconds)) != 0) {
    return {};
  }
  return out;
}

}  // namespace tolvanmere::testing
