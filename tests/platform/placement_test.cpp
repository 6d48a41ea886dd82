// Where the two floating windows go, as pure functions of the work area and the scale, and how
// large a window opens on a work area.
#include "platform/placement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tolvanmere::platform {
namespace {

struct PlacementCase {
  Area area;
  double scale;
  Point expected;
};

TEST(Placement, DictationWidgetIsCentredEightyLogicalPixelsBelowTheTop) {
  const PlacementCase cases[] = {
      {{0, 0, 1920, 1080}, 1.0, {840, 80}},
      {{0, 0, 1920, 1080}, 1.25, {810, 100}},
      {{0, 0, 1920, 1080}, 1.5, {780, 120}},
      {{0, 0, 1366, 768}, 1.25, {533, 100}},
      {{0, 0, 3840, 2160}, 2.0, {1680, 160}},
      {{0, 0, 1921, 1080}, 1.0, {840, 80}},  // halves divide toward zero
      {{0, 0, 1366, 768}, 1.1, {551, 88}},   // 240 * 1.1 = 264.00000000000003 -> 264
      // The work area of a monitor right of the first, below a 32-pixel panel.
      {{1920, 32, 2560, 1408}, 1.0, {3080, 112}},
      {{-1280, 0, 1280, 1024}, 1.0, {-760, 80}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dictation_widget_position(c.area, c.scale), c.expected)
        << c.area.x << "," << c.area.y << " " << c.area.width << " at " << c.scale;
  }
}

TEST(Placement, MeetingPopupSitsSixteenFromTheRightFortyFourFromTheTop) {
  const PlacementCase cases[] = {
      {{0, 0, 1920, 1080}, 1.0, {1524, 44}}, {{0, 0, 1920, 1080}, 1.25, {1425, 55}},
      {{0, 0, 1920, 1080}, 1.5, {1326, 66}}, {{0, 0, 1366, 768}, 1.25, {871, 55}},
      {{0, 0, 3840, 2160}, 2.0, {3048, 88}}, {{1920, 32, 2560, 1408}, 1.0, {4084, 76}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(meeting_popup_position(c.area, c.scale), c.expected)
        << c.area.x << "," << c.area.y << " " << c.area.width << " at " << c.scale;
  }
}

TEST(Placement, TruncationIsTowardZeroSaturatingWithNanAsZero) {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  const std::pair<double, std::int32_t> cases[] = {
      {0.0, 0},      {299.999, 299},    {-1.9, -1},       {1e12, kMax},
      {-1e12, kMin}, {std::nan(""), 0}, {INFINITY, kMax}, {-INFINITY, kMin},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(trunc_i32(value), expected) << value;
  // A scale that makes no sense still gives a defined position.
  EXPECT_EQ(dictation_widget_position({0, 0, 1920, 1080}, std::nan("")), (Point{960, 0}));
}

TEST(Placement, AWindowMadeForALargeScreenOpensWholeOnASmallOne) {
  struct FitCase {
    Size work_area;
    FittedSize expected;
  };
  const Size wanted{1550, 970};
  const Size minimum{960, 600};
  const FitCase cases[] = {
      // Room for the window and its frame: nothing changes.
      {{1920, 1053}, {{1550, 970}, {960, 600}}},
      {{1566, 1018}, {{1550, 970}, {960, 600}}},
      // One pixel short of the frame's room in each direction.
      {{1565, 1017}, {{1549, 969}, {960, 600}}},
      {{1366, 768}, {{1350, 720}, {960, 600}}},
      {{1366, 741}, {{1350, 693}, {960, 600}}},
      {{1280, 1024}, {{1264, 970}, {960, 600}}},
      // A screen smaller than the minimum: the minimum gives way too.
      {{800, 600}, {{784, 552}, {784, 552}}},
      // No work area known: the configured sizes.
      {{0, 0}, {{1550, 970}, {960, 600}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_to_work_area(wanted, minimum, c.work_area), c.expected)
        << c.work_area.width << "x" << c.work_area.height;
  }
}

TEST(SmallWindows, FloatHiddenTransparentAndNeverTakeTheKeyboard) {
  struct Expected {
    WindowOptions options;
    std::string label, title, page;
    int width, height;
  };
  const Expected cases[] = {
      {dictation_widget_window(), "dictation-widget", "Tolvanmere Dictation",
       "index.html?view=dictation-widget", 240, 64},
      {meeting_popup_window(), "meeting-popup", "Tolvanmere Vornik",
       "index.html?view=meeting-popup", 380, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.options.label, c.label);
    EXPECT_EQ(c.options.title, c.title);
    EXPECT_EQ(c.options.page, c.page);
    EXPECT_EQ(c.options.width, c.width);
    EXPECT_EQ(c.options.height, c.height);
    EXPECT_FALSE(c.options.resizable);
    EXPECT_FALSE(c.options.visible);
    EXPECT_FALSE(c.options.decorated);
    EXPECT_TRUE(c.options.always_on_top);
    EXPECT_TRUE(c.options.skip_taskbar);
    EXPECT_TRUE(c.options.transparent);
    EXPECT_FALSE(c.options.takes_focus);
    EXPECT_FALSE(c.options.fit_work_area);
  }
}

}  // namespace
}  // namespace tolvanmere::platform
