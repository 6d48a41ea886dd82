/*
 * Keeps a sliding-window minimum of each stream's lag and turns the two minima into a shift for
 * the system audio. Arriving chunks update the lags; correction() only reads them and changes
 * nothing.
 */
#include "capture/stream_alignment.hpp"

#include <cmath>

namespace tolvanmere::capture {
namespace {

constexpr double kRate = 16000.0;

}  // namespace

// An older entry whose lag is no lower than the new one can't be the least again, so it is
// dropped; that keeps the front the minimum.
void StreamLag::add(Clock::time_point origin, Clock::time_point at, std::size_t samples) {
  count_ += samples;
  // count_ already includes this chunk: 15,200 samples by 1 s give 16,000 - 15,200 = 800.
  double lag =
      std::chrono::duration<double>(at - origin).count() * kRate - static_cast<double>(count_);
  while (!minima_.empty() && minima_.back().lag >= lag) minima_.pop_back();
  minima_.push_back({at, lag});
  while (minima_.front().at < at - window_) minima_.pop_front();
}

std::optional<double> StreamLag::least() const {
  if (minima_.empty()) return std::nullopt;
  return minima_.front().lag;
}

StreamAligner::StreamAligner(Clock::time_point origin, AlignmentSettings settings)
    : origin_(origin), settings_(settings), mic_(settings.window), system_(settings.window) {}

void StreamAligner::mic_arrived(Clock::time_point at, std::size_t samples) {
  mic_.add(origin_, at, samples);
}

void StreamAligner::system_arrived(Clock::time_point at, std::size_t samples) {
  system_.add(origin_, at, samples);
}

std::int64_t StreamAligner::correction(std::uint64_t mic_taken, std::uint64_t system_taken,
                                       std::uint64_t gap) const {
  auto mic = mic_.least();
  auto system = system_.least();
  if (!mic || !system) return 0;
  // When each stream's next sample was captured, in samples since the start.
  double system_at = static_cast<double>(system_taken) + *system;
  double mic_at = static_cast<double>(mic_taken) + *mic;
  // With system_at 34,000, mic_at 33,000 and a gap of 200 this is 800, returned whole, not less
  // the tolerance.
  auto difference =
      static_cast<std::int64_t>(std::llround(system_at - mic_at)) - static_cast<std::int64_t>(gap);
  if (std::llabs(difference) <= settings_.tolerance_samples) return 0;
  return difference;
}

}  // namespace tolvanmere::capture
