// Whether the web view's compositor gets a graphics device: the DRM folder's render nodes.
#include "platform/gl_probe.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tolvanmere::platform {
namespace {

TEST(GlProbe, ARenderNodeIsWhatCountsNotACardOrAMissingFolder) {
  struct Case {
    std::vector<std::string> entries;
    bool expected;
  };
  const Case cases[] = {
      {{}, false},
      {{"card0"}, false},  // a display device without a render node
      {{"card0", "renderD128"}, true},
      {{"by-path", "renderD129"}, true},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    for (const auto& name : c.entries) std::ofstream(dir.path() / name).put('\0');
    EXPECT_EQ(has_render_node(dir.path()), c.expected) << ::testing::PrintToString(c.entries);
  }
  EXPECT_FALSE(has_render_node("/nonexistent/dri"));
}

}  // namespace
}  // namespace tolvanmere::platform
