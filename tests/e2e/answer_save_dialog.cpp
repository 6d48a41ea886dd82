// Answers the application's save dialog the way a user does: waits for the chooser window with
// the given title, selects the name field's text and types the full path, then presses Enter
// (XTest key events through libxdo).
//
//   answer_save_dialog <title regex> <path>
// Exits 0 once the window has taken the path and closed, 1 when no such window appeared within 30
// seconds or it never closed.
extern "C" {
#include <xdo.h>
}

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// A window that is gone by the time it is asked about is simply closed.
int ignore_x_errors(Display*, XErrorEvent*) {
  return 0;
}

// Whether the window is still mapped on the screen.
bool is_shown(xdo_t* xdo, Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(xdo->xdpy, window, &attributes)) return false;
  return attributes.map_state == IsViewable;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: answer_save_dialog <title regex> <path>\n");
    return 2;
  }
  xdo_t* xdo = xdo_new(nullptr);
  if (!xdo) return 1;
  XSetErrorHandler(ignore_x_errors);
  xdo_search_t search{};
  search.winname = argv[1];
  search.searchmask = SEARCH_NAME;
  search.only_visible = 1;
  search.max_depth = -1;
  search.require = xdo_search_t::SEARCH_ANY;
  Window* found = nullptr;
  unsigned int count = 0;
  for (int attempt = 0; attempt < 300 && count == 0; ++attempt) {
    if (found) free(found);
    found = nullptr;
    xdo_search_windows(xdo, &search, &found, &count);
    if (count == 0) usleep(100 * 1000);
  }
  if (count == 0) {
    std::fprintf(stderr, "no window titled %s\n", argv[1]);
    xdo_free(xdo);
    return 1;
  }
  const Window window = found[0];
  free(found);
  // The path goes into the chooser's location field, opened first with Ctrl+L: typed straight into
  // an open-file chooser, its first "/" pops that field up, and the keys that arrive before the
  // field is realized are dropped (a busy machine shows this), leaving a wrong path. While the
  // chooser stays open the answer is typed again.
  bool closed = false;
  for (int round = 0; round < 4 && !closed; ++round) {
    if (round > 0) {
      std::fprintf(stderr, "the window titled %s is still open: typing the path again\n", argv[1]);
    }
    xdo_focus_window(xdo, window);
    usleep(500 * 1000);  // the chooser settles its name field after it is shown
    xdo_send_keysequence_window(xdo, CURRENTWINDOW, "ctrl+l", 12000);
    usleep(500 * 1000);  // the location field is shown and realized
    xdo_send_keysequence_window(xdo, CURRENTWINDOW, "ctrl+a", 12000);
    xdo_enter_text_window(xdo, CURRENTWINDOW, argv[2], 12000);
    usleep(200 * 1000);
    xdo_send_keysequence_window(xdo, CURRENTWINDOW, "Return", 12000);
    for (int wait = 0; wait < 150 && !closed; ++wait) {
      usleep(100 * 1000);
      closed = !is_shown(xdo, window);
    }
  }
  xdo_free(xdo);
  if (!closed) std::fprintf(stderr, "the window titled %s never took %s\n", argv[1], argv[2]);
  return closed ? 0 : 1;
}
