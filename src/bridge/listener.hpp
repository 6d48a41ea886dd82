#pragma once
// The server end of the bridge: one listening Unix socket in the user's private runtime folder,
// one task per connected client. The folder is checked like the single-instance folder (a real
// folder, ours, mode 0700); every peer's uid is checked with SO_PEERCRED, and a lock file makes
// sure no two listeners ever share the socket path.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "bridge/wire.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::bridge {

inline constexpr std::string_view kPipeLogTarget = "tolvanmere_offline_lib::bridge::pipe_unix";

// The per-user folder the bridge lives in (the single-instance folder), checked and created.
Result<std::filesystem::path> bridge_dir();
// "bridge.<uid>.sock" in `dir`.
std::filesystem::path bridge_socket_path(const std::filesystem::path& dir);

struct ListenerOptions {
  // Only peers of this uid are served; others are refused and logged.
  uid_t peer_uid;
  // The pause after an accept that failed for lack of descriptors or memory, so that running
  // out of file descriptors does not turn the listener into a busy loop.
  std::chrono::milliseconds accept_pause{200};
  // How many clients are served at once; 0 takes a share of the open-file limit, read at each
  // accept, so the program keeps descriptors for its own work. Clients beyond it are refused
  // with a busy answer.
  std::size_t max_connections = 0;
  // How often a connection whose request is still being answered checks that its peer is there.
  std::chrono::milliseconds hang_up_check{200};
  // How long a connection may take to send its next complete line; one that stays silent or
  // half-written longer is closed, so that stuck or hostile clients cannot hold the bridge.
  std::chrono::milliseconds frame_time_limit{5000};
  // How many connections one peer process may hold at once; 0 takes half of the whole cap
  // (never fewer than 8), so one process cannot take every place. Clients beyond it are
  // refused with a busy answer.
  std::size_t max_per_peer = 0;
};

// The share of the open-file limit the bridge may hold: a quarter, between 8 and 1,024.
std::size_t bridge_connection_cap();

ListenerOptions default_listener_options();

// One listener run. Destroying or stopping it closes the socket, removes its path and cuts
// every connection; a tool call in progress then gets no reply. A client that leaves while its
// request is being answered is dropped at once: the answer is abandoned and its descriptor
// closed, whatever the request still waits for.
class BridgeListener {
 public:
  // Binds and listens in `dir`, which must pass the private-folder check. Fails when another
  // listener holds the path (its lock), or when any step of the socket set-up fails.
  static Result<std::shared_ptr<BridgeListener>> start(util::Runtime& runtime,
                                                       const std::filesystem::path& dir,
                                                       std::shared_ptr<BridgeHandler> handler,
                                                       ListenerOptions options);
  ~BridgeListener();

  // Closes the socket and every connection and waits until the accept loop has ended.
  void stop();
  // True once the accept loop has ended, by stop() or by a failure.
  bool finished() const;
  // Connections open now.
  std::size_t open_connections() const;
  const std::filesystem::path& socket_path() const;

  struct Impl;
  explicit BridgeListener(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tolvanmere::bridge
