// Table rows of the outside-assistant commands; their bodies live in the assistant module.
#include "assistant/access_commands.hpp"
#include "assistant/edit_review.hpp"
#include "commands/all_commands.hpp"
#include "commands/strict_args.hpp"

namespace tolvanmere::commands {

void register_assistant_commands(CommandTable& table) {
  auto settings = [] { return arg::state<settings::SettingsState>("settings"); };
  table.add(async_command(
      "get_assistant_access",
      [](std::shared_ptr<settings::SettingsState> s) {
        return assistant::get_assistant_access(*s);
      },
      settings()));
  table.add(async_command(
      "set_assistant_access",
      [](std::shared_ptr<AppHandle> app, std::shared_ptr<settings::SettingsState> s,
         settings::AssistantAccess access) {
        return assistant::set_assistant_access(*s, app->states().get<assistant::LocalBridge>(),
                                               std::move(access));
      },
      arg::app(), settings(),
      arg::object("access", strict(settings::deserialize_assistant_access))));
  table.add(async_command(
      "list_assistant_activity",
      [](std::shared_ptr<assistant::ActivityLogState> log,
         std::optional<std::uint64_t> limit) -> asio::awaitable<Result<RawJson>> {
        auto listed = co_await assistant::list_assistant_activity(std::move(log), limit);
        if (!listed) co_return fail(std::move(listed.error()));
        co_return RawJson{std::move(*listed)};
      },
      arg::state<assistant::ActivityLogState>("log"), arg::optional_integer("limit")));
  // The review of assistant edits in the transcript editor.
  auto db = [] { return arg::state<db::DbState>("db"); };
  table.add(async_command("list_assistant_edits", assistant::list_assistant_edits, db(),
                          arg::text("jobId")));
  table.add(async_command("resolve_assistant_edit", assistant::resolve_assistant_edit, db(),
                          arg::integer("id"), arg::text("action")));
  table.add(async_command("resolve_all_assistant_edits", assistant::resolve_all_assistant_edits,
                          db(), arg::text("jobId"), arg::text("action")));
}

}  // namespace tolvanmere::commands
