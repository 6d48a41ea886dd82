/*
 * Carries out a paste as a chain of main-loop callbacks around one shared PasteRun.
 * paste_on_main_thread checks the text and the focused window, reads the earlier clipboard text
 * and puts the dictated text in its place with offer_text; send_paste_keys then types the shortcut
 * and restore_when_read puts the earlier text back. The earlier text has to be read before
 * offer_text replaces it. Every path reports through finish, and GTK's clipboard callbacks update
 * the flags that the restore step checks. paste_and_wait wraps the chain for a caller on another
 * thread.
 */
#include "platform/paste.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <future>
#include <memory>
#include <utility>

#include <fmt/format.h>

extern "C" {
#include <xdo.h>
}

#include "util/log.hpp"

namespace tolvanmere::platform {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::dictation";

// One paste in progress; lives until `done` has been called and the restore has run.
struct PasteRun {
  std::string text;
  bool auto_paste = false;
  PasteTimings timings;
  std::function<void(Result<PasteOutcome>)> done;
  // Stays empty when the clipboard held no text or invalid UTF-8; nothing is restored then.
  std::optional<std::string> saved;
  bool read_by_target = false;
  // Cleared once another owner has taken the clipboard: what it holds then is the user's.
  bool clipboard_ours = false;
  // Set once V and the Control release have gone out. read_limit counts from here, so it includes
  // the before_restore wait.
  std::chrono::steady_clock::time_point keyed_at;
  // Opened by send_paste_keys and freed by finish.
  xdo_t* xdo = nullptr;
};

// Runs `step` once from the main loop. The function lives on the heap until GLib drops the source
// and calls the destroy callback, so whatever `step` captures, usually the run, stays alive until
// then.
void after(std::chrono::milliseconds delay, std::function<void()> step) {
  auto* boxed = new std::function<void()>(std::move(step));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Null without a display and on a backend other than X11, such as Wayland.
Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

// Runs X calls on GDK's display with errors trapped: GDK's own handler ends the program on any
// X error, and a focus of PointerRoot or a window that vanishes gives BadWindow. True when the
// server reported no error.
template <class Calls>
bool without_x_errors(Calls&& calls) {
  // Callers must have got a display from x_display first, as the trap functions need an X11 one.
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  calls();
  // Pop waits until the server's verdict is known, so errors from requests that have no reply are
  // counted too.
  return gdk_x11_display_error_trap_pop(display) == 0;
}

// The window that will receive the keystroke and its class, or none when the focus is on no
// window of its own (None, PointerRoot) or cannot be read.
struct FocusedWindow {
  Window window = 0;
  // The class and then the instance name, separated by a space, as in "XTerm xterm"; empty when
  // the window has neither.
  std::string window_class;
};

// Reads the raw focus first, because None and PointerRoot name no real window. Only then does
// libxdo look for the window with a class, since the focus may sit on an inner child window.
std::optional<FocusedWindow> focused_window(xdo_t* xdo) {
  Window focus = 0;
  int revert = 0;
  FocusedWindow found;
  bool read = without_x_errors([&] { XGetInputFocus(xdo->xdpy, &focus, &revert); });
  if (!read || focus == None || focus == PointerRoot) return std::nullopt;
  read = without_x_errors([&] {
    if (xdo_get_focused_window_sane(xdo, &found.window) != 0) found.window = 0;
  });
  if (!read || found.window == 0) return std::nullopt;
  // A failure here is ignored: the window still counts as focused, and an empty class matches no
  // terminal.
  without_x_errors([&] {
    XClassHint hint{};
    if (!XGetClassHint(xdo->xdpy, found.window, &hint)) return;
    if (hint.res_class) found.window_class = hint.res_class;
    if (hint.res_name) found.window_class += std::string(" ") + hint.res_name;
    // XGetClassHint allocates both strings for the caller, so they are freed after being copied.
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  });
  return found;
}

// Serves the dictated text to whoever asks, and notes that the target read it.
void serve_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  // GTK calls this for each request while the text is on offer and passes the box made by
  // offer_text. The length is in bytes, without the terminating null.
  auto* run = static_cast<std::shared_ptr<PasteRun>*>(data);
  gtk_selection_data_set_text(selection, (*run)->text.c_str(),
                              static_cast<gint>((*run)->text.size()));
  (*run)->read_by_target = true;
}

// GTK calls this when the clipboard gets new contents, also when restore_when_read sets the saved
// text. It frees the box from offer_text; the run itself lives on while a pending step still holds
// it.
void release_served(GtkClipboard*, gpointer data) {
  auto* run = static_cast<std::shared_ptr<PasteRun>*>(data);
  (*run)->clipboard_ours = false;
  delete run;
}

bool offer_text(const std::shared_ptr<PasteRun>& run) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  // One info value for all text formats is enough, because serve_text ignores it and GTK converts
  // the text to the format requested.
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  // GTK's callbacks take a plain pointer, so the run travels as a heap-allocated shared_ptr that
  // keeps it alive as long as the clipboard serves it.
  auto* data = new std::shared_ptr<PasteRun>(run);
  bool owned = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count),
                                           serve_text, release_served, data);
  if (owned) {
    run->clipboard_ours = true;
  } else {
    // GTK ignores both callbacks when it cannot take the clipboard, so release_served will not
    // free the box.
    delete data;
  }
  gtk_target_table_free(targets, count);
  gtk_target_list_unref(list);
  return owned;
}

