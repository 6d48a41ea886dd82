#pragma once
// The client end of the bridge, for the MCP mode: a blocking connection to the running
// application's socket, the `hello` exchange, then one request at a time, each answered by the
// next line. The line reader serves the MCP mode's standard input as well.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/wire.hpp"

namespace tolvanmere::bridge {

inline constexpr int kOpenAttempts = 40;
inline constexpr std::chrono::milliseconds kBusyWait{50};
// How long one connection attempt may take before it counts as a busy one.
inline constexpr std::chrono::milliseconds kConnectTimeLimit{500};
inline constexpr std::size_t kReadBufferBytes = 8192;

// Reads lines from a file descriptor through an 8 KiB buffer; bytes after a line feed wait for
// the next call. A line longer than the bridge limit is refused without being read whole.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  enum class Status { line, end, error, timed_out };
  struct Read {
    Status status = Status::end;
    std::string text;   // the line without trailing white space (status line)
    std::string error;  // status error
  };
  Read next(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

 private:
  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;
};

struct BridgeConnectError {
  // busy: the listener refused or did not take the connection on every attempt. It is running,
  // so nothing should start another copy of it.
  enum class Kind { not_running, rpc, io, busy } kind;
  std::string detail;  // the system's or the server's text
  std::int64_t code = 0;
  // "Vornik is not running ({})", the server's message, "bridge I/O error: {}", or
  // "Vornik's bridge pipe stayed busy".
  std::string text() const;
};

struct BridgeCallError {
  enum class Kind { io, rpc, timed_out } kind;
  std::string detail;
  std::int64_t code = 0;
  // "bridge I/O error: {}" or "{message} (code {code})".
  std::string text() const;
};

class BridgeClient {
 public:
  BridgeClient(BridgeClient&& other) noexcept;
  BridgeClient& operator=(BridgeClient&& other) noexcept;
  ~BridgeClient();

  // Opens the socket at `socket_path` and says hello as `client_name`. While the listener is busy
  // (its queue full, or it refuses for lack of room) it tries again 50 ms later, 40 times in
  // all; `deadline` bounds the wait for each hello's answer.
  static std::expected<BridgeClient, BridgeConnectError> connect(
      std::string_view client_name, const std::filesystem::path& socket_path,
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  // One request and its response; `deadline` bounds the wait for the response.
  std::expected<nlohmann::ordered_json, BridgeCallError> call(
      std::string_view method, const nlohmann::ordered_json& params,
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

 private:
  explicit BridgeClient(int fd) : fd_(fd), reader_(fd) {}
  int fd_;
  LineReader reader_;
  std::uint64_t next_id_ = 0;
};

struct OpenFailure {
  bool busy = false;  // the listen queue is full, or the attempt ran out of time
  std::string text;
};

// One connection attempt to `path`, never longer than `kConnectTimeLimit`; the socket is
// blocking once connected.
std::expected<int, OpenFailure> open_bridge_socket(const std::filesystem::path& path);

// Writes all of `bytes`; false with the system's text on failure.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

}  // namespace tolvanmere::bridge
