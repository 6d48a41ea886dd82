#pragma once
// The process-wide asynchronous runtime: a multi-threaded executor for commands and long-lived
// tasks (C++20 coroutines on Asio) and a separate blocking pool for database work and model
// inference, so that runtime threads never block.
#include <exception>
#include <functional>
#include <future>
#include <new>
#include <optional>
#include <string>
#include <type_traits>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include "util/escaped_failure.hpp"
#include "util/result.hpp"

namespace tolvanmere::util {

class Runtime {
 public:
  // `workers` 0 means one per available processor.
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The one runtime of the process, created on first use.
  static Runtime& global();

  asio::thread_pool::executor_type executor() { return workers_.get_executor(); }
  asio::thread_pool::executor_type blocking_executor() { return blocking_.get_executor(); }

  // Starts a detached task; an exception escaping it is logged as a fault and goes no further.
  void spawn(asio::awaitable<void> task);

  // Waits until every task has ended, then joins every thread.
  void shutdown();
  // Abandons the tasks still waiting (periodic ones never end) and joins every thread; the
  // destructor does this.
  void stop();

 private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

// Runs `fn` on the runtime's blocking pool and resumes the caller with its value. An exception
// from `fn` reaches the awaiting coroutine.
//
// GCC 12 destroys a lambda that is a temporary of a co_await expression twice, so a lambda that
// captures anything with a destructor (a string, a vector, a callable) must be named before the
// co_await and moved in. tests/lint/coroutine_lambdas.py checks the sources for it.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(Runtime& rt, F fn) {
  using R = std::invoke_result_t<F>;
  auto task = [fn = std::move(fn)]() mutable -> asio::awaitable<R> { co_return fn(); };
  co_return co_await asio::co_spawn(rt.blocking_executor(), std::move(task), asio::use_awaitable);
}

namespace detail {
template <class R>
struct AsResult {
  using type = Result<R>;
};
template <class T>
struct AsResult<Result<T>> {
  using type = Result<T>;
};
}  // namespace detail

// Runs the blocking step `fn` on the runtime's blocking pool and resumes the caller with its
// Result (a plain value is wrapped in one). A std::exception escaping `fn` becomes the internal
// failure "join {step}: {what}", any other exception "join {step}: the task failed".
template <class F>
asio::awaitable<typename detail::AsResult<std::invoke_result_t<F>>::type> run_blocking_step(
    Runtime& rt, std::string step, F fn) {
  using R = typename detail::AsResult<std::invoke_result_t<F>>::type;
  std::string lost;
  bool short_of_memory = false;
  // An optional, as the pool hands back only what it can build empty.
  auto guarded = [fn = std::move(fn), &lost, &short_of_memory]() mutable -> std::optional<R> {
    try {
      return R(fn());
    } catch (const std::bad_alloc&) {
      short_of_memory = true;
      return std::nullopt;
    } catch (const std::exception& e) {
      lost = e.what();
      return std::nullopt;
    } catch (...) {
      lost = "the task failed";
      return std::nullopt;
    }
  };
  std::optional<R> out = co_await run_blocking(rt, std::move(guarded));
  // A refused allocation is a shortage of memory for the step's work, not a fault.
  if (!out && short_of_memory) co_return fail(memory_failure(step).within("join " + step));
  if (!out) co_return fail(ErrorCode::internal, "join " + step + ": " + lost);
  co_return std::move(*out);
}

// Blocks the calling (non-runtime) thread until `task` finishes on the runtime; for tests and
// the start-up code that must wait. The completion is a promise of its own, not
// asio::use_future: that one's executor belongs to Asio's system context, which starts two
// threads per processor of the machine (whatever the process may use) the first time anything
// asks for it, and keeps them for the life of the process.
template <class T>
T block_on(Runtime& rt, asio::awaitable<T> task) {
  std::promise<T> promise;
  std::future<T> done = promise.get_future();
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(rt.executor(), std::move(task),
                   [promise = std::move(promise)](std::exception_ptr error) mutable {
                     if (error)
                       promise.set_exception(error);
                     else
                       promise.set_value();
                   });
  } else {
    asio::co_spawn(rt.executor(), std::move(task),
                   [promise = std::move(promise)](std::exception_ptr error, T value) mutable {
                     if (error)
                       promise.set_exception(error);
                     else
                       promise.set_value(std::move(value));
                   });
  }
  return done.get();
}

}  // namespace tolvanmere::util
