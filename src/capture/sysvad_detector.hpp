#pragma once
// When the computer's own audio output carried sound during a recording: the detector follows
// every system-audio sample at 16 kHz and collects the active stretches, which the recorder
// writes beside the recording for the meeting run (vad/sysvad_file.hpp reads them back).
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace tolvanmere::capture {

struct SysVadSettings {
  float open_threshold = 0.01f;
  float close_threshold = 0.006f;
  std::uint64_t min_on_samples = 2400;
  std::uint64_t hangover_samples = 4000;

  // TOLVANMERE_SYSVAD_OPEN_RMS, _CLOSE_RMS, _MIN_ON_MS and _HANGOVER_MS.
  static SysVadSettings from_env();
};

using SecondsInterval = std::pair<double, double>;

class SysVadDetector {
 public:
  explicit SysVadDetector(const SysVadSettings& settings = SysVadSettings::from_env());

  void push(float sample);
  // The stretches in seconds, an open one ended at the samples fed so far when long enough.
  std::vector<SecondsInterval> finish() const;

  std::uint64_t position() const { return position_; }

 private:
  SysVadSettings settings_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> intervals_;
  std::uint64_t position_ = 0;
  std::uint64_t start_ = 0;
  std::uint64_t last_active_ = 0;
  std::uint64_t countdown_ = 0;
  float envelope_ = 0;
  bool open_ = false;
};

// {"version":1,"sample_rate":16000,"intervals":[[s,e],...]} compact; the file is written beside
// under a temporary name and renamed over `path`, so a reader never sees half a file. Texts:
// "write sysvad {path}: {cause}".
Status write_sysvad_file(const std::filesystem::path& path,
                         const std::vector<SecondsInterval>& intervals);

// The text of that file.
std::string sysvad_json(const std::vector<SecondsInterval>& intervals);

}  // namespace tolvanmere::capture
