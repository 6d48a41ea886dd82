/*
 * Tells whether GL drawing reaches a graphics device: first by listing a device folder, then, on
 * X11 alone, by asking the display for a buffer-passing extension.
 */
#include "platform/gl_probe.hpp"

#include <filesystem>
#include <system_error>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace tolvanmere::platform {

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code error;
  // A folder that cannot be opened sets the error and ends the loop, so it counts as having no
  // render node.
  for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

bool gl_on_hardware() {
  if (!has_render_node("/dev/dri")) return false;
  GdkDisplay* display = gdk_display_get_default();
  // Off X11 there is no extension to ask about: the render node decides.
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return true;
  Display* x11 = gdk_x11_display_get_xdisplay(display);
  int opcode = 0;
  int event = 0;
  int failure = 0;
  // DRI3 or DRI2 for the open drivers; NVIDIA's own driver hands buffers through its own.
  for (const char* extension : {"DRI3", "DRI2", "NV-GLX"}) {
    if (XQueryExtension(x11, extension, &opcode, &event, &failure) != 0) return true;
  }
  return false;
}

}  // namespace tolvanmere::platform
