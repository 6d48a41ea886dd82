#include "util/runtime.hpp"

#include <algorithm>
#include <thread>

#include "util/log.hpp"

namespace tolvanmere::util {
namespace {

unsigned processors() {
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : workers_(workers ? workers : processors()),
      blocking_(blocking_threads ? blocking_threads : std::max(4u, processors())) {}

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
