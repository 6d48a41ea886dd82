// Dictation's desktop parts on an X server of the test's own (Xvfb): the key grab with a held,
// auto-repeating hotkey, the paste into a text field of the test's own window with the earlier
// clipboard text restored, and the whole road from the hotkey to the pasted text with Esc
// cancelling a second session.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/steady_timer.hpp>

#include "dictation/hotkey.hpp"
#include "dictation_fixture.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/paste.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gtk/gtk.h>
// Xlib's macros that clash with names of the test framework and of our code.
#undef Status
#undef None

namespace tolvanmere::testing {
namespace {

pid_t g_xvfb = -1;

// Starts Xvfb on the first free display from :150 and points DISPLAY at it.
bool start_xvfb() {
  int fds[2];
  if (pipe(fds) != 0) return false;
  g_xvfb = fork();
  if (g_xvfb == 0) {
    close(fds[0]);
    setpgid(0, 0);
    freopen("/dev/null", "w", stderr);
    std::string fd = std::to_string(fds[1]);
    execlp("timeout", "timeout", "600", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp",
           "-screen", "0", "1024x768x24", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return false;
  setenv("DISPLAY", (":" + number).c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("GDK_BACKEND", "x11", 1);
  return true;
}

void pump_for(std::chrono::milliseconds span) {
  auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Key presses through XTest on a connection of the test's own, as a user's keyboard would.
class Keyboard {
 public:
  Keyboard() : display_(XOpenDisplay(nullptr)) {}
  ~Keyboard() {
    if (display_) XCloseDisplay(display_);
  }
  void key(const char* name, bool down) {
    KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(name));
    XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    XFlush(display_);
  }
  void chord_down() {
    key("Control_L", true);
    key("Shift_L", true);
    key("space", true);
  }
  void chord_up() {
    key("space", false);
    key("Shift_L", false);
    key("Control_L", false);
  }

 private:
  Display* display_;
};

// A window with one text field that has the keyboard focus.
struct TextWindow {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* entry = gtk_entry_new();
  TextWindow() {
    gtk_container_add(GTK_CONTAINER(window), entry);
    gtk_widget_show_all(window);
    pump_until([&] { return gtk_widget_get_mapped(window); });
    gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
    gtk_widget_grab_focus(entry);
    pump_until(
        [&] {
          return gtk_widget_has_focus(entry) && gtk_window_has_toplevel_focus(GTK_WINDOW(window));
        },
        std::chrono::seconds(5));
  }
  ~TextWindow() { gtk_widget_destroy(window); }
  std::string text() const { return gtk_entry_get_text(GTK_ENTRY(entry)); }
};

// The clipboard's text as a paste would read it, or "" when its owner has not answered within
// 10 s (an owner that never answers must fail the test, not hold it).
std::string clipboard_text() {
  struct Answer {
    bool received = false;
    std::string text;
  };
  auto answer = std::make_shared<Answer>();
  auto* held = new std::shared_ptr<Answer>(answer);
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, const gchar* text, gpointer data) {
        auto* held = static_cast<std::shared_ptr<Answer>*>(data);
        (*held)->text = text ? text : "";
        (*held)->received = true;
        delete held;
      },
      held);
  if (!pump_until([&] { return answer->received; }, std::chrono::seconds(10))) {
    ADD_FAILURE() << "the clipboard's owner did not answer within 10 s";
    return {};
  }
  return answer->text;
}

TEST(DesktopShortcuts, HeldHotkeyGivesOnePressAndOneRelease) {
  std::vector<std::pair<std::string, bool>> events;
  auto service = platform::make_x11_shortcut_service(
      [&](const std::string& shortcut, bool pressed) { events.emplace_back(shortcut, pressed); });
  ASSERT_TRUE(service->register_shortcut("Ctrl+Shift+Space"));
  EXPECT_TRUE(service->is_registered("Ctrl+Shift+Space"));
  Keyboard keyboard;
  // NumLock on: the lock-modifier variants of the grab still match.
  keyboard.key("Num_Lock", true);
  keyboard.key("Num_Lock", false);
  keyboard.chord_down();
  pump_for(std::chrono::milliseconds(1500));  // well past the server's auto-repeat delay
  keyboard.chord_up();
  keyboard.key("Num_Lock", true);
  keyboard.key("Num_Lock", false);
  pump_until([&] { return events.size() >= 2; }, std::chrono::seconds(3));
  pump_for(std::chrono::milliseconds(200));
  // Detectable auto-repeat: the held key repeats as presses only (the dictation hotkey drops
  // them), and the one release comes when the key is let go.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), std::make_pair(std::string("Ctrl+Shift+Space"), true));
  EXPECT_EQ(events.back(), std::make_pair(std::string("Ctrl+Shift+Space"), false));
  EXPECT_EQ(std::ranges::count(events, false, &std::pair<std::string, bool>::second), 1);

  ASSERT_TRUE(service->unregister_shortcut("Ctrl+Shift+Space"));
  EXPECT_FALSE(service->is_registered("Ctrl+Shift+Space"));
  events.clear();
  keyboard.chord_down();
  keyboard.chord_up();
  pump_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(events.empty());
}

TEST(DesktopShortcuts, ShortcutTextsAreCheckedBeforeAnyGrab) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case bad[] = {{"", "the shortcut is empty"},
                      {"Ctrl++Space", "\"Ctrl++Space\" has an empty part"},
                      {"Hyper+Space", "\"Hyper\" is not a modifier (Ctrl, Shift, Alt or Super)"},
                      {"Ctrl+Shift+Spacebarr", "\"Spacebarr\" is not a key name"}};
  for (const auto& c : bad) {
    auto parsed = platform::parse_shortcut(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().text(), c.error);
  }
  auto ok = platform::parse_shortcut("ctrl+shift+space");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, *platform::parse_shortcut("Ctrl+Shift+Space"));
}

TEST(DesktopPaste, AutoPasteTypesIntoTheFocusedFieldAndRestoresTheClipboard) {
  TextWindow target;
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "earlier content", -1);
  std::optional<Result<platform::PasteOutcome>> outcome;
  platform::paste_on_main_thread("Dictated words.\n", true, {},
                                 [&](auto result) { outcome = std::move(result); });
  ASSERT_TRUE(pump_until([&] { return outcome.has_value(); }));
  ASSERT_TRUE(*outcome) << outcome->error().text();
  EXPECT_EQ(**outcome, platform::PasteOutcome::auto_pasted);
  ASSERT_TRUE(pump_until(
      [&] { return target.text() == "Dictated words.\n" || target.text() == "Dictated words. "; },
      std::chrono::seconds(5)))
      << target.text();
  ASSERT_TRUE(
      pump_until([] { return clipboard_text() == "earlier content"; }, std::chrono::seconds(5)));
}

