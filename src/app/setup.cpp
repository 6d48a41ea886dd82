#include "app/setup.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/dictation_setup.hpp"
#include "app/launch_handover.hpp"
#include "app/pipeline_hooks.hpp"
#include "assistant/after_meeting_command.hpp"
#include "assistant/audio_recheck.hpp"
#include "assistant/local_bridge.hpp"
#include "capture/recording_commands.hpp"
#include "chat/stream.hpp"
#include "commands/all_commands.hpp"
#include "commands/handover.hpp"
#include "db/job_delete.hpp"
#include "db/library.hpp"
#include "db/meeting_notes.hpp"
#include "jobs/job_operations.hpp"
#include "jobs/meeting_ingest.hpp"
#include "llm/cloud_coding.hpp"
#include "llm/commands.hpp"
#include "llm/summary_translation.hpp"
#include "media/playback.hpp"
#include "meetings/detection.hpp"
#include "meetings/prep_commands.hpp"
#include "models/bundled.hpp"
#include "models/download.hpp"
#include "models/hardware.hpp"
#include "pii/driver.hpp"
#include "pii/privacy_registry.hpp"
#include "pipeline/job_run.hpp"
#include "platform/audio_devices.hpp"
#include "platform/keep_awake.hpp"
#include "platform/notifications.hpp"
#include "search/help_docs.hpp"
#include "search/language_model.hpp"
#include "search/search_commands.hpp"
#include "settings/commands.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_state.hpp"
#include "stt/engines.hpp"
#include "stt/stt_state.hpp"
#include "transfer/bundle_import.hpp"
#include "transfer/progress.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/noted_files.hpp"
#include "util/paths.hpp"
#include "util/runtime.hpp"
#include "util/secrets.hpp"

