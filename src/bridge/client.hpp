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
#include "util/result.hpp"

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

// The cause of a failed connection or call, as its failure's kind. not_running: no listener
// answered at the socket ("Vornik is not running ({})", unavailable); busy: the listener
// refused or did not take the connection on every attempt ("Vornik's bridge pipe stayed busy",
// unavailable): it is running, so nothing should start another copy of it; io: the exchange
// broke ("bridge I/O error: {}", io); timed_out: no answer in time ("bridge I/O error: timed
// out", unavailable); rpc: the listener answered with an error object (internal): its message
// for a connection, "{message} (code {code})" for a call.
enum class BridgeFailure { not_running, busy, io, timed_out, rpc };

// "Vornik is not running ({cause})", a not_running failure.
Error not_running_error(std::string_view cause);

class BridgeClient {
 public:
  BridgeClient(BridgeClient&& other) noexcept;
  BridgeClient& operator=(BridgeClient&& other) noexcept;
  ~BridgeClient();

  // Opens the socket at `socket_path` and says hello as `client_name`. While the listener is busy
  // (its queue full, or it refuses for lack of room) it tries again 50 ms later, 40 times in
  // all; `deadline` bounds the wait for each hello's answer.
  static Result<BridgeClient> connect(
      std::string_view client_name, const std::filesystem::path& socket_path,
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  // One request and its response; `deadline` bounds the wait for the response.
  Result<nlohmann::ordered_json> call(
      std::string_view method, const nlohmann::ordered_json& params,
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

 private:
  explicit BridgeClient(int fd) : fd_(fd), reader_(fd) {}
  // The response, or the listener's error object; the failure when the exchange broke.
  Result<std::expected<nlohmann::ordered_json, RpcError>> exchange(
      std::string_view method, const nlohmann::ordered_json& params,
      std::optional<std::chrono::steady_clock::time_point> deadline);
  int fd_;
  LineReader reader_;
  std::uint64_t next_id_ = 0;
};

// One connection attempt to `path`, never longer than `kConnectTimeLimit`; the socket is
// blocking once connected. A failure is `busy` when the listen queue is full or the attempt ran
// out of time, `not_running` otherwise, with the system's text alone.
Result<int> open_bridge_socket(const std::filesystem::path& path);

// Writes all of `bytes`; false with the system's text on failure.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

}  // namespace tolvanmere::bridge
