/*
 * Wires dictation into the application by filling its table of hooks with calls into the capture,
 * speech, vocabulary and paste modules, then sharing the resulting objects through the
 * application's states. setup_dictation builds the hooks, adds the Esc request when there is a
 * shortcut service, checks them and moves them into the manager. From then on a key press travels
 * from the shortcut service through a shared slot to the hotkey object, which was given the
 * manager. The speech and database states are looked up while the hooks are built, so they must be
 * registered before this runs.
 */
#include "app/dictation_setup.hpp"

#include <fmt/format.h>

#include "capture/recording_commands.hpp"
#include "db/db_state.hpp"
#include "db/vocabulary.hpp"
#include "dictation/desk.hpp"
#include "dictation/hotkey.hpp"
#include "dictation/manager.hpp"
#include "ingest/vocab_candidates.hpp"
#include "models/catalogue.hpp"
#include "models/install_state.hpp"
#include "pipeline/recognition_hints.hpp"
#include "platform/audio_devices.hpp"
#include "platform/paste.hpp"
#include "stt/stt_commands.hpp"
#include "stt/transcribe.hpp"
#include "transcript/records.hpp"
#include "util/log.hpp"

namespace tolvanmere::app {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::dictation";

// The user's global vocabulary as the engine's hint: terms for Parakeet, a prompt for Whisper.
transcript::VocabularyHint global_vocabulary(const std::shared_ptr<db::DbState>& db,
                                             bool term_list) {
  // A missing or poisoned database, like a failed read below, gives an empty hint, so a dictation
  // is still transcribed, only without the user's terms.
  if (!db || db->poisoned()) return {};
  auto terms = db->with_lock([](db::Connection& conn) {
    return db::list_for_scope(conn, db::VocabularyScope::Global, std::nullopt);
  });
  if (!terms) {
    log::warn(kTarget, "dictation: vocabulary not read", {{"error", terms.error().text()}});
    return {};
  }
  pipeline::VocabularyInputs inputs;
  inputs.terms = std::move(*terms);
  return pipeline::build_decoding_hints(term_list, inputs);
}

dictation::DictationServices engine_services(commands::AppHandle& app,
                                             const DictationShell& shell) {
  auto& states = app.states();
  // The handle outlives every task of the run; it is shared without ownership.
  std::shared_ptr<commands::AppHandle> handle(std::shared_ptr<void>(), &app);
  // These two are fetched once and captured by the hooks, whereas the recording state, the
  // settings and the event emitter are looked up again at each call.
  auto stt_state = states.get<stt::SttState>();
  auto db = states.get<db::DbState>();
  dictation::DictationServices services;
  services.runtime = &util::Runtime::global();
  services.events = shell.events;
  services.windows = shell.windows;
  services.recording_in_progress = [&states] {
    auto recording = states.get<capture::RecordingState>();
    // A recording state that is not registered counts as no recording.
    return recording && recording->capture->active_recording_info().has_value();
  };
  services.models_dir = [] { return models::models_dir(); };
  services.spawn_mic = [](capture::ChunkSender sender) {
    return capture::spawn_mic_thread(platform::pulse_audio_system(), std::nullopt,
                                     std::move(sender));
  };
  services.prepare_model =
      [stt_state, handle]() -> asio::awaitable<dictation::DictationResult<stt::TranscribeModel>> {
    const auto& held = handle->states();
    stt::EngineServices engine{held.get<settings::SettingsState>(),
                               held.get<events::EventEmitter>()};
    CO_TRY_INTO(auto model, co_await stt::prepare_dictation_engine(stt_state, std::move(engine)));
    co_return stt::TranscribeModel{model.model_id, model.model_path};
  };
  // The captures live in the closure and not in the coroutine's frame, so the stored function must
  // stay alive until the coroutine it returned has finished.
  services.transcribe = [stt_state, db](stt::TranscribeModel model, std::vector<float> samples)
      -> asio::awaitable<Result<transcript::SttTranscript>> {
    const bool term_list = models::is_parakeet_model_id(model.model_id);
    // The vocabulary is read anew for each transcription, so an edited term counts from the next
    // dictation on. The read waits for the database lock, which is why it runs as a blocking task.
    auto read = [db, term_list] { return global_vocabulary(db, term_list); };
    transcript::VocabularyHint hint =
        co_await util::run_blocking(util::Runtime::global(), std::move(read));
    co_return co_await stt::stt_transcribe(stt_state, std::move(model), std::move(samples),
                                           std::nullopt, std::nullopt, std::move(hint), false);
  };
  services.detect_language = [](std::string_view text) { return ingest::detect_language(text); };
  return services;
}

asio::awaitable<Result<std::string>> paste_text(std::string text, dictation::PasteMode mode) {
  // The closure takes over the text, so the blocking task does not depend on the caller's string.
  // Any mode other than AutoPaste passes false.
  auto paste = [text = std::move(text), mode] {
    return platform::paste_and_wait(text, mode == dictation::PasteMode::AutoPaste);
  };
  co_return co_await util::run_blocking(util::Runtime::global(), std::move(paste));
}

}  // namespace

