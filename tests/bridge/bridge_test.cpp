// The bridge's wire protocol, and the listener on a real Unix socket: robustness against large,
// half-written and garbage lines, many parallel clients, peers of another user and unsafe
// socket folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <system_error>
#include <thread>

#include "bridge/client.hpp"
#include "bridge/listener.hpp"
#include "bridge/wire.hpp"
#include "support/test_support.hpp"
#include "util/async_rwlock.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::bridge {
namespace {

using Json = nlohmann::ordered_json;

// Answers every call with its client, method and params, so tests see what reached it.
class EchoHandler final : public BridgeHandler {
 public:
  // Both outcomes are produced here without suspending. A `fail` call becomes an error outcome
  // rather than an exception, so the tests can check how an RPC error travels back on a connection
  // that stays open.
  asio::awaitable<HandlerOutcome> handle(std::string client, std::string method,
                                         Json params) override {
    // Counted before the `fail` check, so refused calls are included. The tests rely on this
    // number to prove how many calls got past the protocol layer.
    calls++;
    if (method == "fail") co_return std::unexpected(RpcError{-32601, "unknown method fail"});
    Json result = Json::object();
    result["client"] = client;
    result["method"] = method;
    result["params"] = std::move(params);
    co_return result;
  }
  // Atomic because the runtime's threads raise it while the test thread reads it.
  std::atomic<int> calls{0};
};

// Runs one line through the protocol without a socket and waits for the reply. `state` carries
// over between calls, so a hello answered here also counts for the next line given the same state.
std::string answer(std::string_view line, ConnectionState& state, EchoHandler& handler,
                   util::Runtime& rt) {
  // The lambda must stay a named local: a coroutine lambda reads its captures from the lambda
  // object, which therefore has to live until block_on returns.
  auto task = [&]() -> asio::awaitable<std::string> {
    co_return co_await answer_bridge_line(line, state, handler);
  };
  return util::block_on(rt, task());
}

// One line and the reply it must get. `expected` is searched for inside the reply, so it may be a
// whole answer or just a fragment such as "-32602" where the message wording is left open.
struct ProtocolCase {
  const char* name;
  bool hello_first;
  std::string line;
  std::string expected;
};

TEST(BridgeProtocol, AnswersEveryRequestByTheTable) {
  util::Runtime rt(1, 1);
  // Serves twice: as the greeting sent ahead of the `hello_first` cases, and as the line under
  // test in "hello ok". Its client name "t" is what the handler results below echo.
  const std::string hello =
      R"({"jsonrpc":"2.0","id":1,"method":"hello","params":{"protocol":1,"client":"t"}})";
  // A line that can't be taken as one request gets -32700 with a null id, even if an id could be
  // picked out, as with the duplicate one. Once the request is readable its id is echoed as sent,
  // whatever its JSON type: the object {"a":[1]} comes back with the -32600 for version "1.0".
  const ProtocolCase cases[] = {
      {"call before hello", false, R"({"jsonrpc":"2.0","id":"x","method":"assistant.call_tool"})",
       R"({"jsonrpc":"2.0","id":"x","error":{"code":-32002,"message":"send `hello` first"}})"},
      {"hello ok", false, hello, R"({"jsonrpc":"2.0","id":1,"result":{"protocol":1}})"},
      {"wrong protocol", false,
       R"({"jsonrpc":"2.0","id":2,"method":"hello","params":{"protocol":2,"client":"t"}})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32003,"message":"Vornik speaks bridge protocol 1, this client speaks 2. Quit and reopen Vornik so both are the same version."}})"},
      {"fractional protocol", false,
       R"({"jsonrpc":"2.0","id":3,"method":"hello","params":{"protocol":1.0,"client":"t"}})",
       "-32602"},
      {"hello without params", false, R"({"jsonrpc":"2.0","id":3,"method":"hello"})", "-32602"},
      {"no id", true, R"({"jsonrpc":"2.0","method":"x"})", R"("id":null,"error":{"code":-32700)"},
      {"numeric jsonrpc", true, R"({"jsonrpc":2.0,"id":1,"method":"x"})",
       R"("id":null,"error":{"code":-32700)"},
      {"duplicate id", true, R"({"jsonrpc":"2.0","id":1,"id":2,"method":"x"})",
       R"("id":null,"error":{"code":-32700)"},
      {"trailing value", true, R"({"jsonrpc":"2.0","id":1,"method":"x"} {})",
       R"("id":null,"error":{"code":-32700)"},
      {"batch", true, R"([{"jsonrpc":"2.0","id":1,"method":"x"}])",
       R"("id":null,"error":{"code":-32700)"},
      {"jsonrpc 1.0", true, R"({"jsonrpc":"1.0","id":{"a":[1]},"method":"x"})",
       R"({"jsonrpc":"2.0","id":{"a":[1]},"error":{"code":-32600,"message":"jsonrpc must be \"2.0\""}})"},
      {"handler result", true, R"({"jsonrpc":"2.0","id":null,"method":"m","params":[1],"extra":5})",
       R"({"jsonrpc":"2.0","id":null,"result":{"client":"t","method":"m","params":[1]}})"},
      {"handler error", true, R"({"jsonrpc":"2.0","id":9,"method":"fail"})",
       R"({"jsonrpc":"2.0","id":9,"error":{"code":-32601,"message":"unknown method fail"}})"},
      {"array form", true, R"(["2.0",4,"m"])",
       R"({"jsonrpc":"2.0","id":4,"result":{"client":"t","method":"m","params":null}})"},
  };
  for (const auto& c : cases) {
    // Handler and state are new for each case, so a greeting made in one row can't let a call
    // through in the next.
    EchoHandler handler;
    ConnectionState state;
    // The reply is dropped; only the change in `state` matters, since without it every later row
    // would end in -32002.
    if (c.hello_first) answer(hello, state, handler, rt);
    std::string got = answer(c.line, state, handler, rt);
    EXPECT_NE(got.find(c.expected), std::string::npos) << c.name << ": " << got;
  }
}

