#pragma once
// Where the system audio goes on a recording's timeline. The microphone's samples are the
// timeline (sample index is time); the system stream is placed on it by when its chunks were
// captured, not by its own count. A stream that arrives late in bursts (a starved capture
// thread) keeps its place once its samples come, and one that loses samples (a sound server that
// cannot keep up) is moved on by what it lost, so the far side never drifts against the
// microphone however long the recording runs.
//
// How: each chunk tells how far its stream's count trails the wall clock at its arrival. Delay
// only ever adds to that figure for a while; lost samples add to it for good; so the least figure
// of the last few seconds is the stream's own latency plus what it lost. The difference between
// the two streams' figures is the system stream's place relative to the microphone's.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "capture/chunk_channel.hpp"

namespace tolvanmere::capture {

struct AlignmentSettings {
  // How far back the least lag is looked for: longer than any burst of late delivery.
  std::chrono::milliseconds window{3000};
  // Smaller differences are left alone (the chunk timing's jitter is below this).
  std::int64_t tolerance_samples = 480;  // 30 ms
};

// The least lag of one stream over a sliding window of its chunks' arrival times.
class StreamLag {
 public:
  explicit StreamLag(std::chrono::milliseconds window) : window_(window) {}
  // A chunk of `samples` captured at `at`, `origin` being the recording's start.
  void add(Clock::time_point origin, Clock::time_point at, std::size_t samples);
  // In samples at 16 kHz; none before the first chunk.
  std::optional<double> least() const;

 private:
  struct Entry {
    Clock::time_point at;
    double lag;
  };
  std::chrono::milliseconds window_;
  std::uint64_t count_ = 0;
  std::deque<Entry> minima_;  // lags rising from front to back
};

class StreamAligner {
 public:
  explicit StreamAligner(Clock::time_point origin, AlignmentSettings settings = {});

  void mic_arrived(Clock::time_point at, std::size_t samples);
  void system_arrived(Clock::time_point at, std::size_t samples);

  // How far the microphone's count trails the time since the start, in samples: what a
  // recording misses at its start while the microphone's stream gets going.
  std::optional<double> mic_lag() const { return mic_.least(); }

  // The change to the silence put before the system stream's next sample, when the next samples
  // of both streams (number `mic_taken` of the microphone's, number `system_taken` of the system
  // stream's) are about to be written, the system's `gap` samples after the microphone's:
  // positive, that much more silence (the system stream lost what came before its sample);
  // negative, that much less, and beyond the silence that many system samples dropped (their
  // place is written already). 0 within the tolerance, or while a stream has not been heard.
  std::int64_t correction(std::uint64_t mic_taken, std::uint64_t system_taken,
                          std::uint64_t gap) const;

 private:
  Clock::time_point origin_;
  AlignmentSettings settings_;
  StreamLag mic_;
  StreamLag system_;
};

}  // namespace tolvanmere::capture
