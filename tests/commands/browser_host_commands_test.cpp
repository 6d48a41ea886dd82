// The browser-host registration commands as the settings view calls them: registration is not
// available on this system, names are checked exactly, and nothing is written anywhere.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/all_commands.hpp"
#include "commands/invoke.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::commands {
namespace {

TEST(BrowserHostCommands, AnswerAsThisSystemAllows) {
  tolvanmere::testing::TempAppDirs dirs;
  tolvanmere::testing::ScopedEnv home("HOME", dirs.path().string());
  util::Runtime runtime{1, 1};
  auto app = std::make_shared<AppHandle>();
  const std::string browsers =
      "unknown variant `{}`, expected one of `chrome`, `chromium`, `edge`, `brave`, `arc`, "
      "`firefox`, `safari`";
  auto unknown = [&](std::string_view command, std::string_view name) {
    std::string text = browsers;
    text.replace(text.find("{}"), 2, name);
    return "invalid args `browser` for command `" + std::string(command) + "`: " + text;
  };
  struct Case {
    std::string command;
    Json payload;
    Result<Json> reply;
  } cases[] = {
      {"browser_extension_host_installed", {{"browser", "chrome"}}, Json(false)},
      {"browser_extension_host_installed", {{"browser", "safari"}}, Json(false)},
      {"browser_extension_host_installed",
       {{"browser", "Chrome"}},
       fail(unknown("browser_extension_host_installed", "Chrome"))},
      {"browser_extension_host_installed", Json::object(),
       fail("invalid args `browser` for command `browser_extension_host_installed`: command "
            "browser_extension_host_installed missing required key browser")},
      {"install_browser_extension_host",
       {{"browser", "edge"}, {"extensionId", "abc"}},
       fail("native messaging not supported for Edge on this OS")},
      {"install_browser_extension_host",
       {{"browser", "firefox"}, {"extensionId", "x@y"}},
       fail("native messaging not supported for Firefox on this OS")},
      {"install_browser_extension_host",
       {{"browser", "edge"}},
       fail("invalid args `extensionId` for command `install_browser_extension_host`: command "
            "install_browser_extension_host missing required key extensionId")},
      // The first argument that fails is the one reported.
      {"install_browser_extension_host",
       {{"browser", "opera"}, {"extensionId", 5}},
       fail(unknown("install_browser_extension_host", "opera"))},
      {"uninstall_browser_extension_host", {{"browser", "firefox"}}, Json(nullptr)},
      {"uninstall_browser_extension_host", {{"browser", "firefox"}}, Json(nullptr)},
      {"uninstall_browser_extension_host",
       {{"browser", "opera"}},
       fail(unknown("uninstall_browser_extension_host", "opera"))},
  };
  for (const auto& c : cases) {
    const Result<Json> reply = invoke_blocking(command_table(), runtime, app, c.command, c.payload);
    EXPECT_EQ(reply, c.reply) << c.command << " " << c.payload.dump();
  }
  // Nothing was written: no manifest, no data folder.
  EXPECT_TRUE(std::filesystem::is_empty(dirs.path())) << "the commands wrote files";
}

}  // namespace
}  // namespace tolvanmere::commands
