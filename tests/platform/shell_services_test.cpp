// The shell services without a window: the packaged permission table and scopes as the shell
// applies them, the opener's rules, and how the page's arguments are read.
#include "platform/shell_services.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <filesystem>
#include <vector>

#include "platform/dialogs.hpp"
#include "platform/file_drops.hpp"
#include "platform/opener.hpp"
#include "platform/page_channel.hpp"
#include "support/test_support.hpp"
#include "util/path_text.hpp"

namespace tolvanmere::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(PermissionWiring, ThePackagedTableDecidesEveryShellCall) {
  // The check returns no value for an allowed command and the refusal text otherwise.
  const PermissionCheck check = config_permission_check();
  struct Case {
    std::string_view window;
    std::string_view command;
    bool allowed;
  };
  // Grants belong to a window and a command together: `show` is allowed to the dictation widget
  // but refused to the main window. A window the table does not know is refused even `version`,
  // which the three known ones may call.
  const Case cases[] = {
      {"main", "plugin:app|version", true},
      {"dictation-widget", "plugin:app|version", true},
      {"meeting-popup", "plugin:app|version", true},
      {"main", "plugin:dialog|open", true},
      {"main", "plugin:opener|reveal_item_in_dir", true},
      {"main", "plugin:process|exit", true},
      {"main", "plugin:updater|check", true},
      {"main", "plugin:window|start_dragging", true},
      {"main", "plugin:resources|close", true},
      {"dictation-widget", "plugin:window|show", true},
      {"dictation-widget", "plugin:window|hide", true},
      {"main", "plugin:window|show", false},
      {"meeting-popup", "plugin:window|hide", false},
      {"dictation-widget", "plugin:window|close", false},
      {"main", "plugin:updater|install", false},
      {"main", "plugin:notification|notify", false},
      {"another-window", "plugin:app|version", false},
  };
  for (const auto& c : cases) {
    const auto refusal = check(std::string(c.window), std::string(c.command));
    if (c.allowed) {
      EXPECT_EQ(refusal, std::nullopt) << c.command << " from " << c.window;
    } else {
      EXPECT_EQ(refusal, "Command " + std::string(c.command) + " not allowed by ACL")
          << c.command << " from " << c.window;
    }
  }
}

// Replies settle at once; these services answer on the calling thread.
struct Page {
  std::vector<Reply> replies;

  // The responder keeps a pointer to this Page, so the Page must live until the reply has come.
  // The second function runs whatever it is handed on the spot instead of queueing it, so a
  // service that answers during the call has its reply in `replies` when route returns.
  Responder responder() {
    return Responder([this](Reply r) { replies.push_back(std::move(r)); },
                     [](std::move_only_function<void()> fn) { fn(); }, "call");
  }
};

// Runs the opener services on a router with the packaged permission table and with scopes that
// point into a temporary tree. Nothing is really launched: the function handed to the services
// only records each address in `opened`, so tests can check both the reply and what would have
// left the application.
class OpenerServices : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(resource / "resources");
    fs::create_directories(app_data);
    testing::write_file(resource / "resources" / "tolvanmere-vornik.mcpb", "zip");
    testing::write_file(resource / "resources" / "NOTICES.md", "notices");
    testing::write_file(app_data / "notes.md", "notes");
    router.set_permission_check(config_permission_check());
    register_opener_services(router, config_service_scopes({app_data, resource, {}}),
                             [this](const std::string& uri) { opened.push_back(uri); });
  }

  // Suits services that answer before route returns. Exactly one reply is expected; when none
  // came, an empty Reply is returned so that the test fails on its checks rather than by reading
  // from an empty vector.
  Reply call(const std::string& name, json args, const std::string& window = "main") {
    Page page;
    router.route(window, name, std::move(args), page.responder());
    EXPECT_EQ(page.replies.size(), 1u) << name;
    return page.replies.empty() ? Reply{} : page.replies.front();
  }

  // Members are initialised in the order they are declared, so `tmp` has to stand before the two
  // paths built from it.
  testing::TempDir tmp;
  fs::path app_data = tmp / "data";
  fs::path resource = tmp / "app";
  Router router;
  std::vector<std::string> opened;
};

