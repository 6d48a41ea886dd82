#pragma once
// Benchmarks stop at the first failed step, printing the step and its cause; and every figure
// with a target says beside it whether it met it ("met") or not ("MISSED"), and the program ends
// with a non-zero status when any target was missed.
#include <cstdio>
#include <cstdlib>

#include "util/result.hpp"

namespace tolvanmere::bench {

template <class T>
void check(const Result<T>& done, const char* what) {
  if (!done) {
    std::fprintf(stderr, "%s: %s\n", what, done.error().text().c_str());
    std::exit(1);
  }
}

inline bool& any_target_missed() {
  static bool missed = false;
  return missed;
}

// "met" or "MISSED", for printing beside the figure; a miss is remembered for the exit status.
inline const char* verdict(bool met) {
  if (!met) any_target_missed() = true;
  return met ? "met" : "MISSED";
}

// What main returns: 1 when any target was missed (after a line that says so), else 0.
inline int targets_status() {
  if (!any_target_missed()) return 0;
  std::printf("MISSED: at least one target above was not met\n");
  return 1;
}

}  // namespace tolvanmere::bench
