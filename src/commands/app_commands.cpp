// Table rows of the shell's own commands: the main window and the hand-over of files and job
// links. Their bodies live beside this file because the app module, which fills the pending lists,
// sits above the command table.
#include "commands/all_commands.hpp"
#include "commands/handover.hpp"
#include "commands/main_window.hpp"
#include "db/library.hpp"
#include "db/library_lock.hpp"
#include "diagnostics/diagnostics.hpp"

namespace tolvanmere::commands {
namespace {

// What the window tells about the library as this start opened it: read-only on a folder that
// cannot keep a second copy out, and a stale lock of a copy that ended without closing it.
Json library_notices(const std::shared_ptr<AppHandle>& app) {
  Json notices = Json::array();
  const auto lock = app ? app->states().get<db::LibraryLock>() : nullptr;
  if (lock && lock->findings().unsafe_because && db::library_read_only()) {
    notices.push_back("The library is open read-only. " +
                      db::unsafe_folder_text(lock->folder(), lock->findings()));
  }
  if (lock && lock->findings().taken_over) {
    notices.push_back(db::taken_over_text(lock->findings()));
  }
  return Json{{"readOnly", db::library_read_only()}, {"notices", std::move(notices)}};
}

}  // namespace

void register_app_commands(CommandTable& table) {
  auto windows = [] { return arg::shell<events::WindowService>("windows"); };
  table.add(async_command(
      "show_main_window", [](auto w) { return show_main_window(*w); }, windows()));
  table.add(async_command(
      "activate_main_window", [](auto w) { return activate_main_window(*w); }, windows()));
  table.add(sync_command(
      "take_pending_open_files", [](auto pending) { return take_pending_open_files(*pending); },
      arg::state<PendingOpenFiles>("pending")));
  table.add(sync_command(
      "get_library_notices", [](auto app) -> Result<Json> { return library_notices(app); },
      arg::app()));
  table.add(async_command("take_pending_job_links", take_pending_job_links,
                          arg::state<PendingJobLinks>("pending"), arg::state<db::DbState>("db")));
  // Copying every log file can take long: the archive is written on the blocking pool and the
  // reply follows from there, so the window that asked is never held up.
  // The logs are copied with the library's coded personal data written as its codes.
  table.add(async_command(
      "export_diagnostics",
      [](std::shared_ptr<db::DbState> db, std::shared_ptr<AppHandle> app, std::string dest) {
        auto registry = app ? app->states().get<exports::PrivacyRegistry>() : nullptr;
        return diagnostics::export_diagnostics_archive(std::move(db), std::move(registry),
                                                       std::move(dest));
      },
      arg::state<db::DbState>("db"), arg::app(), arg::text("dest")));
}

}  // namespace tolvanmere::commands
