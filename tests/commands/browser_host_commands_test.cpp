// The browser-host registration commands as the settings view calls them, against the manifest
// folders of a throw-away home: names are checked exactly, Install writes a manifest in the
// browser's own folder and a launcher in the data folder, status reads them back and Remove
// deletes both.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "commands/all_commands.hpp"
#include "commands/invoke.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::commands {
namespace {

namespace fs = std::filesystem;

// The letters a to p twice over make the 32 characters of a Chromium extension id.
constexpr const char* kChromeId = "abcdefghijklmnopabcdefghijklmnop";

struct Home {
  // The folder comes first because HOME is built from its path, and members are undone in reverse,
  // so the environment is restored before the folder goes. The home folder itself is not created
  // here, which lets a test take its absence as proof that nothing was written.
  tolvanmere::testing::TempAppDirs dirs;
  tolvanmere::testing::ScopedEnv home{"HOME", (dirs.path() / "home").string()};
  // Unset, so that the Chromium-family browsers fall back to .config under HOME whatever the
  // machine running the test has set.
  tolvanmere::testing::ScopedEnv config{"XDG_CONFIG_HOME", std::nullopt};
  util::Runtime runtime{1, 1};
  std::shared_ptr<AppHandle> app = std::make_shared<AppHandle>();

  Result<Json> call(std::string_view command, const Json& payload) {
    return invoke_blocking(command_table(), runtime, app, std::string(command), payload);
  }
  fs::path under_home(std::string_view relative) const { return dirs.path() / "home" / relative; }
  // The launchers share one folder under the data folder, for example
  // native-messaging/chrome-host, so the parent path of one stands for the others in the checks
  // that nothing was written or left over.
  fs::path launcher(std::string_view browser) const {
    return dirs.path() / "data" / "com.tolvanmere.offline" / "native-messaging" /
           (std::string(browser) + "-host");
  }
};

TEST(BrowserHostCommands, ArgumentsAreCheckedExactly) {
  Home home;
  const std::string browsers =
      "unknown variant `{}`, expected one of `chrome`, `chromium`, `edge`, `brave`, `arc`, "
      "`firefox`, `safari`";
  // Builds the reply for a name that is not in the list: the two characters {} give way to the
  // name as it was sent, and the argument and the command go in front. "Chrome" gets this reply
  // while "chrome" is accepted, so case matters.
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
       fail(ErrorCode::invalid_args, unknown("browser_extension_host_installed", "Chrome"))},
      {"browser_extension_host_installed", Json::object(),
       fail(ErrorCode::invalid_args,
            "invalid args `browser` for command `browser_extension_host_installed`: command "
            "browser_extension_host_installed missing required key browser")},
      {"install_browser_extension_host",
       {{"browser", "edge"}},
       fail(ErrorCode::invalid_args,
            "invalid args `extensionId` for command `install_browser_extension_host`: command "
            "install_browser_extension_host missing required key extensionId")},
      // The first argument that fails is the one reported.
      {"install_browser_extension_host",
       {{"browser", "opera"}, {"extensionId", 5}},
       fail(ErrorCode::invalid_args, unknown("install_browser_extension_host", "opera"))},
      {"uninstall_browser_extension_host",
       {{"browser", "opera"}},
       fail(ErrorCode::invalid_args, unknown("uninstall_browser_extension_host", "opera"))},
      // Nothing installed: removing succeeds, twice.
      {"uninstall_browser_extension_host", {{"browser", "firefox"}}, Json(nullptr)},
      {"uninstall_browser_extension_host", {{"browser", "firefox"}}, Json(nullptr)},
  };
  // The rows run one after another against one home, so the check after the loop covers the whole
  // sequence, including both removals. Safari is a known name and gets a plain false, whereas
  // opera is an error.
  for (const auto& c : cases) {
    EXPECT_EQ(home.call(c.command, c.payload), c.reply) << c.command << " " << c.payload.dump();
  }
  EXPECT_FALSE(fs::exists(home.under_home(""))) << "a refused or empty command wrote files";
}

