// The page bridge without a window: origin and navigation rules, invoke messages, routing with
// the permission check, replies from other threads, and event encoding.
#include "platform/web_bridge.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <set>
#include <thread>
#include <vector>

namespace tolvanmere::platform {
namespace {

using nlohmann::json;

TEST(AppOrigin, AcceptsOnlyTheApplicationsOwnOrigin) {
  struct Case {
    std::string_view uri;
    bool app;
  };
  const Case cases[] = {
      {"tolvanmere://localhost", true},
      {"tolvanmere://localhost/", true},
      {"tolvanmere://localhost/index.html?view=meeting-popup", true},
      {"tolvanmere://localhost#top", true},
      {"TOLVANMERE://LOCALHOST/index.html", true},
      {"tolvanmere://localhost.example.com/", false},
      {"tolvanmere://localhost:8080/", false},
      {"tolvanmere://localhost@evil.example/", false},
      {"tolvanmere://evil/", false},
      {"tolvanmere:/localhost/", false},
      {"http://localhost/", false},
      {"https://tolvanmere://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_origin(c.uri), c.app) << c.uri;
}

TEST(AppOrigin, PathCutsQueryAndFragmentAndKeepsEncoding) {
  EXPECT_EQ(app_path("tolvanmere://localhost"), "/");
  EXPECT_EQ(app_path("tolvanmere://localhost/"), "/");
  EXPECT_EQ(app_path("tolvanmere://localhost/index.html?view=dictation-widget"), "/index.html");
  EXPECT_EQ(app_path("tolvanmere://localhost/assets/index%2DN.css#x"), "/assets/index%2DN.css");
  EXPECT_EQ(app_path("tolvanmere://localhost?view=x"), "/");
  EXPECT_EQ(app_path("https://localhost/index.html"), std::nullopt);
  EXPECT_EQ(app_url("index.html?view=meeting-popup"),
            "tolvanmere://localhost/index.html?view=meeting-popup");
  EXPECT_EQ(app_url("/index.html"), "tolvanmere://localhost/index.html");
}

TEST(Navigation, StaysInsideAndSendsClickedOutsideLinksToTheOpener) {
  using V = NavigationVerdict;
  struct Case {
    std::string_view uri;
    bool new_window;
    bool gesture;
    V verdict;
  };
  const Case cases[] = {
      {"tolvanmere://localhost/index.html", false, false, V::allow},
      {"tolvanmere://localhost/index.html", true, true, V::refuse},
      {"https://example.com/", false, true, V::open_externally},
      {"HTTP://example.com/", true, true, V::open_externally},
      {"mailto:someone@example.com", false, true, V::open_externally},
      {"https://example.com/", false, false, V::refuse},
      {"file:///etc/passwd", false, true, V::refuse},
      {"javascript:alert(1)", false, true, V::refuse},
      {"data:text/html,hi", false, true, V::refuse},
      {"tel:123", false, true, V::refuse},
      {"about:blank", false, false, V::refuse},
      {"tolvanmere://elsewhere/", false, true, V::refuse},
      {"blob:tolvanmere://localhost/5f0c", false, false, V::download},
      {"BLOB:tolvanmere://localhost/5f0c", true, true, V::download},
      {"blob:tolvanmere://elsewhere/5f0c", false, true, V::refuse},
      {"blob:https://example.com/5f0c", false, true, V::refuse},
      {"blob:", false, true, V::refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(navigation_verdict(c.uri, c.new_window, c.gesture), c.verdict) << c.uri;
  }
}

TEST(Download, SavesUnderTheSuggestedNameWithoutOverwriting) {
  struct Case {
    std::string_view suggested;
    std::set<std::string> taken;
    std::string name;
  };
  const Case cases[] = {
      {"terms.json", {}, "terms.json"},
      {"terms.json", {"terms.json"}, "terms (1).json"},
      {"terms.json", {"terms.json", "terms (1).json"}, "terms (2).json"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
      {"notes", {"notes"}, "notes (1)"},
      {".profile", {".profile"}, ".profile (1)"},
      {"../../etc/passwd", {}, ".._.._etc_passwd"},
      {"", {}, "download"},
      {"..", {"download"}, "download (1)"},
  };
  for (const auto& c : cases) {
    auto taken = [&c](const std::string& name) { return c.taken.contains(name); };
    EXPECT_EQ(download_file_name(c.suggested, taken), c.name) << c.suggested;
  }
}

TEST(InvokeMessage, ReadsNameTokenAndArgumentObject) {
  auto full = parse_invoke_message(R"({"token":"t","name":"get_job","args":{"jobId":"a"}})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->token, "t");
  EXPECT_EQ(full->name, "get_job");
  EXPECT_EQ(full->args, json({{"jobId", "a"}}));

  auto bare = parse_invoke_message(R"({"token":"t","name":"list_jobs"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args, json::object());

  struct Bad {
    std::string_view text;
    std::string_view error;
  };
  const Bad bad[] = {
      {"not json", "read invoke message: syntax error"},
      {"[1]", "read invoke message: not a JSON object"},
      {R"({"name":"x"})", "read invoke message: no token"},
      {R"({"token":"t"})", "read invoke message: no command name"},
      {R"({"token":"t","name":""})", "read invoke message: no command name"},
      {R"({"token":"t","name":5})", "read invoke message: no command name"},
      {R"({"token":"t","name":"x","args":[1]})", "invoke x: the arguments must be an object"},
      {R"({"token":"t","name":"x","args":null})", "invoke x: the arguments must be an object"},
  };
  for (const auto& b : bad) {
    auto parsed = parse_invoke_message(b.text);
    ASSERT_FALSE(parsed) << b.text;
    EXPECT_TRUE(parsed.error().text().starts_with(b.error)) << b.text << ": " << parsed.error();
  }
}

TEST(InvokeMessage, IsReadAsStrictlyAsTheFiles) {
  auto nested = [](std::size_t depth) {
    return R"({"token":"t","name":"x","args":{"a":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}}";
  };
  // Deep enough to overflow the stack of a recursive copy; refused before any value is built.
  auto deep = parse_invoke_message(nested(100'000));
  ASSERT_FALSE(deep);
  EXPECT_TRUE(deep.error().text().starts_with("read invoke message: recursion limit exceeded"))
      << deep.error();
  EXPECT_TRUE(parse_invoke_message(nested(100)));

  struct Bad {
    std::string text;
    std::string error;
  } bad[] = {
      {R"({"token":"t","name":"x","name":"y"})", "read invoke message: duplicate field `name`"},
      {R"({"token":"t","name":"rename_job","args":{"name":"a","name":"b"}})",
       "read invoke message: duplicate field `name`"},
      {R"({"token":"t","name":"x","args":{"r":[{"k":1,"k":2}]}})",
       "read invoke message: duplicate field `k`"},
      {std::string(R"({"token":"t","name":"x"})") + '\0',
       "read invoke message: unexpected NUL byte"},
  };
  for (const auto& b : bad) {
    auto parsed = parse_invoke_message(b.text);
    ASSERT_FALSE(parsed) << b.text;
    EXPECT_TRUE(parsed.error().text().starts_with(b.error)) << b.text << ": " << parsed.error();
  }
  // An escaped NUL is a character of a text; the command's own bounds decide about it.
  auto escaped = parse_invoke_message(R"({"token":"t","name":"x","args":{"path":"a\u0000b"}})");
  ASSERT_TRUE(escaped) << escaped.error();
  EXPECT_EQ(escaped->args["path"].get<std::string>(), std::string("a\0b", 3));
}

// Collects what reaches the page; posted deliveries wait until the test runs them, as the main
// loop would.
struct FakePage {
  std::vector<Reply> replies;
  std::deque<std::move_only_function<void()>> queued;
  std::mutex mutex;

  MainPoster poster() {
    return [this](std::move_only_function<void()> fn) {
      std::lock_guard lock(mutex);
      queued.push_back(std::move(fn));
    };
  }
  Responder responder(std::string name = "cmd") {
    return Responder([this](Reply r) { replies.push_back(std::move(r)); }, poster(),
                     std::move(name));
  }
  void run_main_loop() {
    for (;;) {
      std::move_only_function<void()> fn;
      {
        std::lock_guard lock(mutex);
        if (queued.empty()) return;
        fn = std::move(queued.front());
        queued.pop_front();
      }
      fn();
    }
  }
};

TEST(Responder, FirstReplyWinsAndDeliveryWaitsForTheMainLoop) {
  FakePage page;
  Responder r = page.responder();
  Responder copy = r;
  EXPECT_TRUE(copy.resolve(json{{"a", 1}}));
  EXPECT_FALSE(r.reject("late"));
  EXPECT_FALSE(r.resolve_json("2"));
  EXPECT_TRUE(page.replies.empty());
  page.run_main_loop();
  ASSERT_EQ(page.replies.size(), 1u);
  EXPECT_TRUE(page.replies[0].ok);
  EXPECT_EQ(page.replies[0].body, R"({"a":1})");
}

TEST(Responder, RepliesFromManyThreadsSettleOnce) {
  FakePage page;
  Responder r = page.responder();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([r, i] { r.resolve(i); });
  }
  for (auto& t : threads) t.join();
  page.run_main_loop();
  ASSERT_EQ(page.replies.size(), 1u);
  EXPECT_TRUE(page.replies[0].ok);
}

// A failure that names a Latin-1 file reaches the page with that name readable, not as U+FFFD.
TEST(Responder, AFailureNamesAFileThatIsNoUtf8Readably) {
  const struct {
    const char* name;
    std::function<void(const Responder&)> reject;
  } cases[] = {
      {"reject", [](const Responder& r) { r.reject("reveal /tmp/m\xF8te.wav: no such file"); }},
      {"reject_command",
       [](const Responder& r) {
         r.reject_command(Error(ErrorCode::not_found, "reveal /tmp/m\xF8te.wav: no such file"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePage page;
    c.reject(page.responder());
    page.run_main_loop();
    ASSERT_EQ(page.replies.size(), 1u);
    EXPECT_FALSE(page.replies[0].ok);
    EXPECT_EQ(page.replies[0].body, "reveal /tmp/m\u00f8te.wav: no such file");
  }
}

TEST(Responder, DroppedWithoutReplyRejectsInsteadOfHanging) {
  FakePage page;
  { Responder r = page.responder("export_job"); }
  page.run_main_loop();
  ASSERT_EQ(page.replies.size(), 1u);
  EXPECT_FALSE(page.replies[0].ok);
  EXPECT_EQ(page.replies[0].body, "export_job: the command ended without a reply");
}

TEST(Responder, InvalidUtf8InAReplyIsReplacedNotThrown) {
  FakePage page;
  page.responder().resolve(json{{"path", std::string("a\xff")}});
  page.run_main_loop();
  ASSERT_EQ(page.replies.size(), 1u);
  EXPECT_EQ(json::parse(page.replies[0].body)["path"], "a\xEF\xBF\xBD");
}

TEST(Responder, AReplyOverTheBoundIsRefusedInPlainWords) {
  // A reply just over the bound, of each kind, is refused; one at the bound goes through whole.
  struct Case {
    bool ok;
    std::size_t size;
    bool refused;
  };
  for (const Case& c : {Case{true, kMaxReplyBytes + 1, true}, Case{false, kMaxReplyBytes + 1, true},
                        Case{true, kMaxReplyBytes, false}}) {
    FakePage page;
    std::string body(c.size, 'x');
    page.responder("get_job").send(Reply{c.ok, std::move(body)});
    page.run_main_loop();
    ASSERT_EQ(page.replies.size(), 1u);
    const Reply& reply = page.replies[0];
    if (c.refused) {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.body,
                "get_job: the reply is too large for the window (64 MB; at most 64 MB can be "
                "shown at once)");
    } else {
      EXPECT_EQ(reply.ok, c.ok);
      EXPECT_EQ(reply.body.size(), c.size);
    }
  }
  EXPECT_EQ(bounded_reply(Reply{true, std::string(2'600'000, 'x')}, "search", 1'000'000).body,
            "search: the reply is too large for the window (3 MB; at most 1 MB can be shown at "
            "once)");
}

class RouterTest : public ::testing::Test {
 protected:
  Reply route(const std::string& label, const std::string& name, json args = json::object()) {
    page.replies.clear();
    router.route(label, name, std::move(args), page.responder(name));
    page.run_main_loop();
    EXPECT_EQ(page.replies.size(), 1u) << name;
    return page.replies.empty() ? Reply{} : page.replies.front();
  }

  FakePage page;
  Router router;
  std::vector<Invocation> received;
};

TEST_F(RouterTest, ApplicationCommandsGoToTheSinkWithLabelAndPayload) {
  router.set_command_sink([this](Invocation call) {
    if (call.name != "list_jobs") return false;
    received.push_back(call);
    call.responder.resolve(json::array({1, 2}));
    return true;
  });
  const Reply ok = route("meeting-popup", "list_jobs", json{{"limit", 3}});
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.body, "[1,2]");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].window_label, "meeting-popup");
  EXPECT_EQ(received[0].payload, json({{"limit", 3}}));

  const Reply missing = route("main", "no_such_command");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.body, "Command no_such_command not found");
}

TEST_F(RouterTest, WithoutASinkEveryCommandIsNotFound) {
  EXPECT_EQ(route("main", "list_jobs").body, "Command list_jobs not found");
}

TEST_F(RouterTest, PluginCallsPassThePermissionCheckFirst) {
  std::vector<std::string> ran;
  router.register_service("plugin:app|version", [&](const std::string& label, const json&) {
    ran.push_back(label);
    return Result<json>("0.1.19");
  });
  router.register_service("plugin:window|hide", [&](const std::string& label, const json&) {
    ran.push_back(label);
    return Result<json>(nullptr);
  });
  router.set_command_sink([&](Invocation) {
    ADD_FAILURE() << "a plugin call reached the command sink";
    return false;
  });

  // No check installed: every plugin call is refused.
  EXPECT_EQ(route("main", "plugin:app|version").body,
            "Command plugin:app|version not allowed by ACL");

  router.set_permission_check(
      [](const std::string& label, const std::string& name) -> std::optional<std::string> {
        if (label == "main" && name == "plugin:app|version") return std::nullopt;
        if (name == "plugin:nothing|here") return std::nullopt;
        return not_allowed_by_acl(name);
      });
  struct Case {
    std::string label;
    std::string name;
    bool ok;
    std::string body;
  };
  const Case cases[] = {
      {"main", "plugin:app|version", true, R"("0.1.19")"},
      {"dictation-widget", "plugin:app|version", false,
       "Command plugin:app|version not allowed by ACL"},
      {"dictation-widget", "plugin:window|hide", false,
       "Command plugin:window|hide not allowed by ACL"},
      {"main", "plugin:nothing|here", false, "Command plugin:nothing|here not found"},
  };
  for (const auto& c : cases) {
    const Reply reply = route(c.label, c.name);
    EXPECT_EQ(reply.ok, c.ok) << c.label << " " << c.name;
    EXPECT_EQ(reply.body, c.body) << c.label << " " << c.name;
  }
  EXPECT_EQ(ran, std::vector<std::string>{"main"});
}

TEST_F(RouterTest, FailuresAndExceptionsBecomeRejections) {
  router.set_permission_check([](const std::string&, const std::string&) { return std::nullopt; });
  router.register_service("plugin:fs|read_file",
                          [](const std::string&, const json&) -> Result<json> {
                            return fail("read file /x: permission denied");
                          });
  router.register_service("plugin:path|join",
                          [](const std::string&, const json& args) -> Result<json> {
                            return args.at("paths").get<std::string>();
                          });
  router.set_command_sink([](Invocation) -> bool { throw std::runtime_error("boom"); });

  EXPECT_EQ(route("main", "plugin:fs|read_file").body, "read file /x: permission denied");
  const Reply thrown = route("main", "plugin:path|join");
  EXPECT_FALSE(thrown.ok);
  EXPECT_TRUE(thrown.body.starts_with("plugin:path|join: ")) << thrown.body;
  EXPECT_EQ(route("main", "list_jobs").body, "list_jobs: boom");
}

TEST_F(RouterTest, AsyncServicesAnswerLaterFromAnotherThread) {
  router.set_permission_check([](const std::string&, const std::string&) { return std::nullopt; });
  std::thread worker;
  router.register_async_service("plugin:dialog|open", [&](const std::string&, const json& args,
                                                          Responder responder) {
    worker =
        std::thread([args, responder] { responder.resolve(args.value("defaultPath", json())); });
  });
  page.replies.clear();
  router.route("main", "plugin:dialog|open", json{{"defaultPath", "/home/u"}},
               page.responder("plugin:dialog|open"));
  worker.join();
  page.run_main_loop();
  ASSERT_EQ(page.replies.size(), 1u);
  EXPECT_EQ(page.replies[0].body, R"("/home/u")");
}

TEST(Events, PayloadTravelsAsDataNeverAsCode) {
  const std::string hostile = "\"); alert(1); (\"</script>\u2028'`${x}";
  nlohmann::ordered_json payload;
  payload["zeta"] = hostile;
  payload["alpha"] = std::string("bad\xc3");
  payload["n"] = 1.5;
  const EventCall call = encode_event(hostile, payload);
  EXPECT_EQ(call.event, hostile);
  EXPECT_EQ(std::string_view(EventCall::kBody).find("alert"), std::string_view::npos);
  const auto back = nlohmann::ordered_json::parse(call.payload_json);
  EXPECT_EQ(back["zeta"], hostile);
  EXPECT_EQ(back["alpha"], "bad\xEF\xBF\xBD");
  // Member order is the sender's, not sorted.
  EXPECT_EQ(call.payload_json.find("zeta"), 2u);
  EXPECT_EQ(encode_event("e", nullptr).payload_json, "null");
}

TEST(Events, NamesThePagesMaySend) {
  for (std::string_view ok : {"open-files", "llm:chat:6f1c-9a", "a/b_c", "X1"}) {
    EXPECT_TRUE(is_valid_event_name(ok)) << ok;
  }
  for (std::string_view bad : {"", "a b", "a.b", "é", "a\"b", "a\nb"}) {
    EXPECT_FALSE(is_valid_event_name(bad)) << bad;
  }
}

TEST(BridgeScript, CarriesLabelAndTokenAsJsonStringLiterals) {
  const std::string token = new_bridge_token();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_NE(token, new_bridge_token());
  const std::string script = bridge_script("we\"ird</script>", token);
  EXPECT_NE(script.find("const token = \"" + token + "\";"), std::string::npos);
  EXPECT_NE(script.find(R"(value: "we\"ird</script>")"), std::string::npos);
  EXPECT_NE(script.find(R"(handlers["tolvanmere_ipc"])"), std::string::npos);
  EXPECT_NE(script.find("\"__TOLVANMERE_IPC__\""), std::string::npos);
  EXPECT_NE(script.find(R"("mediaBase", { value: "", )"), std::string::npos);
  const std::string served = bridge_script("main", token, "http://127.0.0.1:4711/5e\"x");
  EXPECT_NE(served.find(R"("mediaBase", { value: "http://127.0.0.1:4711/5e\"x", )"),
            std::string::npos);
}

}  // namespace
}  // namespace tolvanmere::platform
