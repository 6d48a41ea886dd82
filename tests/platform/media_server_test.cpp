// The loopback media server over real HTTP: only addresses under its secret are answered, with
// the media scheme's scope and ranges.
#include "platform/media_server.hpp"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "support/test_support.hpp"

namespace tolvanmere::platform {
namespace {

namespace fs = std::filesystem;

// Tests how the secret is split off a request path, then runs a real server and speaks HTTP to it
// over a loopback socket. The server does its work on a GLib main context owned by the fixture,
// and that context only advances while the test thread iterates it. ask() therefore sends each
// request from a second thread and iterates the context until the reply is in. SetUp() learns the
// port and the secret from the running server, and address_of() builds request targets from them.
TEST(MediaServerFilePart, OnlyWhatFollowsTheSecretSegment) {
  struct Case {
    std::string_view path;
    std::optional<std::string_view> part;
  };
  // The secret must be the whole first segment, in the same case, with something after its slash.
  // The rest comes back still escaped; decoding is left to a later step.
  const Case cases[] = {
      {"/s3cr3t/%2Fhome%2Fa.wav", "%2Fhome%2Fa.wav"},
      {"/s3cr3t/x", "x"},
      {"/s3cr3t/", std::nullopt},
      {"/s3cr3t", std::nullopt},
      {"/s3cr3tX/x", std::nullopt},
      {"/s3cr3/tx", std::nullopt},
      {"/S3CR3T/x", std::nullopt},
      {"s3cr3t/x", std::nullopt},
      {"//s3cr3t/x", std::nullopt},
      {"/%2Fhome%2Fa.wav", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media_server_file_part(c.path, "s3cr3t"), c.part) << c.path;
  }
  // With an empty secret the empty segment in "//x" would match, so an empty secret has to match
  // nothing.
  EXPECT_EQ(media_server_file_part("//x", ""), std::nullopt);
}

// A status of 0 means that no complete response head arrived.
struct Reply {
  int status = 0;
  std::string head;
  std::string body;
};

// One HTTP/1.1 request on a fresh connection, read to its end, or only until `read_at_most`
// bytes arrived when it is given (the connection is then dropped, as a player drops it).
Reply request(int port, const std::string& method, const std::string& target,
              const std::string& extra_headers,
              std::size_t read_at_most = std::numeric_limits<std::size_t>::max()) {
  Reply reply;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return reply;
  }
  // The blank line ending the head follows extra_headers directly, so each extra header must bring
  // its own line break. "Connection: close" makes the server end the connection, which is how the
  // read loop finds the end of the body.
  const std::string text =
      fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n{}\r\n", method,
                  target, extra_headers);
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    close(fd);
    return reply;
  }
  std::string all;
  char buffer[4096];
  // The limit is tested before each read, so up to 4095 bytes more than read_at_most may be
  // collected.
  for (ssize_t got; all.size() < read_at_most && (got = read(fd, buffer, sizeof buffer)) > 0;) {
    all.append(buffer, got);
  }
  close(fd);
  const auto split = all.find("\r\n\r\n");
  // Also keeps the fixed offsets below within the text.
  if (split == std::string::npos || all.size() < 12) return reply;
  // "HTTP/1.1 " takes nine characters, so the three digits of the status start at index 9.
  reply.status = std::stoi(all.substr(9, 3));
  reply.head = all.substr(0, split);
  reply.body = all.substr(split + 4);
  return reply;
}

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the server starts, so that its sources attach to this context, the one ask()
    // iterates, and not to the global default.
    g_main_context_push_thread_default(context_);
    testing::write_file(allowed_ / "talk.wav", "0123456789");
    testing::write_file(dir_ / "secret.txt", "not for the page");
    auto started = MediaServer::start(
        [this](const fs::path& real) { return real.parent_path() == fs::canonical(allowed_); });
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    const std::string& base = server_->base();
    ASSERT_TRUE(base.starts_with(server_->origin() + "/")) << base;
    ASSERT_TRUE(server_->origin().starts_with("http://127.0.0.1:")) << server_->origin();
    port_ = std::stoi(server_->origin().substr(17));
    // The base is the origin, a slash and the secret; the + 1 skips that slash.
    secret_ = base.substr(server_->origin().size() + 1);
    ASSERT_GE(secret_.size(), 32u);
  }
  void TearDown() override {
    // What is left of finished connections is let go before the server goes.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    // The server goes while its context still exists and is still the thread default; popping and
    // unreferencing follow in the reverse order of setup.
    server_.reset();
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Runs the server's main context while a client thread asks.
  Reply ask(const std::string& method, const std::string& target,
            const std::string& extra_headers = "",
            std::size_t read_at_most = std::numeric_limits<std::size_t>::max()) {
    Reply reply;
    // Set after the reply is stored. The reply itself is read after join(), so it needs no lock of
    // its own.
    std::atomic<bool> done = false;
    std::thread client([&] {
      reply = request(port_, method, target, extra_headers, read_at_most);
      done = true;
      // Without this the loop could block for good: once the client has finished, there may be no
      // further event to wake the context. A wakeup sent before the loop blocks is not lost, since
      // it makes the next iteration return at once.
      g_main_context_wakeup(context_);
    });
    while (!done) g_main_context_iteration(context_, TRUE);
    client.join();
    return reply;
  }

  std::string address_of(const fs::path& file) {
    // With no extra characters allowed, slashes are escaped too and the whole path becomes one
    // segment. The result is newly allocated and has to be freed with g_free().
    char* escaped = g_uri_escape_string(file.c_str(), nullptr, FALSE);
    std::string out = "/" + secret_ + "/" + escaped;
    g_free(escaped);
    return out;
  }

  testing::TempDir dir_;
  // Creates the folder during construction, because the scope check calls fs::canonical(), which
  // fails on a missing path. dir_ must stay declared above it.
  fs::path allowed_ = [this] {
    fs::create_directories(dir_ / "media");
    return dir_ / "media";
  }();
  GMainContext* context_ = g_main_context_new();
  std::unique_ptr<MediaServer> server_;
  int port_ = 0;
  std::string secret_;
};