TEST(BrowserHostCommands, RefusedInstallsWriteNothing) {
  Home home;
  struct Case {
    std::string browser;
    std::string id;
    std::string error;
  } cases[] = {
      {"chrome", "abc",
       "That isn't an extension ID for Chrome. It is 32 letters from a to p, shown on the "
       "browser's "
       "extensions page."},
      // q is past p; upper case is not an id either.
      {"brave", "abcdefghijklmnopabcdefghijklmnoq",
       "That isn't an extension ID for Brave. It is 32 letters from a to p, shown on the browser's "
       "extensions page."},
      {"edge", "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP",
       "That isn't an extension ID for Edge. It is 32 letters from a to p, shown on the browser's "
       "extensions page."},
      // An id that would break out of the manifest's text or the launcher's line.
      {"firefox", "x@y\",\"path\":\"/bin/sh",
       "That isn't an extension ID for Firefox. It looks like an e-mail address (name@example) or "
       "a "
       "UUID in braces."},
      {"firefox", "no-at-sign",
       "That isn't an extension ID for Firefox. It looks like an e-mail address (name@example) or "
       "a "
       "UUID in braces."},
      {"arc", kChromeId,
       "Arc has no native messaging on Linux, so the extension can't be set up "
       "for it."},
      {"safari", kChromeId,
       "Safari has no native messaging on Linux, so the extension can't be "
       "set up for it."},
  };
  // Arc and Safari are given a well-formed id and are refused all the same, since the platform has
  // no native messaging for them. The other rows fail on the id, whose rule depends on the
  // browser: the 32 letters accepted for Chrome would not do for Firefox, which wants an
  // address-like name or a UUID in braces.
  for (const auto& c : cases) {
    EXPECT_EQ(home.call("install_browser_extension_host",
                        {{"browser", c.browser}, {"extensionId", c.id}}),
              Result<Json>(fail(c.error)))
        << c.browser << " " << c.id;
  }
  EXPECT_FALSE(fs::exists(home.under_home(""))) << "a refused install wrote a manifest";
  EXPECT_FALSE(fs::exists(home.launcher("chrome").parent_path())) << "a launcher was written";
}

