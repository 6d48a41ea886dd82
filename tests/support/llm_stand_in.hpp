/*
 * Plays scripted HTTP replies to clients under test and keeps what they sent. The constructor
 * binds a loopback socket and starts the accepting thread, which gives each connection its own
 * worker. A worker reads one request, records it, calls the script with the request and its index,
 * then plays the returned reply field by field while watching for the client to leave. The body
 * builders make the text a script puts into that reply. One mutex guards the recorded requests and
 * the worker list, while the stop flag and the abandoned count are atomics.
 */
#pragma once
// A stand-in language-model service on loopback for tests: an HTTP/1.1 server on 127.0.0.1 with a
// free port, one thread per connection, each request answered by the test's script. A reply may
// be whole or sent in pieces (an event stream cut at any byte), wait before it starts, pause
// between pieces, never end (keep-alive comments until the client goes), or never answer. Every
// reply closes its connection. The server stops when dropped and by itself after a minute
// without connections, so a failing test never leaves it running.
//
// Helpers below build the bodies of the three wire formats (OpenAI-compatible, Anthropic,
// Gemini), whole and as event streams.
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

#include <nlohmann/json.hpp>

namespace tolvanmere::testing {

struct StandInRequest {
  std::string method;
  std::string path;                            // with the query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  // The lookup is exact, so ask for "authorization", not "Authorization". A header sent without a
  // value gives "", an absent one nullopt.
  std::optional<std::string> header(const std::string& name) const {
    auto found = headers.find(name);
    if (found == headers.end()) return std::nullopt;
    return found->second;
  }
  // Parses anew on every call and throws when the body is not JSON, an empty body included.
  nlohmann::json json() const { return nlohmann::json::parse(body); }
};

// serve() reads these in a fixed order: hang first, then delay, the head, the pieces, and endless
// last. With hang set, the other fields have no effect.
struct StandInReply {
  int status = 200;
  std::string reason = "OK";
  std::string content_type = "application/json";
  std::vector<std::string> pieces;           // the body, each piece written on its own
  std::chrono::milliseconds delay{0};        // before the status line
  std::chrono::milliseconds piece_delay{0};  // between pieces
  bool endless = false;       // after the pieces, keep-alive comments until the client closes
  bool hang = false;          // never answer; the connection stays open until the client closes
  std::string extra_headers;  // whole lines, each ending in "\r\n"
};

// The body is a single piece, even when empty, so serve() announces its Content-Length.
inline StandInReply whole_reply(int status, std::string reason, std::string body,
                                std::string content_type = "application/json") {
  StandInReply reply;
  reply.status = status;
  reply.reason = std::move(reason);
  reply.content_type = std::move(content_type);
  reply.pieces = {std::move(body)};
  return reply;
}

// `body` cut into pieces of `size` bytes (the last one shorter).
inline std::vector<std::string> split_every(const std::string& body, std::size_t size) {
  // Seven bytes at size 3 start pieces at 0, 3 and 6, giving lengths 3, 3 and 1. An empty body
  // gives no pieces. `size` must not be 0, or `at` would never advance.
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < body.size(); at += size) pieces.push_back(body.substr(at, size));
  return pieces;
}

// A body within the default piece size of 1 MiB stays one piece and so still gets a
// Content-Length; a body cut into more pieces ends with the connection. A piece size of 0 is taken
// as 1.
inline StandInReply stream_reply(const std::string& body, std::size_t piece_size = 1 << 20) {
  StandInReply reply;
  reply.content_type = "text/event-stream";
  reply.pieces = split_every(body, piece_size == 0 ? 1 : piece_size);
  return reply;
}

// ---- Bodies of the three wire formats ----

inline std::string openai_whole_body(const std::string& content) {
  return nlohmann::json{{"id", "x"},
                        {"object", "chat.completion"},
                        {"choices",
                         {{{"index", 0},
                           {"message", {{"role", "assistant"}, {"content", content}}},
                           {"finish_reason", "stop"}}}}}
      .dump();
}

// The blank line ends the event. dump() escapes line breaks in `content`, so a text of several
// lines cannot end its event early.
inline std::string openai_chunk_event(const std::string& content) {
  return "data: " +
         nlohmann::json{{"choices", {{{"index", 0}, {"delta", {{"content", content}}}}}}}.dump() +
         "\n\n";
}

// A recorded-style stream: a role announcement, one event per piece, a finish record, [DONE].
inline std::string openai_stream_body(const std::vector<std::string>& contents,
                                      bool with_done = true) {
  std::string body = "data: {\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\"}}]}\n\n";
  for (const auto& content : contents) body += openai_chunk_event(content);
  body += "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n";
  // Without [DONE] the finish record is the last event, and the client learns of the end from the
  // closed connection.
  if (with_done) body += "data: [DONE]\n\n";
  return body;
}

