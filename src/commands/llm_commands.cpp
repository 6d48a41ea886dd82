// Table rows of the language-model commands; their bodies live in the llm module.
#include "commands/all_commands.hpp"
#include "commands/strict_args.hpp"
#include "llm/commands.hpp"
#include "llm/enhanced_notes.hpp"

namespace tolvanmere::commands {
namespace {

// Each call builds a new descriptor for the same type and key, so the rows below cannot drift
// apart in how they name this state.
auto dispatch() {
  return arg::state<llm::LlmDispatchState>("llmDispatch");
}
auto keystore() {
  return arg::state<llm::KeyStore>("keystore");
}

}  // namespace

void register_llm_commands(CommandTable& table) {
  table.add(async_command(
      "get_llm_settings", [](auto s) { return llm::get_llm_settings(*s); },
      arg::state<settings::SettingsState>("settings")));
  // The lambda's parameters are filled by position from the descriptors that follow it: settings,
  // keystore, dispatch, request. A descriptor that is added or moved needs the same change in the
  // parameter list. The key store is handed on as a handle, while the other two states are
  // dereferenced here.
  table.add(async_command(
      "set_llm_settings",
      [](auto s, auto keys, auto d, settings::LlmConfig config) {
        return llm::set_llm_settings(*s, std::move(keys), *d, std::move(config));
      },
      arg::state<settings::SettingsState>("settings"), keystore(), dispatch(),
      arg::object("request", strict(llm::read_set_llm_settings_request))));
  table.add(async_command(
      "test_llm_provider", [](auto d) { return llm::test_llm_provider_command(*d); }, dispatch()));
  table.add(async_command(
      "get_active_llm_provider_id",
      [](std::shared_ptr<llm::LlmDispatchState> d) -> llm::CommandResult {
        // The by-value parameter d and this local both live in the coroutine frame, so they stay
        // alive while the awaited call is suspended.
        llm::DispatchProviderSource source(*d);
        co_return co_await settings::get_active_llm_provider_id(source);
      },
      dispatch()));
  table.add(async_command(
      "has_llm_api_key",
      [](auto keys, llm::KeyRequest request) {
        return llm::has_llm_api_key(*keys, std::move(request));
      },
      keystore(), arg::object("request", strict(llm::read_provider_request))));
  // This row reads with read_key_request and its two neighbours with read_provider_request, yet
  // all three bodies take the same llm::KeyRequest.
  table.add(async_command(
      "set_llm_api_key",
      [](auto keys, llm::KeyRequest request) {
        return llm::set_llm_api_key(*keys, std::move(request));
      },
      keystore(), arg::object("request", strict(llm::read_key_request))));
  table.add(async_command(
      "clear_llm_api_key",
      [](auto keys, llm::KeyRequest request) {
        return llm::clear_llm_api_key(*keys, std::move(request));
      },
      keystore(), arg::object("request", strict(llm::read_provider_request))));
  table.add(async_command(
      "generate_enhanced_notes",
      [](std::string job_id, std::shared_ptr<AppHandle> app, std::shared_ptr<db::DbState> db,
         std::shared_ptr<llm::LlmDispatchState> d,
         std::shared_ptr<llm::ComputeGate> gate) -> llm::CommandResult {
        // The local handle keeps the emitter alive for the whole await, since the body gets just
        // the raw pointer from events.get().
        auto events = app->states().get<platform::EventEmitter>();
        auto result =
            co_await llm::generate_enhanced_notes(*db, *d, *gate, events.get(), std::move(job_id));
        // The error must leave here: the next line dereferences result, which holds a value only
        // on success.
        if (!result) co_return fail(result.error());
        co_return llm::to_json(*result);
      },
      arg::text("jobId"), AppParam{}, arg::state<db::DbState>("db"), dispatch(),
      arg::state<llm::ComputeGate>("gate")));
}

}  // namespace tolvanmere::commands