TEST(DesktopPaste, ClipboardOnlyAndEmptyTextSendNoKey) {
  TextWindow target;
  std::optional<Result<platform::PasteOutcome>> outcome;
  platform::paste_on_main_thread("", true, {}, [&](auto result) { outcome = std::move(result); });
  ASSERT_TRUE(outcome && !*outcome);
  EXPECT_EQ(outcome->error().text(), "refusing to inject empty text");
  EXPECT_EQ(outcome->error().kind<platform::PasteFailure>(), platform::PasteFailure::empty_text);
  EXPECT_EQ(outcome->error().code, ErrorCode::invalid_args);
  outcome.reset();
  platform::paste_on_main_thread("left on the clipboard", false, {},
                                 [&](auto result) { outcome = std::move(result); });
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ(**outcome, platform::PasteOutcome::clipboard);
  pump_for(std::chrono::milliseconds(400));
  EXPECT_EQ(target.text(), "");
  EXPECT_EQ(clipboard_text(), "left on the clipboard");
}

// With the focus on no window of its own (PointerRoot, the X default without a window manager,
// or None) the focus lookup used to raise BadWindow, which ends a GTK program: the paste now
// leaves the text there for a manual paste and answers so, for the widget to say where it went.
TEST(DesktopPaste, NoFocusedWindowLeavesTheTextOnTheClipboard) {
  struct Case {
    const char* name;
    Window focus;
  };
  const Case cases[] = {{"PointerRoot", PointerRoot}, {"None", Window{0}}};
  for (const auto& c : cases) {
    Display* own = XOpenDisplay(nullptr);
    ASSERT_NE(own, nullptr);
    XSetInputFocus(own, c.focus, RevertToPointerRoot, CurrentTime);
    XSync(own, False);
    XCloseDisplay(own);
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "earlier content", -1);
    auto reply = std::async(std::launch::async,
                            [] { return platform::paste_and_wait("typed nowhere", true); });
    ASSERT_TRUE(pump_until([&] {
      return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    })) << c.name;
    auto answer = reply.get();
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    EXPECT_EQ(*answer, "clipboard_no_window") << c.name;
    pump_for(std::chrono::milliseconds(400));
    EXPECT_EQ(clipboard_text(), "typed nowhere") << c.name;
  }
}

