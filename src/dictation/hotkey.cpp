/*
 * Turns shortcut events into dictation starts, stops and cancels, and keeps the Escape
 * registration in step with a wanted flag. The handler filters repeats under a mutex and spawns a
 * task; the task reads configuration and phase from the manager, gets an outcome text from
 * hotkey_action and acts on it. The Escape part is independent of that path and does its
 * registration work on short detached threads.
 */
#include "dictation/hotkey.hpp"

#include <thread>

#include <fmt/format.h>

#include "util/log.hpp"
#include "util/thread_name.hpp"

namespace tolvanmere::dictation {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::dictation";

}  // namespace

// The texts steer on_dictation_hotkey as well as the log: it tests for "started", "ignored" and
// the prefix "stopped", so a changed word changes behaviour. In tap mode a press while listening
// gives "stopped (tap)", and its release gives "release-ignored (tap)".
std::string_view hotkey_action(DictationMode mode, DictationPhase phase, bool pressed) {
  const bool tap = mode == DictationMode::Tap;
  if (pressed) {
    if (!is_active(phase)) return "started";
    if (phase == DictationPhase::Inferring) return "ignored";
    return tap ? "stopped (tap)" : "ignored";
  }
  if (tap) return "release-ignored (tap)";
  return is_capturing(phase) ? "stopped (ptt release)" : "ignored";
}

DictationHotkey::DictationHotkey(std::shared_ptr<DictationManager> manager,
                                 FocusCapture capture_focus)
    : manager_(std::move(manager)), capture_focus_(std::move(capture_focus)) {}

void DictationHotkey::handle(const std::string& shortcut, bool pressed) {
  util::Runtime& runtime = *manager_->services().runtime;
  if (shortcut == kEscapeShortcut) {
    if (!pressed) return;
    // The manager goes in as a parameter, not a capture: parameters are copied into the coroutine
    // frame, while captures would end with the temporary lambda.
    runtime.spawn([](std::shared_ptr<DictationManager> m) -> asio::awaitable<void> {
      co_await m->cancel_session();
      log::info(kTarget, "dictation Esc → cancelled");
    }(manager_));
    return;
  }
  {
    std::lock_guard lock(press_mutex_);
    if (!pressed) {
      // A release forgets the last press, so a quick second press counts at once.
      last_press_.reset();
    } else {
      auto now = std::chrono::steady_clock::now();
      // The time is stored even for a press that is then dropped, so the window slides: with
      // presses at 0, 1000 and 2000 ms and no release, the third is compared with 1000 and ignored
      // too.
      auto previous = std::exchange(last_press_, now);
      if (previous && now - *previous < kRepeatWindow) {
        log::debug(kTarget, "dictation hotkey: repeat while held, ignored");
        return;
      }
    }
  }
  // The task holds a bare pointer, so this object has to outlive the tasks it spawns.
  runtime.spawn([](DictationHotkey* self, bool pressed) -> asio::awaitable<void> {
    co_await self->on_dictation_hotkey(pressed);
  }(this, pressed));
}

asio::awaitable<std::string> DictationHotkey::on_dictation_hotkey(bool pressed) {
  const DictationConfig config = co_await manager_->current_config();
  // The phase can change after this read, so the results of start_session and stop_session below
  // decide the final outcome.
  const DictationSnapshot snap = co_await manager_->snapshot();
  std::string outcome(hotkey_action(config.mode, snap.phase, pressed));
  if (outcome == "started") {
    std::optional<std::uint32_t> target;
    if (capture_focus_) target = co_await capture_focus_();
    log::info(kTarget, "dictation hotkey press: starting",
              {{"target_pid", target ? std::to_string(*target) : "none"},
               {"mode", std::string(variant_name(config.mode))}});
    auto started = co_await manager_->start_session(target);
    if (!started) {
      log::warn(kTarget,
                fmt::format("dictation hotkey start failed: {}", started.error().display()));
      // The command's caller shows its error; a key press has no caller, so the user is told.
      if (started.error().kind == DictationError::Kind::MicBusy) {
        manager_->notify_error("Dictation unavailable",
                               "A recording is using the microphone. Stop it to dictate.");
      }
      co_return "start failed";
    }
  } else if (outcome.starts_with("stopped")) {
    auto stopped = co_await manager_->stop_session();
    if (!stopped) {
      log::warn(kTarget,
                fmt::format("dictation hotkey stop failed: {}", stopped.error().display()));
      co_return "stop failed";
    }
  } else if (outcome == "ignored") {
    log::debug(kTarget, snap.phase == DictationPhase::Inferring
                            ? "dictation hotkey press during Inferring — ignored"
                        : pressed ? "ptt: redundant press while capturing — ignored"
                                  : "ptt release while not capturing — ignored");
  }
  log::info(kTarget, fmt::format("dictation hotkey → {}", outcome));
  co_return outcome;
}

// The detached threads use this object's members, so destruction waits for their count to reach
// zero.
EscShortcut::~EscShortcut() {
  settle();
}

void EscShortcut::request(bool wanted) {
  if (wanted_.exchange(wanted) == wanted) return;
  // Counted before the thread exists, so settle cannot see zero while a launch is under way; the
  // catch takes the count back if no thread starts.
  ++running_;
  try {
    std::thread([this] {
      util::name_this_thread("dictation-esc");
      sync();
      --running_;
    }).detach();
  } catch (const std::system_error& e) {
    --running_;
    log::warn(kTarget, fmt::format("dictation: Esc shortcut update dropped: {}", e.what()));
  }
}

void EscShortcut::sync() {
  std::lock_guard lock(sync_mutex_);
  // Read under the lock, not passed in by the request: after a quick true then false, whichever
  // thread runs last still applies false.
  const bool wanted = wanted_.load();
  const std::string esc(kEscapeShortcut);
  const bool registered = service_->is_registered(esc);
  Status done;
  if (wanted && !registered) {
    done = service_->register_shortcut(esc);
  } else if (!wanted && registered) {
    done = service_->unregister_shortcut(esc);
  }
  if (!done) {
    log::warn(kTarget,
              fmt::format("dictation: Esc shortcut update failed: {}", done.error().text()),
              {{"wanted", wanted ? "true" : "false"}});
  }
}

void EscShortcut::settle() {
  while (running_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace tolvanmere::dictation
