#pragma once
// Dictation's start-up: the manager with its desktop and engine hooks, the focus and paste
// services for its commands, the hotkey with its registration status, and the Esc-cancel
// shortcut that follows the phase.
#include <functional>
#include <memory>

#include "commands/app_handle.hpp"
#include "events/shell.hpp"
#include "platform/global_shortcuts.hpp"

namespace tolvanmere::app {

struct DictationShell {
  std::shared_ptr<events::EventEmitter> events;
  std::shared_ptr<events::WindowService> windows;
  // Builds the system-wide shortcut service; empty when the run has no desktop.
  std::function<std::shared_ptr<platform::GlobalShortcutService>(
      platform::GlobalShortcutService::Handler)>
      make_shortcuts;
};

// Registers the manager ("dictation"), the desk and the hotkey status, then the dictation
// shortcut Ctrl+Shift+Space. Runs on the main thread after the widget window exists. Fails,
// registering nothing, when a hook of the manager or the desk is missing.
Status setup_dictation(commands::AppHandle& app, const DictationShell& shell);

// A dictation holds the microphone (for the recording's refusal).
bool dictation_holds_microphone(const commands::AppStates& states);

}  // namespace tolvanmere::app