// A window where Ctrl+V reads nothing, so the restore waits out its limit; meanwhile another
// program may copy a text of its own, which the restore must leave in place.
TEST(DesktopPaste, RestoreLeavesWhatAnotherProgramCopiedMeanwhile) {
  struct Case {
    bool copy_meanwhile;
    const char* clipboard_after;
  };
  const Case cases[] = {{false, "earlier content"}, {true, "copied meanwhile"}};
  for (const auto& c : cases) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), gtk_label_new("reads no clipboard"));
    gtk_widget_show_all(window);
    pump_until([&] { return gtk_widget_get_mapped(window); });
    gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
    pump_for(std::chrono::milliseconds(200));
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "earlier content", -1);
    platform::PasteTimings timings;
    timings.read_limit = std::chrono::milliseconds(1500);
    std::optional<Result<platform::PasteOutcome>> outcome;
    platform::paste_on_main_thread("dictated", true, timings,
                                   [&](auto result) { outcome = std::move(result); });
    ASSERT_TRUE(pump_until([&] { return outcome.has_value(); }));
    ASSERT_TRUE(*outcome) << outcome->error().text();
    FILE* owner = nullptr;
    if (c.copy_meanwhile) {
      owner = popen(CLIPBOARD_OWNER " 'copied meanwhile' 8", "r");
      ASSERT_NE(owner, nullptr);
      char line[16] = {};
      ASSERT_NE(fgets(line, sizeof line, owner), nullptr);
      EXPECT_STREQ(line, "owned\n");
    }
    pump_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(clipboard_text(), c.clipboard_after) << c.copy_meanwhile;
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "", -1);
    if (owner) pclose(owner);
    gtk_widget_destroy(window);
  }
}

TEST(DesktopPaste, TerminalsGetNoTrailingLineFeeds) {
  for (const char* terminal : {"XTerm xterm", "Gnome-terminal gnome-terminal-server", "kitty kitty",
                               "Alacritty Alacritty", "URxvt urxvt", "org.wezfurlong.wezterm"}) {
    EXPECT_TRUE(platform::is_terminal_class(terminal)) << terminal;
  }
  for (const char* other : {"Gedit gedit", "firefox Navigator", "TextWindow desktop_test"}) {
    EXPECT_FALSE(platform::is_terminal_class(other)) << other;
  }
  EXPECT_EQ(platform::strip_trailing_line_feeds("ls -la\n\r\n"), "ls -la");
  EXPECT_EQ(platform::strip_trailing_line_feeds("two\nlines\n"), "two\nlines");
}

// The whole road on the desktop: the hotkey held around speech in push-to-talk mode, the result
// pasted as the interface does it, then a second session cancelled with Escape.
class DesktopDictation : public DictationFixture {};