TEST_F(OpenerServices, WebAndMailAddressesLeaveEverythingElseIsRefused) {
  for (std::string_view url :
       {"https://example.com/help?x=1", "http://example.com", "mailto:support@example.com"}) {
    const Reply reply = call("plugin:opener|open_url", {{"url", url}});
    EXPECT_TRUE(reply.ok) << url << ": " << reply.body;
  }
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"file:///etc/passwd", "open url file:///etc/passwd: not allowed"},
      {"javascript:alert(1)", "open url javascript:alert(1): not allowed"},
      {"tel:+4912345", "open url tel:+4912345: only web and mail addresses are opened"},
      {"x-apple.systempreferences:com.apple",
       "open url x-apple.systempreferences:com.apple: only web and mail addresses are opened"},
      {"https://", "open url https://: only web and mail addresses are opened"},
  };
  for (const auto& [url, error] : refused) {
    const Reply reply = call("plugin:opener|open_url", {{"url", url}});
    EXPECT_FALSE(reply.ok) << url;
    EXPECT_EQ(reply.body, error);
  }
  // The address alone would be accepted; asking for a program to open it `with` is what gets the
  // call refused.
  EXPECT_FALSE(call("plugin:opener|open_url", {{"url", "https://x.example"}, {"with", "sh"}}).ok);
  EXPECT_EQ(call("plugin:opener|open_url", json::object()).body,
            "plugin:opener|open_url: no url given");
  // Comparing the whole list also shows that none of the refused calls above reached the opener.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/help?x=1", "http://example.com",
                                              "mailto:support@example.com"}));
}

TEST_F(OpenerServices, OpenPathOpensOnlyThePackagedExtension) {
  const fs::path extension = resource / "resources" / "tolvanmere-vornik.mcpb";
  const Reply ok = call("plugin:opener|open_path", {{"path", extension.string()}});
  EXPECT_TRUE(ok.ok) << ok.body;
  // Each path misses in its own way: another file in the same folder, a file in the data folder,
  // the right name given as a relative path, and a file that does not exist.
  for (const fs::path& other :
       {resource / "resources" / "NOTICES.md", app_data / "notes.md",
        fs::path("resources/tolvanmere-vornik.mcpb"), resource / "resources" / "missing.mcpb"}) {
    const Reply refused = call("plugin:opener|open_path", {{"path", other.string()}});
    EXPECT_FALSE(refused.ok) << other;
    EXPECT_EQ(refused.body, "open path " + other.string() + ": not allowed");
  }
  ASSERT_EQ(opened.size(), 1u);
  // The opener receives the path with symbolic links resolved, so the expected address is built
  // from the canonical form; the two would differ if the temporary folder lay behind a link.
  EXPECT_EQ(opened[0], "file://" + fs::canonical(extension).string());
}

