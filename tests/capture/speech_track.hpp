#pragma once
// Test speech: espeak-ng utterances placed at set times on a silent track (sox), and a reader of
// sound files as float samples.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tolvanmere::capture::testing {

namespace fs = std::filesystem;

struct Utterance {
  double at;
  const char* voice;
  const char* text;
};

// Speech at set times on a silent track of `length` seconds, 16 kHz mono, built with espeak-ng
// and sox.
inline fs::path build_track(const fs::path& dir, const std::string& name,
                            const std::vector<Utterance>& script, double length) {
  std::string mix = "sox -m -n -r 16000 -c 1 -b 16 ";
  std::string silent = (dir / (name + "-silence.wav")).string();
  EXPECT_EQ(
      std::system(
          ("sox -n -r 16000 -c 1 -b 16 " + silent + " trim 0 " + std::to_string(length)).c_str()),
      0);
  mix = "sox -m " + silent;
  for (std::size_t i = 0; i < script.size(); ++i) {
    std::string raw = (dir / (name + std::to_string(i) + "-raw.wav")).string();
    std::string placed = (dir / (name + std::to_string(i) + ".wav")).string();
    EXPECT_EQ(std::system(("espeak-ng -v " + std::string(script[i].voice) + " -w " + raw + " \"" +
                           script[i].text + "\"")
                              .c_str()),
              0);
    EXPECT_EQ(std::system(("sox " + raw + " -r 16000 -c 1 -b 16 " + placed + " pad " +
                           std::to_string(script[i].at))
                              .c_str()),
              0);
    mix += " " + placed;
  }
  fs::path out = dir / (name + ".wav");
  mix += " " + out.string() + " trim 0 " + std::to_string(length);
  EXPECT_EQ(std::system(mix.c_str()), 0);
  return out;
}

inline std::vector<float> read_mono(const fs::path& path, SF_INFO* info_out = nullptr) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return {};
  std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
  sf_read_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  if (info_out) *info_out = info;
  return samples;
}

}  // namespace tolvanmere::capture::testing
