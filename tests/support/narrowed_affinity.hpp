#pragma once
// The calling thread narrowed to the first few processors it may run on, as taskset or a
// container's cpuset narrows a process; the mask it had comes back when this ends (or at restore).
#include <sched.h>

namespace tolvanmere::testing {

class NarrowedAffinity {
 public:
  explicit NarrowedAffinity(int count) {
    if (sched_getaffinity(0, sizeof before_, &before_) != 0) return;
    available_ = CPU_COUNT(&before_);
    if (available_ <= count) return;
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < count; ++cpu) {
      if (CPU_ISSET(cpu, &before_)) {
        CPU_SET(cpu, &narrowed);
        ++kept;
      }
    }
    narrowed_ = sched_setaffinity(0, sizeof narrowed, &narrowed) == 0;
  }
  ~NarrowedAffinity() { restore(); }
  NarrowedAffinity(const NarrowedAffinity&) = delete;
  NarrowedAffinity& operator=(const NarrowedAffinity&) = delete;

  // False when the thread has no more processors than asked for, or the mask could not be set.
  bool narrowed() const { return narrowed_; }
  int available() const { return available_; }

  void restore() {
    if (narrowed_) narrowed_ = sched_setaffinity(0, sizeof before_, &before_) != 0;
  }

 private:
  cpu_set_t before_{};
  int available_ = 0;
  bool narrowed_ = false;
};

}  // namespace tolvanmere::testing
