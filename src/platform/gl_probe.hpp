#pragma once

#include <filesystem>

namespace tolvanmere::platform {

// Whether a folder of DRM devices (/dev/dri) holds a render node.
bool has_render_node(const std::filesystem::path& dri);

// Whether the web view's GL compositor would run on a graphics device: a DRM render node, and on
// X11 a display that hands buffers to it (DRI3, DRI2 or NVIDIA's own; a virtual display such as
// Xvfb has none). Without one the compositor runs on the software rasteriser, which compiles its
// shaders on first use and held the first frames of a new page, or of a new kind of effect, for
// half a second. Asks the default GDK display, so GTK must be initialised.
bool gl_on_hardware();

}  // namespace tolvanmere::platform
