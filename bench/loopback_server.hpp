#pragma once
// A stand-in server for the benchmarks: it listens on 127.0.0.1 on a port of its own, serves a
// given number of connections one after another on its own thread and then stops.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string_view>
#include <thread>
#include <utility>

namespace tolvanmere::bench {

class LoopbackServer {
 public:
  // `serve` is handed each accepted connection; the server closes it afterwards.
  LoopbackServer(int connections, std::function<void(int client)> serve)
      : serve_(std::move(serve)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, connections);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, connections] {
      for (int served = 0; served < connections; ++served) {
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        serve_(client);
        ::close(client);
      }
    });
  }
  ~LoopbackServer() {
    thread_.join();
    ::close(listener_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }

 private:
  std::function<void(int)> serve_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Writes to a connection the client may have closed: no SIGPIPE, and a failure is dropped.
inline void send_text(int client, std::string_view bytes) {
  ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

}  // namespace tolvanmere::bench
