#pragma once
// Generated speech for the pipeline tests: espeak-ng sentences placed between stretches of
// silence with sox, and the real Silero VAD model from the prebuilt dependencies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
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

inline std::filesystem::path silence_file(const std::filesystem::path& dir, double seconds) {
  auto out = dir / "silence.wav";
  if (shell("sox -n -r 16000 -c 1 '" + out.string() + "' trim 0 " + std::to_string(seconds)) != 0) {
    return {};
  }
  return out;
}

}  // namespace tolvanmere::testing
