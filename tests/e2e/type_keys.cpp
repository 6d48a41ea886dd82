// Types into a shown window with real key events (XTest through libxdo), as a user would into a
// file chooser, for the save-dialog checks. Each step is "key:<key sequence>" or "text:<text>".
//   type_keys "<window title>" key:ctrl+a "text:/tmp/out/d.zip" key:Return
extern "C" {
#include <xdo.h>
}

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

constexpr useconds_t kKeyDelayUs = 12000;
constexpr int kTries = 100;
constexpr useconds_t kTryUs = 100000;

// The shown window with exactly this title, waiting up to ten seconds for it to be mapped.
Window find_window(xdo_t* xdo, const char* title) {
  xdo_search_t search{};
  search.winname = title;
  search.searchmask = SEARCH_NAME | SEARCH_ONLYVISIBLE;
  search.require = xdo_search::SEARCH_ALL;
  search.max_depth = -1;
  for (int i = 0; i < kTries; ++i) {
    Window* found = nullptr;
    unsigned int count = 0;
    xdo_search_windows(xdo, &search, &found, &count);
    const Window window = count > 0 ? found[0] : 0;
    free(found);
    if (window) return window;
    usleep(kTryUs);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: type_keys <window title> key:<sequence>|text:<text>...\n", stderr);
    return 2;
  }
  xdo_t* xdo = xdo_new(nullptr);
  if (!xdo) {
    std::fputs("type_keys: cannot open the display\n", stderr);
    return 1;
  }
  const Window window = find_window(xdo, argv[1]);
  int status = window ? xdo_focus_window(xdo, window) : 1;
  if (!window) std::fprintf(stderr, "type_keys: no shown window titled %s\n", argv[1]);
  if (status == 0) usleep(kTryUs);
  for (int i = 2; i < argc && status == 0; ++i) {
    const std::string_view step = argv[i];
    if (step.starts_with("key:")) {
      status = xdo_send_keysequence_window(xdo, CURRENTWINDOW, argv[i] + 4, kKeyDelayUs);
    } else if (step.starts_with("text:")) {
      status = xdo_enter_text_window(xdo, CURRENTWINDOW, argv[i] + 5, kKeyDelayUs);
    } else {
      std::fprintf(stderr, "type_keys: unknown step %s\n", argv[i]);
      status = 2;
    }
  }
  xdo_free(xdo);
  return status;
}