// Control characters are removed and not replaced, so "a\tb\nc" becomes "abc". A name with nothing
// but blanks left turns into "unknown", yet the outer spaces of " Claude " stay. The last row is
// U+0085, a control character of two bytes in UTF-8: the cleaning has to work on code points,
// since dropping single bytes below 0x20 would miss it.
TEST(BridgeProtocol, KeepsACleanClientName) {
  struct Case {
    std::string client;
    std::string expected;
  } cases[] = {
      {"", "unknown"},
      {"   ", "unknown"},
      {"\t\n\x01", "unknown"},
      {"a\tb\nc", "abc"},
      {std::string(70, 'x'), std::string(64, 'x')},
      {" Claude ", " Claude "},
      {"\xc2\x85z", "z"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_client_name(c.client), c.expected) << c.client;
}

TEST(BridgeProtocol, FinishesLinesByTheLimitAndEncoding) {
  EXPECT_EQ(*finish_bridge_line("{}\r\n"), "{}");
  // Only the end is trimmed: the two leading spaces survive, while the ideographic space U+3000
  // and the plain space before the newline go.
  EXPECT_EQ(*finish_bridge_line("  {}\xe3\x80\x80 \n"), "  {}");
  EXPECT_EQ(*finish_bridge_line("\r\n"), "");
  EXPECT_EQ(finish_bridge_line("\xff\n").error(), kNotUtf8);
  // The newline counts towards the limit: kMaxBridgeMessageBytes - 1 spaces plus "\n" is exactly
  // the largest line accepted, and a single further byte gives kTooLarge.
  std::string at_limit(kMaxBridgeMessageBytes - 1, ' ');
  at_limit += '\n';
  EXPECT_TRUE(finish_bridge_line(at_limit));
  EXPECT_EQ(finish_bridge_line(at_limit + " ").error(), kTooLarge);
}

// ---- The listener on a real socket ----

int connect_to(const std::filesystem::path& path) {
  // The caller owns the returned descriptor and closes it; on failure it is closed here and -1 is
  // returned.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // Bounds each recv at 20 seconds, so a server that stays silent can't hang the test run. An
  // expired wait makes recv return -1, which ends the read helpers below.
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Everything the server sends until it closes the connection.
std::string read_until_closed(int fd) {
  std::string all;
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero is an orderly close and a negative value an error such as a reset; either way the bytes
    // received so far are returned.
    if (n <= 0) break;
    all.append(buf, static_cast<std::size_t>(n));
  }
  return all;
}

// Reads byte by byte so that nothing after the newline is consumed: a later read_until_closed on
// the same descriptor still sees all of it. If the stream ends first, the unfinished text is
// returned without any mark.
std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::recv(fd, &c, 1, 0) == 1) {
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

// A failed ASSERT leaves just this helper, not the calling test, which carries on with the failure
// recorded.
void send_text(int fd, std::string_view text) {
  ASSERT_TRUE(write_all(fd, text));
}

// Carries its own newline, so it can be sent as it is or joined with a following request in a
// single write.
const std::string kHello =
    R"({"jsonrpc":"2.0","id":1,"method":"hello","params":{"protocol":1,"client":"tester"}})"
    "\n";

// Holds every call until the test opens its gate; counts the calls that were cancelled while
// they waited.
class GateHandler final : public BridgeHandler {
 public:
  // Takes the write lock at once, so calls block from the start. The try_lock can't fail, as
  // nobody else knows the new lock yet. `gate` must be declared before `held`: it is then
  // constructed before the guard is taken and destroyed after the guard is released.
  GateHandler() : held(*gate.try_lock()) {}
  asio::awaitable<HandlerOutcome> handle(std::string, std::string, Json) override {
    // Raised before the wait, so a test can tell that a call is inside the handler while the gate
    // is still shut.
    entered++;
    try {
      // A shared lock, so all waiting calls get through together once the write guard is gone,
      // without queueing behind each other.
      auto pass = co_await gate.lock_shared();
    } catch (const std::system_error&) {
      // A cancelled wait surfaces as a system_error. It is rethrown after counting, so the
      // coroutine ends as cancelled and doesn't go on to return "through".
      cancelled++;
      throw;
    }
    co_return Json("through");
  }
  util::AsyncRwLock gate;
  // Resetting this opens the gate for the calls that wait and for those still to come.
  std::optional<util::AsyncRwLock::WriteGuard> held;
  std::atomic<int> entered{0};
  std::atomic<int> cancelled{0};
};

// Polls every 20 ms and returns as soon as the condition holds, so a generous limit costs time
// only on failure. The check after the loop catches a condition that came true during the last
// sleep.
template <class Condition>
bool within(std::chrono::milliseconds limit, Condition condition) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// Holds what a listener test needs but starts nothing itself, so derived fixtures and tests can
// choose the options first.
template <class Handler>
class ListenerFixture : public ::testing::Test {
 protected:
  // The listener refuses a folder that other users can enter, so the mode is set explicitly and
  // doesn't depend on the umask or on how the folder was made.
  void SetUp() override { ::chmod(dir_.path().c_str(), 0700); }
  void start(ListenerOptions options) {
    auto started = BridgeListener::start(rt_, dir_.path(), handler_, options);
    ASSERT_TRUE(started) << started.error();
    listener_ = *started;
  }
  std::filesystem::path socket() const { return bridge_socket_path(dir_.path()); }

  // Declared first and thus destroyed last: the listener reference, the handler and the folder are
  // let go while the runtime still exists.
  util::Runtime rt_{4, 2};
  testing::TempDir dir_;
  std::shared_ptr<Handler> handler_ = std::make_shared<Handler>();
  std::shared_ptr<BridgeListener> listener_;
};

class ListenerTest : public ListenerFixture<EchoHandler> {
 protected:
  void SetUp() override {
    ListenerFixture::SetUp();
    start(default_listener_options());
  }
};

// Has no SetUp that starts a listener, because each test here picks its own cap. start_with_cap
// must therefore run before anything connects.
class GatedListenerTest : public ListenerFixture<GateHandler> {
 protected:
  void start_with_cap(std::size_t cap) {
    ListenerOptions options = default_listener_options();
    options.max_connections = cap;
    start(options);
  }
};

TEST_F(ListenerTest, ServesAClientAndTheMcpModesClient) {
  // lstat doesn't follow links, so a symbolic link to a socket would fail the type check.
  struct stat st {};
  ASSERT_EQ(::lstat(socket().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Masks the group and other bits: a mode such as 0600 or 0700 passes, 0660 doesn't.
  EXPECT_EQ(st.st_mode & 077, 0u);

  auto client = BridgeClient::connect("mcp", socket());
  ASSERT_TRUE(client) << client.error().text();
  auto result = client->call("m", Json{{"k", 1}});
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->dump(), R"({"client":"mcp","method":"m","params":{"k":1}})");
  auto refused = client->call("fail", nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "unknown method fail (code -32601)");
  EXPECT_EQ(refused.error().kind<BridgeFailure>(), BridgeFailure::rpc);
  EXPECT_TRUE(client->call("m", nullptr)) << "an RPC error leaves the connection usable";
}

TEST_F(ListenerTest, ServesFiftyParallelConnections) {
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 50; ++i) {
    // launch::async gives every client a thread of its own; the deferred policy would run them one
    // after another inside get().
    answers.push_back(std::async(std::launch::async, [this, i] {
      auto client = BridgeClient::connect("c" + std::to_string(i), socket());
      // Errors are returned as text in place of the answer, so the comparison on the test thread
      // prints what went wrong.
      if (!client) return client.error().text();
      std::string joined;
      for (int call = 0; call < 5; ++call) {
        auto result = client->call("m", Json(call));
        if (!result) return result.error().text();
        // Joins the client names echoed by the server: client 7 must end with "c7c7c7c7c7". A
        // reply that reached the wrong connection would show up as a foreign name.
        joined += (*result)["client"].get<std::string>();
      }
      return joined;
    }));
  }
  for (int i = 0; i < 50; ++i) {
    std::string name = "c" + std::to_string(i);
    EXPECT_EQ(answers[i].get(), name + name + name + name + name);
  }
  // 50 clients with 5 calls each make 250. The count is exact, so it also shows that the hellos
  // are answered without reaching the handler.
  EXPECT_EQ(handler_->calls.load(), 250);
}

TEST_F(ListenerTest, ReadsALineAtTheLimitAndDropsOneOverIt) {
  std::string request = R"({"jsonrpc":"2.0","id":2,"method":"m"})";
  // The padding fills the line to exactly the limit: request.size() bytes, the spaces, and 1 byte
  // for the newline. `over` below leaves out the - 1 and is one byte too long.
  std::string at_limit =
      request + std::string(kMaxBridgeMessageBytes - request.size() - 1, ' ') + "\n";
  int fd = connect_to(socket());
  ASSERT_GE(fd, 0);
  send_text(fd, kHello);
  EXPECT_EQ(read_line(fd), R"({"jsonrpc":"2.0","id":1,"result":{"protocol":1}})");
  send_text(fd, at_limit);
  EXPECT_NE(read_line(fd).find(R"("id":2,"result")"), std::string::npos);
  std::string over = request + std::string(kMaxBridgeMessageBytes - request.size(), ' ') + "\n";
  // The server stops reading an oversized line, so this write may block on a full socket buffer;
  // it needs its own thread while the test waits for the close. The shutdown after that makes a
  // stuck write fail, so the join can't hang.
  std::thread writer([fd, over] { (void)write_all(fd, over); });
  EXPECT_EQ(read_until_closed(fd), "") << "no reply, connection closed";
  ::shutdown(fd, SHUT_RDWR);
  writer.join();
  ::close(fd);
}

TEST_F(ListenerTest, AnswersAHalfWrittenLastLineAndDropsGarbage) {
  int fd = connect_to(socket());
  ASSERT_GE(fd, 0);
  send_text(fd, kHello);
  // Blank lines between requests must not end the connection; the request sent after them still
  // has to be answered.
  send_text(fd, "\r\n   \n");
  // Sent without a newline. Shutting down the writing side tells the server that no more will
  // come, so what it has buffered counts as the last line.
  send_text(fd, R"({"jsonrpc":"2.0","id":"last","method":"m"})");
  ::shutdown(fd, SHUT_WR);
  std::string rest = read_until_closed(fd);
  EXPECT_NE(rest.find(R"({"jsonrpc":"2.0","id":1,"result":{"protocol":1}})"), std::string::npos);
  EXPECT_NE(rest.find(R"("id":"last","result")"), std::string::npos) << rest;
  ::close(fd);

  fd = connect_to(socket());
  // Text that isn't UTF-8 closes the connection without a reply, unlike the broken JSON further
  // down, which is valid UTF-8 and gets -32700. That one is sent without a hello, so parsing comes
  // before the greeting check.
  send_text(fd, "\xff\xfe garbage\n");
  EXPECT_EQ(read_until_closed(fd), "");
  ::close(fd);

  fd = connect_to(socket());
  send_text(fd, R"({"jsonrpc":"2.0","id":1,"meth)");
  ::shutdown(fd, SHUT_WR);
  EXPECT_NE(read_until_closed(fd).find("-32700"), std::string::npos);
  ::close(fd);

  EXPECT_TRUE(BridgeClient::connect("still", socket())) << "the listener is still serving";
}

// Another process of the same user that opens `count` connections, writes half a request on
// each and then holds them until it is killed.
struct SilentClients {
  // Returns once the child has reported through the pipe, so all its connection attempts are over
  // before the test goes on.
  SilentClients(const std::filesystem::path& socket, int count) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    const std::string half = R"({"jsonrpc":"2.0","id":1,"meth)";
    pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      // Hides the member of the same name: the child works on its own copy of memory, so the
      // number has to travel back through the pipe.
      int opened = 0;
      for (int i = 0; i < count; ++i) {
        int fd = connect_to(socket);
        if (fd < 0) continue;
        (void)::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
        ++opened;
      }
      (void)::write(ready[1], &opened, sizeof opened);
      // The child must never return from here, or it would go on running the test a second time.
      // Its descriptors stay open until SIGKILL ends it.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    EXPECT_EQ(::read(ready[0], &opened, sizeof opened), static_cast<ssize_t>(sizeof opened));
    ::close(ready[0]);
  }
  ~SilentClients() {
    // A failed fork leaves -1 here, and kill(-1, ...) would signal every process this user may
    // signal.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  pid_t pid = -1;
  int opened = 0;
};

