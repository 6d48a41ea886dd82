/*
 * Talks to the running application over a Unix socket, one line of JSON for each message.
 * Connecting opens the socket, hands the descriptor to a BridgeClient and sends hello through the
 * same call path that later requests use. A call writes its line, takes the next line from the
 * LineReader and turns it into a result or an error. The descriptor, the reader's buffered bytes
 * and the request counter belong to one connection and move together. Only a busy listener is
 * worth another attempt; other failures end the connecting at once.
 */
#include "bridge/client.hpp"

#include "bridge/json_value.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/single_instance.hpp"
#include "util/json_strict.hpp"

namespace tolvanmere::bridge {
namespace js = util::json_strict;
using Json = nlohmann::ordered_json;

// Each round first drains the buffer into `line` and reads from the descriptor only when the line
// is still incomplete, so several lines that arrive in one read are handed out by later calls
// without touching the descriptor.
LineReader::Read LineReader::next(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::string line;
  for (;;) {
    // Take what the buffer holds, up to and including a line feed.
    std::string_view held(buffer_.data() + start_, buffer_.size() - start_);
    auto lf = held.find('\n');
    std::size_t take = lf == std::string_view::npos ? held.size() : lf + 1;
    // One byte past the limit is enough to know that a line is too long, so no more than that is
    // gathered. The subtraction cannot wrap, because the loop ends as soon as `line` exceeds the
    // limit.
    take = std::min(take, kMaxBridgeMessageBytes + 1 - line.size());
    line.append(held.substr(0, take));
    start_ += take;
    // Once everything is taken the buffer is emptied, which keeps it from growing over the life of
    // the connection. Otherwise `start_` marks where the next line begins.
    if (start_ == buffer_.size()) {
      buffer_.clear();
      start_ = 0;
    }
    bool complete = !line.empty() && line.back() == '\n';
    if (complete || line.size() > kMaxBridgeMessageBytes) break;
    if (deadline) {
      // The time left is worked out anew in each round, so a sender that delivers a few bytes at a
      // time cannot stretch the deadline.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      pollfd pfd{fd_, POLLIN, 0};
      // A deadline already past becomes a wait of 0, so bytes that have arrived are still read.
      // Long waits are cut into slices of 60 seconds: with 90 seconds left, the first poll runs
      // out, the loop comes round and the second waits for the remaining 30. The clamp also keeps
      // the value within an int.
      int ready = ::poll(&pfd, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000)));
      if (ready < 0 && errno != EINTR) return {Status::error, {}, std::strerror(errno)};
      // `left` was measured before the poll, so a full wait is followed by one more round with
      // nothing left, and that round reports the time-out.
      if (ready == 0 && left.count() <= 0) return {Status::timed_out, {}, {}};
      if (ready <= 0) continue;
    }
    char chunk[kReadBufferBytes];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {Status::error, {}, std::strerror(errno)};
    // Input that stops between lines is a plain end. If bytes were gathered, they are treated as a
    // last line without its line feed.
    if (n == 0) {
      if (line.empty()) return {Status::end, {}, {}};
      break;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
  auto finished = finish_bridge_line(line);
  if (!finished) return {Status::error, {}, finished.error()};
  return {Status::line, std::move(*finished), {}};
}

std::string BridgeConnectError::text() const {
  switch (kind) {
    case Kind::not_running:
      return fmt::format("Vornik is not running ({})", detail);
    case Kind::rpc:
    case Kind::busy:
      return detail;
    case Kind::io:
      break;
  }
  return "bridge I/O error: " + detail;
}

// A time-out shares the I/O wording: call gives it the detail "timed out", which reads "bridge I/O
// error: timed out".
std::string BridgeCallError::text() const {
  if (kind == Kind::rpc) return fmt::format("{} (code {})", detail, code);
  return "bridge I/O error: " + detail;
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error; without it SIGPIPE would by default
    // end the process. The call may take only part of the bytes, hence the loop.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // send works on sockets alone; falling back to write lets the same function serve pipes and
    // files.
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
    // Without this, a write that takes nothing would repeat forever.
    if (n == 0) return std::unexpected(std::string("write accepted no bytes"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

namespace {

std::unexpected<OpenFailure> open_failure(bool busy, std::string text) {
  return std::unexpected(OpenFailure{busy, std::move(text)});
}

// Waits for a connection under way; the socket's own error once it is settled.
int finish_connect(int fd) {
  pollfd pfd{fd, POLLOUT, 0};
  int ready = 0;
  do {
    ready = ::poll(&pfd, 1, static_cast<int>(kConnectTimeLimit.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return ETIMEDOUT;
  if (ready < 0) return errno;
  // The socket also becomes ready when the connection failed, so readiness alone proves nothing.
  // SO_ERROR holds the outcome, with 0 for success.
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

}  // namespace

std::expected<int, OpenFailure> open_bridge_socket(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The comparison keeps one byte for the terminating zero. On Linux, where sun_path holds 108
  // bytes, a path of 107 still fits and one of 108 is refused.
  if (path.native().size() >= sizeof addr.sun_path) {
    return open_failure(false, fmt::format("socket path {} is too long", path.string()));
  }
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  // Non-blocking, so that a full listen queue answers at once instead of holding the caller.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return open_failure(false, std::strerror(errno));
  int error = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    error = errno == EINPROGRESS ? finish_connect(fd) : errno;
  }
  if (error != 0) {
    ::close(fd);
    // EAGAIN means a full listen queue, which may clear, so the caller is told to try again.
    // Errors such as ENOENT or ECONNREFUSED mean nobody is listening and are final.
    if (error == EAGAIN || error == ETIMEDOUT) return open_failure(true, std::strerror(error));
    return open_failure(false, std::strerror(error));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Our tool calls go to nobody but ourselves.
  auto uid = platform::socket_peer_uid(fd);
  // A socket whose owner cannot be determined is turned down just like one served by another user.
  // This has to come before the first byte is sent.
  if (!uid || *uid != ::geteuid()) {
    ::close(fd);
    return open_failure(false, uid ? fmt::format("the bridge socket is served by uid {}", *uid)
                                   : uid.error().text());
  }
  // The descriptor now belongs to the caller, who must close it; the failing paths above have
  // closed it themselves.
  return fd;
}

// The source is left with -1, which its destructor skips; otherwise the descriptor would be closed
// twice, perhaps after its number had been given to something else.
BridgeClient::BridgeClient(BridgeClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      reader_(std::move(other.reader_)),
      next_id_(other.next_id_) {}

BridgeClient& BridgeClient::operator=(BridgeClient&& other) noexcept {
  if (this != &other) {
    // The connection held so far is closed before its descriptor is overwritten, or it would leak.
    // The check for self-assignment keeps this from closing the one being kept.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    reader_ = std::move(other.reader_);
    next_id_ = other.next_id_;
  }
  return *this;
}

BridgeClient::~BridgeClient() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<BridgeClient, BridgeConnectError> BridgeClient::connect(
    std::string_view client_name, const std::filesystem::path& socket_path,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  Json params = Json::object();
  params["client"] = client_name;
  params["protocol"] = kBridgeProtocolVersion;
  // The pause comes before each attempt except the first, so 40 attempts contain 39 pauses of 50
  // ms, about 2 seconds, plus the time the attempts themselves take.
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kBusyWait);
    auto fd = open_bridge_socket(socket_path);
    if (!fd) {
      if (fd.error().busy) continue;
      return std::unexpected(
          BridgeConnectError{BridgeConnectError::Kind::not_running, fd.error().text});
    }
    // From here the client owns the descriptor, so each `continue` or error return below closes
    // it, and a new attempt starts with a fresh socket and an empty buffer.
    BridgeClient client(*fd);
    auto hello = client.call("hello", params, deadline);
    if (hello) return client;
    const auto& error = hello.error();
    // A listener can accept the connection and still answer hello with the busy code; that is
    // retried like a full queue. Any other error object is a real answer and is passed on with its
    // code.
    if (error.kind == BridgeCallError::Kind::rpc && error.code == kBusyCode) continue;
    if (error.kind == BridgeCallError::Kind::rpc) {
      return std::unexpected(
          BridgeConnectError{BridgeConnectError::Kind::rpc, error.detail, error.code});
    }
    return std::unexpected(BridgeConnectError{BridgeConnectError::Kind::io, error.detail});
  }
  return std::unexpected(
      BridgeConnectError{BridgeConnectError::Kind::busy, std::string(kStayedBusy)});
}

namespace {

std::expected<Json, BridgeCallError> read_response(std::string_view text) {
  auto value = js::parse(text);
  if (!value)
    return std::unexpected(
        BridgeCallError{BridgeCallError::Kind::io, value.error().to_error().text()});
  static constexpr js::FieldKey kKeys[] = {
      {"jsonrpc", true}, {"id", true}, {"result", false}, {"error", false}};
  // Both stay unset when their key is missing or null, so a response carrying "error": null still
  // counts as a success.
  std::optional<js::Value> result;
  std::optional<RpcError> error;
  auto status = js::read_fields(
      *value, {"struct Response"}, kKeys,
      [&](std::size_t index, const js::Value& item) -> js::Checked {
        if (index == 0) {
          TRY(js::read_string(item));
        } else if (index == 2) {
          if (!item.is_null()) result = item;
        } else if (index == 3 && !item.is_null()) {
          static constexpr js::FieldKey kErrorKeys[] = {{"code", true}, {"message", true}};
          RpcError rpc;
          auto read =
              js::read_fields(item, {"struct RpcError"}, kErrorKeys,
                              [&](std::size_t i, const js::Value& v) -> js::Checked {
                                if (i == 0) {
                                  // The parsed number may be held as signed or unsigned. An
                                  // unsigned one is taken up to 9223372036854775807; anything
                                  // larger, or not a whole number, is an invalid type.
                                  if (auto n = std::get_if<std::int64_t>(&v.data)) {
                                    rpc.code = *n;
                                  } else if (auto u = std::get_if<std::uint64_t>(&v.data);
                                             u && *u <= static_cast<std::uint64_t>(INT64_MAX)) {
                                    rpc.code = static_cast<std::int64_t>(*u);
                                  } else {
                                    return std::unexpected(js::invalid_type(v, "i64"));
                                  }
                                  return {};
                                }
                                auto m = TRY(js::read_string(v));
                                rpc.message = std::move(m);
                                return {};
                              });
          if (!read) return std::unexpected(std::move(read.error()).within("error"));
          error = std::move(rpc);
        }
        return {};
      });
  if (!status)
    return std::unexpected(
        BridgeCallError{BridgeCallError::Kind::io, status.error().to_error().text()});
  // The error is looked at first, so it wins if a response carries a result as well.
  if (error)
    return std::unexpected(
        BridgeCallError{BridgeCallError::Kind::rpc, error->message, error->code});
  // A request that has nothing to return succeeds with a JSON null.
  if (!result) return Json(nullptr);
  return to_ordered_json(*result);
}

}  // namespace

std::expected<Json, BridgeCallError> BridgeClient::call(
    std::string_view method, const Json& params,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  // Counting up before use makes the first request, which is hello, number 1.
  ++next_id_;
  auto line = encode_request(next_id_, method, params) + "\n";
  auto sent = write_all(fd_, line);
  // A listener that refused the connection answered before reading and has gone; its answer is
  // waiting to be read.
  auto read = reader_.next(sent ? deadline : std::chrono::steady_clock::now());
  // With no such answer the write error is reported, as it is the cause and the failed read only
  // its consequence.
  if (!sent && read.status != LineReader::Status::line) {
    return std::unexpected(BridgeCallError{BridgeCallError::Kind::io, sent.error()});
  }
  switch (read.status) {
    case LineReader::Status::timed_out:
      return std::unexpected(BridgeCallError{BridgeCallError::Kind::timed_out, "timed out"});
    case LineReader::Status::error:
      return std::unexpected(BridgeCallError{BridgeCallError::Kind::io, read.error});
    case LineReader::Status::end:
      return std::unexpected(
          BridgeCallError{BridgeCallError::Kind::io, "Vornik closed the connection"});
    case LineReader::Status::line:
      break;
  }
  return read_response(read.text);
}

}  // namespace tolvanmere::bridge
