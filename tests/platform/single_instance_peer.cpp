// A second real process for the single-instance tests. Reports on standard output, one line each:
//   claim [args...]   claims with its own argument list and working directory; prints "primary"
//                     (then one JSON line per launch handed to it, until standard input closes),
//                     "handed-over", or "error: <text>" (exit status 2).
//   foreign <uid>     takes the lock and binds the socket, then listens as <uid>; prints
//                     "listening", accepts one connection and prints "received <bytes>".
//   send-as <uid> <socket>
//                     connects as <uid>, sends a well-formed launch and prints "answered <bytes>"
//                     with the size of the reply.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/single_instance.hpp"

namespace {

using namespace tolvanmere::platform;

void say(const std::string& line) {
  std::cout << line << std::endl;
}

int claim(std::vector<std::string> args) {
  LaunchRequest self{std::move(args), std::filesystem::current_path().string()};
  auto claimed = claim_single_instance(self, [](LaunchRequest request) {
    say(nlohmann::json{{"args", request.args}, {"cwd", request.cwd}}.dump());
  });
  if (!claimed) {
    say("error: " + claimed.error().text());
    return 2;
  }
  if (claimed->handed_over()) {
    say("handed-over");
    return 0;
  }
  say("primary");
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}

// Bytes the other side sends before it closes (or goes quiet for ten seconds).
std::size_t bytes_until_closed(int conn) {
  std::size_t total = 0;
  char buffer[4096];
  for (;;) {
    pollfd readable{conn, POLLIN, 0};
    if (::poll(&readable, 1, 10000) != 1) break;
    ssize_t n = ::read(conn, buffer, sizeof buffer);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  return total;
}

int foreign(uid_t uid) {
  auto dir = instance_dir(SingleInstanceOptions{}.app_id);
  if (!dir) {
    say("error: " + dir.error().text());
    return 2;
  }
  int lock = ::open((*dir / kInstanceLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    say("error: lock");
    return 2;
  }
  auto path = (*dir / kInstanceSocketName).string();
  ::unlink(path.c_str());
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    say("error: bind");
    return 2;
  }
  // The listening credentials are taken at listen(): from here on the socket is uid's.
  if (::setgid(uid) != 0 || ::setuid(uid) != 0 || ::listen(listener, 1) != 0) {
    say("error: drop to uid");
    return 2;
  }
  say("listening");
  pollfd wait{listener, POLLIN, 0};
  if (::poll(&wait, 1, 20000) != 1) {
    say("error: nobody connected");
    return 2;
  }
  int conn = ::accept(listener, nullptr, nullptr);
  say("received " + std::to_string(bytes_until_closed(conn)));
  return 0;
}

void put_u32(std::string& out, std::uint32_t value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

int send_as(uid_t uid, const std::string& path) {
  if (::setgid(uid) != 0 || ::setuid(uid) != 0) {
    say("error: drop to uid");
    return 2;
  }
  int conn = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(conn, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    say(std::string("error: connect: ") + std::strerror(errno));
    return 2;
  }
  std::string body;
  put_u32(body, 2);
  put_u32(body, 1);
  body += "/";
  put_u32(body, 8);
  body += "/etc/foo";
  std::string frame;
  put_u32(frame, static_cast<std::uint32_t>(body.size()));
  frame += body;
  // The refusal may close the connection first; that must not end this process.
  (void)!::send(conn, frame.data(), frame.size(), MSG_NOSIGNAL);
  say("answered " + std::to_string(bytes_until_closed(conn)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() >= 2 && args[1] == "claim") {
    std::vector<std::string> own{args[0]};
    own.insert(own.end(), args.begin() + 2, args.end());
    return claim(std::move(own));
  }
  if (args.size() == 3 && args[1] == "foreign") {
    return foreign(static_cast<uid_t>(std::stoul(args[2])));
  }
  if (args.size() == 4 && args[1] == "send-as") {
    return send_as(static_cast<uid_t>(std::stoul(args[2])), args[3]);
  }
  std::fputs(
      "usage: single_instance_peer claim [args...] | foreign <uid> | send-as <uid> <socket>\n",
      stderr);
  return 64;
}