// The cap the bridge takes under the usual limit of 1,024 descriptors.
class CappedListenerTest : public ListenerFixture<EchoHandler> {
 protected:
  void SetUp() override {
    ListenerFixture::SetUp();
    ListenerOptions options = default_listener_options();
    options.max_connections = 256;
    start(options);
  }
};

TEST_F(CappedListenerTest, SilentHalfWrittenClientsDoNotKeepARealCallFromItsAnswer) {
  // 300 connections are more than the cap of 256, so without a bound per process they could fill
  // every place.
  SilentClients silent(socket(), 300);
  ASSERT_EQ(silent.opened, 300);
  // Waits until some of the silent clients were taken in; otherwise the upper bound below would
  // hold trivially at zero.
  ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return listener_->open_connections() >= 8; }));
  EXPECT_LT(listener_->open_connections(), 256u) << "one process must not take every place";

  {
    // Lives in its own scope, so this client is gone before the count below has to reach zero.
    auto client = BridgeClient::connect("mcp", socket());
    ASSERT_TRUE(client) << client.error().text();
    auto result = client->call("m", Json{{"k", 1}});
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ((*result)["client"], "mcp");
  }

  // The silent process is still alive and holds its ends open, so the count can fall to zero only
  // through the listener closing them.
  EXPECT_TRUE(within(std::chrono::seconds(20), [&] { return listener_->open_connections() == 0; }))
      << "connections that never finish a request are closed; " << listener_->open_connections()
      << " still open";
}