// A Latin-1 name comes from the page as its file address and is revealed from its own bytes;
// one that is missing is named readably. No file manager answers here, so the folder is opened.
TEST_F(OpenerServices, RevealFindsANameThatIsNoUtf8FromItsAddress) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  // A lone byte E9 is é in Latin-1 but not valid UTF-8, so this name can't go into JSON as it is.
  const fs::path folder = tmp / "r\xE9union";
  fs::create_directories(folder);
  const fs::path file = folder / "m\xF8te.wav";
  testing::write_file(file, "RIFF");
  // Unlike `call`, this has to wait: the reply arrives while the GLib main context is being
  // turned. `page` stays in scope for the whole loop because the responder writes into it.
  auto reveal = [&](const fs::path& path) {
    Page page;
    router.route("main", "plugin:opener|reveal_item_in_dir",
                 {{"paths", {util::path_as_text(path.native())}}}, page.responder());
    // Each turn blocks until the context has something to do, and the limit of 1000 turns keeps a
    // stream of unrelated events from holding the test forever.
    for (int turns = 0; page.replies.empty() && turns < 1000; ++turns) {
      g_main_context_iteration(nullptr, true);
    }
    EXPECT_EQ(page.replies.size(), 1u);
    return page.replies.empty() ? Reply{} : page.replies.front();
  };
  const Reply shown = reveal(file);
  EXPECT_TRUE(shown.ok) << shown.body;
  // The address is that of the folder, not of the file, and the byte E9 appears as `%E9`, so it
  // still names the same folder on disk.
  EXPECT_EQ(opened, (std::vector<std::string>{"file://" + tmp.path().string() + "/r%E9union"}));
  const Reply missing = reveal(folder / "d\xE9j\xE0.wav");
  EXPECT_FALSE(missing.ok);
  // For the message the Latin-1 bytes are turned into proper characters, so E9 is shown as é
  // instead of as a percent code.
  EXPECT_EQ(missing.body,
            "reveal " + tmp.path().string() + "/r\u00e9union/d\u00e9j\u00e0.wav: no such file");
}

TEST_F(OpenerServices, AWindowWithoutTheGrantNeverReachesTheOpener) {
  const Reply reply =
      call("plugin:opener|open_url", {{"url", "https://example.com"}}, "another-window");
  // The refusal has the wording of the permission check and not of the opener, although the
  // address itself would be accepted.
  EXPECT_EQ(reply.body, "Command plugin:opener|open_url not allowed by ACL");
  EXPECT_TRUE(opened.empty());
}

TEST(CheckOutsideUrl, NeedsAWellFormedWebOrMailAddress) {
  // The scheme is compared without regard to letter case.
  for (std::string_view url : {"https://example.com", "HTTP://EXAMPLE.COM/a", "mailto:a@b.c"}) {
    EXPECT_TRUE(check_outside_url(url)) << url;
  }
  // A known scheme is not enough: a space, a trailing newline or missing slashes after `https:`
  // spoil the address, and so does having no scheme at all.
  for (std::string_view url : {"https://exa mple.com", "https://example.com/\n", "ftp://x.y",
                               "data:text/html,hi", "https:example.com", "", "example.com"}) {
    EXPECT_FALSE(check_outside_url(url)) << url;
  }
}

TEST(DialogRequest, ReadsThePagesOptionsWithDefaults) {
  // The last argument, not the page, decides between opening and saving. A null option such as
  // `directory` counts as not given and keeps its default.
  auto open = read_dialog_request(
      "plugin:dialog|open",
      json{{"options",
            {{"multiple", true},
             {"filters", json::array({{{"name", "Audio"}, {"extensions", {"wav", "mp3"}}}})},
             {"title", "Add files"},
             {"defaultPath", "/home/u/Music"},
             {"directory", nullptr}}}},
      false);
  ASSERT_TRUE(open) << open.error();
  EXPECT_FALSE(open->save);
  EXPECT_TRUE(open->multiple);
  EXPECT_FALSE(open->directory);
  ASSERT_EQ(open->filters.size(), 1u);
  EXPECT_EQ(open->filters[0].name, "Audio");
  EXPECT_EQ(open->filters[0].extensions, (std::vector<std::string>{"wav", "mp3"}));
  EXPECT_EQ(open->title, "Add files");
  EXPECT_EQ(open->default_path, "/home/u/Music");

  // Options that are missing or null are no error; the request then holds only defaults.
  for (const json& args : {json::object(), json{{"options", nullptr}}, json{{"options", {}}}}) {
    auto plain = read_dialog_request("plugin:dialog|save", args, true);
    ASSERT_TRUE(plain) << args;
    EXPECT_TRUE(plain->save);
    EXPECT_FALSE(plain->multiple);
    EXPECT_TRUE(plain->filters.empty());
    EXPECT_TRUE(plain->default_path.empty());
  }
  // A save dialog never picks several files, whatever the page asks.
  auto save =
      read_dialog_request("plugin:dialog|save", json{{"options", {{"multiple", true}}}}, true);
  ASSERT_TRUE(save);
  EXPECT_FALSE(save->multiple);
}

