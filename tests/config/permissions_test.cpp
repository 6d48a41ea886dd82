/*
 * Checks how calls from a page are permitted. origin_of classifies the page's address, check_call
 * decides on a command for a window and origin, and the Grant it returns judges the arguments
 * through allows_url or allows_path. Commands starting with "plugin:" need a table entry, while
 * application commands depend on the origin and not on the window label. The path tests use real
 * files and symbolic links in a temporary directory, because the answers depend on what exists and
 * where links lead. The media scheme is judged by path_allowed with a scope taken from the app
 * configuration instead of a grant.
 */
#include "config/permissions.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "config/app_config.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::config {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

struct CallCase {
  std::string_view command;
  std::string_view window;
  Origin origin;
  bool allowed;
};

TEST(CheckCall, AllowsGrantedShellCommandsPerWindowAndRefusesTheRest) {
  // Commands match by their whole name: download_and_install is granted, yet download and install
  // are not. Window labels match exactly, so "Main" is refused where "main" is allowed, and an
  // unlisted label such as "settings-window" gets no shell command. Showing and hiding belong to
  // dictation-widget alone. The last row repeats the first with a remote origin, which is enough
  // to refuse it.
  const CallCase cases[] = {
      {"plugin:window|start_dragging", "main", Origin::local, true},
      {"plugin:window|is_visible", "meeting-popup", Origin::local, true},
      {"plugin:event|listen", "dictation-widget", Origin::local, true},
      {"plugin:event|emit_to", "meeting-popup", Origin::local, true},
      {"plugin:dialog|save", "main", Origin::local, true},
      {"plugin:app|version", "dictation-widget", Origin::local, true},
      {"plugin:updater|check", "main", Origin::local, true},
      {"plugin:updater|download_and_install", "main", Origin::local, true},
      {"plugin:process|restart", "main", Origin::local, true},
      {"plugin:window|show", "dictation-widget", Origin::local, true},
      {"plugin:window|hide", "dictation-widget", Origin::local, true},
      {"plugin:window|show", "main", Origin::local, false},
      {"plugin:window|hide", "meeting-popup", Origin::local, false},
      {"plugin:window|show", "later-window", Origin::local, false},
      {"plugin:window|close", "dictation-widget", Origin::local, false},
      {"plugin:window|close", "meeting-popup", Origin::local, false},
      {"plugin:window|set_position", "main", Origin::local, false},
      {"plugin:updater|download", "main", Origin::local, false},
      {"plugin:updater|install", "main", Origin::local, false},
      {"plugin:shell|open", "main", Origin::local, false},
      {"plugin:notification|notify", "main", Origin::local, false},
      {"plugin:global-shortcut|register", "main", Origin::local, false},
      {"plugin:fs|write_file", "main", Origin::local, false},
      {"plugin:no-such-plugin|anything", "main", Origin::local, false},
      {"plugin:window|start_dragging", "settings-window", Origin::local, false},
      {"plugin:window|start_dragging", "Main", Origin::local, false},
      {"plugin:window|start_dragging", "main", Origin::remote, false},
  };
  for (const auto& c : cases) {
    auto grant = check_call(c.command, c.window, c.origin);
    // Names the case in the failure messages of both branches.
    SCOPED_TRACE(std::string(c.command) + " from " + std::string(c.window));
    if (c.allowed) {
      ASSERT_TRUE(grant) << grant.error();
      // False marks a grant that came from the shell command table rather than from the rule for
      // application commands.
      EXPECT_FALSE(grant->app_command);
    } else {
      ASSERT_FALSE(grant);
      // The text is the same for an unknown plugin, a wrong window and a remote origin, so a
      // caller cannot tell the reasons apart by it.
      EXPECT_EQ(grant.error().text(), "Command " + std::string(c.command) + " not allowed by ACL");
    }
  }
}

TEST(CheckCall, ApplicationCommandsReachEveryWindowOfTheInterfaceOnly) {
  // "later-window" gets no shell command in the test above but may call application commands,
  // because their rule ignores the label.
  for (std::string_view window : {"main", "dictation-widget", "meeting-popup", "later-window"}) {
    auto grant = check_call("export_diagnostics", window, Origin::local);
    ASSERT_TRUE(grant) << window;
    EXPECT_TRUE(grant->app_command);
    // No path or URL rule comes with an application command.
    EXPECT_TRUE(grant->scopes.empty());
  }
  auto remote = check_call("set_llm_api_key", "main", Origin::remote);
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error().text(), "Command set_llm_api_key not allowed by ACL");
}