TEST_F(ListenerTest, RefusesAPeerOfAnotherUser) {
  // The listener made by SetUp has to go first, because a folder's socket can't be shared by two
  // listeners.
  listener_.reset();
  ListenerOptions options = default_listener_options();
  // Expecting the uid next to our own turns this very process into the stranger, so the check runs
  // without root or a second account.
  options.peer_uid = ::geteuid() + 1;
  start(options);
  int fd = connect_to(socket());
  ASSERT_GE(fd, 0);
  // The listener may cut the connection before or while this is written.
  (void)write_all(fd, kHello);
  EXPECT_EQ(read_until_closed(fd), "") << "the peer's uid does not match: cut without a reply";
  ::close(fd);
  EXPECT_EQ(handler_->calls.load(), 0);
}

TEST_F(ListenerTest, ASecondUserCannotReachTheSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as a second user";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // The child reports through its exit code: 0 when the connect failed with EACCES, 3 when it
  // couldn't change user, 4 for another connect error, 5 when it got in. It uses _exit so that the
  // exit handlers copied from the parent don't run.
  pid_t child = ::fork();
  if (child == 0) {
    // The group has to change first: after setuid the process is no longer root and may not call
    // setgid for a foreign group.
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) _exit(3);
    int fd = connect_to(socket());
    if (fd < 0) _exit(errno == EACCES ? 0 : 4);
    _exit(5);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the 0700 folder keeps other users out";
}

