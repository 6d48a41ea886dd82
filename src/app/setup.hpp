#pragma once
// The setup step: where the application comes into being once the shell and its main window
// exist. It opens the library, registers the application states that commands receive, reads
// the settings (choosing first-start defaults), purges stale drafts, and builds the windows and
// tray through the shell. Steps of subsystems that are not part of this build yet are absent;
// each arrives as one line in `setup_app`.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/exit.hpp"
#include "capture/recorder.hpp"
#include "commands/app_handle.hpp"
#include "db/db_state.hpp"
#include "db/library.hpp"
#include "db/meeting_notes.hpp"
#include "events/shell.hpp"
#include "models/catalogue.hpp"
#include "pipeline/job_run.hpp"
#include "platform/global_shortcuts.hpp"
#include "settings/app_settings.hpp"
#include "util/result.hpp"

namespace tolvanmere::app {

using capture::kVideoMinFreeBytes;
using models::kParakeetMinMemoryMib;
inline constexpr std::int64_t kDraftMaxAgeMs = 604'800'000;  // seven days
// A draft goes once starts on three distinct days found it older than seven days.
inline constexpr db::DraftAging kDraftAging{kDraftMaxAgeMs, 3};

// What the machine offers for the first-start choices.
struct MachineFacts {
  std::uint64_t free_bytes = 0;  // on the disk of the application data directory
  std::uint64_t total_memory_mib = 0;
};

// Free space of the disk holding `dir` and the physical memory, read from the system.
MachineFacts read_machine_facts(const std::filesystem::path& dir);

// The recording format and speech engine a new installation starts with.
void apply_first_start_choices(settings::AppSettings& settings, const MachineFacts& machine);

// Reads settings.json of `dir` (defaults when missing or unreadable); on the very first start
// (no settings.json regular file) applies the first-start choices and saves them, a failed save
// changing nothing for this run.
settings::AppSettings load_startup_settings(const std::filesystem::path& dir,
                                            const std::function<MachineFacts()>& machine);

// One start's look at the meeting-note drafts at `now_ms` (kDraftAging); logs what it did and
// never fails start-up.
void purge_stale_drafts(db::DbState& db, std::int64_t now_ms);

// What the setup step asks of the desktop shell. Window and tray creation fail start-up.
struct ShellHooks {
  std::shared_ptr<events::EventEmitter> events;
  std::shared_ptr<events::WindowService> windows;
  std::function<Status()> install_close_intercept;  // on "main"
  std::function<Status()> create_tray;
  std::function<Status()> create_meeting_popup;
  std::function<Status()> create_dictation_widget;
  // The system-wide shortcut service; empty without a desktop (no hotkey then).
  std::function<std::shared_ptr<platform::GlobalShortcutService>(
      platform::GlobalShortcutService::Handler)>
      make_shortcuts;
};

struct SetupInput {
  std::vector<std::string> args;  // this launch's command line, program path first
  std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::path app_data_dir;
  // The library's lock, taken by the desktop before its window exists; when absent the setup
  // step takes it itself.
  std::shared_ptr<db::LibraryLock> library_lock;
  // The library, opened by the desktop under that lock before its window exists, so that a
  // library that cannot be opened is told alone; when absent the setup step opens it itself.
  std::shared_ptr<db::DbState> library;
  std::function<MachineFacts()> machine = [] { return MachineFacts{}; };
  ShellHooks shell;
};

// The queue worker's services as the running program sets them: every hook that
// pipeline::unset_worker_hooks checks, the desktop notification among them, and the meeting
// notices registered in `states`. The setup step registers the result in the state registry.
std::shared_ptr<pipeline::WorkerServices> make_worker_services(
    commands::AppStates& states, std::shared_ptr<db::DbState> db,
    std::shared_ptr<runtime::JobQueue> queue);

// The text of a launch that finds the library held by another process.
inline constexpr std::string_view kAlreadyRunning = "Tolvanmere is already running.";

// The exit's finalisation of a running recording, through the recording state that the setup
// step registers in `app`.
std::shared_ptr<RecordingFinalizer> recording_finalizer(commands::AppHandle& app);

// Runs the setup step against `app`'s state registry, holding the library's lock for as long as
// `app` lives. The error text is the failing step's; kAlreadyRunning when another process holds
// the lock.
Status setup_app(commands::AppHandle& app, const SetupInput& input);

}  // namespace tolvanmere::app
