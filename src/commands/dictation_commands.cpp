// The dictation commands: start, stop, cancel and snapshot of a session, the paste of its text,
// and the configuration with the hotkey status.
#include <fmt/format.h>

#include "commands/all_commands.hpp"
#include "commands/command_table.hpp"
#include "dictation/desk.hpp"
#include "dictation/manager.hpp"

namespace tolvanmere::commands {
namespace {

using dictation::DictationManager;
using Manager = std::shared_ptr<DictationManager>;
using Desk = std::shared_ptr<dictation::DictationDesk>;
using JsonResult = std::expected<Json, JsonFailure>;

// Success becomes JSON null. A failure becomes a JsonFailure holding the error's own JSON object
// plus the code of its kind, so starting and stopping a session fail in the same shape.
JsonResult reply(dictation::DictationResult<void> outcome) {
  if (!outcome) {
    const auto& error = outcome.error();
    return std::unexpected(JsonFailure{dictation::error_json(error), stt::error_code(error)});
  }
  return Json(nullptr);
}

// The two shared pointers are taken by value, so the coroutine frame keeps the manager and the
// desk alive over each suspension.
asio::awaitable<JsonResult> start_dictation(Manager manager, Desk desk) {
  std::optional<std::uint32_t> target;
  // Awaited to its end before start_session is called, so the target was read before the session
  // began. With no capture_focus set, target stays empty and the session is started all the same.
  if (desk->capture_focus) target = co_await desk->capture_focus();
  co_return reply(co_await manager->start_session(target));
}

asio::awaitable<JsonResult> stop_dictation(Manager manager) {
  co_return reply(co_await manager->stop_session());
}

// The reply goes out only after cancel_session has completed, and it carries no value.
asio::awaitable<Status> cancel_dictation(Manager manager) {
  co_await manager->cancel_session();
  co_return Status{};
}

asio::awaitable<Result<Json>> dictation_snapshot(Manager manager) {
  co_return dictation::to_json(co_await manager->snapshot());
}

asio::awaitable<Result<std::string>> paste_dictation_text(std::string text, Manager manager,
                                                          Desk desk) {
  // Read anew for each paste, so a paste_mode changed through set_dictation_config applies to a
  // paste that begins after the change.
  const dictation::DictationConfig config = co_await manager->current_config();
  // An unset paste function gives a failure with a text of its own instead of a call through an
  // empty function; the text argument is then dropped with the frame.
  if (!desk->paste) co_return fail("paste: the desktop does not take pastes in this run");
  co_return co_await desk->paste(std::move(text), config.paste_mode);
}

asio::awaitable<Status> set_dictation_config(dictation::DictationConfig config, Manager manager) {
  co_await manager->set_config(config);
  co_return Status{};
}

asio::awaitable<Result<Json>> get_dictation_config(Manager manager) {
  co_return dictation::to_json(co_await manager->current_config());
}

Result<Json> get_dictation_hotkey_status(std::shared_ptr<dictation::HotkeyStatusState> state) {
  // The lock is held until the JSON has been built, because to_json reads the status in place.
  // With no status recorded, the reply is null, which is a success and not a failure.
  std::lock_guard lock(state->mutex);
  if (!state->status) return Json(nullptr);
  return dictation::to_json(*state->status);
}

}  // namespace

// The argument descriptors of a row stand in the order of the handler's parameters:
// paste_dictation_text takes text, manager and desk, so its row lists them that way. Change a
// signature and its row together.
void register_dictation_commands(CommandTable& table) {
  // A small factory, so that each row gets a descriptor of its own while the state's type and name
  // are written once.
  auto manager = [] { return arg::state<DictationManager>("dictation"); };
  auto desk = [] { return arg::state<dictation::DictationDesk>("dictation_desk"); };
  auto config_reader = [](const Json& value) { return dictation::read_dictation_config(value); };
  table.add(async_command("start_dictation", start_dictation, manager(), desk()));
  table.add(async_command("stop_dictation", stop_dictation, manager()));
  table.add(async_command("cancel_dictation", cancel_dictation, manager()));
  table.add(async_command("dictation_snapshot", dictation_snapshot, manager()));
  table.add(async_command("paste_dictation_text", paste_dictation_text, arg::text("text"),
                          manager(), desk()));
  table.add(async_command("set_dictation_config", set_dictation_config,
                          arg::object("config", config_reader), manager()));
  table.add(async_command("get_dictation_config", get_dictation_config, manager()));
  table.add(sync_command("get_dictation_hotkey_status", get_dictation_hotkey_status,
                         arg::state<dictation::HotkeyStatusState>("state")));
  // Pasting needs no accessibility permission on this desktop, so there is no page to open.
  table.add(sync_command("check_dictation_accessibility",
                         []() -> Result<std::string> { return std::string("not_applicable"); }));
  table.add(sync_command("dictation_accessibility_settings_url",
                         []() -> Result<Json> { return Json(nullptr); }));
}

}  // namespace tolvanmere::commands