TEST(OriginOf, OnlyTheAppOriginIsLocal) {
  const std::pair<std::string_view, Origin> cases[] = {
      {"tolvanmere://localhost/index.html?view=main", Origin::local},
      {"tolvanmere://localhost", Origin::local},
      {"tolvanmere://localhost?view=meeting-popup", Origin::local},
      {"tolvanmere://localhost#x", Origin::local},
      {"tolvanmere://localhost.example.com/index.html", Origin::remote},
      {"tolvanmere://localhost:8080/index.html", Origin::remote},
      {"tolvanmere://localhost@example.com/", Origin::remote},
      {"https://localhost/index.html", Origin::remote},
      {"http://localhost:1420/", Origin::remote},
      {"about:blank", Origin::remote},
      {"", Origin::remote},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(origin_of(url), origin) << url;
}

TEST(AclTable, GrantsTheSameShellCommandsToTheThreeWindowsBesidesTheWidgetsVisibility) {
  // The comparison fixes the order of the labels as well, which is alphabetical.
  EXPECT_EQ(std::vector<std::string_view>(acl_windows().begin(), acl_windows().end()),
            (std::vector<std::string_view>{"dictation-widget", "main", "meeting-popup"}));
  std::set<std::string> names;
  std::set<std::string> restricted;
  for (const auto& entry : acl_entries()) {
    EXPECT_TRUE(entry.command.starts_with("plugin:")) << entry.command;
    names.insert(entry.command);
    // An empty list means the windows of acl_windows(), not any label: start_dragging has no list
    // of its own and is still refused for "settings-window".
    if (!entry.windows.empty()) {
      EXPECT_EQ(entry.windows, std::vector<std::string_view>{"dictation-widget"}) << entry.command;
      restricted.insert(entry.command);
    }
  }
  // 107 entries give 106 distinct names, so exactly one command has two entries. Adding or
  // removing a command changes these numbers.
  EXPECT_EQ(acl_entries().size(), 107u);
  EXPECT_EQ(names.size(), 106u);
  EXPECT_EQ(restricted, (std::set<std::string>{"plugin:window|hide", "plugin:window|show"}));
  // No page moves, resizes, focuses or closes a window itself.
  for (std::string_view verb :
       {"close", "set_focus", "set_size", "set_position", "minimize", "destroy"}) {
    EXPECT_FALSE(names.contains("plugin:window|" + std::string(verb))) << verb;
  }
}

TEST(GrantScopes, OpenUrlAcceptsWebMailAndPhoneAddressesOnly) {
  auto grant = check_call("plugin:opener|open_url", "main", Origin::local);
  ASSERT_TRUE(grant);
  // Besides web, mail and phone addresses, the macOS settings scheme passes; its Windows
  // counterpart is in the refused list below.
  for (std::string_view url : {"https://example.com/help", "http://example.com", "mailto:a@b.c",
                               "tel:+4912345", "x-apple.systempreferences:com.apple.preference"}) {
    EXPECT_TRUE(grant->allows_url(url)) << url;
  }
  for (std::string_view url : {"file:///etc/passwd", "javascript:alert(1)", "ms-settings:privacy",
                               "tolvanmere://localhost/", "ftp://example.com", " https://x"}) {
    EXPECT_FALSE(grant->allows_url(url)) << url;
  }
}

// Lays out three sibling folders: data for the app's files, app for its resources, and home for
// files outside both. Links lead from the permitted side to home, so that checks on the spelling
// of a path and on its real place can give different answers.
class PathScopes : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(app_data / "recordings" / "r1");
    fs::create_directories(resource / "resources");
    fs::create_directories(elsewhere);
    write_file(app_data / "recordings" / "r1" / "recording.wav", "RIFF");
    write_file(resource / "resources" / "tolvanmere-vornik.mcpb", "zip");
    write_file(resource / "resources" / "NOTICES.md", "notices");
    write_file(elsewhere / "secret.txt", "secret");
    write_file(elsewhere / "talk.mp3", "ID3");
    // By its spelling this path lies in the app data, but its target does not.
    fs::create_symlink(elsewhere / "secret.txt", app_data / "link-out.txt");
    write_file(elsewhere / "song.mp3", "ID3");
    // Gives song.mp3 two names, music/song.mp3 and home/song.mp3, of which the library callback
    // knows only the first.
    fs::create_directory_symlink(elsewhere, tmp / "music");
  }

  // The library holds talk.mp3 by its real path and song.mp3 through the linked folder.
  ScopeContext context() const {
    // The callback captures this, so a context must not outlive the fixture. Paths compare by
    // spelling, not by the file they lead to, and canonical throws for a missing file, so talk.mp3
    // must exist before the callback runs.
    return ScopeContext{app_data, resource, [this](const fs::path& path) {
                          return path == fs::canonical(elsewhere / "talk.mp3") ||
                                 path == tmp / "music" / "song.mp3";
                        }};
  }

  // ASSERT macros need a function returning void, so a refusal is reported with EXPECT and a
  // default Grant lets the test go on.
  Grant grant_for(std::string_view command) const {
    auto grant = check_call(command, "main", Origin::local);
    EXPECT_TRUE(grant) << command;
    return grant.value_or(Grant{});
  }

  // Must stay the first member: the paths below are built from it in declaration order.
  TempDir tmp;
  fs::path app_data = tmp / "data";
  fs::path resource = tmp / "app";
  fs::path elsewhere = tmp / "home";
};