inline std::string anthropic_whole_body(const std::string& text) {
  return nlohmann::json{
      {"id", "msg"}, {"type", "message"}, {"content", {{{"type", "text"}, {"text", text}}}}}
      .dump();
}

// Each event carries its type twice, in the event line and in the data. Every delta has index 0,
// so the texts join into one content block.
inline std::string anthropic_stream_body(const std::vector<std::string>& texts) {
  std::string body = "event: message_start\ndata: {\"type\":\"message_start\"}\n\n";
  for (const auto& text : texts) {
    body += "event: content_block_delta\ndata: " +
            nlohmann::json{{"type", "content_block_delta"},
                           {"index", 0},
                           {"delta", {{"type", "text_delta"}, {"text", text}}}}
                .dump() +
            "\n\n";
  }
  body += "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  return body;
}

inline std::string gemini_record(const std::string& text,
                                 const std::optional<std::string>& finish = std::nullopt) {
  // The innermost braces of "parts" make an object and the pair around them a list of one;
  // dropping a pair changes the JSON's shape.
  nlohmann::json candidate = {{"content", {{"role", "model"}, {"parts", {{{"text", text}}}}}}};
  if (finish) candidate["finishReason"] = *finish;
  return nlohmann::json{{"candidates", {candidate}}}.dump();
}

inline std::string gemini_stream_body(const std::vector<std::string>& texts) {
  std::string body;
  // Events end in CRLF pairs here, unlike the bare line feeds of the other two formats, so a
  // client's splitter meets both. No record carries a finishReason, and no end marker follows.
  for (const auto& text : texts) body += "data: " + gemini_record(text) + "\r\n\r\n";
  return body;
}

// The script runs on the worker threads, possibly several at once, so state it shares needs its
// own guard, and whatever it captures by reference must outlive the server.
class LlmStandIn {
 public:
  using Script = std::function<StandInReply(const StandInRequest&, int index)>;

  // `port` 0 takes a free one.
  explicit LlmStandIn(Script script, int port = 0) : script_(std::move(script)) {
    // Close-on-exec keeps the socket out of programs a test starts, which could otherwise hold the
    // port after the server is gone.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int reuse = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // A failed bind, such as a port already in use, does not throw; a caller that asks for a fixed
    // port checks bound().
    bound_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::listen(listener_, 16);
    // With port 0 the kernel picks the port at bind, so the real number has to be read back for
    // port() and base_url().
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, since the loop uses the listener set up above. Clients may connect before it
    // runs: the listening socket queues them.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LlmStandIn() {
    // The order matters: the flag ends the accept loop and the workers' waits for the client, and
    // joining the acceptor first means that no worker is added after the swap below.
    stopping_ = true;
    acceptor_.join();
    std::vector<std::thread> workers;
    {
      // The threads are taken out under the lock but joined without it, because a worker needs the
      // same lock to record its request and would otherwise never finish.
      std::lock_guard lock(mutex_);
      workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
    ::close(listener_);
  }

  LlmStandIn(const LlmStandIn&) = delete;
  LlmStandIn& operator=(const LlmStandIn&) = delete;

  int port() const { return port_; }
  bool bound() const { return bound_; }
  std::string base_url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // A copy, so workers may go on adding. A request is recorded before its reply starts, so a
  // client that has its answer finds its request here.
  std::vector<StandInRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Connections whose client went away before the reply was finished.
  int abandoned() const { return abandoned_.load(); }
  // Waits (up to `limit`) until `count` connections were abandoned by their clients.
  bool wait_abandoned(int count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (abandoned_.load() < count) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  void accept_loop() {
    auto idle_since = std::chrono::steady_clock::now();
    while (!stopping_ && std::chrono::steady_clock::now() - idle_since < std::chrono::minutes(1)) {
      pollfd waiting{listener_, POLLIN, 0};
      // The 20 ms limit bounds how long a stop or the idle limit goes unnoticed.
      if (::poll(&waiting, 1, 20) <= 0) continue;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      idle_since = std::chrono::steady_clock::now();
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, client] {
        // serve() returns from many places and leaves the closing to this lambda, so it must not
        // close the client itself.
        serve(client);
        ::close(client);
      });
    }
  }

