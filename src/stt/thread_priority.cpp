/*
 * Makes the calling thread, addressed by its thread id, nicer than it was.
 */
#include "stt/thread_priority.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace tolvanmere::stt {

bool lower_this_thread_priority() {
  const auto tid = static_cast<id_t>(gettid());
  // A nice value of -1 is valid, so only errno tells it from a failure.
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, tid);
  if (nice == -1 && errno != 0) return false;
  return setpriority(PRIO_PROCESS, tid, nice + kBelowNormalNice) == 0;
}

}  // namespace tolvanmere::stt
