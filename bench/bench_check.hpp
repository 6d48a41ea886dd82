#pragma once
// Benchmarks stop at the first failed step, printing the step and its cause.
#include <cstdio>
#include <cstdlib>

#include "util/result.hpp"

namespace tolvanmere::bench {

template <class T>
void check(const Result<T>& done, const char* what) {
  if (!done) {
    std::fprintf(stderr, "%s: %s\n", what, done.error().c_str());
    std::exit(1);
  }
}

}  // namespace tolvanmere::bench
