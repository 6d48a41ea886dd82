#pragma once
// The one permit for model-heavy work: a job run holds it from start to end, and language-model,
// embedding and personal-data work wait for it, so no two of them overlap.
#include <asio/awaitable.hpp>

#include "util/async_rwlock.hpp"

namespace tolvanmere::runtime {

class ComputeGate {
 public:
  using Permit = util::AsyncRwLock::WriteGuard;

  // Waits for the permit in arrival order; dropping the permit gives it back.
  asio::awaitable<Permit> acquire() { co_return co_await lock_.lock(); }
  std::optional<Permit> try_acquire() { return lock_.try_lock(); }

 private:
  util::AsyncRwLock lock_;
};

}  // namespace tolvanmere::runtime
