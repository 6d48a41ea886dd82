/*
 * Runs a tick over and over in one coroutine on the runtime, with a timer wait between ticks.
 */
#include "util/periodic.hpp"

#include <asio/steady_timer.hpp>

namespace tolvanmere::util {
namespace {

asio::awaitable<void> every(std::chrono::milliseconds period, FirstTick first,
                            std::function<asio::awaitable<void>()> tick) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  if (first == FirstTick::at_once) co_await tick();
  while (true) {
    // The period counts from the end of the last tick, so ticks never overlap: a 2 s tick every 10
    // s starts every 12 s.
    timer.expires_after(period);
    co_await timer.async_wait(asio::use_awaitable);
    co_await tick();
  }
}

}  // namespace

void spawn_periodic(Runtime& runtime, std::chrono::milliseconds period, FirstTick first,
                    std::function<asio::awaitable<void>()> tick) {
  runtime.spawn(every(period, first, std::move(tick)));
}

}  // namespace tolvanmere::util