TEST_F(PathScopes, ReadFileReachesAppDataAndLibraryMediaOnly) {
  const Grant grant = grant_for("plugin:fs|read_file");
  // Paths are judged by where they lead. "r1/../r1/recording.wav" stays inside and passes, while
  // "data/../home/secret.txt" begins like the app data and is refused. The folder itself, a
  // missing file and a relative path are refused too. talk.mp3 passes only through the library
  // callback.
  const std::pair<fs::path, bool> cases[] = {
      {app_data / "recordings" / "r1" / "recording.wav", true},
      {app_data / "recordings" / "r1" / ".." / "r1" / "recording.wav", true},
      {elsewhere / "talk.mp3", true},
      {app_data, false},
      {elsewhere / "secret.txt", false},
      {app_data / ".." / "home" / "secret.txt", false},
      {app_data / "link-out.txt", false},
      {app_data / "missing.wav", false},
      {"recordings/r1/recording.wav", false},
      {"/etc/passwd", false},
  };
  for (const auto& [path, allowed] : cases) {
    EXPECT_EQ(grant.allows_path(path, context()), allowed) << path;
  }
}

TEST_F(PathScopes, OpenPathOpensOnlyThePackagedExtension) {
  // Scopes belong to a command: the recording that read_file may read is refused here, and so is
  // NOTICES.md, though it lies beside the permitted package.
  const Grant grant = grant_for("plugin:opener|open_path");
  EXPECT_TRUE(grant.allows_path(resource / "resources" / "tolvanmere-vornik.mcpb", context()));
  EXPECT_FALSE(grant.allows_path(resource / "resources" / "NOTICES.md", context()));
  EXPECT_FALSE(grant.allows_path(app_data / "recordings" / "r1" / "recording.wav", context()));
}

TEST_F(PathScopes, MediaSchemeServesTheMediaFoldersAndLibraryMediaOnly) {
  // Built from the app configuration, so a change to the configured folders shows up in this test.
  const Scope scope = asset_protocol_scope(app_config().security.asset_protocol);
  EXPECT_TRUE(path_allowed(scope, app_data / "recordings" / "r1" / "recording.wav", context()));
  // The media server's secret opens media, never the library, the settings or the models.
  for (const char* name :
       {"library.sqlite3", "library.sqlite3-wal", "settings.json", "models/ggml-small-q5_1.bin"}) {
    // The file is created first, so that a refusal is about its place and not its absence.
    fs::create_directories((app_data / name).parent_path());
    if (!fs::exists(app_data / name)) write_file(app_data / name, "x");
    EXPECT_FALSE(path_allowed(scope, app_data / name, context())) << name;
  }
  for (const char* name : {"imported/job-1/talk.mp3", "playback/job-1-abc.m4a"}) {
    fs::create_directories((app_data / name).parent_path());
    write_file(app_data / name, "x");
    EXPECT_TRUE(path_allowed(scope, app_data / name, context())) << name;
  }
  // Lies outside the app's folders and is let through by the library callback alone.
  EXPECT_TRUE(path_allowed(scope, elsewhere / "talk.mp3", context()));
  EXPECT_FALSE(path_allowed(scope, elsewhere / "secret.txt", context()));
  EXPECT_FALSE(path_allowed(scope, app_data / "link-out.txt", context()));
  // As the job names it, through the link; the same file by another name is no library media.
  EXPECT_TRUE(path_allowed(scope, tmp / "music" / "song.mp3", context()));
  EXPECT_FALSE(path_allowed(scope, elsewhere / "song.mp3", context()));
  // One library file reached through the linked folder does not open its neighbours.
  EXPECT_FALSE(path_allowed(scope, tmp / "music" / "secret.txt", context()));

  // Works on a copy with only the switch changed. The recording accepted at the start is then
  // refused, so the switch overrides the folder rules.
  AssetProtocolConfig disabled = app_config().security.asset_protocol;
  disabled.enable = false;
  EXPECT_FALSE(path_allowed(asset_protocol_scope(disabled),
                            app_data / "recordings" / "r1" / "recording.wav", context()));
}

}  // namespace
}  // namespace tolvanmere::config
