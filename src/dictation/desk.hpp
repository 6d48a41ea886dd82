#pragma once
// What the dictation commands reach of the desktop: the focus capture before a start, the paste
// of a result, and the registration status of the dictation hotkey.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "dictation/dictation_config.hpp"
#include "util/hook_check.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"

namespace tolvanmere::dictation {

struct HotkeyStatus {
  bool registered = false;
  std::string shortcut_label;
  std::optional<std::string> error;
};
TOLVANMERE_JSON_RECORD(HotkeyStatus, registered, shortcut_label, error)

// Filled once by the start-up registration of the hotkey.
struct HotkeyStatusState {
  std::mutex mutex;
  std::optional<HotkeyStatus> status;
};

struct DictationDesk {
  // The process that is to receive the text; none on this desktop.
  std::function<asio::awaitable<std::optional<std::uint32_t>>()> capture_focus;
  // "auto_pasted" when the paste keystroke was sent, "clipboard" when the text was only placed
  // on the clipboard; the failure's text otherwise.
  std::function<asio::awaitable<Result<std::string>>(std::string text, PasteMode mode)> paste;

  Status validate() const {
    return util::hooks_status(
        "dictation desk",
        util::unset_hooks({{"capture_focus", bool(capture_focus)}, {"paste", bool(paste)}}));
  }
};

}  // namespace tolvanmere::dictation
