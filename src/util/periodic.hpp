#pragma once
// Long-lived periodic work on the runtime: idle timers and reapers wake on a fixed period for the
// life of the process. A tick that throws ends that task alone, logged as a fault.
#include <chrono>
#include <functional>

#include <asio/awaitable.hpp>

#include "util/runtime.hpp"

namespace tolvanmere::util {

enum class FirstTick { after_period, at_once };

// Runs `tick` every `period` until the runtime stops; nothing waits for it or cancels it.
void spawn_periodic(Runtime& runtime, std::chrono::milliseconds period, FirstTick first,
                    std::function<asio::awaitable<void>()> tick);

}  // namespace tolvanmere::util
