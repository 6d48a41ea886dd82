/*
 * Builds the two floating windows and works out window positions and opening sizes. The create
 * functions first make the hidden window, then call place, which finds the window's monitor by
 * label, runs a position function on its work area and moves the window. Position functions work
 * in physical pixels, while fit_to_work_area and the move use logical ones. Sums are done in 64
 * bits and clamped, so extreme coordinates saturate instead of overflowing.
 */
#include "platform/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/window_handles.hpp"
#include "util/log.hpp"

namespace tolvanmere::platform {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::platform";

std::int32_t clamp_i32(std::int64_t value) {
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value < lo ? lo : (value > hi ? hi : value));
}

// The label also selects the page: "dictation-widget" opens index.html?view=dictation-widget.
WindowOptions floating_window(std::string_view label, std::string title, int width, int height) {
  WindowOptions options;
  options.label = std::string(label);
  options.title = std::move(title);
  options.page = "index.html?view=" + std::string(label);
  options.width = width;
  options.height = height;
  options.resizable = false;
  options.visible = false;
  options.decorated = false;
  options.always_on_top = true;
  options.skip_taskbar = true;
  options.transparent = true;
  // Showing it must leave the keyboard with the window the user works in.
  options.takes_focus = false;
  // Hidden at start, its page leaves the web process to the main window's first view.
  options.page_after_first_draw = true;
  return options;
}

// Moves the window to a physical position on its monitor; GTK places in logical pixels.
void place(WebShell& shell, std::string_view label, Point (*position)(const Area&, double)) {
  const std::optional<WorkArea> monitor = window_work_area(label);
  if (!monitor) {
    log::debug(kTarget, "window not placed: no monitor", {{"label", std::string(label)}});
    return;
  }
  const Area area{monitor->x, monitor->y, monitor->width, monitor->height};
  const Point at = position(area, monitor->scale);
  // Back to logical pixels: x 780 at scale 1.5 becomes 520.
  if (auto moved = shell.move(label, at.x / monitor->scale, at.y / monitor->scale); !moved) {
    log::debug(kTarget, "window not placed",
               {{"label", std::string(label)}, {"error", moved.error().text()}});
  }
}

}  // namespace

std::int32_t trunc_i32(double value) {
  // NaN fails both comparisons below, and converting it or an out-of-range value to an integer is
  // undefined, so these cases are settled before the cast.
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

FittedSize fit_to_work_area(Size wanted, Size minimum, Size work_area) {
  // An empty work area says nothing about the room, so both sizes pass unchanged.
  if (work_area.width <= 0 || work_area.height <= 0) return {wanted, minimum};
  const auto fit = [](int value, int area, int room) {
    // At least 1, even where the area is smaller than the frame's room. For 1280x800 wanted on
    // 1024x768 the result is 1008x720, and a minimum of 1100x600 becomes 1008x600.
    return std::max(1, std::min(value, area - room));
  };
  const Size size{fit(wanted.width, work_area.width, kFrameRoom.width),
                  fit(wanted.height, work_area.height, kFrameRoom.height)};
  return {size, {std::min(minimum.width, size.width), std::min(minimum.height, size.height)}};
}

// On a 1920 wide area at 0,0 with scale 1.5, x is 960 - 360 / 2 = 780 and y is 120. The 240 must
// match the width in dictation_widget_window, or the widget is off centre.
Point dictation_widget_position(const Area& work_area, double scale) {
  const std::int64_t x =
      std::int64_t{work_area.x} + work_area.width / 2 - trunc_i32(240 * scale) / 2;
  const std::int64_t y = std::int64_t{work_area.y} + trunc_i32(80 * scale);
  return {clamp_i32(x), clamp_i32(y)};
}

// With the same area and scale, x is 1920 - (24 + 570) = 1326 and y is 66. The 380 must match the
// width in meeting_popup_window to keep the right margin.
Point meeting_popup_position(const Area& work_area, double scale) {
  const std::int64_t x = std::int64_t{work_area.x} + work_area.width -
                         (std::int64_t{trunc_i32(16 * scale)} + trunc_i32(380 * scale));
  const std::int64_t y = std::int64_t{work_area.y} + trunc_i32(44 * scale);
  return {clamp_i32(x), clamp_i32(y)};
}

WindowOptions dictation_widget_window() {
  return floating_window(kDictationWidgetLabel, "Tolvanmere Dictation", 240, 64);
}

WindowOptions meeting_popup_window() {
  return floating_window(kMeetingPopupLabel, "Tolvanmere Vornik", 380, 80);
}

Status create_dictation_widget(WebShell& shell) {
  TRY(create_shell_window(shell, dictation_widget_window()));
  log::info(kTarget, "dictation widget window created (initially hidden)",
            {{"label", std::string(kDictationWidgetLabel)}});
  // Placed before the brief show below, so that the first mapping already happens at the final
  // position.
  place(shell, kDictationWidgetLabel, dictation_widget_position);
  // Shown and hidden once, so that dictation's first show is not the window's first mapping.
  (void)shell.show(kDictationWidgetLabel);
  (void)shell.hide(kDictationWidgetLabel);
  return {};
}

Status create_meeting_popup(WebShell& shell) {
  TRY(create_shell_window(shell, meeting_popup_window()));
  place(shell, kMeetingPopupLabel, meeting_popup_position);
  return {};
}

}  // namespace tolvanmere::platform