bool dictation_holds_microphone(const commands::AppStates& states) {
  auto manager = states.get<dictation::DictationManager>();
  // Before setup_dictation has registered a manager this is false, so a recording is not refused
  // on dictation's account.
  return manager && manager->active_now();
}

Status setup_dictation(commands::AppHandle& app, const DictationShell& shell) {
  auto& states = app.states();
  auto services = engine_services(app, shell);
  // The hotkey service exists before the manager (the Esc request needs it) and calls the
  // hotkey handler, which needs the manager: the handler reaches it through this slot.
  auto hotkey = std::make_shared<std::shared_ptr<dictation::DictationHotkey>>();
  std::shared_ptr<platform::GlobalShortcutService> shortcuts;
  if (shell.make_shortcuts) {
    shortcuts = shell.make_shortcuts([hotkey](const std::string& shortcut, bool pressed) {
      // While the slot is empty a shortcut event is dropped.
      if (*hotkey) (*hotkey)->handle(shortcut, pressed);
    });
  }
  std::shared_ptr<dictation::EscShortcut> esc;
  if (shortcuts) {
    esc = std::make_shared<dictation::EscShortcut>(shortcuts);
    // This hook has to be set before the services are moved into the manager further down; a later
    // change to the local variable would not reach it.
    services.request_esc_shortcut = [esc](bool wanted) { esc->request(wanted); };
  }
  auto desk = std::make_shared<dictation::DictationDesk>();
  // This desktop names no target process: the paste goes to the window that has the focus.
  desk->capture_focus = []() -> asio::awaitable<std::optional<std::uint32_t>> {
    co_return std::nullopt;
  };
  desk->paste = paste_text;
  // Both checks come before the first manage call, so a missing hook leaves the states untouched.
  TRY(util::first_failure({services.validate(), desk->validate()}));
  auto manager = std::make_shared<dictation::DictationManager>(std::move(services));
  states.manage(manager);
  states.manage(desk);
  auto status = std::make_shared<dictation::HotkeyStatusState>();
  states.manage(status);
  // Without a shortcut service the setup still succeeds: the manager, desk and status are
  // registered, and the status keeps its initial value.
  if (!shortcuts) return {};
  *hotkey = std::make_shared<dictation::DictationHotkey>(manager, desk->capture_focus);
  const std::string label(dictation::kDictationShortcut);
  // The slot is filled by now, so the first press after registration already finds its handler. A
  // refused shortcut is no setup failure: it is recorded as false with the label and the error
  // text, and the function still returns success.
  auto registered = shortcuts->register_shortcut(label);
  // The status is already in the shared states, so other threads may be reading it.
  std::lock_guard lock(status->mutex);
  if (registered) {
    log::info(kTarget, "dictation shortcut registered", {{"label", label}});
    status->status = dictation::HotkeyStatus{true, label, std::nullopt};
  } else {
    log::warn(kTarget, "dictation shortcut register failed",
              {{"label", label}, {"error", registered.error().text()}});
    status->status = dictation::HotkeyStatus{false, label, registered.error().text()};
  }
  // Kept for the whole run: the service holds the grabs and the Esc updater its service.
  states.manage(shortcuts);
  if (esc) states.manage(esc);
  return {};
}

}  // namespace tolvanmere::app