TEST(DialogRequest, WrongTypesNameTheOption) {
  // Each message names the command and the full path of the option at fault. Filters share one
  // text for different faults: a single object in place of a list, and a list whose filter has a
  // number among its extensions.
  const std::pair<json, std::string_view> cases[] = {
      {json{{"options", 5}}, "plugin:dialog|open: options is not an object"},
      {json{{"options", {{"multiple", "yes"}}}},
       "plugin:dialog|open: options.multiple is not a boolean"},
      {json{{"options", {{"title", 1}}}}, "plugin:dialog|open: options.title is not a text"},
      {json{{"options", {{"filters", {{"name", "x"}}}}}},
       "plugin:dialog|open: options.filters is not a list of filters"},
      {json{{"options", {{"filters", json::array({{{"name", "x"}, {"extensions", {1}}}})}}}},
       "plugin:dialog|open: options.filters is not a list of filters"},
  };
  for (const auto& [args, error] : cases) {
    auto request = read_dialog_request("plugin:dialog|open", args, false);
    ASSERT_FALSE(request) << args;
    EXPECT_EQ(request.error().text(), error);
  }
}

TEST(DialogRequest, ExtensionPatternsIgnoreLetterCase) {
  // Each letter turns into a bracket holding both cases, while digits and dots stay as they are. A
  // lone `*` stands for any file and gets no `*.` in front, which would shut out names without a
  // dot.
  EXPECT_EQ(extension_pattern("wav"), "*.[wW][aA][vV]");
  EXPECT_EQ(extension_pattern("mp3"), "*.[mM][pP]3");
  EXPECT_EQ(extension_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
  EXPECT_EQ(extension_pattern("*"), "*");
}

TEST(PageChannelText, ReadsTheChannelIdAndShapesItsMessages) {
  // An id is the exact prefix followed by decimal digits up to the end of the text.
  EXPECT_EQ(channel_id(json("__CHANNEL__:7")), 7u);
  // The largest value 64 unsigned bits can hold must still be read without loss.
  EXPECT_EQ(channel_id(json("__CHANNEL__:18446744073709551615")), 18446744073709551615u);
  // A missing number, trailing letters, a sign, a space, a prefix in other case and a value that
  // is no text all give no id, rather than zero or a partly read number.
  for (const json& bad : {json("__CHANNEL__:"), json("__CHANNEL__:7x"), json("__CHANNEL__:-1"),
                          json("__CHANNEL__: 7"), json("__channel__:7"), json(7), json()}) {
    EXPECT_EQ(channel_id(bad), std::nullopt) << bad;
  }
  // Messages carry their position, starting from 0, and the end mark carries an index as well.
  EXPECT_EQ(channel_message(0, {{"event", "Started"}}),
            json({{"index", 0}, {"message", {{"event", "Started"}}}}));
  EXPECT_EQ(channel_end(3), json({{"index", 3}, {"end", true}}));
  EXPECT_FALSE(PageChannel::from_argument("main", json("not a channel")).has_value());
}

TEST(FileDrops, UriListGivesLocalPathsOnly) {
  // Line endings are mixed on purpose, and the last line has none. The comment, the blank line,
  // the web address and the file on another host are skipped without an error. Percent codes are
  // decoded to raw bytes, so `%F8` becomes the single byte F8 even though the result is not UTF-8.
  const std::string list =
      "# dragged from the file manager\r\n"
      "file:///home/u/Meeting%20notes.m4a\r\n"
      "https://example.com/talk.mp3\r\n"
      "\r\n"
      "file:///tmp/r%C3%A9union.wav\n"
      "file://remote-host/x.wav\n"
      "file:///last.mov\n"
      "file:///tmp/m%F8te.wav";
  EXPECT_EQ(paths_from_uri_list(list),
            (std::vector<std::string>{"/home/u/Meeting notes.m4a", "/tmp/r\xC3\xA9union.wav",
                                      "/last.mov", "/tmp/m\xF8te.wav"}));
  EXPECT_TRUE(paths_from_uri_list("").empty());
}

TEST(FileDrops, PayloadsCarryWhatEachKindNeeds) {
  const std::vector<std::string> paths{"/a.wav"};
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(drag_drop_payload(DragKind::enter, paths, 3, 4).dump(),
            R"({"type":"enter","paths":["/a.wav"],"position":{"x":3,"y":4}})");
  // `over` leaves out the paths even though they are passed in, and `leave` drops the position
  // too.
  EXPECT_EQ(drag_drop_payload(DragKind::over, paths, 5, 6).dump(),
            R"({"type":"over","position":{"x":5,"y":6}})");
  EXPECT_EQ(drag_drop_payload(DragKind::drop, paths, 7, 8).dump(),
            R"({"type":"drop","paths":["/a.wav"],"position":{"x":7,"y":8}})");
  EXPECT_EQ(drag_drop_payload(DragKind::leave, paths, 9, 9).dump(), R"({"type":"leave"})");
  // The count appears only here, where 2 is passed as the last argument; the drop above, made
  // without it, has no such key.
  EXPECT_EQ(drag_drop_payload(DragKind::drop, paths, 7, 8, 2).dump(),
            R"({"type":"drop","paths":["/a.wav"],"position":{"x":7,"y":8},"folders_inside":2})");
  // A Latin-1 name reaches the page in a form it can hand back as the same bytes.
  const std::vector<std::string> latin{"/m\xf8te.wav", "/a.wav"};
  // JSON text must be UTF-8, and dump throws on a stray byte such as F8. Only the name that needs
  // it becomes a file address; its neighbour stays a plain path.
  EXPECT_EQ(drag_drop_payload(DragKind::drop, latin, 7, 8).dump(),
            R"({"type":"drop","paths":["file:///m%F8te.wav","/a.wav"],"position":{"x":7,"y":8}})");
}

// A dropped folder gives way to the files directly in it, by name, hidden ones left out; the
// folders inside are counted, and a dropped file stays where it was in the list.
TEST(FileDrops, DroppedFolderGivesItsFiles) {
  testing::TempDir dir;
  const fs::path folder = dir / "talks";
  fs::create_directories(folder / "older");
  fs::create_directories(folder / ".cache");
  // Created out of order, so the sorted result can't come from creation order alone. The text file
  // is expected back too: files are not chosen by their extension here.
  for (const char* name : {"b.wav", "a.wav", "notes.txt", ".hidden.wav"}) {
    testing::write_file(folder / name, "x");
  }
  testing::write_file(folder / "older" / "c.wav", "x");
  const std::string loose = (dir / "loose.mp3").string();
  testing::write_file(loose, "x");

  // A path that does not exist is passed on unchanged instead of being dropped from the list.
  const DroppedFiles dropped = open_dropped_folders({loose, folder.string(), "/gone/x.wav"});
  EXPECT_EQ(dropped.paths, (std::vector<std::string>{
                               loose, (folder / "a.wav").string(), (folder / "b.wav").string(),
                               (folder / "notes.txt").string(), "/gone/x.wav"}));
  // Two folders lie inside, `older` and `.cache`, but the hidden one is not counted.
  EXPECT_EQ(dropped.folders_inside, 1);
  // `c.wav` was absent above because only one level is opened; it appears once its own folder is
  // the one dropped.
  EXPECT_EQ(open_dropped_folders({(folder / "older").string()}).paths,
            (std::vector<std::string>{(folder / "older" / "c.wav").string()}));
}

}  // namespace
}  // namespace tolvanmere::platform