TEST_F(MediaServerTest, ServesRangesAndWholeFilesInsideTheScope) {
  const Reply part = ask("GET", address_of(allowed_ / "talk.wav"), "Range: bytes=2-5\r\n");
  EXPECT_EQ(part.status, 206) << part.head;
  // Bytes 2 to 5 inclusive are four bytes, and the content's digits equal their offsets.
  EXPECT_EQ(part.body, "2345");
  EXPECT_NE(part.head.find("Content-Range: bytes 2-5/10"), std::string::npos) << part.head;
  EXPECT_NE(part.head.find("Content-Type: audio/wav"), std::string::npos) << part.head;
  EXPECT_NE(part.head.find("Access-Control-Allow-Origin: tolvanmere://localhost"),
            std::string::npos)
      << part.head;

  const Reply whole = ask("GET", address_of(allowed_ / "talk.wav"));
  EXPECT_EQ(whole.status, 200) << whole.head;
  EXPECT_EQ(whole.body, "0123456789");

  const Reply past = ask("GET", address_of(allowed_ / "talk.wav"), "Range: bytes=50-\r\n");
  EXPECT_EQ(past.status, 416) << past.head;
}

TEST_F(MediaServerTest, LongFilesGoOutWholeInChunksAndAnAbandonedAnswerHarmsNothing) {
  // 3145745 bytes; the odd 17 leaves a short last piece for any chunk size that divides 1 MiB.
  std::string long_file(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes, a prime, so a chunk that is skipped, repeated or swapped
  // does not line up with the expected text.
  for (std::size_t i = 0; i < long_file.size(); ++i) long_file[i] = static_cast<char>(i * 7 % 251);
  testing::write_file(allowed_ / "long.wav", long_file);
  testing::write_file(allowed_ / "empty.wav", "");
  const std::string address = address_of(allowed_ / "long.wav");

  const Reply whole = ask("GET", address);
  EXPECT_EQ(whole.status, 200) << whole.head;
  // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of binary
  // data.
  EXPECT_TRUE(whole.body == long_file) << whole.body.size();

  const Reply middle = ask("GET", address, "Range: bytes=200000-2900000\r\n");
  EXPECT_EQ(middle.status, 206) << middle.head;
  // Both bounds count: 2900000 - 200000 + 1 = 2700001 bytes.
  EXPECT_TRUE(middle.body == long_file.substr(200000, 2700001)) << middle.body.size();

  // The player drops the connection after the first bytes; the next request is served as usual.
  const Reply dropped = ask("GET", address, "", 70000);
  // The head is among the bytes read before the drop, so the status is known although the body is
  // cut short.
  EXPECT_EQ(dropped.status, 200) << dropped.head;
  const Reply tail = ask("GET", address, "Range: bytes=-5\r\n");
  EXPECT_EQ(tail.status, 206) << tail.head;
  EXPECT_EQ(tail.body, long_file.substr(long_file.size() - 5));

  const Reply head = ask("HEAD", address);
  EXPECT_EQ(head.status, 200) << head.head;
  // HEAD announces the full file size while sending no body.
  EXPECT_NE(head.head.find(fmt::format("Content-Length: {}", long_file.size())), std::string::npos)
      << head.head;
  EXPECT_EQ(head.body, "");

  // Without a range an empty file is an ordinary 200; there is no byte range to fail on.
  const Reply empty = ask("GET", address_of(allowed_ / "empty.wav"));
  EXPECT_EQ(empty.status, 200) << empty.head;
  EXPECT_EQ(empty.body, "");
}

TEST_F(MediaServerTest, RefusesWithoutTheSecretOutsideTheScopeAndOtherMethods) {
  const std::string inside = address_of(allowed_ / "talk.wav");
  // The first two targets are cut from a valid address: one loses the secret, the other gets a
  // wrong one. Both end in 404, while a correct secret with a file outside the scope, or a missing
  // file, gives 403. POST is refused even for an address that GET would serve.
  struct Case {
    std::string method;
    std::string target;
    int status;
  } cases[] = {
      {"GET", "/" + std::string(inside.substr(secret_.size() + 2)), 404},
      {"GET", "/wrong" + inside.substr(secret_.size() + 1), 404},
      {"GET", address_of(dir_ / "secret.txt"), 403},
      // The HTTP layer already turns away an escaped "..".
      {"GET", address_of(allowed_ / ".." / "secret.txt"), 400},
      {"GET", address_of(allowed_ / "missing.wav"), 403},
      {"POST", inside, 405},
  };
  for (const auto& c : cases) {
    const Reply reply = ask(c.method, c.target);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << "\n" << reply.head;
    // Whatever the status, no reply may carry the content of the file outside the media folder.
    EXPECT_EQ(reply.body.find("not for the page"), std::string::npos) << c.target;
  }
}

}  // namespace
}  // namespace tolvanmere::platform
