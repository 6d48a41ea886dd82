#pragma once
// What voice activity finds in a signal.
#include <vector>

namespace tolvanmere::vad {

// A stretch of detected speech in seconds from the start of the signal.
struct SpeechSpan {
  double start_s = 0;
  double end_s = 0;

  bool operator==(const SpeechSpan&) const = default;
};

// One voice-activity pass: spans in time order and one speech probability per 512-sample frame.
struct SpeechDetection {
  std::vector<SpeechSpan> spans;
  std::vector<float> frame_probabilities;
};

}  // namespace tolvanmere::vad
