#pragma once
// DbState: the one library connection behind one mutex, and the Database task through which
// every module runs SQL: take the mutex on the blocking pool, run, map failures to text.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

#include "db/sqlite.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::db {

// The cause in "db mutex: {cause}" once a task has failed while holding the lock.
inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

template <class R>
concept ResultType = requires(R r) {
  typename R::error_type;
  requires std::is_same_v<typename R::error_type, Error>;
  requires std::is_constructible_v<R, std::unexpected<Error>>;
};

class DbState {
 public:
  explicit DbState(Connection conn, util::Runtime& runtime = util::Runtime::global())
      : conn_(std::move(conn)), runtime_(runtime) {}
  DbState(const DbState&) = delete;
  DbState& operator=(const DbState&) = delete;

  // The Database task: runs `fn(conn)` on the runtime's blocking pool while holding the mutex
  // and resumes the caller with its Result. Texts added here: "db mutex: {cause}" when an
  // earlier task failed inside the lock (C++ has no lock poisoning, so a flag stands in for
  // it), and "join {step}: {cause}" when an exception escaped `fn` (the flag is then set).
  // `fn` must not call back into this DbState: the mutex is not recursive.
  template <class F>
  asio::awaitable<std::invoke_result_t<F&, Connection&>> run(std::string step, F fn) {
    using R = std::invoke_result_t<F&, Connection&>;
    static_assert(ResultType<R>, "a Database task returns a Result");
    std::string failure;
    // Named, not a temporary of the co_await expression (see util::run_blocking).
    auto locked = [this, &failure, fn = std::move(fn)]() mutable -> std::optional<R> {
      try {
        return with_lock(fn);
      } catch (...) {
        failure = describe(std::current_exception());
        return std::nullopt;
      }
    };
    std::optional<R> out = co_await util::run_blocking(runtime_, std::move(locked));
    if (out) co_return std::move(*out);
    co_return fail("join " + step + ": " + failure);
  }

  // Runs `fn(conn)` on the calling thread while holding the mutex: for start-up code that is
  // not on the runtime. "db mutex: {cause}" when poisoned; an exception from `fn` sets the
  // flag and propagates.
  template <class F>
  std::invoke_result_t<F&, Connection&> with_lock(F&& fn) {
    static_assert(ResultType<std::invoke_result_t<F&, Connection&>>,
                  "a Database task returns a Result");
    std::lock_guard lock(mutex_);
    if (poisoned_.load()) return fail("db mutex: " + std::string(kPoisonedLock));
    try {
      return fn(conn_);
    } catch (...) {
      poisoned_.store(true);
      throw;
    }
  }

  bool poisoned() const { return poisoned_.load(); }
  util::Runtime& runtime() { return runtime_; }

 private:
  // The message of an escaped exception; also logged as a fault, as a task boundary does.
  static std::string describe(std::exception_ptr error);

  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  Connection conn_;
  util::Runtime& runtime_;
};

}  // namespace tolvanmere::db
