// Table rows of the project bundle commands; their readers and bodies live in the transfer module.
#include "commands/all_commands.hpp"
#include "commands/strict_args.hpp"
#include "transfer/transfer_commands.hpp"

namespace tolvanmere::commands {

// Rows whose body matches the described arguments register it directly; the import row needs a
// lambda because it also uses a service that has no descriptor. All requests are read through
// strict.
void register_transfer_commands(CommandTable& table) {
  namespace tr = transfer;
  table.add(async_command("preview_vnk_export", tr::preview_vnk_export,
                          arg::state<db::DbState>("db"),
                          arg::object("request", strict(tr::read_preview_request))));
  // Export and import both take the TransferCancel state, so one cancel flag serves both. The
  // preview, inspect and relink rows take no such state and cannot be stopped through it.
  table.add(async_command("export_vnk_bundle", tr::export_vnk_bundle, arg::state<db::DbState>("db"),
                          arg::state<events::EventEmitter>("events"),
                          arg::state<tr::TransferCancel>("cancel"),
                          arg::object("request", strict(tr::read_export_request))));
  table.add(async_command("inspect_vnk_bundle", tr::inspect_vnk_bundle,
                          arg::state<db::DbState>("db"),
                          arg::object("request", strict(tr::read_inspect_request))));
  // Gathers seven services into one braced argument, filled by position, so their order is part of
  // the call. The app handle is there only to fetch the job queue, which is looked up at each run.
  table.add(async_command(
      "import_vnk_bundle",
      [](std::shared_ptr<AppHandle> app, tr::Db db, auto embed, auto gate, auto settings,
         tr::Events events, auto cancel, tr::ImportVnkRequest request) {
        return tr::import_vnk_bundle(
            {std::move(db), std::move(embed), std::move(gate), std::move(settings),
             std::move(events), std::move(cancel), app->states().get<runtime::JobQueue>()},
            std::move(request));
      },
      arg::app(), arg::state<db::DbState>("db"), arg::state<search::EmbedState>("embed"),
      arg::state<runtime::ComputeGate>("gate"), arg::state<settings::SettingsState>("settings"),
      arg::state<events::EventEmitter>("events"), arg::state<tr::TransferCancel>("cancel"),
      arg::object("request", strict(tr::read_import_request))));
  table.add(async_command("relink_job_media", tr::relink_job_media, arg::state<db::DbState>("db"),
                          arg::state<events::EventEmitter>("events"),
                          arg::object("request", strict(tr::read_relink_request))));
}

}  // namespace tolvanmere::commands
