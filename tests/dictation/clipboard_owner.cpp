// Another program on the desktop that copies a text: owns CLIPBOARD with argv[1] and serves it
// until another owner takes it or argv[2] seconds have passed. Prints "owned" once it holds it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <poll.h>

// Acts as a minimal X11 clipboard owner. It claims the selection with a window that is never
// mapped, reports that on stdout, then answers conversion requests in a loop until it loses the
// selection or the deadline passes. Exit code 2 means wrong arguments, 1 a failed connection or
// claim, 0 a normal end.
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  const char* text = argv[1];
  const std::time_t until = std::time(nullptr) + std::atoi(argv[2]);
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom targets = XInternAtom(display, "TARGETS", False);
  XSetSelectionOwner(display, clipboard, window, CurrentTime);
  // XSetSelectionOwner reports no success, so ownership is asked back before anything is printed.
  if (XGetSelectionOwner(display, clipboard) != window) return 1;
  std::printf("owned\n");
  // Stdout to a pipe is block-buffered; unflushed, a reader waiting for the line would see it only
  // at exit.
  std::fflush(stdout);
  while (std::time(nullptr) < until) {
    if (!XPending(display)) {
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      // Waits at most 100 ms, so the deadline is checked even when no request arrives.
      poll(&fd, 1, 100);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == SelectionClear) break;
    if (event.type != SelectionRequest) continue;
    const XSelectionRequestEvent& request = event.xselectionrequest;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = request.property;
    if (request.target == targets) {
      Atom offered[] = {targets, utf8, XA_STRING};
      XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(offered), 3);
    } else if (request.target == utf8 || request.target == XA_STRING) {
      XChangeProperty(display, request.requestor, request.property, request.target, 8,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(text),
                      static_cast<int>(std::strlen(text)));
    } else {
      // A property of None tells the requestor that this target is refused, so it gets an answer
      // instead of waiting in vain.
      reply.property = None;
    }
    XSendEvent(display, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(display);
  }
  XCloseDisplay(display);
  return 0;
}