TEST_F(ListenerTest, StoppingCutsEveryConnectionAndRemovesTheSocket) {
  int a = connect_to(socket());
  int b = connect_to(socket());
  send_text(a, kHello);
  send_text(b, kHello);
  // Reading both hello replies proves that the connections are being served before the stop, and
  // empties them so that the reads afterwards must return nothing.
  read_line(a);
  read_line(b);
  listener_->stop();
  EXPECT_EQ(read_until_closed(a), "");
  EXPECT_EQ(read_until_closed(b), "");
  ::close(a);
  ::close(b);
  EXPECT_FALSE(std::filesystem::exists(socket()));
  auto client = BridgeClient::connect("late", socket());
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind<BridgeFailure>(), BridgeFailure::not_running);
  EXPECT_EQ(client.error().code, ErrorCode::unavailable);
  EXPECT_TRUE(client.error().text().starts_with("Vornik is not running ("));
}

TEST_F(ListenerTest, NeverSharesItsSocketWithASecondListener) {
  auto second = BridgeListener::start(rt_, dir_.path(), handler_, default_listener_options());
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().text().find("another listener"), std::string::npos);
  // Also shows that the refused start didn't remove or replace the socket file of the running
  // listener.
  EXPECT_TRUE(BridgeClient::connect("first", socket())) << "the first one still serves";
}

