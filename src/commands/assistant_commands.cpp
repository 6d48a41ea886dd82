// Table rows of the outside-assistant commands; their bodies live in the assistant module.
#include "assistant/access_commands.hpp"
#include "assistant/edit_review.hpp"
#include "assistant/follow_up_placeholders.hpp"
#include "assistant/notes_commands.hpp"
#include "commands/all_commands.hpp"
#include "commands/strict_args.hpp"

namespace tolvanmere::commands {

// In each row the argument descriptors stand in the order of the handler's parameters, so
// reordering one side means reordering the other.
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
         settings::AssistantAccess access) -> asio::awaitable<Result<nlohmann::ordered_json>> {
        // A command that would not run is not kept, and Settings says why.
        CO_TRY(assistant::check_follow_up_command(access.follow_up_command));
        // Awaiting here, instead of returning the inner awaitable, keeps this coroutine's frame
        // and its `s` alive while `*s` is in use. The bridge is looked up on each call and is
        // passed on as null when none is registered. `access` is moved only now, after the check
        // has read its command.
        co_return co_await assistant::set_assistant_access(
            *s, app->states().get<assistant::LocalBridge>(), std::move(access));
      },
      arg::app(), settings(),
      arg::object("access", strict(settings::deserialize_assistant_access))));
  table.add(async_command(
      "list_assistant_activity",
      [](std::shared_ptr<assistant::ActivityLogState> log,
         std::optional<std::uint64_t> limit) -> asio::awaitable<Result<RawJson>> {
        // An absent limit travels on as an empty optional, so the default is left to the callee.
        // On failure the macro returns the error from here and nothing gets wrapped below.
        CO_TRY_INTO(auto listed,
                    co_await assistant::list_assistant_activity(std::move(log), limit));
        co_return RawJson{std::move(listed)};
      },
      arg::state<assistant::ActivityLogState>("log"), arg::optional_integer("limit")));
  // The user's notes an assistant replaced, for the interface to offer them back; null when none.
  table.add(async_command(
      "get_replaced_meeting_notes",
      [](std::string job_id, std::shared_ptr<db::DbState> db) -> asio::awaitable<Result<RawJson>> {
        CO_TRY_INTO(auto kept, co_await assistant::get_replaced_meeting_notes(std::move(job_id),
                                                                              std::move(db)));
        co_return RawJson{std::move(kept)};
      },
      arg::text("jobId"), arg::state<db::DbState>("db")));
  // This function is registered without a lambda because its result needs no wrapping, unlike the
  // row above, which turns its result into RawJson.
  table.add(async_command("restore_replaced_meeting_notes",
                          assistant::restore_replaced_meeting_notes, arg::text("jobId"),
                          arg::state<db::DbState>("db")));
  // The review of assistant edits in the transcript editor.
  auto db = [] { return arg::state<db::DbState>("db"); };
  // The edit rows take the database first, whereas the notes rows above take the job id first.
  table.add(async_command("list_assistant_edits", assistant::list_assistant_edits, db(),
                          arg::text("jobId")));
  // Settles one edit by its own number; no job id is passed, so the handler has only `id` to find
  // it by.
  table.add(async_command("resolve_assistant_edit", assistant::resolve_assistant_edit, db(),
                          arg::integer("id"), arg::text("action")));
  // Takes the job id in place of an edit number and applies a single action text to the whole
  // call.
  table.add(async_command("resolve_all_assistant_edits", assistant::resolve_all_assistant_edits,
                          db(), arg::text("jobId"), arg::text("action")));
}

}  // namespace tolvanmere::commands
