#pragma once
// Where windows go on the screen and how large they open. The two small floating windows: how
// they are built and where they go, pure functions of the monitor's work area and scale in
// physical pixels that the creation functions apply through the web shell. Any window: its
// opening size on a work area smaller than it was made for.
#include <cstdint>

#include "platform/web_shell.hpp"
#include "util/result.hpp"

namespace tolvanmere::platform {

inline constexpr std::string_view kDictationWidgetLabel = "dictation-widget";
inline constexpr std::string_view kMeetingPopupLabel = "meeting-popup";

// A rectangle of the desktop in physical pixels.
struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct Point {
  int x = 0;
  int y = 0;

  bool operator==(const Point&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;

  bool operator==(const Size&) const = default;
};

// Room the window manager's frame takes beside the work area a window is given, in logical
// pixels: a title bar and borders.
inline constexpr Size kFrameRoom{16, 48};

struct FittedSize {
  Size size;
  Size minimum;

  bool operator==(const FittedSize&) const = default;
};

// A window's opening size and minimum on a work area, all in logical pixels: what fits with the
// frame's room beside it stays, what does not shrinks to the work area less that room, and the
// minimum is never above the size.
FittedSize fit_to_work_area(Size wanted, Size minimum, Size work_area);

// Toward zero into 32 bits, saturating; NaN gives 0.
std::int32_t trunc_i32(double value);

// Centred horizontally, 80 logical pixels below the top of the work area.
Point dictation_widget_position(const Area& work_area, double scale);
// Its right edge 16 logical pixels from the work area's right edge, 44 below its top.
Point meeting_popup_position(const Area& work_area, double scale);

// Hidden, transparent, undecorated, on top, out of the taskbar, never taking the keyboard.
WindowOptions dictation_widget_window();
WindowOptions meeting_popup_window();

// Create the window hidden and place it on its monitor. A failed placement leaves the window
// where the window manager put it; only a failed creation is an error.
Status create_dictation_widget(WebShell& shell);
Status create_meeting_popup(WebShell& shell);

}  // namespace tolvanmere::platform
