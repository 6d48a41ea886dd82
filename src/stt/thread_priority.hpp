#pragma once
// Decodes at below-normal priority. Linux lowers a thread by raising its nice value, which an
// unprivileged thread cannot lower again, so the work runs on a short-lived thread of its own
// instead of lowering (and spoiling) a pool thread.
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "util/thread_name.hpp"

namespace tolvanmere::stt {

// How much nicer than normal a low-priority decode runs.
inline constexpr int kBelowNormalNice = 5;

// Raises the calling thread's nice value by kBelowNormalNice; false when it could not be read or
// set.
bool lower_this_thread_priority();

// `fn()` on a fresh thread at below-normal priority, or here when `low_priority` is off. An
// exception from `fn` reaches the caller.
template <class F>
std::invoke_result_t<F&> run_with_priority(bool low_priority, F&& fn) {
  using R = std::invoke_result_t<F&>;
  if (!low_priority) return fn();
  std::optional<R> result;
  std::exception_ptr error;
  std::thread worker([&] {
    util::name_this_thread("speech-decode");
    lower_this_thread_priority();
    try {
      result.emplace(fn());
    } catch (...) {
      error = std::current_exception();
    }
  });
  worker.join();
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

}  // namespace tolvanmere::stt
