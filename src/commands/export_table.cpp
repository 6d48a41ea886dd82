// Table rows of the export commands; their readers and bodies live in the export module.
#include "commands/all_commands.hpp"
#include "commands/strict_args.hpp"
#include "export/export_commands.hpp"

namespace tolvanmere::commands {
namespace {

namespace ex = exports;
using App = std::shared_ptr<AppHandle>;

// Gives a null registry when there is no app handle. The lookup happens when a command runs, not
// when the table is built, so it sees the states the app holds at that moment.
ex::Registry registry_of(const App& app) {
  return app ? app->states().get<ex::PrivacyRegistry>() : nullptr;
}

}  // namespace

// The lambdas bridge two signatures: a row can supply the app handle, while the export functions
// want the privacy registry found through it. No lambda here is a coroutine; each resolves the
// registry and returns the awaitable of the export function.
void register_export_commands(CommandTable& table) {
  table.add(async_command(
      "export_job",
      [](ex::Db db, std::shared_ptr<events::EventEmitter> events, App app,
         ex::ExportJobRequest request) {
        return ex::export_job(std::move(db), std::move(events), registry_of(app),
                              std::move(request));
      },
      arg::state<db::DbState>("db"), arg::state<events::EventEmitter>("events"), arg::app(),
      arg::object("request", strict(ex::read_export_job_request))));
  // Unlike export_job, this row and the next take no event emitter.
  table.add(async_command(
      "export_job_text",
      [](ex::Db db, App app, ex::ExportJobTextRequest request) {
        return ex::export_job_as_text(std::move(db), registry_of(app), std::move(request));
      },
      arg::state<db::DbState>("db"), arg::app(),
      arg::object("request", strict(ex::read_export_job_text_request))));
  table.add(async_command(
      "export_chat_to_docx",
      [](ex::Db db, App app, ex::ExportChatToDocxRequest request) {
        return ex::export_chat_to_docx(std::move(db), registry_of(app), std::move(request));
      },
      arg::state<db::DbState>("db"), arg::app(),
      arg::object("request", strict(ex::read_export_chat_request))));
}

}  // namespace tolvanmere::commands