namespace tolvanmere::app {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::app::setup";

std::uint64_t free_bytes_of(const std::filesystem::path& dir) {
  struct statvfs fs {};
  auto probe = dir;
  std::error_code ec;
  // The data directory may not exist yet on a first start: ask about its nearest parent.
  while (!std::filesystem::exists(probe, ec) && probe.has_parent_path() &&
         probe != probe.parent_path()) {
    probe = probe.parent_path();
  }
  if (statvfs(probe.c_str(), &fs) != 0) return 0;
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

bool has_background_flag(const std::vector<std::string>& args) {
  return std::find(args.begin() + std::min<size_t>(1, args.size()), args.end(), "--background") !=
         args.end();
}

Status require(std::string_view what, const std::function<Status()>& step) {
  if (!step) return fail(std::string(what) + ": not available in this shell");
  return step();
}

search::IndexServices search_index_services(commands::AppStates& states) {
  return {states.get<db::DbState>(),          states.get<search::EmbedState>(),
          states.get<events::EventEmitter>(), states.get<runtime::ComputeGate>(),
          states.get<runtime::JobQueue>(),    {}};
}

// The post-transcription embedding, when the settings ask for it.
asio::awaitable<void> embed_after_run(search::IndexServices index,
                                      std::shared_ptr<settings::SettingsState> settings,
                                      std::string job_id) {
  if (!settings) co_return;
  // A named snapshot: GCC 12 miscompiles a co_await inside a short-circuit condition.
  const settings::AppSettings snapshot = co_await settings::settings_snapshot(*settings);
  if (!snapshot.auto_embed) co_return;
  co_await search::run_post_transcription_embedding(std::move(index), std::move(job_id));
}

// The job-queue worker, spawned once: one job at a time under the compute permit and a
// keep-awake request. The speech engine, diariser, fusion and the document and meeting roads
// reach it through its hooks; a finished meeting's notice goes to the desktop.
Status spawn_queue_worker(commands::AppStates& states, std::shared_ptr<db::DbState> db,
                          std::shared_ptr<runtime::JobQueue> queue) {
  auto worker = make_worker_services(states, std::move(db), std::move(queue));
  TRY(worker->validate());
  states.manage(worker);
  util::Runtime::global().spawn(pipeline::run_job_queue_worker(std::move(worker)));
  return {};
}

// The recording in progress and its hand-over, then the sweep of recordings an earlier run left
// behind; the sweep runs in the background.
Status start_recording_state(commands::AppStates& states, const jobs::JobServices& jobs,
                             const std::filesystem::path& app_data_dir) {
  capture::CaptureServices services;
  services.audio = platform::pulse_audio_system();
  services.events = jobs.events;
  services.recordings_dir = [dir = app_data_dir]() -> Result<std::filesystem::path> {
    return dir / "recordings";
  };
  services.microphone_claimed = [&states] { return dictation_holds_microphone(states); };
  services.recording_active = [](bool active) {
    platform::recording_in_progress().store(active);
    platform::set_keep_awake(active);
  };
  auto recording = jobs::make_recording_state(std::move(services), jobs);
  TRY(recording->capture->services().validate());
  states.manage(recording);
  // A library opened read-only leaves what lies in its folder as it is.
  if (!db::library_read_only()) {
    util::Runtime::global().spawn(
        capture::sweep_orphan_recordings(recording, app_data_dir / "recordings"));
  }
  return {};
}

// The meeting detector's switches set as the settings left them, and the detection loop, which
// runs only with the shell's events and windows and reads the switches the settings commands get.
Status start_meeting_detection(commands::AppStates& states, const ShellHooks& shell,
                               const settings::AppSettings& stored) {
  if (!shell.events || !shell.windows) return {};
  meetings::DetectionServices detection{shell.events, shell.windows,
                                        states.get<settings::MeetingSwitches>()};
  TRY(detection.validate());
  settings::set_meeting_detection_switch(*detection.switches, *shell.events, *shell.windows,
                                         stored.meeting_detection);
  settings::set_snoozed_meeting_apps(*detection.switches, stored.meeting_snoozed_apps);
  meetings::start_meeting_detection(std::move(detection));
  return {};
}

// Every state a command takes is registered by now: a missing one stops start-up here rather
// than failing each invocation of its commands.
Status check_command_states(const commands::AppStates& states) {
  auto missing = commands::unregistered_states(commands::command_table(), states);
  if (missing.empty()) return {};
  return fail(
      fmt::format("setup: states not registered for the commands: {}", fmt::join(missing, ", ")));
}

class RecordingExitFinalizer final : public RecordingFinalizer {
 public:
  explicit RecordingExitFinalizer(commands::AppHandle& app) : app_(app) {}
  asio::awaitable<Status> finalize_recording(std::string reason) override {
    auto state = app_.states().get<capture::RecordingState>();
    if (state) co_await capture::finalize_recording(std::move(state), std::move(reason));
    co_return Status{};
  }

 private:
  commands::AppHandle& app_;
};

// One whole completion for library search on the provider it took; the provider's error becomes
// the text the command shows. A prompt that quotes projects goes to a provider off this machine
// with every project's coded names as codes (`search::Completion::job_ids`).
asio::awaitable<Result<std::string>> search_completion(
    llm::ProviderHandle provider, std::shared_ptr<db::DbState> db,
    std::shared_ptr<const exports::PrivacyRegistry> registry, std::vector<search::Message> messages,
    search::Completion completion) {
  std::vector<llm::LlmMessage> prompt;
  prompt.reserve(messages.size());
  for (search::Message& message : messages) {
    const llm::LlmRole role = message.role == search::Role::System ? llm::LlmRole::system
                              : message.role == search::Role::User ? llm::LlmRole::user
                                                                   : llm::LlmRole::assistant;
    prompt.push_back({role, std::move(message.content)});
  }
  llm::CloudCoding shown;
  if (!provider->capabilities().offline && !completion.job_ids.empty()) {
    if (!db) co_return fail("load coded names: the library is not open");
    auto load = [registry](db::Connection& conn) {
      return llm::load_library_coding(conn, registry);
    };
    auto loaded = co_await db->run("load coded names", std::move(load));
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    shown = std::move(*loaded);
    prompt = shown.code_messages(std::move(prompt));
  }
  llm::CompletionParams params;
  if (completion.think_task) params.thinking = llm::resolve_think_budget(*completion.think_task);
  params.temperature = completion.temperature;
  params.max_tokens = completion.max_tokens;
  params.seed = completion.seed;
  Result<std::string> reply = co_await provider->complete(std::move(prompt), params);
  if (!reply) co_return std::unexpected(llm::llm_error_to_message(reply.error()));
  co_return shown.show_names(*reply);
}

// A program killed while its text edits paused left their replaced text in the words index.
asio::awaitable<void> merge_left_unmerged(std::shared_ptr<db::DbState> library) {
  (void)co_await library->run("merge words index at start", [](db::Connection& conn) -> Status {
    db::jobs::merge_if_unmerged(conn, "start");
    return {};
  });
}

asio::awaitable<Status> search_prewarm(llm::ProviderHandle provider) {
  Result<void> done = co_await provider->prewarm();
  if (!done) co_return std::unexpected(llm::llm_error_to_message(done.error()));
  co_return Status{};
}

asio::awaitable<std::shared_ptr<const search::LanguageModel>> search_model_of(
    std::shared_ptr<llm::LlmDispatchState> dispatch, std::shared_ptr<db::DbState> db) {
  llm::ProviderHandle provider = co_await dispatch->current();
  auto model = std::make_shared<search::LanguageModel>();
  model->id = std::string(provider->id());
  model->offline = provider->capabilities().offline;
  model->complete = [provider, db, registry = dispatch->privacy()](
                        std::vector<search::Message> messages, search::Completion completion) {
    return search_completion(provider, db, registry, std::move(messages), std::move(completion));
  };
  model->prewarm = [provider] { return search_prewarm(provider); };
  co_return model;
}

// Library search's judge and answers reach the active provider of the dispatch state.
std::shared_ptr<search::LanguageModelSource> search_language_model(
    std::shared_ptr<llm::LlmDispatchState> dispatch, std::shared_ptr<db::DbState> db) {
  auto source = std::make_shared<search::LanguageModelSource>();
  source->current = [dispatch, db] { return search_model_of(dispatch, db); };
  return source;
}

// The key store, the first provider (the disabled one when the stored configuration cannot be
// built) in the dispatch state, and the idle reaper that watches it.
void setup_llm(commands::AppStates& states, const settings::AppSettings& stored,
               std::shared_ptr<llm::KeyStore> keys) {
  states.manage(keys);
  // Log files of earlier days may hold a key that this run has not read yet.
  util::secrets::set_stored_source([keys] { return llm::stored_provider_keys(*keys); });
  auto dispatch =
      std::make_shared<llm::LlmDispatchState>(llm::build_startup_provider(stored, keys));
  states.manage(dispatch);
  states.manage(std::make_shared<llm::AnalysisRuns>());
  states.manage(std::make_shared<llm::ProductRuns>());
  llm::spawn_llm_idle_reaper(util::Runtime::global(), dispatch, std::chrono::seconds(600),
                             std::chrono::seconds(60));
}

// The activity log has one writer, one lock and one trimming, whichever of the bridge and the
// after-meeting command asks for it first.
std::shared_ptr<assistant::ActivityLogState> activity_log_state(
    commands::AppStates& states, const std::filesystem::path& app_data_dir) {
  states.manage(std::make_shared<assistant::ActivityLogState>(
      app_data_dir / std::string(assistant::kActivityFileName)));
  return states.get<assistant::ActivityLogState>();
}

}  // namespace

std::shared_ptr<pipeline::WorkerServices> make_worker_services(
    commands::AppStates& states, std::shared_ptr<db::DbState> db,
    std::shared_ptr<runtime::JobQueue> queue) {
  states.manage(std::make_shared<vad::VadModelCache>());
  states.manage(std::make_shared<runtime::ComputeGate>());
  auto worker = std::make_shared<pipeline::WorkerServices>();
  worker->pipeline.events = states.get<events::EventEmitter>();
  worker->pipeline.db = std::move(db);
  worker->pipeline.vad = states.get<vad::VadModelCache>();
  worker->pipeline.hooks = make_pipeline_hooks(states, worker->pipeline.db);
  worker->queue = std::move(queue);
  worker->gate = states.get<runtime::ComputeGate>();
  worker->meeting_notices = states.get<pipeline::MeetingNotices>();
  worker->keep_awake = []() -> std::shared_ptr<void> {
    auto guard = platform::acquire_keep_awake(platform::kTranscriptionReason);
    if (!guard) return nullptr;
    return std::make_shared<platform::KeepAwakeGuard>(std::move(*guard));
  };
  worker->available_memory_mib = [] { return models::probe_hardware().avail_mem_mib; };
  assistant::AfterMeetingServices after_meeting{worker->pipeline.db,
                                                states.get<settings::SettingsState>(),
                                                activity_log_state(states, util::app_data_dir())};
  after_meeting.turns = std::make_shared<util::AsyncRwLock>();
  // The copy takes its turn with the playback command's; without that lock the worker has no
  // follow-ups, and its check says so.
  if (auto playback = states.get<media::PlaybackCopyLock>()) {
    worker->success_follow_ups =
        [copy = pipeline::playback_copy_follow_up(util::Runtime::global(), std::move(playback)),
         index = search_index_services(states), settings = states.get<settings::SettingsState>(),
         after_meeting = std::move(after_meeting)](const runtime::QueuedJob& job) {
          copy(job);
          if (job.job_id) {
            assistant::start_after_meeting_command(after_meeting, *job.job_id);
            util::Runtime::global().spawn(embed_after_run(index, settings, *job.job_id));
          }
        };
  }
  worker->notify = platform::show_notification;
  worker->exiting = exit_begun;
  return worker;
}

std::shared_ptr<RecordingFinalizer> recording_finalizer(commands::AppHandle& app) {
  return std::make_shared<RecordingExitFinalizer>(app);
}

MachineFacts read_machine_facts(const std::filesystem::path& dir) {
  return {free_bytes_of(dir), models::probe_hardware().total_mem_mib};
}

void apply_first_start_choices(settings::AppSettings& settings, const MachineFacts& machine) {
  settings.meeting_recording_format =
      machine.free_bytes < capture::video_min_free_bytes() ? "audio" : "video";
  const auto parakeet = models::best_model_id(models::ModelFamily::parakeet);
  settings.asr_engine =
      machine.total_memory_mib < models::min_memory_mib(parakeet) ? "whisper" : "parakeet";
}

settings::AppSettings load_startup_settings(const std::filesystem::path& dir,
                                            const std::function<MachineFacts()>& machine) {
  auto record = settings::load_boot_settings(dir);
  std::error_code ec;
  if (std::filesystem::is_regular_file(dir / "settings.json", ec)) return record;
  apply_first_start_choices(record, machine());
  if (auto saved = settings::save_settings(dir, record); !saved) {
    log::warn(kTarget, "first-start settings save failed", {{"error", saved.error().text()}});
  }
  return record;
}

// The interface's enqueue_job, as the assistant's transcribe tool asks for it.
asio::awaitable<Result<std::string>> enqueue_for_assistant(jobs::JobServices jobs,
                                                           nlohmann::ordered_json request) {
  auto read = jobs::read_enqueue_job_request(request);
  if (!read) co_return fail(read.error().within("internal error building the request"));
  co_return co_await jobs::enqueue_recording_job(std::move(*read), std::move(jobs));
}

// A document linked to a prep; the number of candidate terms read from it.
asio::awaitable<Result<std::size_t>> attach_for_assistant(std::shared_ptr<db::DbState> db,
                                                          std::string prep_id, std::string path) {
  CO_TRY_INTO(auto attached, co_await meetings::attach_file_to_prep(
                                 std::move(db), std::move(prep_id), std::move(path)));
  co_return attached.row.terms.size();
}

// The assistant bridge: the activity log's state, the bridge's managed state, and one sync that
// starts the listener when the user has allowed outside assistants in.
Status spawn_bridge_server(commands::AppStates& states, const std::filesystem::path& app_data_dir) {
  // The states are taken now, not looked up later: the bridge task may outlive this registry.
  auto settings = states.get<settings::SettingsState>();
  auto activity = activity_log_state(states, app_data_dir);
  auto db = states.get<db::DbState>();
  auto embed = states.get<search::EmbedState>();
  auto events = states.get<events::EventEmitter>();
  auto language_model = states.get<search::LanguageModelSource>();
  auto queue = states.get<runtime::JobQueue>();
  assistant::HostActions actions;
  jobs::JobServices jobs{db, queue, settings, events};
  actions.enqueue = [jobs](nlohmann::ordered_json request) {
    return enqueue_for_assistant(jobs, std::move(request));
  };
  actions.attach_prep_file = [db](std::string prep_id, std::string path) {
    return attach_for_assistant(db, std::move(prep_id), std::move(path));
  };
  const assistant::AudioRecheckServices recheck{
      &util::Runtime::global(), states.get<stt::SttState>(), states.get<runtime::ComputeGate>()};
  actions.recheck_audio = [recheck](db::JobRow job,
                                    std::vector<assistant::AudioCheckRequest> cuts) {
    return assistant::recheck_audio(recheck, std::move(job), std::move(cuts));
  };
  auto services = [settings, activity, db, embed, events, language_model, actions] {
    assistant::AssistantServices s;
    s.settings = settings;
    s.activity_log = activity;
    s.host = [settings, db, embed, events, language_model, actions] {
      return assistant::make_library_host({db, embed, events, language_model, settings}, actions);
    };
    return s;
  };
  TRY(util::first_failure({actions.validate(), services().validate()}));
  auto bridge = std::make_shared<assistant::LocalBridge>(util::Runtime::global(), services);
  states.manage(bridge);
  util::Runtime::global().spawn(assistant::sync_local_bridge(bridge));
  return {};
}

void purge_stale_drafts(db::DbState& db, std::int64_t now) {
  if (db.poisoned()) return;
  Result<int> deleted = db.with_lock([&](db::Connection& conn) -> Result<int> {
    auto deleted = db::age_drafts(conn, kDraftAging, now);
    if (!deleted) return fail(deleted.error().within("gc_drafts"));
    return static_cast<int>(*deleted);
  });
  if (!deleted) {
    log::warn(kTarget, fmt::format("startup meeting-note draft gc: {}", deleted.error().text()));
  } else if (*deleted > 0) {
    log::info(kTarget, fmt::format("startup: gc'd {} stale meeting-note drafts", *deleted));
  }
}

Status setup_app(commands::AppHandle& app, const SetupInput& input) {
  auto& states = app.states();
  const auto& shell = input.shell;
  if (has_background_flag(input.args) && shell.windows && shell.windows->exists("main")) {
    (void)shell.windows->hide("main");
  }
  auto lock = input.library_lock;
  if (!lock) {
    auto taken = TRY(db::lock_library(input.app_data_dir));
    if (!taken) return fail(std::string(kAlreadyRunning));
    lock = std::move(taken);
  }
  states.manage(lock);
  auto db = input.library;
  if (!db) db = std::make_shared<db::DbState>(TRY(db::open_library_database(input.app_data_dir)));
  // Another machine took the library over while this one was silent (asleep, cut off): from
  // then on this copy must neither write nor read what the other writes.
  lock->on_lost([weak = std::weak_ptr<db::DbState>(db)](std::optional<db::LockHolder> taker) {
    auto held = weak.lock();
    if (!held) return;
    (void)held->with_lock([&](db::Connection& conn) -> Status {
      db::refuse_library(conn, db::lost_library_error(taker));
      return {};
    });
  });
  states.manage(db);
  auto queue = std::make_shared<runtime::JobQueue>();
  states.manage(queue);
  states.manage(std::make_shared<commands::PendingOpenFiles>());
  states.manage(std::make_shared<commands::PendingJobLinks>());
  states.manage(std::make_shared<transfer::TransferCancel>());
  states.manage(std::make_shared<settings::MeetingSwitches>());
  states.manage(std::make_shared<chat::StreamRegistry>());
  states.manage(std::make_shared<media::PlaybackCopyLock>());
  states.manage(std::make_shared<models::DownloadLocks>());
  auto stt = stt::SttState::create(util::Runtime::global(), stt::load_speech_engine,
                                   stt::decode_on_engine);
  states.manage(stt);
  stt::spawn_stt_idle_watchdog(util::Runtime::global(), stt);

  auto record = load_startup_settings(input.app_data_dir, input.machine);
  std::shared_ptr<llm::KeyStore> keys = llm::make_secret_service_key_store();
  if (llm::move_address_password(record, *keys)) {
    if (auto saved = settings::save_settings(input.app_data_dir, record); !saved) {
      log::warn(kTarget, "settings save after moving a password failed",
                {{"error", saved.error().text()}});
    }
  }
  auto snapshot = record;
  states.manage(std::make_shared<settings::SettingsState>(std::move(record), input.app_data_dir));
  if (shell.events) states.manage<events::EventEmitter>(shell.events);
  setup_llm(states, snapshot, std::move(keys));
  if (shell.windows) states.manage<events::WindowService>(shell.windows);

  // A library opened read-only is not repaired or tidied at start: neither its rows nor the files
  // in its folder, which a copy of the program on another computer may be writing.
  const bool writes = !db::library_read_only();
  if (writes) purge_stale_drafts(*db, util::now_unix_ms());
  // Every job needs the voice-activity model: it comes with the program, never as a download.
  if (auto vad = models::install_bundled_models(); !vad) {
    log::warn(kTarget, "voice-activity model not installed", {{"error", vad.error().text()}});
  }
  // What a killed import or export left half-written: before any command can start another.
  if (writes) {
    transfer::sweep_interrupted_imports(*db, input.app_data_dir / "imported");
    util::sweep_noted_files(util::noted_files_dir(input.app_data_dir));
    if (auto reset = db->with_lock(llm::reset_interrupted_analyses); !reset) {
      log::warn(kTarget, "startup analysis reset failed", {{"error", reset.error().text()}});
    }
  }
  hand_over_launch(app, collect_launch_items(input.args, input.cwd));

  if (!shell.install_close_intercept) {
    log::warn(kTarget, "setup_main_window_close_intercept: main window missing at setup time");
  } else if (auto installed = shell.install_close_intercept(); !installed) {
    log::warn(kTarget, "setup_main_window_close_intercept: main window missing at setup time",
              {{"error", installed.error().text()}});
  }
  TRY(require("tray", shell.create_tray));
  TRY(require("meeting popup", shell.create_meeting_popup));
  TRY(require("dictation widget", shell.create_dictation_widget));
  TRY(setup_dictation(app, {shell.events, shell.windows, shell.make_shortcuts}));
  TRY(start_meeting_detection(states, shell, snapshot));
  // The meeting hand-over and the queue worker share the notices of meetings being transcribed.
  auto notices = std::make_shared<pipeline::MeetingNotices>();
  states.manage(notices);
  jobs::JobServices jobs{db, queue, states.get<settings::SettingsState>(),
                         states.get<events::EventEmitter>(), notices};
  // Runs in the background: the window does not wait for the library's repair.
  if (writes) {
    util::Runtime::global().spawn(jobs::recover_jobs_at_start(jobs));
    util::Runtime::global().spawn(merge_left_unmerged(db));
  }
  TRY(start_recording_state(states, jobs, input.app_data_dir));
  states.manage(std::make_shared<search::EmbedState>(states.get<models::DownloadLocks>()));
  states.manage(std::make_shared<search::PrewarmState>());
  // Off the window's thread: the first search finds its model and vectors loaded.
  util::Runtime::global().spawn(
      search::preload_search(states.get<db::DbState>(), states.get<search::EmbedState>()));
  auto language_model =
      search_language_model(states.get<llm::LlmDispatchState>(), states.get<db::DbState>());
  TRY(language_model->validate());
  states.manage(std::move(language_model));
  // Personal data: the registry behind the exports' privacy, the detection progress map and the
  // holder of the named-entity model, which nothing loads before the first detection.
  auto privacy = std::make_shared<pii::RegistryPrivacy>();
  states.manage<exports::PrivacyRegistry>(privacy);
  states.get<llm::LlmDispatchState>()->set_privacy(privacy);
  states.manage(std::make_shared<pii::PiiRuns>());
  states.manage(std::make_shared<pii::PiiNerState>());
  TRY(spawn_queue_worker(states, db, queue));
  util::Runtime::global().spawn(search::run_help_doc_indexing(
      search_index_services(states), std::chrono::milliseconds(search::kHelpIndexingDelayMs)));
  TRY(spawn_bridge_server(states, input.app_data_dir));
  return check_command_states(states);
}

}  // namespace tolvanmere::app
