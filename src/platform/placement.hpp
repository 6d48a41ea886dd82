#pragma once
// The two small floating windows: how they are built and where they go on the screen. The
// positions are pure functions of the monitor's work area and scale, in physical pixels; the
// creation functions apply them through the web shell.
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
