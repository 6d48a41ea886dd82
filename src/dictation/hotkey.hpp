#pragma once
// The dictation hotkey and the Esc-cancel shortcut: the one handler the global-shortcut service
// calls, the filter that turns a held key's repeats into one press, the tap and push-to-talk
// decisions, and the Escape registration that follows the phase (wanted while a session is
// active).
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "dictation/manager.hpp"
#include "platform/global_shortcuts.hpp"

namespace tolvanmere::dictation {

inline constexpr std::string_view kDictationShortcut = "Ctrl+Shift+Space";
inline constexpr std::string_view kEscapeShortcut = "Escape";
inline constexpr auto kRepeatWindow = std::chrono::milliseconds(1500);

// The outcome of one key event, as logged: "started", "stopped (tap)", ...
std::string_view hotkey_action(DictationMode mode, DictationPhase phase, bool pressed);

class DictationHotkey {
 public:
  using FocusCapture = std::function<asio::awaitable<std::optional<std::uint32_t>>()>;

  DictationHotkey(std::shared_ptr<DictationManager> manager, FocusCapture capture_focus);

  // The service's handler: Escape presses cancel; the dictation hotkey starts or stops. Never
  // blocks: the work runs as tasks on the runtime.
  void handle(const std::string& shortcut, bool pressed);

  // Runs one hotkey event to its end (the tasks that `handle` starts); the outcome text.
  asio::awaitable<std::string> on_dictation_hotkey(bool pressed);

 private:
  std::shared_ptr<DictationManager> manager_;
  FocusCapture capture_focus_;
  std::mutex press_mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_press_;
};

// Keeps the Escape registration in line with the wanted flag: each flip starts one short thread
// that, under one lock, registers or removes Escape as the latest flag says.
class EscShortcut {
 public:
  explicit EscShortcut(std::shared_ptr<platform::GlobalShortcutService> service)
      : service_(std::move(service)) {}
  ~EscShortcut();
  void request(bool wanted);
  // Waits until the update threads started so far have finished (for tests and exit).
  void settle();

 private:
  void sync();
  std::shared_ptr<platform::GlobalShortcutService> service_;
  std::atomic<bool> wanted_{false};
  std::mutex sync_mutex_;
  std::atomic<int> running_{0};
};

}  // namespace tolvanmere::dictation
