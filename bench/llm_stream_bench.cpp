// Streamed replies: the event-stream reader's throughput on a large recorded OpenAI-compatible
// stream, and the delay from an event's arrival at the socket to its item being forwarded as the
// page's JSON event. Prints its figures; targets: above 50 MB/s, under 20 ms.
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "bench_timing.hpp"
#include "llm/cloud_providers.hpp"
#include "llm/sse.hpp"
#include "loopback_server.hpp"
#include "util/runtime.hpp"

namespace {

using namespace tolvanmere;
using bench::Clock;
using bench::now_us;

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
  explicit TimedServer(int events)
      : events_(events), server_(1, [this](int client) { serve(client); }) {}
  int port() const { return server_.port(); }

 private:
  void serve(int client) {
    std::string request;
    char buffer[8192];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the rest of the body
    bench::send_text(
        client, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
    for (int i = 0; i < events_; ++i) {
      bench::send_text(client, chunk_event(std::to_string(now_us())));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    bench::send_text(client, "data: [DONE]\n\n");
  }

  int events_;
  bench::LoopbackServer server_;  // last: its thread serves with the members above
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
      const auto now = now_us();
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
                result ? "no items" : result.error().text().c_str());
    return;
  }
  bench::print_spread_ms("socket-to-page delay", values, 20);
}

}  // namespace

int main() {
  const std::string body = recorded_stream();
  double alone = parser_throughput_mb_s(body, false);
  double drained = parser_throughput_mb_s(body, true);
  std::printf(
      "stream parser throughput: %.1f MB/s alone, %.1f MB/s with a receiver on another "
      "thread (target > 50 MB/s: %s)\n",
      alone, drained, bench::verdict(alone > 50 && drained > 50));
  delivery_delay();
  return bench::targets_status();
}
