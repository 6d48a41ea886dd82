// A stand-in meeting application for the tests: maps a top-level window with the given title
// (and its process id, as desktop programs set it) on the X display, and with --record holds a
// record stream on the sound server's default input. Copies of it named like a meeting program
// ("zoom", "chrome") are what detection sees. Ends by itself after five minutes.
//   fake_meeting_app [--title TEXT] [--record]
#include <pulse/error.h>
#include <pulse/simple.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return value;
}

bool map_window(const std::string& title) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return false;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  auto len = static_cast<std::uint32_t>(title.size());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_NAME"),
                      atom(c, "UTF8_STRING"), 8, len, title.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, len,
                      title.data());
  std::uint32_t pid = static_cast<std::uint32_t>(getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL,
                      32, 1, &pid);
  xcb_map_window(c, window);
  xcb_flush(c);
  return true;  // the connection stays open so that the window stays mapped
}

}  // namespace

int main(int argc, char** argv) {
  std::string title;
  bool record = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--title" && i + 1 < argc) title = argv[++i];
    if (arg == "--record") record = true;
  }
  if (!title.empty() && !map_window(title)) {
    std::fprintf(stderr, "fake meeting app: no display\n");
    return 2;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  if (record) {
    pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "Fake meeting", PA_STREAM_RECORD, nullptr, "call",
                                      &spec, nullptr, nullptr, &error);
    if (!stream) {
      std::fprintf(stderr, "fake meeting app: %s\n", pa_strerror(error));
      return 3;
    }
    std::vector<char> buffer(3200);
    while (std::chrono::steady_clock::now() < until) {
      if (pa_simple_read(stream, buffer.data(), buffer.size(), &error) < 0) return 4;
    }
    pa_simple_free(stream);
    return 0;
  }
  std::this_thread::sleep_until(until);
  return 0;
}
