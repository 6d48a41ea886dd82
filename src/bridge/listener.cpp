/*
 * Serves line-based requests from local clients over a Unix socket. start() takes the lock file,
 * binds the socket and spawns accept_loop, which checks a client's uid and the two limits before
 * it spawns serve() on the connection's own strand. serve() reads one line, has it answered and
 * writes the reply before it reads the next, so replies keep the order of the requests. The places
 * counted in accept_loop come back in Connection::close. stop() ends the accept loop first and
 * then closes the listed connections, so none can be added behind it.
 */
#include "bridge/listener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "platform/single_instance.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"

namespace tolvanmere::bridge {
namespace {

using Socket = asio::local::stream_protocol::socket;
using Acceptor = asio::local::stream_protocol::acceptor;
using Strand = asio::strand<asio::thread_pool::executor_type>;
// Operations awaited with this hand back their error code as a value instead of throwing it, so
// the loops can choose what to do.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

std::string cause(int error) {
  return std::strerror(error);
}

// Whether a server answers at `path` now: a listener of another process still running there.
bool someone_listens(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return answered;
}

using Counter = std::shared_ptr<std::atomic<std::size_t>>;

// The connections each peer process holds now.
class PeerCounts {
 public:
  // Tests and counts under one lock. With a cap of 8, a process holding 7 gets its eighth place;
  // the next try changes nothing.
  bool try_add(pid_t pid, std::size_t cap) {
    std::lock_guard lock(mutex_);
    std::size_t& held = held_[pid];
    if (held >= cap) return false;
    ++held;
    return true;
  }
  void remove(pid_t pid) {
    std::lock_guard lock(mutex_);
    auto found = held_.find(pid);
    if (found == held_.end()) return;
    if (--found->second == 0) held_.erase(found);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<pid_t, std::size_t> held_;
};

// One client. The socket and its timers run on `strand`, so reading, the deadline, the hang-up
// check and close() never overlap. The counters are shared pointers because serve() holds the
// connection but not the listener.
struct Connection {
  Connection(Strand strand, Counter open, std::shared_ptr<PeerCounts> peers)
      : strand(strand), socket(strand), open(std::move(open)), peers(std::move(peers)) {}
  // Counted from the accept on; closed once, on its strand.
  void close() {
    // `counted` means that the two places are still held. Clearing it first lets the deadline, the
    // hang-up check, serve() and stop() each call this without giving a place back twice.
    if (!counted) return;
    counted = false;
    asio::error_code ignored;
    socket.cancel(ignored);
    socket.close(ignored);
    open->fetch_sub(1);
    peers->remove(peer_pid);
  }
  Strand strand;
  Socket socket;
  Counter open;
  std::shared_ptr<PeerCounts> peers;
  pid_t peer_pid = 0;
  bool counted = false;
};

// The process at the other end of a Unix socket; 0 when the kernel does not say.
pid_t socket_peer_pid(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return 0;
  return cred.pid;
}

// The peer closed its end entirely. A peer that only shut down its writing still reads the
// answer, so only a hang-up counts.
bool peer_hung_up(int fd) {
  // No events are asked for, since poll reports POLLHUP and POLLERR regardless, and the zero
  // timeout makes it return at once.
  pollfd pfd{fd, 0, 0};
  return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR)) != 0;
}

// Sends the busy answer to a client there is no room for; never waits for it.
void refuse_busy(Socket& socket) {
  // The id is null because no request has been read yet. MSG_NOSIGNAL in the send below keeps a
  // client that has already gone from raising SIGPIPE, which by default ends the process.
  std::string line =
      make_response(nullptr, std::unexpected(RpcError{kBusyCode, std::string(kBusyRefusal)}))
          .dump() +
      "\n";
  (void)::send(socket.native_handle(), line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  asio::error_code ignored;
  socket.close(ignored);
}

}  // namespace

Result<std::filesystem::path> bridge_dir() {
  return platform::instance_dir(util::kAppIdentifier);
}

std::filesystem::path bridge_socket_path(const std::filesystem::path& dir) {
  return dir / fmt::format("bridge.{}.sock", ::geteuid());
}

ListenerOptions default_listener_options() {
  return ListenerOptions{::geteuid()};
}

// A soft limit of 1024 gives 256, one of 20 gives 5 and is raised to 8, and 8192 gives 2048 and is
// cut to 1024.
std::size_t bridge_connection_cap() {
  constexpr std::size_t kFewest = 8;
  constexpr std::size_t kMost = 1024;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMost;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 4, kFewest, kMost);
}