  // Waits up to `span` for the client to close; true when it did (or the server stops).
  bool client_gone_within(int client, std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    // Checks at least once, even for a span of zero.
    do {
      if (stopping_) return true;
      pollfd closed{client, POLLIN | POLLRDHUP, 0};
      if (::poll(&closed, 1, 5) > 0) {
        char buffer[256];
        // Zero bytes mean the client closed its sending side, which counts as gone. Stray bytes
        // are read and dropped, and the wait goes on.
        if (::recv(client, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) return true;
      }
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

  bool send_all(int client, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
      // connection into an error return; SIGPIPE would by default end the test process.
      ssize_t n = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  void serve(int client) {
    std::optional<StandInRequest> request = read_request(client);
    // A request that never arrived whole is neither recorded nor shown to the script.
    if (!request) return;
    int index;
    {
      std::lock_guard lock(mutex_);
      // Taken under the same lock as the push, so the index is unique and is the request's place
      // in requests(), the first being 0.
      index = static_cast<int>(requests_.size());
      requests_.push_back(*request);
    }
    // Called without the lock, so a slow script does not hold up other connections and may itself
    // call requests().
    StandInReply reply = script_(*request, index);
    if (reply.hang) {
      while (!client_gone_within(client, std::chrono::seconds(1))) {
      }
      abandoned_++;
      return;
    }
    // The check doubles as the sleep: it returns false once the whole delay has passed with the
    // client still there.
    if (reply.delay.count() > 0 && client_gone_within(client, reply.delay)) {
      abandoned_++;
      return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    head += "Content-Type: " + reply.content_type + "\r\n";
    // Only a single finite piece has its length announced, e.g. 16 for "no such endpoint".
    // Otherwise the closing connection marks the end of the body.
    if (reply.pieces.size() == 1 && !reply.endless) {
      head += "Content-Length: " + std::to_string(reply.pieces[0].size()) + "\r\n";
    }
    head += reply.extra_headers + "Connection: close\r\n\r\n";
    if (!send_all(client, head)) return;
    for (std::size_t i = 0; i < reply.pieces.size(); ++i) {
      // No pause before the first piece: three pieces wait twice.
      if (i > 0 && reply.piece_delay.count() > 0 && client_gone_within(client, reply.piece_delay)) {
        abandoned_++;
        return;
      }
      if (!send_all(client, reply.pieces[i])) {
        abandoned_++;
        return;
      }
    }
    while (reply.endless) {
      // A line starting with a colon is a comment in an event stream, so readers skip it.
      if (!send_all(client, ": keep-alive\n\n") ||
          client_gone_within(client, std::chrono::milliseconds(20))) {
        abandoned_++;
        return;
      }
    }
  }

  std::optional<StandInRequest> read_request(int client) {
    std::string received;
    char buffer[8192];
    std::size_t head_end;
    while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
      pollfd readable{client, POLLIN, 0};
      // The five seconds apply to each wait for more bytes, not to the whole request.
      if (::poll(&readable, 1, 5000) <= 0) return std::nullopt;
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    StandInRequest request = parse_head(received.substr(0, head_end));
    std::size_t length = 0;
    if (auto value = request.header("content-length")) length = std::stoull(*value);
    // Bytes that came along with the head already belong to the body; the loop below reads the
    // rest up to Content-Length, taken as 0 when absent.
    request.body = received.substr(head_end + 4);
    while (request.body.size() < length) {
      pollfd readable{client, POLLIN, 0};
      if (::poll(&readable, 1, 5000) <= 0) return std::nullopt;
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      request.body.append(buffer, static_cast<std::size_t>(n));
    }
    return request;
  }

  static StandInRequest parse_head(const std::string& head) {
    StandInRequest request;
    std::size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    request.method = first.substr(0, first.find(' '));
    std::size_t path_start = first.find(' ') + 1;
    // For "GET /v1/models HTTP/1.1" the path starts at 4 and the next space is at 14, giving the
    // ten characters "/v1/models".
    request.path = first.substr(path_start, first.find(' ', path_start) - path_start);
    std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
      std::size_t end = head.find("\r\n", at);
      if (end == std::string::npos) end = head.size();
      std::string line = head.substr(at, end - at);
      std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Leading spaces are dropped, and a value of nothing else becomes "". When a name repeats,
        // the last value wins.
        std::size_t value = line.find_first_not_of(' ', colon + 1);
        request.headers[name] = value == std::string::npos ? "" : line.substr(value);
      }
      at = end + 2;
    }
    return request;
  }

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  bool bound_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<int> abandoned_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  // Finished threads stay here too, until the destructor joins them.
  std::vector<std::thread> workers_;
  std::vector<StandInRequest> requests_;
};

}  // namespace tolvanmere::testing