// A paste that cannot happen until the user allows it is unavailable; the interface then offers
// the system's settings instead of a retry.
ErrorCode paste_failure_code(PasteFailure kind) {
  switch (kind) {
    case PasteFailure::empty_text:
      return ErrorCode::invalid_args;
    case PasteFailure::unavailable:
      return ErrorCode::unavailable;
    case PasteFailure::clipboard:
    case PasteFailure::keystroke:
      break;
  }
  return ErrorCode::internal;
}

std::unexpected<Error> paste_fail(PasteFailure kind, std::string text) {
  Error error(paste_failure_code(kind), std::move(text));
  // Clipboard and keystroke failures share the internal code; the detail lets a caller tell them
  // apart.
  error.detail = kind;
  return fail(std::move(error));
}

std::unexpected<Error> clipboard_held() {
  return paste_fail(PasteFailure::clipboard,
                    "clipboard error: The native clipboard is not accessible due "
                    "to being held by another party.");
}

void finish(const std::shared_ptr<PasteRun>& run, Result<PasteOutcome> outcome) {
  if (run->xdo) {
    xdo_free(run->xdo);
    run->xdo = nullptr;
  }
  // `done` is emptied before it is called, so a second finish on the same run reports nothing.
  if (run->done) std::exchange(run->done, nullptr)(std::move(outcome));
}

// Checks every 20 ms until the text is read, another owner takes the clipboard or read_limit has
// passed. With the default timings the first check comes about 100 ms after the keys and the last
// at about 2000 ms.
void restore_when_read(std::shared_ptr<PasteRun> run) {
  const auto waited = std::chrono::steady_clock::now() - run->keyed_at;
  if (run->clipboard_ours && !run->read_by_target && waited < run->timings.read_limit) {
    after(std::chrono::milliseconds(20), [run] { restore_when_read(run); });
    return;
  }
  // Whatever was copied since the paste stays.
  if (run->saved && run->clipboard_ours) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, run->saved->c_str(), static_cast<gint>(run->saved->size()));
    // Asks the clipboard manager, if there is one, to keep the text after this program exits.
    gtk_clipboard_store(clipboard);
  }
}

// Types Ctrl+V in timed steps. CURRENTWINDOW sends the keys to whatever has the focus at that
// moment, not to the window examined earlier.
void send_paste_keys(std::shared_ptr<PasteRun> run) {
  Display* display = x_display();
  if (!display) {
    finish(run, paste_fail(PasteFailure::keystroke,
                           "keystroke simulation failed: modifier press: no X11 "
                           "display (Wayland cannot synthesise input)"));
    return;
  }
  // The final 0 tells libxdo not to close the display when freed; it belongs to GDK.
  run->xdo = xdo_new_with_opened_display(display, nullptr, 0);
  if (!run->xdo) {
    finish(run, paste_fail(PasteFailure::keystroke,
                           "keystroke simulation failed: modifier press: the "
                           "input simulator could not start"));
    return;
  }
  int pressed = 0;
  if (!without_x_errors([&] {
        pressed = xdo_send_keysequence_window_down(run->xdo, CURRENTWINDOW, "Control_L", 0);
      }) ||
      pressed != 0) {
    finish(run,
           paste_fail(PasteFailure::keystroke,
                      "keystroke simulation failed: modifier press: the X server refused the key"));
    return;
  }
  after(run->timings.before_key, [run] {
    int key = 0;
    int release = 0;
    // The key and the release have separate traps so that the error can name the step that failed;
    // V is named when both do.
    const bool key_trapped = !without_x_errors(
        [&] { key = xdo_send_keysequence_window(run->xdo, CURRENTWINDOW, "v", 0); });
    // The release is sent whatever became of the key; the sync collects the server's errors.
    const bool release_trapped = !without_x_errors([&] {
      release = xdo_send_keysequence_window_up(run->xdo, CURRENTWINDOW, "Control_L", 0);
      XSync(run->xdo->xdpy, False);
    });
    const bool key_failed = key_trapped || key != 0;
    const bool release_failed = release_trapped || release != 0;
    if (key_failed || release_failed) {
      finish(run,
             paste_fail(PasteFailure::keystroke,
                        fmt::format("keystroke simulation failed: {}: the X server refused the key",
                                    key_failed ? "V press" : "modifier release")));
      return;
    }
    run->keyed_at = std::chrono::steady_clock::now();
    // The answer goes out before the restore, so the caller does not wait for it. finish also
    // frees the xdo handle, which the restore does not need.
    finish(run, PasteOutcome::auto_pasted);
    after(run->timings.before_restore, [run] { restore_when_read(run); });
  });
}

}  // namespace