// The listener's state, kept alive by BridgeListener and by the running accept loop. `strand`
// guards the acceptor and `busy_logged`; `mutex` guards `connections` and `stopped`; the atomics
// may be read from any thread.
struct BridgeListener::Impl {
  Impl(util::Runtime& rt, std::shared_ptr<BridgeHandler> h, ListenerOptions o)
      : runtime(rt),
        strand(asio::make_strand(rt.executor())),
        acceptor(strand),
        handler(std::move(h)),
        options(o) {}

  util::Runtime& runtime;
  Strand strand;
  Acceptor acceptor;
  std::shared_ptr<BridgeHandler> handler;
  ListenerOptions options;
  std::filesystem::path socket_path;
  int lock_fd = -1;
  std::mutex mutex;
  std::vector<std::weak_ptr<Connection>> connections;
  std::promise<void> loop_done;
  std::shared_future<void> loop_done_future = loop_done.get_future().share();
  std::atomic<bool> finished{false};
  bool stopped = false;
  Counter open = std::make_shared<std::atomic<std::size_t>>(0);
  std::shared_ptr<PeerCounts> peers = std::make_shared<PeerCounts>();
  // When the busy refusals were last logged; on the strand. Once a minute is enough to see them.
  std::optional<std::chrono::steady_clock::time_point> busy_logged;

