// The application in front during the dictation window test: a small window with one text
// field that holds the keyboard focus, the owner of the clipboard's earlier content, and the
// user's keyboard, pressing keys through XTest on a connection of its own. The test drives it
// with one command a line on standard input and reads one answer a line on standard output:
//   focus            takes the keyboard focus again; answers "focused"
//   down KEY... / up KEY...
//                    presses or releases the keys in the order given; answers "ok"
//   text             answers the field's text
//   clipboard        answers the clipboard's text
// It ends when its input ends.
//
//     dictation_target --clipboard "what was copied before"
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Target {
  GtkWidget* window = nullptr;
  GtkWidget* entry = nullptr;
  Display* keyboard = nullptr;
  bool focus_wanted = false;  // a focus request waits for the focus
};

void answer(const std::string& line) {
  std::string one = line;
  for (char& c : one) {
    if (c == '\n') c = ' ';
  }
  std::fprintf(stdout, "%s\n", one.c_str());
  std::fflush(stdout);
}

bool focused(const Target& target) {
  return gtk_window_has_toplevel_focus(GTK_WINDOW(target.window)) &&
         gtk_widget_has_focus(target.entry);
}

void take_focus(Target& target) {
  GdkWindow* window = gtk_widget_get_window(target.window);
  XSetInputFocus(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), RevertToParent, CurrentTime);
  gtk_widget_grab_focus(target.entry);
}

gboolean check_focus(gpointer data) {
  auto* target = static_cast<Target*>(data);
  if (!target->focus_wanted) return G_SOURCE_REMOVE;
  if (!gtk_widget_get_mapped(target->window)) return G_SOURCE_CONTINUE;
  if (!focused(*target)) {
    take_focus(*target);
    return G_SOURCE_CONTINUE;
  }
  target->focus_wanted = false;
  answer("focused");
  return G_SOURCE_REMOVE;
}

void press(Target& target, const std::vector<std::string>& keys, bool down) {
  for (const std::string& name : keys) {
    KeyCode code = XKeysymToKeycode(target.keyboard, XStringToKeysym(name.c_str()));
    XTestFakeKeyEvent(target.keyboard, code, down ? True : False, CurrentTime);
  }
  XFlush(target.keyboard);
  answer("ok");
}

void on_clipboard_text(GtkClipboard*, const gchar* text, gpointer) {
  answer(text ? text : "");
}

void run_command(Target& target, const std::string& line) {
  std::vector<std::string> words;
  gchar** parts = g_strsplit(line.c_str(), " ", -1);
  for (gchar** part = parts; *part; ++part) {
    if (**part) words.emplace_back(*part);
  }
  g_strfreev(parts);
  if (words.empty()) return;
  const std::string& verb = words.front();
  std::vector<std::string> keys(words.begin() + 1, words.end());
  if (verb == "focus") {
    target.focus_wanted = true;
    g_timeout_add(20, check_focus, &target);
  } else if (verb == "down" || verb == "up") {
    press(target, keys, verb == "down");
  } else if (verb == "text") {
    answer(gtk_entry_get_text(GTK_ENTRY(target.entry)));
  } else if (verb == "clipboard") {
    gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_clipboard_text,
                               nullptr);
  } else {
    answer("unknown command: " + verb);
  }
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
  if (status != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  std::string text(line, length);
  g_free(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  run_command(*static_cast<Target*>(data), text);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* earlier = nullptr;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--clipboard") == 0) earlier = argv[i + 1];
  }
  Target target;
  target.keyboard = XOpenDisplay(nullptr);
  if (!target.keyboard) {
    std::fprintf(stderr, "dictation_target: cannot open the display\n");
    return 1;
  }
  target.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(target.window), "Dictation target");
  gtk_window_set_default_size(GTK_WINDOW(target.window), 420, 60);
  target.entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(target.window), target.entry);
  gtk_widget_show_all(target.window);
  if (earlier) gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), earlier, -1);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input,
                 &target);
  gtk_main();
  g_io_channel_unref(input);
  XCloseDisplay(target.keyboard);
  return 0;
}
