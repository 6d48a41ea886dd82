/*
 * Estimates remaining time by scaling the work left with the time spent per unit so far.
 */
#include "pipeline/time_left.hpp"

#include <algorithm>
#include <cmath>

namespace tolvanmere::pipeline {

std::optional<double> time_left_at_pace(double elapsed_s, double done, double total) {
  if (!(done > 0) || !(elapsed_s >= 0) || !std::isfinite(total)) return std::nullopt;
  // 20 of 80 units in 30 s leave 60 * 1.5 = 90 s; done beyond total gives 0.
  return std::max(0.0, total - done) * (elapsed_s / done);
}

double chunk_seconds(std::span<const AsrChunk> chunks, std::size_t count) {
  double total = 0;
  for (std::size_t i = 0; i < std::min(count, chunks.size()); ++i) {
    // A chunk that ends before it starts counts as zero rather than reducing the sum.
    total += std::max(0.0, chunks[i].end_s - chunks[i].start_s);
  }
  return total;
}

}  // namespace tolvanmere::pipeline