  // `self` keeps this object alive in the coroutine's frame; the loop itself uses `this`.
  asio::awaitable<void> accept_loop(std::shared_ptr<Impl> self) {
    for (;;) {
      auto conn = std::make_shared<Connection>(asio::make_strand(runtime.executor()), open, peers);
      auto [ec] = co_await acceptor.async_accept(conn->socket, kTuple);
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) break;
      if (ec) {
        log::warn(kPipeLogTarget, "bridge pipe connect failed", {{"error", ec.message()}});
        asio::steady_timer pause(strand, options.accept_pause);
        co_await pause.async_wait(kTuple);
        // stop() may have closed the acceptor during the pause.
        if (!acceptor.is_open()) break;
        continue;
      }
      auto uid = platform::socket_peer_uid(conn->socket.native_handle());
      if (!uid || *uid != options.peer_uid) {
        log::warn(kPipeLogTarget, "bridge refused a client of another user",
                  {{"error", uid ? fmt::format("peer uid {}", *uid) : uid.error().text()}});
        asio::error_code ignored;
        conn->socket.close(ignored);
        continue;
      }
      // Places are added by this loop alone, so no other task can take one between this test and
      // the add below; connections that close meanwhile just make more room.
      if (!has_room()) {
        refuse_busy(conn->socket);
        continue;
      }
      conn->peer_pid = socket_peer_pid(conn->socket.native_handle());
      // Processes whose pid is unknown share the count of pid 0.
      if (!peers->try_add(conn->peer_pid, peer_cap())) {
        log_busy("bridge refused another connection of one client process");
        refuse_busy(conn->socket);
        continue;
      }
      // Set before the task starts, as close() returns the places only when this is true.
      conn->counted = true;
      open->fetch_add(1);
      prune_and_add(conn);
      asio::co_spawn(conn->strand,
                     serve(conn, handler, options.hang_up_check, options.frame_time_limit),
                     asio::detached);
    }
    finished = true;
    loop_done.set_value();
    (void)self;
  }

  std::size_t cap() const {
    return options.max_connections ? options.max_connections : bridge_connection_cap();
  }

  // With a cap of 256 one process may hold 128; with a cap of 10 it may hold 8 rather than 5.
  std::size_t peer_cap() const {
    if (options.max_per_peer) return options.max_per_peer;
    return std::max<std::size_t>(cap() / 2, 8);
  }

  void log_busy(std::string_view text) {
    const auto now = std::chrono::steady_clock::now();
    if (!busy_logged || now - *busy_logged >= std::chrono::minutes(1)) {
      busy_logged = now;
      log::warn(kPipeLogTarget, text,
                {{"open", std::to_string(open->load())}, {"limit", std::to_string(cap())}});
    }
  }

  bool has_room() {
    if (open->load() < cap()) return true;
    log_busy("bridge is busy: refusing new clients");
    return false;
  }

  // Ends when the peer has hung up, after closing the connection, so that its descriptor is
  // free at once; a request still being answered is then cancelled.
  static asio::awaitable<void> watch_hang_up(std::shared_ptr<Connection> conn,
                                             std::chrono::milliseconds every) {
    asio::steady_timer timer(conn->strand);
    for (;;) {
      timer.expires_after(every);
      // When the answer is ready first, this wait is cancelled and throws, which ends the watcher;
      // an error returned as a value would go unnoticed in this loop.
      co_await timer.async_wait(asio::use_awaitable);
      if (!conn->socket.is_open() || peer_hung_up(conn->socket.native_handle())) {
        conn->close();
        co_return;
      }
    }
  }

  void prune_and_add(const std::shared_ptr<Connection>& conn) {
    std::lock_guard lock(mutex);
    std::erase_if(connections, [](const auto& weak) { return weak.expired(); });
    connections.push_back(conn);
  }

  static asio::awaitable<void> serve(std::shared_ptr<Connection> conn,
                                     std::shared_ptr<BridgeHandler> handler,
                                     std::chrono::milliseconds hang_up_check,
                                     std::chrono::milliseconds frame_time_limit) {
    using namespace asio::experimental::awaitable_operators;
    // Lives across rounds because a read may bring more than one line: from "a\nb\n" the first
    // round takes two bytes and leaves "b\n" for the next.
    std::string buffer;
    ConnectionState state;
    asio::steady_timer frame_deadline(conn->strand);
    for (;;) {
      // A line that does not arrive in time closes the connection, which ends the read.
      frame_deadline.expires_after(frame_time_limit);
      frame_deadline.async_wait([conn, frame_time_limit](asio::error_code timer_ec) {
        if (timer_ec || !conn->counted) return;
        log::debug(
            kPipeLogTarget, "bridge connection dropped",
            {{"error", fmt::format("no complete request within {} ms", frame_time_limit.count())}});
        conn->close();
      });
      // A buffer filled without a line feed gives not_found. The one spare byte lets a line just
      // past the limit through to finish_bridge_line, which refuses it.
      auto [ec, n] = co_await asio::async_read_until(
          conn->socket, asio::dynamic_buffer(buffer, kMaxBridgeMessageBytes + 1), '\n', kTuple);
      // The deadline covers the read alone; time spent on the answer does not count.
      frame_deadline.cancel();
      std::string raw;
      bool last = false;
      if (!ec) {
        raw = buffer.substr(0, n);
        buffer.erase(0, n);
      } else if (ec == asio::error::eof || ec == asio::error::connection_reset) {
        // Text left without a line feed is the last request: it is still answered, then the loop
        // ends.
        if (buffer.empty()) break;
        raw = std::move(buffer);
        buffer.clear();
        last = true;
      } else if (ec == asio::error::not_found) {
        log::debug(kPipeLogTarget, "bridge connection dropped",
                   {{"error", std::string(kTooLarge)}});
        break;
      } else {
        if (ec != asio::error::operation_aborted && ec != asio::error::bad_descriptor) {
          log::debug(kPipeLogTarget, "bridge connection dropped", {{"error", ec.message()}});
        }
        break;
      }
      auto line = finish_bridge_line(raw);
      raw.clear();
      if (!line) {
        log::debug(kPipeLogTarget, "bridge connection dropped", {{"error", line.error()}});
        break;
      }
      if (!line->empty()) {
        // Whichever finishes first cancels the other. Index 0 is the answer, index 1 the hang-up.
        auto answered = co_await (answer_bridge_line(*line, state, *handler) ||
                                  watch_hang_up(conn, hang_up_check));
        if (answered.index() != 0) {
          log::debug(kPipeLogTarget, "bridge client left before its answer");
          break;
        }
        std::string reply = std::get<0>(std::move(answered));
        reply += '\n';
        auto [wec, written] = co_await asio::async_write(conn->socket, asio::buffer(reply), kTuple);
        (void)written;
        if (wec) {
          log::debug(kPipeLogTarget, "bridge write failed", {{"error", wec.message()}});
          break;
        }
      }
      if (last) break;
    }
    conn->close();
  }

  // Blocks until the loop has ended and the connections are closed, so it must not run on a strand
  // it waits for. A second call returns at once.
  void stop() {
    {
      // Released before the waits below, since accept_loop takes the same mutex in prune_and_add
      // and could otherwise never end.
      std::lock_guard lock(mutex);
      if (stopped) return;
      stopped = true;
    }
    asio::post(strand, [this] {
      asio::error_code ignored;
      acceptor.close(ignored);
    });
    loop_done_future.wait();
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard lock(mutex);
      for (auto& weak : connections)
        if (auto conn = weak.lock()) open.push_back(std::move(conn));
      connections.clear();
    }
    std::vector<std::future<void>> closed;
    for (auto& conn : open) {
      auto done = std::make_shared<std::promise<void>>();
      closed.push_back(done->get_future());
      asio::post(conn->strand, [conn, done] {
        conn->close();
        done->set_value();
      });
    }
    for (auto& f : closed) f.wait();
    ::unlink(socket_path.c_str());
    // Released after the unlink. In the other order a new listener could take the lock, bind, and
    // then lose its socket path to this unlink.
    if (lock_fd >= 0) ::close(lock_fd);
    lock_fd = -1;
  }
};

