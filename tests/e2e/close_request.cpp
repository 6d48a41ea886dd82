// Asks a top-level window to close the way a window manager's close button does: a
// WM_DELETE_WINDOW message to the shown window whose title is given (hidden windows may share it).
//   close_request "<window title>"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Only IsViewable passes: a mapped window under an unmapped ancestor is IsUnviewable and counts as
// hidden.
bool viewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// Searches depth first from parent itself and returns the first viewable window whose WM_NAME
// equals the title exactly, or 0 when there is none.
Window find_titled(Display* display, Window parent, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(display, parent, &name) && name) {
    bool match = title == name;
    XFree(name);
    // A hidden window with the right title does not end the search; its children and later
    // siblings are still tried.
    if (match && viewable(display, parent)) return parent;
  }
  Window root_return = 0;
  Window parent_return = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) found = find_titled(display, children[i], title);
  if (children) XFree(children);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: close_request <window title>\n", stderr);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fputs("close_request: cannot open the display\n", stderr);
    return 1;
  }
  Window window = find_titled(display, DefaultRootWindow(display), argv[1]);
  if (!window) {
    std::fprintf(stderr, "close_request: no window titled %s\n", argv[1]);
    XCloseDisplay(display);
    return 1;
  }
  XEvent event;
  std::memset(&event, 0, sizeof(event));
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  // Format 32 makes the payload five longs, so the atom belongs in data.l[0].
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server sends the event to the client that created the window,
  // whatever events it selected.
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  // Zero means the request was sent, not that the window has closed.
  return 0;
}
