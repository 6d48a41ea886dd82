#include "util/runtime.hpp"

#include <algorithm>
#include <latch>
#include <thread>

#include <asio/post.hpp>

#include "util/log.hpp"
#include "util/processors.hpp"
#include "util/thread_name.hpp"

namespace tolvanmere::util {
namespace {

unsigned processors() {
  return usable_processors();
}

// Asio starts a pool's threads itself, so each names itself from a task of its own: every task
// waits until all have started, which puts exactly one on each thread.
void name_threads(asio::thread_pool& pool, unsigned threads, ThreadName name) {
  std::latch started(threads);
  std::latch named(threads);
  for (unsigned i = 0; i < threads; ++i) {
    asio::post(pool, [&, name] {
      name_this_thread(name);
      started.arrive_and_wait();
      named.count_down();
    });
  }
  named.wait();
}

}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : workers_(workers ? workers : processors()),
      blocking_(blocking_threads ? blocking_threads : std::max(4u, processors())) {
  name_threads(workers_, workers ? workers : processors(), "rt-worker");
  name_threads(blocking_, blocking_threads ? blocking_threads : std::max(4u, processors()),
               "rt-blocking");
}

Runtime::~Runtime() {
  stop();
}

Runtime& Runtime::global() {
  static Runtime runtime;
  return runtime;
}

void Runtime::spawn(asio::awaitable<void> task) {
  asio::co_spawn(executor(), std::move(task), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      log::report_panic(e.what());
    } catch (...) {
      log::report_panic("unknown exception");
    }
  });
}

void Runtime::shutdown() {
  workers_.join();
  blocking_.join();
}

void Runtime::stop() {
  workers_.stop();
  blocking_.stop();
  shutdown();
}

}  // namespace tolvanmere::util