TEST_F(DesktopDictation, HotkeySpeechAndPasteThenEscapeCancels) {
  manager_.reset();
  std::shared_ptr<dictation::DictationHotkey> hotkey;
  auto shortcuts =
      platform::make_x11_shortcut_service([&](const std::string& shortcut, bool pressed) {
        if (hotkey) hotkey->handle(shortcut, pressed);
      });
  auto esc = std::make_shared<dictation::EscShortcut>(shortcuts);
  auto s = services();
  s.request_esc_shortcut = [esc](bool wanted) { esc->request(wanted); };
  manager_ = std::make_shared<dictation::DictationManager>(std::move(s));
  hotkey = std::make_shared<dictation::DictationHotkey>(manager_, nullptr);
  ASSERT_TRUE(shortcuts->register_shortcut("Ctrl+Shift+Space"));
  dictation::DictationConfig config;
  config.mode = dictation::DictationMode::PushToTalk;
  config.paste_mode = dictation::PasteMode::AutoPaste;
  util::block_on(runtime_, manager_->set_config(config));
  engine_->segments = {{"Meet me at noon.", {}, 0, 1}};
  auto speech = spoken(dir_.path(), "meet me at noon");

  TextWindow target;
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "what was copied before", -1);
  Keyboard keyboard;
  keyboard.chord_down();
  ASSERT_TRUE(pump_until([&] { return snapshot().phase == dictation::DictationPhase::Starting; }));
  ASSERT_TRUE(
      pump_until([&] { return shortcuts->is_registered("Escape"); }, std::chrono::seconds(5)));
  std::thread mic([&] { feed(speech); });
  ASSERT_TRUE(pump_until([&] { return snapshot().total_speech_ms >= 600; }));
  mic.join();
  keyboard.chord_up();
  ASSERT_TRUE(pump_until([&] { return !dictation_events().empty(); }));
  auto event = dictation_events().at(0);
  ASSERT_EQ(event["event"], "result");
  // The interface hands the result to the paste command.
  std::optional<Result<platform::PasteOutcome>> outcome;
  platform::paste_on_main_thread(event["text"], true, {}, [&](auto r) { outcome = std::move(r); });
  ASSERT_TRUE(
      pump_until([&] { return target.text() == "Meet me at noon."; }, std::chrono::seconds(5)))
      << target.text();
  ASSERT_TRUE(pump_until([] { return clipboard_text() == "what was copied before"; },
                         std::chrono::seconds(5)));
  ASSERT_TRUE(
      pump_until([&] { return !shortcuts->is_registered("Escape"); }, std::chrono::seconds(5)));

  // A second session in tap mode, cancelled with Escape: nothing is transcribed or typed.
  config.mode = dictation::DictationMode::Tap;
  util::block_on(runtime_, manager_->set_config(config));
  shell_->clear();
  engine_->calls.clear();
  keyboard.chord_down();
  keyboard.chord_up();
  ASSERT_TRUE(
      pump_until([&] { return shortcuts->is_registered("Escape"); }, std::chrono::seconds(5)));
  keyboard.key("Escape", true);
  keyboard.key("Escape", false);
  ASSERT_TRUE(pump_until([&] { return snapshot().phase == dictation::DictationPhase::Aborted; }));
  pump_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(engine_->calls.empty());
  EXPECT_TRUE(dictation_events().empty()) << nlohmann::json(dictation_events()).dump();
  EXPECT_EQ(target.text(), "Meet me at noon.");
  ASSERT_TRUE(
      pump_until([&] { return !shortcuts->is_registered("Escape"); }, std::chrono::seconds(5)));
  esc->settle();
}

}  // namespace
}  // namespace tolvanmere::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!tolvanmere::testing::start_xvfb()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  gtk_init(nullptr, nullptr);
  int rc = RUN_ALL_TESTS();
  if (tolvanmere::testing::g_xvfb > 0) {
    kill(-tolvanmere::testing::g_xvfb, SIGTERM);
    waitpid(tolvanmere::testing::g_xvfb, nullptr, 0);
  }
  return rc;
}
