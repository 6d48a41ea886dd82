#pragma once
// How the benchmarks time their steps and sum up repeated runs: elapsed time since a start, the
// median of a set of times and its spread (median, 95th percentile, maximum).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "bench_check.hpp"

namespace tolvanmere::bench {

using Clock = std::chrono::steady_clock;

// Now in microseconds of the steady clock, for stamps that cross threads or sockets.
inline std::int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
      .count();
}

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The middle value; of an even count, the upper of the two middle ones.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs `step` `runs` times; the median of its times in milliseconds.
template <class Step>
double median_ms(int runs, Step&& step) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    step();
    times.push_back(ms_since(start));
  }
  return median(std::move(times));
}

struct Spread {
  std::size_t count = 0;
  double median = 0;
  double p95 = 0;
  double max = 0;
};

// Of a non-empty set of values.
inline Spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.size(), values[values.size() / 2], values[values.size() * 95 / 100],
          values.back()};
}

// "<what> over <count>: median 1.234 ms, p95 2.345 ms, max 3.456 ms (target: median under
// <target_ms> ms: met)"
inline void print_spread_ms(const char* what, const std::vector<double>& values_ms,
                            double target_ms) {
  const Spread spread = spread_of(values_ms);
  std::printf(
      "%s over %zu: median %.3f ms, p95 %.3f ms, max %.3f ms (target: median under %g ms: "
      "%s)\n",
      what, spread.count, spread.median, spread.p95, spread.max, target_ms,
      verdict(spread.median < target_ms));
}

}  // namespace tolvanmere::bench
