// Streamed replies: the event-stream reader's throughput on a large recorded OpenAI-compatible
// stream, and the delay from an event's arrival at the socket to its item being forwarded as the
// page's JSON event. Prints its figures; targets: above 50 MB/s, under 20 ms.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "llm/cloud_providers.hpp"
#include "llm/sse.hpp"
#include "util/runtime.hpp"

namespace {

using namespace tolvanmere;
using Clock = std::chrono::steady_clock;

std::string chunk_event(const std::string& content) {
  return "data: "
         "{\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":"
         "0,\"delta\":{\"content\":\"" +
         content + "\"},\"finish_reason\":null}]}\n\n";
}

std::string recorded_stream() {
  std::string body;
  const std::vector<std::string> words = {"The",   " quarterly", " budget",  " review",
                                          " — ",   "é",          " decided", " to",
                                          " move", " forward",   "."};
  for (std::size_t i = 0; body.size() < 32u << 20; ++i) {
    body += chunk_event(words[i % words.size()]);
  }
  return body + "data: [DONE]\n\n";
}

// Feeds `body` in socket-sized pieces; with `drained` a receiver on another thread takes every
// item, without it the receiver is gone and only framing and parsing are measured.
double parser_throughput_mb_s(const std::string& body, bool drained) {
  auto [sender, receiver] = llm::make_token_channel();
  std::size_t items = 0;
  std::thread drain;
  if (drained) {
    drain = std::thread([&items, rx = std::move(receiver)]() mutable {
      while (rx.receive_blocking()) ++items;
    });
  } else {
    receiver.close();
  }
  const auto start = Clock::now();
  {
    llm::OpenAiStreamReader reader(std::move(sender));
    const std::size_t piece = 16 * 1024;  // what a socket read typically hands over
    for (std::size_t at = 0; at < body.size(); at += piece) {
      if (!reader.feed(std::string_view(body).substr(at, piece))) break;
    }
    reader.finish();
  }
  if (drain.joinable()) drain.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("stream parser%s: %.1f MB in %.3f s, %zu items delivered\n",
              drained ? " with a receiver" : " alone", body.size() / 1e6, seconds, items);
  return body.size() / 1e6 / seconds;
}

// A loopback server that writes one event every 10 ms, each carrying its own send time.
class TimedServer {
 public:
  explicit TimedServer(int events) : events_(events) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TimedServer() {
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  void serve() {
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::string request;
    char buffer[8192];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the rest of the body
    send(client, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
    for (int i = 0; i < events_; ++i) {
      auto now =
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
              .count();
      send(client, chunk_event(std::to_string(now)));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    send(client, "data: [DONE]\n\n");
    ::close(client);
  }
  static void send(int client, const std::string& bytes) {
    ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  int events_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

void delivery_delay() {
  const int events = 200;
  TimedServer server(events);
  util::Runtime runtime(2, 2);
  llm::OpenAiCompatProvider provider("http://127.0.0.1:" + std::to_string(server.port()) + "/v1",
                                     "bench", std::nullopt);
  auto [sender, receiver] = llm::make_token_channel();
  // The forwarder of the chat commands: each item becomes the page's JSON event text.
  auto forward = [rx = std::move(receiver)]() mutable -> asio::awaitable<std::vector<double>> {
    std::vector<double> delays_ms;
    while (auto item = co_await rx.receive()) {
      std::string page_event = llm::to_json(*item).dump();
      auto now =
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
              .count();
      if (item->kind == llm::ChatStreamEvent::Kind::delta && !page_event.empty()) {
        delays_ms.push_back((now - std::stoll(item->text)) / 1000.0);
      }
    }
    co_return delays_ms;
  };
  auto delays = asio::co_spawn(runtime.executor(), forward(), asio::use_future);
  std::vector<llm::LlmMessage> messages = {{llm::LlmRole::user, "go"}};
  llm::CompletionParams params{{}, 0.6f, 100, 7, std::nullopt};
  auto result = util::block_on(
      runtime, provider.complete_stream(std::move(messages), params, std::move(sender)));
  auto values = delays.get();
  if (!result || values.empty()) {
    std::printf("delivery delay: failed: %s\n",
                result ? "no items" : result.error().display().c_str());
    return;
  }
  std::sort(values.begin(), values.end());
  auto at = [&](double q) { return values[static_cast<std::size_t>(q * (values.size() - 1))]; };
  std::printf(
      "socket-to-page delay over %zu events: median %.3f ms, p95 %.3f ms, max %.3f ms "
      "(target < 20 ms)\n",
      values.size(), at(0.5), at(0.95), values.back());
}

}  // namespace

int main() {
  const std::string body = recorded_stream();
  double alone = parser_throughput_mb_s(body, false);
  double drained = parser_throughput_mb_s(body, true);
  std::printf(
      "stream parser throughput: %.1f MB/s alone, %.1f MB/s with a receiver on another "
      "thread (target > 50 MB/s)\n",
      alone, drained);
  delivery_delay();
  return 0;
}
