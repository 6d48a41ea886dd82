/*
 * Runs one streamed completion while a second thread moves each received event into a StreamRun,
 * so that a test can look at the provider's result and its events together once both sides have
 * ended. The calling thread blocks on the provider and then joins the drain thread. StreamRun
 * splits the events into joined delta text and the rest. Default messages and parameters leave a
 * test to name just what it varies.
 */
#pragma once
// Running provider calls from tests: a streamed call with its receiver drained on a thread of
// its own, so that a full channel never stalls the provider.
#include <thread>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include "llm/provider.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::testing {

struct StreamRun {
  Result<void> result;
  std::vector<llm::ChatStreamEvent> items;

  std::string text() const {
    std::string joined;
    for (const auto& item : items) {
      if (item.kind == llm::ChatStreamEvent::Kind::delta) joined += item.text;
    }
    return joined;
  }
  // Keeps arrival order, so a test can check how many events other than deltas came and which was
  // last.
  std::vector<llm::ChatStreamEvent> closing() const {
    std::vector<llm::ChatStreamEvent> out;
    for (const auto& item : items) {
      if (item.kind != llm::ChatStreamEvent::Kind::delta) out.push_back(item);
    }
    return out;
  }
};

inline llm::CompletionParams test_params() {
  return {llm::ThinkingMode{}, 0.6f, 100, 7, std::nullopt};
}

inline std::vector<llm::LlmMessage> test_messages() {
  return {{llm::LlmRole::system, "Be brief."}, {llm::LlmRole::user, "Hello"}};
}

inline StreamRun run_streamed(util::Runtime& runtime, const llm::LlmProvider& provider,
                              std::vector<llm::LlmMessage> messages = test_messages(),
                              llm::CompletionParams params = test_params()) {
  auto [sender, receiver] = llm::make_token_channel();
  StreamRun run{Result<void>{}, {}};
  std::thread drain([&run, rx = std::move(receiver)]() mutable {
    while (auto item = rx.receive_blocking()) run.items.push_back(std::move(*item));
  });
  // This thread writes `run.result` and the drain thread `run.items`, separate members that need
  // no lock.
  run.result = util::block_on(
      runtime, provider.complete_stream(std::move(messages), std::move(params), std::move(sender)));
  // Events may still be queued when the result arrives, and the thread holds a reference to `run`:
  // join before returning it.
  drain.join();
  return run;
}

template <class T>
T run_now(util::Runtime& runtime, asio::awaitable<T> task) {
  return util::block_on(runtime, std::move(task));
}

}  // namespace tolvanmere::testing
