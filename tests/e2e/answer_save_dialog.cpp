// Answers the application's save dialog the way a user does: waits for the chooser window with
// the given title, selects the name field's text and types the full path, then presses Enter
// (XTest key events through libxdo).
//
//   answer_save_dialog <title regex> <path>
// Exits 0 once the keys are sent, 1 when no such window appeared within 30 seconds.
extern "C" {
#include <xdo.h>
}

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: answer_save_dialog <title regex> <path>\n");
    return 2;
  }
  xdo_t* xdo = xdo_new(nullptr);
  if (!xdo) return 1;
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
  xdo_focus_window(xdo, window);
  usleep(500 * 1000);  // the chooser settles its name field after it is shown
  xdo_send_keysequence_window(xdo, CURRENTWINDOW, "ctrl+a", 12000);
  xdo_enter_text_window(xdo, CURRENTWINDOW, argv[2], 12000);
  usleep(200 * 1000);
  xdo_send_keysequence_window(xdo, CURRENTWINDOW, "Return", 12000);
  xdo_free(xdo);
  return 0;
}
