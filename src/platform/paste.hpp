#pragma once
// Delivering dictated text: the GTK clipboard, served from the main loop, and for an auto-paste
// a synthesised Ctrl+V to the focused window through libxdo (XTest). Every wait is a main-loop
// timeout, never a sleep, so that the target can read our clipboard while we wait; the earlier
// clipboard text is put back only once the target has read the dictated text (or after a limit).
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace tolvanmere::platform {

// The kind of a failed paste; its text is the reply text of the command, its code
// invalid_args for empty_text, unavailable for unavailable, internal for the rest.
enum class PasteFailure { empty_text, clipboard, keystroke, unavailable };

// Where a delivered text went: typed into the focused window, left on the clipboard as the
// clipboard mode asks, or left there because no window had the keyboard focus to type into.
enum class PasteOutcome { auto_pasted, clipboard, clipboard_no_window };

// "auto_pasted", "clipboard" or "clipboard_no_window", the command's reply.
std::string_view paste_outcome_name(PasteOutcome outcome);

struct PasteTimings {
  std::chrono::milliseconds before_modifier{30};
  std::chrono::milliseconds before_key{50};
  std::chrono::milliseconds before_restore{100};
  // The longest wait for the target to read the clipboard before it is restored anyway.
  std::chrono::milliseconds read_limit{2000};
};

// True for the window classes of terminal emulators, where a pasted line feed runs a command.
bool is_terminal_class(std::string_view window_class);

// Text for a terminal loses its trailing line feeds (and carriage returns).
std::string strip_trailing_line_feeds(std::string text);

// Places `text` on the clipboard and, with `auto_paste`, sends Ctrl+V to the focused window and
// afterwards restores the earlier clipboard text, unless another program has copied since. With
// the focus on no window of its own (None, PointerRoot) no key is sent and the text stays on the
// clipboard. Must be called on the main thread; `done` is called there once, with where the text
// went.
void paste_on_main_thread(std::string text, bool auto_paste, PasteTimings timings,
                          std::function<void(Result<PasteOutcome>)> done);

// Runs `task` on the main thread (posted to the default main context).
void post_to_main_thread(std::function<void()> task);

}  // namespace tolvanmere::platform

namespace tolvanmere::platform {

// Hands the paste to the main thread and waits (from any other thread) for its answer:
// the outcome's name, or the failure's text. "paste result channel dropped: channel
// closed" when the main loop gives no answer within `limit`.
Result<std::string> paste_and_wait(std::string text, bool auto_paste,
                                   std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace tolvanmere::platform