BridgeListener::BridgeListener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

BridgeListener::~BridgeListener() {
  impl_->stop();
}

void BridgeListener::stop() {
  impl_->stop();
}

bool BridgeListener::finished() const {
  return impl_->finished.load();
}

std::size_t BridgeListener::open_connections() const {
  return impl_->open->load();
}

const std::filesystem::path& BridgeListener::socket_path() const {
  return impl_->socket_path;
}

Result<std::shared_ptr<BridgeListener>> BridgeListener::start(
    util::Runtime& runtime, const std::filesystem::path& dir,
    std::shared_ptr<BridgeHandler> handler, ListenerOptions options) {
  TRY(platform::check_private_dir(dir));
  auto impl = std::make_shared<Impl>(runtime, std::move(handler), options);
  impl->socket_path = bridge_socket_path(dir);
  // The terminating zero needs a byte: with the 108 bytes of Linux, 107 is the longest path.
  if (impl->socket_path.native().size() >= sizeof(sockaddr_un{}.sun_path)) {
    return fail(fmt::format("socket path {}: longer than {} bytes", impl->socket_path.string(),
                            sizeof(sockaddr_un{}.sun_path) - 1));
  }
  auto lock_path = dir / "bridge.lock";
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return fail(fmt::format("open {}: {}", lock_path.string(), cause(errno)));
  // The lock covers listeners that use this file; the connection attempt also finds one that
  // answers without holding it.
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0 || someone_listens(impl->socket_path)) {
    ::close(lock_fd);
    return fail(fmt::format("bind {}: another listener already serves this socket",
                            impl->socket_path.string()));
  }
  impl->lock_fd = lock_fd;
  // Gives the lock up after a failed step. `stopped` keeps stop() from waiting for a loop that was
  // never started. The message is built before the call, so errno is read before close() can
  // change it.
  auto fail_setup = [&](std::string text) -> Result<std::shared_ptr<BridgeListener>> {
    ::close(impl->lock_fd);
    impl->lock_fd = -1;
    impl->stopped = true;
    return fail(std::move(text));
  };
  // A socket file left behind by a listener that ended without cleaning up.
  if (::unlink(impl->socket_path.c_str()) != 0 && errno != ENOENT) {
    return fail_setup(
        fmt::format("remove stale socket {}: {}", impl->socket_path.string(), cause(errno)));
  }
  asio::error_code ec;
  impl->acceptor.open(asio::local::stream_protocol(), ec);
  if (!ec) impl->acceptor.bind(asio::local::stream_protocol::endpoint(impl->socket_path), ec);
  // The mode is set before listen(), and until then connections are refused, so no client gets in
  // under the earlier mode.
  if (!ec) ::chmod(impl->socket_path.c_str(), 0600);
  if (!ec) impl->acceptor.listen(128, ec);
  if (ec) {
    ::unlink(impl->socket_path.c_str());
    return fail_setup(fmt::format("listen {}: {}", impl->socket_path.string(), ec.message()));
  }
  log::info(kPipeLogTarget, "local bridge listening", {{"pipe", impl->socket_path.string()}});
  asio::co_spawn(impl->strand, impl->accept_loop(impl), asio::detached);
  return std::make_shared<BridgeListener>(impl);
}

}  // namespace tolvanmere::bridge