TEST_F(GatedListenerTest, RefusesClientsBeyondItsCapAsBusyAndTakesThemOnceThereIsRoom) {
  start_with_cap(2);
  auto first = BridgeClient::connect("a", socket());
  auto second = BridgeClient::connect("b", socket());
  ASSERT_TRUE(first && second);
  auto began = std::chrono::steady_clock::now();
  auto third = BridgeClient::connect("c", socket());
  auto waited = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().kind<BridgeFailure>(), BridgeFailure::busy);
  EXPECT_EQ(third.error().text(), "Vornik's bridge pipe stayed busy");
  // The lower bound shows that the client retries before giving up, the upper one that it does
  // give up.
  EXPECT_GE(waited, std::chrono::milliseconds(1500)) << "the client waits briefly first";
  EXPECT_LT(waited, std::chrono::seconds(8));
  EXPECT_EQ(listener_->open_connections(), 2u);

  // A busy listener leaves room the moment a client goes; the next one waiting gets in.
  std::thread leave([&] {
    // The delay lets the fourth client start waiting while both places are taken, yet stays well
    // below the 1.5 seconds that a client waits at least. The moved client is destroyed as the
    // lambda ends, which frees one place.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    BridgeClient gone = std::move(*first);
  });
  auto fourth = BridgeClient::connect("d", socket());
  leave.join();
  EXPECT_TRUE(fourth) << fourth.error().text();
}

TEST_F(GatedListenerTest, DropsACallWhosePeerLeftAndAnswersOneThatOnlyStoppedWriting) {
  start_with_cap(16);
  const std::string call = R"({"jsonrpc":"2.0","id":2,"method":"m"})"
                           "\n";
  int gone = connect_to(socket());
  ASSERT_GE(gone, 0);
  // Both lines go out in one write, so the listener has to split them itself and keep the second
  // while it answers the first.
  send_text(gone, kHello + call);
  // The peer may leave only after the call has entered the handler; closing earlier would test an
  // idle connection instead.
  ASSERT_TRUE(within(std::chrono::seconds(5), [&] { return handler_->entered == 1; }));
  EXPECT_EQ(listener_->open_connections(), 1u);
  ::close(gone);
  EXPECT_TRUE(within(std::chrono::seconds(2), [&] { return listener_->open_connections() == 0; }))
      << "the descriptor of a caller that left is closed while its call waits";
  EXPECT_TRUE(within(std::chrono::seconds(2), [&] { return handler_->cancelled == 1; }))
      << "and its wait is given up";

  int half = connect_to(socket());
  ASSERT_GE(half, 0);
  send_text(half, kHello + call);
  ::shutdown(half, SHUT_WR);
  // `entered` is never reset, so the second call brings it to 2.
  ASSERT_TRUE(within(std::chrono::seconds(5), [&] { return handler_->entered == 2; }));
  // Gives the listener time to mistake the end of input for a departed peer; the connection must
  // still be open afterwards.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(listener_->open_connections(), 1u) << "a peer still reading is kept";
  // Opens the gate. The call finishes, and as the input has already ended the server closes after
  // the reply, which lets the read below return.
  handler_->held.reset();
  std::string rest = read_until_closed(half);
  EXPECT_NE(rest.find(R"({"jsonrpc":"2.0","id":2,"result":"through"})"), std::string::npos) << rest;
  ::close(half);
  // Still 1 from the first half of the test: the second call wasn't cancelled.
  EXPECT_EQ(handler_->cancelled.load(), 1);
}

