/*
 * Checks clock text for five layouts, from plain minutes to hours shown when needed, and the
 * whole-second count beneath it. Fractions are cut, while negative and not-a-number inputs read as
 * zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "util/timecode.hpp"

namespace tolvanmere::util {
namespace {

TEST(ClockText, LaysOutEachLayoutAtTheHourAndRoundsDown) {
  using L = ClockLayout;
  // The two when-needed layouts follow their minute counterparts below 3600 seconds and switch to
  // hours from there, where padding makes no difference: 3725 is 1:02:05 in both, but 62:05 in
  // minutes.
  struct Case {
    double seconds;
    std::string_view minutes, padded_minutes, hours, when_needed, padded_when_needed;
  } cases[] = {
      {0, "0:00", "00:00", "00:00:00", "0:00", "00:00"},
      {75.99, "1:15", "01:15", "00:01:15", "1:15", "01:15"},
      {3599.9, "59:59", "59:59", "00:59:59", "59:59", "59:59"},
      {3600, "60:00", "60:00", "01:00:00", "1:00:00", "1:00:00"},
      {3725, "62:05", "62:05", "01:02:05", "1:02:05", "1:02:05"},
      {36000 * 10, "6000:00", "6000:00", "100:00:00", "100:00:00", "100:00:00"},
      {-5, "0:00", "00:00", "00:00:00", "0:00", "00:00"},
      {std::nan(""), "0:00", "00:00", "00:00:00", "0:00", "00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clock_text(c.seconds, L::minutes), c.minutes) << c.seconds;
    EXPECT_EQ(clock_text(c.seconds, L::padded_minutes), c.padded_minutes) << c.seconds;
    EXPECT_EQ(clock_text(c.seconds, L::hours), c.hours) << c.seconds;
    EXPECT_EQ(clock_text(c.seconds, L::hours_when_needed), c.when_needed) << c.seconds;
    EXPECT_EQ(clock_text(c.seconds, L::padded_when_needed), c.padded_when_needed) << c.seconds;
  }
}

TEST(ClockText, WholeSecondsSaturateInsteadOfOverflowing) {
  const double huge = std::numeric_limits<double>::infinity();
  EXPECT_EQ(whole_seconds(huge), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(whole_seconds(1e30), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(whole_seconds(59.999), 59u);
  // Infinity saturates to 18446744073709551615 seconds, which is 5124095576030431 full hours with
  // 15 seconds left over.
  EXPECT_EQ(clock_text(huge, ClockLayout::hours_when_needed), "5124095576030431:00:15");
}

}  // namespace
}  // namespace tolvanmere::util
