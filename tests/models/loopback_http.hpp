/*
 * Accepts connections on a background thread and answers each request with the bytes a test's
 * handler returns. The constructor opens the listener, learns its port and starts the thread; from
 * there serve() waits for clients and handle() reads one request head, records it and sends the
 * reply. http_reply() and serve_file() build well-formed replies, but a handler may return any
 * bytes. The handler runs on the server thread, so whatever it shares with the test needs its own
 * locking, as requests_ has in mutex_.
 */
#pragma once
// A small HTTP/1.1 server for download tests: bound to 127.0.0.1 on a free port, one connection
// at a time, each answered by the test's handler and then closed. It stops when dropped, and by
// itself once it has been idle for a minute, so a failing test never leaves it running.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvanmere::testing {

struct HttpRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case

  // Ask in lower case: parse() stores names that way and the lookup is exact, so "Range" would
  // find nothing.
  std::optional<std::string> header(const std::string& name) const {
    auto found = headers.find(name);
    if (found == headers.end()) return std::nullopt;
    return found->second;
  }
};

// A Content-Length above what the body holds makes a download that breaks off, and with hold_open
// one that stalls.
struct HttpReply {
  std::string bytes;       // status line, headers and body exactly as sent
  bool hold_open = false;  // keep the connection until the client closes it (at most 20 s)
};

// A complete response with the given status, extra header lines and body.
inline HttpReply http_reply(int status, const std::string& reason, const std::string& body,
                            const std::string& extra_headers = "", bool with_length = true) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  // Without a length the client learns the end of the body from the closed connection. Each line
  // in extra_headers must bring its own "\r\n".
  if (with_length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += extra_headers + "Connection: close\r\n\r\n";
  return {head + body, false};
}

// Serves `content` as a file that honours "Range: bytes=N-" (206, or 416 past its end).
inline HttpReply serve_file(const HttpRequest& request, const std::string& content) {
  auto range = request.header("range");
  if (!range) return http_reply(200, "OK", content);
  // For "bytes=100-" the text after '=' is "100-", and stoull() stops at the dash, giving 100. An
  // end after the dash is ignored.
  const std::size_t start = std::stoull(range->substr(range->find('=') + 1));
  // A start equal to the size is already past the end. This also catches empty content, so size()
  // - 1 below cannot wrap.
  if (start >= content.size()) {
    return http_reply(416, "Range Not Satisfiable", "",
                      "Content-Range: bytes */" + std::to_string(content.size()) + "\r\n");
  }
  // The last position is inclusive: 10 bytes from 4 on are sent as "bytes 4-9/10" with a body of
  // 6.
  return http_reply(206, "Partial Content", content.substr(start),
                    "Content-Range: bytes " + std::to_string(start) + "-" +
                        std::to_string(content.size() - 1) + "/" + std::to_string(content.size()) +
                        "\r\n");
}

class LoopbackHttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&, int index)>;

  explicit LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one, which getsockname() reads back below.
    address.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started in the body, when every member exists: mutex_ and requests_ are declared after
    // thread_, and the thread uses both.
    thread_ = std::thread([this] { serve(); });
  }

  ~LoopbackHttpServer() {
    // The order matters: flag, join, then close, so the thread never polls a closed descriptor.
    // The join can wait for a running handler or a silent client.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
  }

  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<HttpRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    auto idle_since = std::chrono::steady_clock::now();
    while (!stopping_ && std::chrono::steady_clock::now() - idle_since < std::chrono::minutes(1)) {
      pollfd waiting{listener_, POLLIN, 0};
      // The short wait lets the loop notice stopping_ about every 50 ms.
      if (::poll(&waiting, 1, 50) <= 0) continue;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      handle(client);
      ::close(client);
      idle_since = std::chrono::steady_clock::now();
    }
  }

  void handle(int client) {
    std::string received;
    char buffer[4096];
    while (received.find("\r\n\r\n") == std::string::npos) {
      pollfd readable{client, POLLIN, 0};
      if (::poll(&readable, 1, 5000) <= 0) return;
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    HttpRequest request = parse(received.substr(0, received.find("\r\n\r\n")));
    int index;
    {
      // Recorded before the handler runs, so index is the request's place in requests_. The lock
      // is released first, which lets a handler call requests() without a deadlock.
      std::lock_guard lock(mutex_);
      index = static_cast<int>(requests_.size());
      requests_.push_back(request);
    }
    HttpReply reply = handler_(request, index);
    std::size_t sent = 0;
    // send() may take only part of the bytes. MSG_NOSIGNAL turns a client that hung up into an
    // error return instead of a signal that would end the test process.
    while (sent < reply.bytes.size()) {
      ssize_t n =
          ::send(client, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
    if (reply.hold_open) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!stopping_ && std::chrono::steady_clock::now() < until) {
        pollfd closed{client, POLLIN, 0};
        // Readable means either more data, which is dropped, or a close, for which recv() returns
        // 0.
        if (::poll(&closed, 1, 50) > 0 && ::recv(client, buffer, sizeof buffer, 0) <= 0) break;
      }
    }
  }

  static HttpRequest parse(const std::string& head) {
    HttpRequest request;
    std::size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    request.method = first.substr(0, first.find(' '));
    std::size_t path_start = first.find(' ') + 1;
    // In "GET /a.bin HTTP/1.1" the path starts at 4 and the next space is at 10, so 6 characters
    // are taken.
    request.path = first.substr(path_start, first.find(' ', path_start) - path_start);
    std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
      std::size_t end = head.find("\r\n", at);
      // The head arrives without its closing blank line, so the last header has no "\r\n" of its
      // own.
      if (end == std::string::npos) end = head.size();
      std::string line = head.substr(at, end - at);
      std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t value = line.find_first_not_of(' ', colon + 1);
        // A header sent twice keeps its last value.
        request.headers[name] = value == std::string::npos ? "" : line.substr(value);
      }
      at = end + 2;
    }
    return request;
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<HttpRequest> requests_;
};

}  // namespace tolvanmere::testing