TEST(BridgeClientTest, GivesUpOnAListenQueueThatStaysFull) {
  // A listener that never accepts, with room for one waiting connection, which is taken.
  testing::TempDir dir;
  auto path = dir / "full.sock";
  int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // With a backlog of 0 Linux still queues one connection, which `waiting` takes up; a blocking
  // connect after that would wait without end.
  ASSERT_EQ(::listen(server, 0), 0);
  int waiting = connect_to(path);
  ASSERT_GE(waiting, 0);
  auto began = std::chrono::steady_clock::now();
  auto client = BridgeClient::connect("late", path);
  auto waited = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind<BridgeFailure>(), BridgeFailure::busy);
  EXPECT_LT(waited, std::chrono::seconds(8)) << "the connect does not block";
  ::close(waiting);
  ::close(server);
}

TEST(BridgeFolder, RefusesALinkedOrForeignOrOpenFolder) {
  util::Runtime rt(1, 1);
  testing::TempDir base;
  auto handler = std::make_shared<EchoHandler>();
  auto real = base / "real";
  // This folder would be accepted under its own name, so the refusal below can come only from the
  // link.
  std::filesystem::create_directory(real);
  ::chmod(real.c_str(), 0700);
  std::filesystem::create_directory_symlink(real, base / "link");
  auto linked = BridgeListener::start(rt, base / "link", handler, default_listener_options());
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().text().find("symbolic link"), std::string::npos);

  auto open = base / "open";
  std::filesystem::create_directory(open);
  ::chmod(open.c_str(), 0755);
  auto opened = BridgeListener::start(rt, open, handler, default_listener_options());
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().text().find("open to other users"), std::string::npos);

  // Giving a folder to another uid needs root. The mode stays 0700, so ownership is the one thing
  // left to object to.
  if (::geteuid() == 0) {
    auto foreign = base / "foreign";
    std::filesystem::create_directory(foreign);
    ::chmod(foreign.c_str(), 0700);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    auto refused = BridgeListener::start(rt, foreign, handler, default_listener_options());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("owned by uid 65534"), std::string::npos);
  }
  // The refused start through the link must not have created a socket in the folder it points to.
  EXPECT_FALSE(std::filesystem::exists(bridge_socket_path(real)));
}

TEST(BridgeClientTest, ReadsResponsesByPosition) {
  // A stand-in server on a socket pair answers in its own words.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  LineReader reader(pair[0]);
  // One write holds a line ending in "\r\n", an empty line and a last line with no newline. The
  // shutdown after it marks the end of input, which completes that last line.
  ASSERT_TRUE(write_all(pair[1], "{\"a\":1}\r\n\n{\"b\":2}"));
  ::shutdown(pair[1], SHUT_WR);
  auto first = reader.next();
  EXPECT_EQ(first.text, "{\"a\":1}");
  // An empty line is returned as empty text and not skipped here, so callers have to pass over
  // blanks themselves.
  EXPECT_EQ(reader.next().text, "");
  auto last = reader.next();
  EXPECT_EQ(last.status, LineReader::Status::line);
  EXPECT_EQ(last.text, "{\"b\":2}");
  EXPECT_EQ(reader.next().status, LineReader::Status::end);
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace tolvanmere::bridge