// Matches a mark anywhere in the lowercased class: "Gnome-terminal" matches through "term",
// "org.kde.konsole" through "konsole".
bool is_terminal_class(std::string_view window_class) {
  std::string lower(window_class);
  // Taken as unsigned char because tolower is undefined for negative values.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  constexpr std::array<std::string_view, 10> kMarks{"term",  "konsole", "kitty",      "alacritty",
                                                    "tilix", "rxvt",    "terminator", "foot",
                                                    "guake", "yakuake"};
  return std::ranges::any_of(
      kMarks, [&](std::string_view mark) { return lower.find(mark) != std::string::npos; });
}

// "ls -l\r\n" becomes "ls -l". Line feeds inside the text stay, and a text of nothing else becomes
// empty.
std::string strip_trailing_line_feeds(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void post_to_main_thread(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  // Always through the loop, never on the calling thread.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string_view paste_outcome_name(PasteOutcome outcome) {
  switch (outcome) {
    case PasteOutcome::auto_pasted:
      return "auto_pasted";
    case PasteOutcome::clipboard_no_window:
      return "clipboard_no_window";
    case PasteOutcome::clipboard:
      break;
  }
  return "clipboard";
}

void paste_on_main_thread(std::string text, bool auto_paste, PasteTimings timings,
                          std::function<void(Result<PasteOutcome>)> done) {
  auto run = std::make_shared<PasteRun>();
  run->text = std::move(text);
  run->auto_paste = auto_paste;
  run->timings = timings;
  run->done = std::move(done);
  // Refused before the clipboard is touched, so its contents stay as they were.
  if (run->text.empty()) {
    finish(run, paste_fail(PasteFailure::empty_text, "refusing to inject empty text"));
    return;
  }
  // Clipboard mode saves nothing and restores nothing, as the text is meant to stay for the user
  // to paste.
  if (!auto_paste) {
    if (!offer_text(run)) {
      finish(run, clipboard_held());
      return;
    }
    finish(run, PasteOutcome::clipboard);
    return;
  }
  // The focus is examined with a short-lived handle before the clipboard changes. Without an X
  // display or a handle the checks are skipped, and send_paste_keys reports the failure later.
  if (Display* display = x_display()) {
    if (xdo_t* probe = xdo_new_with_opened_display(display, nullptr, 0)) {
      std::optional<FocusedWindow> target = focused_window(probe);
      xdo_free(probe);
      if (!target) {
        // A keystroke would go nowhere: the text is left on the clipboard for a manual paste.
        log::info(kTarget,
                  "dictation: no window has the keyboard focus; text left on the clipboard");
        if (!offer_text(run)) {
          finish(run, clipboard_held());
          return;
        }
        finish(run, PasteOutcome::clipboard_no_window);
        return;
      }
      const std::string& window_class = target->window_class;
      if (is_terminal_class(window_class)) {
        run->text = strip_trailing_line_feeds(std::move(run->text));
        log::info(kTarget, "dictation: pasting into a terminal; trailing line feeds removed",
                  {{"class", window_class}});
        // Checked again, because a text of line feeds alone passes the first check and is empty
        // after stripping.
        if (run->text.empty()) {
          finish(run, paste_fail(PasteFailure::empty_text, "refusing to inject empty text"));
          return;
        }
      }
    }
  }
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  auto* pending = new std::shared_ptr<PasteRun>(run);
  // Asynchronous: the callback runs once the clipboard's owner has answered, with null when there
  // is no text.
  gtk_clipboard_request_text(
      clipboard,
      [](GtkClipboard*, const gchar* saved, gpointer data) {
        // Copied out before the box is deleted, so the run outlives it.
        std::shared_ptr<PasteRun> run = *static_cast<std::shared_ptr<PasteRun>*>(data);
        delete static_cast<std::shared_ptr<PasteRun>*>(data);
        if (saved && g_utf8_validate(saved, -1, nullptr)) run->saved = std::string(saved);
        if (!offer_text(run)) {
          finish(run, clipboard_held());
          return;
        }
        after(run->timings.before_modifier, [run] { send_paste_keys(run); });
      },
      pending);
}

Result<std::string> paste_and_wait(std::string text, bool auto_paste,
                                   std::chrono::milliseconds limit) {
  // Shared because std::function needs a copyable callable and a promise can only be moved. It
  // also lets an answer that comes after the limit be set although nobody waits any more.
  auto answer = std::make_shared<std::promise<Result<PasteOutcome>>>();
  auto future = answer->get_future();
  post_to_main_thread([text = std::move(text), auto_paste, answer]() mutable {
    paste_on_main_thread(
        std::move(text), auto_paste, PasteTimings{},
        [answer](Result<PasteOutcome> outcome) { answer->set_value(std::move(outcome)); });
  });
  // On the main thread this wait would block the very loop that has to produce the answer. Running
  // out of time does not cancel the posted paste.
  if (future.wait_for(limit) != std::future_status::ready) {
    return fail("paste result channel dropped: channel closed");
  }
  auto outcome = future.get();
  if (!outcome) return fail(std::move(outcome.error()));
  return std::string(paste_outcome_name(*outcome));
}

}  // namespace tolvanmere::platform
