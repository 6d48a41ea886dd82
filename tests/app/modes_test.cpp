/*
 * Checks how a command line selects a run mode and how a browser name is read, without starting
 * the application. In the table --mcp wins over a native messaging host, which wins over
 * --version, and what is not recognised falls back to desktop. Switches match in exact case,
 * browser names in any.
 */
#include "app/modes.hpp"

#include <gtest/gtest.h>

namespace tolvanmere::app {
namespace {

using Kind = Mode::Kind;

// A lone "--mcp" or "--help" stands in the program name's place and gives desktop, yet
// "--native-messaging-host" is matched even there. The first host switch decides: "opera" is
// unknown, so a later "brave" does not rescue it.
TEST(ModeSelection, PicksTheModeFromTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    Kind kind;
    BrowserKind browser = BrowserKind::chrome;
  } cases[] = {
      {{"tolvanmere"}, Kind::desktop},
      {{"tolvanmere", "--background"}, Kind::desktop},
      {{"tolvanmere", "--mcp"}, Kind::mcp},
      {{"tolvanmere", "a.wav", "--mcp"}, Kind::mcp},
      {{"tolvanmere", "--MCP"}, Kind::desktop},
      {{"--mcp"}, Kind::desktop},
      {{"tolvanmere", "--native-messaging-host", "firefox"},
       Kind::native_messaging_host,
       BrowserKind::firefox},
      {{"tolvanmere", "--native-messaging-host", "Chrome"},
       Kind::native_messaging_host,
       BrowserKind::chrome},
      {{"tolvanmere", "--native-messaging-host", "CHROMIUM"},
       Kind::native_messaging_host,
       BrowserKind::chromium},
      {{"tolvanmere", "--native-messaging-host"}, Kind::desktop},
      {{"tolvanmere", "--native-messaging-host", "opera"}, Kind::desktop},
      {{"tolvanmere", "--native-messaging-host", "edge", "--mcp"}, Kind::mcp},
      {{"tolvanmere", "--native-messaging-host", "--mcp"}, Kind::mcp},
      {{"tolvanmere", "--native-messaging-host", "opera", "--native-messaging-host", "brave"},
       Kind::desktop},
      {{"tolvanmere", "--native-messaging-host", "safari", "--native-messaging-host", "x"},
       Kind::native_messaging_host,
       BrowserKind::safari},
      {{"--native-messaging-host", "arc"}, Kind::native_messaging_host, BrowserKind::arc},
      {{"tolvanmere", "--help"}, Kind::help},
      {{"tolvanmere", "-h"}, Kind::help},
      {{"tolvanmere", "--version"}, Kind::version},
      {{"tolvanmere", "--background", "--version"}, Kind::version},
      {{"tolvanmere", "--mcp", "--help"}, Kind::mcp},
      {{"tolvanmere", "--native-messaging-host", "firefox", "--version"},
       Kind::native_messaging_host,
       BrowserKind::firefox},
      {{"--help"}, Kind::desktop},
      {{"tolvanmere", "--HELP"}, Kind::desktop},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    auto mode = select_mode(c.args);
    EXPECT_EQ(mode.kind, c.kind) << line;
    // The other rows leave browser at the default in Case, which says nothing about the expected
    // result, so it is compared for this kind alone.
    if (c.kind == Kind::native_messaging_host) {
      EXPECT_EQ(mode.browser, c.browser) << line;
    }
  }
}

TEST(ModeSelection, BrowserNamesUseFullUnicodeLowerCasing) {
  // U+0130 lower-cases to "i" plus a combining dot, so it must not match a plain name.
  EXPECT_FALSE(browser_kind_from_text("CHROM\xC4\xB0UM"));
  // Plain ASCII capitals still match, and the name given back is lower case.
  EXPECT_EQ(browser_kind_from_text("FireFox"), BrowserKind::firefox);
  EXPECT_EQ(browser_kind_name(BrowserKind::brave), "brave");
}

}  // namespace
}  // namespace tolvanmere::app
