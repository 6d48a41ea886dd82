/*
 * Hands out copies of the active provider handle under a shared lock and swaps it under an
 * exclusive one.
 */
#include "llm/dispatch.hpp"

namespace tolvanmere::llm {

asio::awaitable<ProviderHandle> LlmDispatchState::current() {
  auto guard = co_await lock_.lock_shared();
  co_return provider_;
}

asio::awaitable<void> LlmDispatchState::replace(ProviderHandle provider) {
  auto guard = co_await lock_.lock();
  provider_ = std::move(provider);
}

asio::awaitable<Result<nlohmann::ordered_json>> test_llm_provider(LlmDispatchState& dispatch) {
  // The test keeps to this handle, so the id in the reply belongs to the provider tested, even if
  // replace runs meanwhile.
  ProviderHandle provider = co_await dispatch.current();
  std::string id(provider->id());
  auto report = co_await provider->test();
  if (!report) co_return std::unexpected(llm_error_to_message(report.error()));
  nlohmann::ordered_json reply;
  reply["provider_id"] = id;
  reply["model"] = report->model;
  reply["latency_ms"] = report->latency_ms;
  co_return reply;
}

}  // namespace tolvanmere::llm