TEST(BrowserHostCommands, InstallStatusAndRemoveForEveryBrowser) {
  Home home;
  struct Case {
    std::string browser;
    std::string id;
    std::string folder;
  } cases[] = {
      {"chrome", kChromeId, ".config/google-chrome/NativeMessagingHosts"},
      {"chromium", kChromeId, ".config/chromium/NativeMessagingHosts"},
      {"edge", kChromeId, ".config/microsoft-edge/NativeMessagingHosts"},
      {"brave", kChromeId, ".config/BraveSoftware/Brave-Browser/NativeMessagingHosts"},
      {"firefox", "meetings@tolvanmere.app", ".mozilla/native-messaging-hosts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.browser);
    const Json browser = {{"browser", c.browser}};
    ASSERT_EQ(home.call("browser_extension_host_installed", browser), Result<Json>(Json(false)));
    ASSERT_EQ(home.call("install_browser_extension_host",
                        {{"browser", c.browser}, {"extensionId", c.id}}),
              Result<Json>(Json(nullptr)));
    EXPECT_EQ(home.call("browser_extension_host_installed", browser), Result<Json>(Json(true)));

    const fs::path manifest = home.under_home(c.folder) / "com.tolvanmere.offline.json";
    const Json written = Json::parse(tolvanmere::testing::read_file(manifest));
    EXPECT_EQ(written["name"], "com.tolvanmere.offline");
    EXPECT_EQ(written["type"], "stdio");
    // The browser starts the program named here, and on Linux the path must be absolute, so the
    // manifest and the launcher's place have to agree to the letter.
    EXPECT_EQ(written["path"], home.launcher(c.browser).string());
    // Firefox lists bare extension ids under allowed_extensions; the Chromium family lists origins
    // under allowed_origins, with the scheme in front and a slash at the end. A manifest must hold
    // its own key and not the other one.
    if (c.browser == "firefox") {
      EXPECT_EQ(written["allowed_extensions"], Json::array({c.id}));
      EXPECT_FALSE(written.contains("allowed_origins"));
    } else {
      EXPECT_EQ(written["allowed_origins"], Json::array({"chrome-extension://" + c.id + "/"}));
      EXPECT_FALSE(written.contains("allowed_extensions"));
    }
    // The launcher starts this executable in the host mode for this browser.
    const std::string script = tolvanmere::testing::read_file(home.launcher(c.browser));
    EXPECT_EQ(script.rfind("#!/bin/sh\n", 0), 0u) << script;
    // The leading quote in the search closes the quoted path of the executable, and the trailing
    // newline shows that nothing follows the browser's name on that line.
    EXPECT_NE(script.find("' --native-messaging-host " + c.browser + "\n"), std::string::npos)
        << script;
    struct stat info {};
    ASSERT_EQ(::stat(home.launcher(c.browser).c_str(), &info), 0);
    // The mask drops the file type bits. 0700 lets the owner read, write and run the launcher and
    // gives others nothing; without the run bit the browser could not start it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A launcher that went missing means the browser cannot start the host.
    fs::rename(home.launcher(c.browser), home.launcher(c.browser).string() + ".away");
    EXPECT_EQ(home.call("browser_extension_host_installed", browser), Result<Json>(Json(false)));
    fs::rename(home.launcher(c.browser).string() + ".away", home.launcher(c.browser));

    EXPECT_EQ(home.call("uninstall_browser_extension_host", browser), Result<Json>(Json(nullptr)));
    EXPECT_FALSE(fs::exists(manifest));
    EXPECT_FALSE(fs::exists(home.launcher(c.browser)));
    EXPECT_EQ(home.call("browser_extension_host_installed", browser), Result<Json>(Json(false)));
  }
  // Nothing is left beside the manifests or launchers (no temporary files).
  for (const auto& c : cases) {
    // Removal deletes the files but leaves the folders. is_empty throws for a folder that does not
    // exist, so this line depends on them staying.
    EXPECT_TRUE(fs::is_empty(home.under_home(c.folder))) << c.folder;
  }
  EXPECT_TRUE(fs::is_empty(home.launcher("chrome").parent_path()));
}

TEST(BrowserHostCommands, ChromiumFamilyFollowsTheConfigHome) {
  Home home;
  // This second override is undone before the one inside Home, as locals are destroyed in reverse
  // order, so the environment ends as it began. With it set, the folder is cfg/google-chrome, with
  // no .config in between.
  tolvanmere::testing::ScopedEnv config("XDG_CONFIG_HOME", (home.dirs.path() / "cfg").string());
  ASSERT_EQ(home.call("install_browser_extension_host",
                      {{"browser", "chrome"}, {"extensionId", kChromeId}}),
            Result<Json>(Json(nullptr)));
  EXPECT_TRUE(fs::exists(home.dirs.path() / "cfg/google-chrome/NativeMessagingHosts/"
                                            "com.tolvanmere.offline.json"));
  // A manifest someone else wrote under our name is not counted as ours.
  const fs::path manifest =
      home.dirs.path() / "cfg/google-chrome/NativeMessagingHosts/com.tolvanmere.offline.json";
  // The temporary stream is closed at the end of this statement, so the text is written out before
  // the status is read. The name is right and the launcher was not touched, but path points
  // elsewhere, and that is enough to turn the status to false.
  std::ofstream(manifest) << R"({"name":"com.tolvanmere.offline","path":"/usr/bin/true"})";
  EXPECT_EQ(home.call("browser_extension_host_installed", {{"browser", "chrome"}}),
            Result<Json>(Json(false)));
}

}  // namespace
}  // namespace tolvanmere::commands
