/*
 * Lets one process per user hold an exclusive file lock and listen on a Unix socket, while later
 * launches send it their working directory and arguments and then leave. claim_single_instance
 * tries the lock first: the winner binds the socket and starts a thread that polls for launches,
 * and a loser connects, sends one frame and waits for one acknowledgement byte. The lock alone
 * decides who is primary; the socket file is only the way to reach it, so it is created after the
 * lock is won and removed before the lock is released. Both sides compare the peer's uid with
 * their own effective uid before launch data is read or sent.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/thread_name.hpp"
#include "util/unique_fd.hpp"

namespace tolvanmere::platform {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::single_instance";
// Far above any real command line, low enough that a peer cannot make us hold much memory.
constexpr std::uint32_t kMaxFrame = 8u << 20;
// Sent once the launch handler has finished; the other side accepts no other byte as success.
constexpr char kAck = 'k';

std::string cause(int error) {
  return std::strerror(error);
}

}  // namespace

// Decides whether a folder may hold the lock and the socket. lstat looks at the entry itself, so a
// symbolic link is refused even when its target would pass.
Status check_private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    return fail(fmt::format("stat {}: {}", dir.string(), cause(errno)));
  if (S_ISLNK(st.st_mode))
    return fail(fmt::format("instance folder {}: a symbolic link", dir.string()));
  if (!S_ISDIR(st.st_mode))
    return fail(fmt::format("instance folder {}: not a folder", dir.string()));
  if (st.st_uid != ::geteuid()) {
    return fail(fmt::format("instance folder {}: owned by uid {}, not {}", dir.string(), st.st_uid,
                            ::geteuid()));
  }
  // Only the group and other bits count: 0700 passes, while 0750 leaves 050 and is refused.
  if ((st.st_mode & 077) != 0) {
    return fail(fmt::format("instance folder {}: open to other users (mode {:o})", dir.string(),
                            st.st_mode & 07777));
  }
  return {};
}

namespace {

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The path needs room for its closing NUL. With the 108 bytes sun_path has on Linux, 107
  // characters fit and 108 are refused; the copy below takes size + 1 bytes to include the NUL.
  if (text.size() >= sizeof(addr.sun_path)) {
    return fail(
        fmt::format("socket path {}: longer than {} bytes", text, sizeof(addr.sun_path) - 1));
  }
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

// Splits the limit into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. It bounds
// each single send or receive, not the whole exchange, and the kernel reads a limit of zero as no
// limit at all.
void set_io_limit(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = limit.count() / 1000;
  tv.tv_usec = (limit.count() % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

// The kernel records these credentials when the connection is set up, so they do not depend on
// what the peer writes.
Result<uid_t> socket_peer_uid(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
    return fail("read peer credentials: " + cause(errno));
  }
  return cred.uid;
}

namespace {

Status send_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A stream socket may take only part of the data, hence the loop. Without MSG_NOSIGNAL, a peer
    // that has closed its end would raise SIGPIPE, which by default ends the process; with it,
    // send fails and the error is returned.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("send: " + cause(errno));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Succeeds only with all the bytes. A receive limit set on the socket shows up here as an error
// from recv.
Status read_exact(int fd, char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::recv(fd, out + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("receive: " + cause(errno));
    if (n == 0) return fail("receive: the peer closed the connection");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Writes the bytes in the machine's own order. Both ends of a Unix socket run on the same machine,
// and the readers copy the value back with memcpy in the same way.
void put_u32(std::string& out, std::uint32_t value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Frame: total length, string count, then each string as length and bytes; the working directory
// comes first. Arguments are bytes, not necessarily UTF-8, so no text format is used.
std::string encode(const LaunchRequest& request) {
  std::string body;
  // The count includes the working directory. For cwd "/a" and the single argument "x" it is 2,
  // the body is 4 + (4 + 2) + (4 + 1) = 15 bytes, and the frame with its length in front is 19.
  put_u32(body, static_cast<std::uint32_t>(request.args.size() + 1));
  auto put = [&](const std::string& text) {
    put_u32(body, static_cast<std::uint32_t>(text.size()));
    body += text;
  };
  put(request.cwd);
  for (const auto& arg : request.args) put(arg);
  std::string frame;
  put_u32(frame, static_cast<std::uint32_t>(body.size()));
  return frame + body;
}

// Takes the body without the frame length and consumes it from the front. Nothing is reserved from
// the count: each string uses up at least the 4 bytes of its length, so an inflated count runs out
// of data and fails as truncated.
Result<LaunchRequest> decode(std::string_view body) {
  auto take_u32 = [&](std::uint32_t& value) {
    if (body.size() < sizeof value) return false;
    std::memcpy(&value, body.data(), sizeof value);
    body.remove_prefix(sizeof value);
    return true;
  };
  std::uint32_t count = 0;
  if (!take_u32(count) || count == 0) return fail("decode launch: no working directory");
  LaunchRequest request;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t size = 0;
    // The length must be checked before substr, which would quietly return a shorter string.
    if (!take_u32(size) || size > body.size()) return fail("decode launch: truncated");
    std::string text(body.substr(0, size));
    body.remove_prefix(size);
    if (i == 0) {
      request.cwd = std::move(text);
    } else {
      request.args.push_back(std::move(text));
    }
  }
  // The count and the lengths must account for the whole body; leftover bytes mean that the two
  // sides disagree about the format.
  if (!body.empty()) return fail("decode launch: trailing bytes");
  return request;
}

}  // namespace

// Prefers the user's runtime folder and otherwise uses the temporary folder, where the uid in the
// name keeps different users apart. Every launch must arrive at the same folder, or it would look
// for a different lock.
Result<std::filesystem::path> instance_dir(std::string_view app_id) {
  std::filesystem::path dir;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  if (runtime && std::filesystem::path(runtime).is_absolute() &&
      std::filesystem::is_directory(runtime, ec)) {
    dir = std::filesystem::path(runtime) / app_id;
  } else {
    dir = util::temp_dir() / fmt::format("{}-{}", app_id, ::geteuid());
  }
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // The umask may have taken bits away; the folder must still be usable by its owner.
    ::chmod(dir.c_str(), 0700);
  } else if (errno != EEXIST) {
    return fail(fmt::format("create {}: {}", dir.string(), cause(errno)));
  }
  // An existing entry is accepted by mkdir's EEXIST whatever it is, so its type, owner and mode
  // are checked here, as they are for a new folder.
  TRY(check_private_dir(dir));
  return dir;
}

namespace {

// One later launch being read. The whole frame must arrive before its deadline, however the
// bytes trickle in, so that a slow or silent client holds nobody up.
struct PendingLaunch {
  // Stays open until the launch is answered or dropped, because the acknowledgement goes back over
  // it.
  util::UniqueFd fd;
  // Everything received so far, including the 4-byte length in front; deliver cuts that off.
  std::string bytes;
  // Set when the connection is accepted and not extended by arriving bytes.
  std::chrono::steady_clock::time_point deadline;
};

enum class ReadState { waiting, complete, failed };

// Reads what has arrived without waiting. `error` is set on failure.
ReadState read_available(PendingLaunch& pending, std::string& error) {
  for (;;) {
    // At first only the 4-byte length is wanted; once it is there, the body is added. A body of 15
    // bytes raises wanted from 4 to 19. A length of 0 is complete at 4 bytes and is then refused
    // by decode.
    std::size_t wanted = sizeof(std::uint32_t);
    if (pending.bytes.size() >= wanted) {
      std::uint32_t size = 0;
      std::memcpy(&size, pending.bytes.data(), sizeof size);
      // Checked as soon as the length is known, before a single byte of the body is stored.
      if (size > kMaxFrame) {
        error = fmt::format("decode launch: frame of {} bytes", size);
        return ReadState::failed;
      }
      wanted += size;
      if (pending.bytes.size() == wanted) return ReadState::complete;
    }
    char chunk[4096];
    // Asking for no more than is missing means the buffer cannot grow past the frame, so the
    // equality test above is enough to detect its end.
    const std::size_t room = std::min(sizeof chunk, wanted - pending.bytes.size());
    ssize_t n = ::recv(pending.fd.get(), chunk, room, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // Nothing more has arrived yet. The bytes so far stay in pending, and the next call continues
    // from them.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadState::waiting;
    if (n < 0) {
      error = "receive: " + cause(errno);
      return ReadState::failed;
    }
    if (n == 0) {
      error = "receive: the peer closed the connection";
      return ReadState::failed;
    }
    pending.bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

// Shared between the owner and the listener thread without a mutex: become_primary fills it before
// the thread starts, and the destructor joins the thread before it takes anything apart. While the
// thread runs, pending belongs to it alone.
struct PrimaryInstance::Impl {
  // More waiting clients than any user starts at once; past it the oldest gives way.
  static constexpr std::size_t kMaxPending = 64;

  util::UniqueFd lock;
  util::UniqueFd listener;
  util::UniqueFd wake_read;
  util::UniqueFd wake_write;
  std::filesystem::path socket_path;
  LaunchHandler on_launch;
  std::chrono::milliseconds io_limit{};
  std::thread thread;
  std::vector<PendingLaunch> pending;

  // One round polls, reads the clients that are ready, drops those out of time and then accepts at
  // most one new client. The poll list is rebuilt each round because pending changes.
  void serve_forever() {
    util::name_this_thread("single-instance");
    for (;;) {
      std::vector<pollfd> fds = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
      for (const auto& p : pending) fds.push_back({p.fd.get(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), wait_ms()) < 0) {
        if (errno == EINTR) continue;
        log::warn(kTarget, "single instance: listener stopped",
                  {{"error", "poll: " + cause(errno)}});
        return;
      }
      // The wake pipe comes before all other work, so shutdown does not wait for clients; launches
      // still pending at that point get no acknowledgement.
      if (fds[1].revents != 0) return;
      // Indices of `pending` line up with fds[2...] until a connection is added or dropped.
      std::vector<bool> ready(pending.size());
      // Compared with 0 rather than POLLIN, so a hang-up or an error also leads to a read, which
      // finds the cause and drops the client. Otherwise poll would keep returning at once for it.
      for (std::size_t i = 0; i < pending.size(); ++i) ready[i] = fds[i + 2].revents != 0;
      // Reading comes before the deadline check, so a frame that has fully arrived is delivered
      // even if its time has just run out. Accepting comes last because it changes pending, which
      // must still match ready here.
      serve_ready(ready);
      drop_expired();
      if (fds[0].revents != 0) accept_one();
    }
  }

  int wait_ms() const {
    // With no client waiting there is no deadline, and -1 makes poll wait until the listener or
    // the wake pipe has something.
    if (pending.empty()) return -1;
    auto first = pending.front().deadline;
    for (const auto& p : pending) first = std::min(first, p.deadline);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        first - std::chrono::steady_clock::now());
    // The cast drops fractions, so 1 is added to avoid waking just before the deadline: 4.7 ms
    // left gives 4 and then 5. A deadline already past is clamped to 0, and a distant one to
    // 60000, after which the loop simply computes the wait again.
    return static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 0, 60'000));
  }

  void accept_one() {
    util::UniqueFd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!conn.valid()) return;
    auto uid = socket_peer_uid(conn.get());
    if (!uid || *uid != ::geteuid()) {
      log::warn(kTarget, "single instance: refused a launch from another user",
                {{"error", uid ? fmt::format("peer uid {}", *uid) : uid.error().text()}});
      return;
    }
    if (pending.size() >= kMaxPending) {
      log::warn(kTarget, "single instance: unreadable launch",
                {{"error", "too many clients waiting; dropped the oldest"}});
      // The first entry is the oldest: new clients are added at the back, and serve_ready keeps
      // the order of those that remain.
      pending.erase(pending.begin());
    }
    pending.push_back({std::move(conn), {}, std::chrono::steady_clock::now() + io_limit});
  }

  // Rebuilds pending from the clients that still have to wait. Finished and failed ones are not
  // carried over, so they go away when the list is replaced at the end.
  void serve_ready(const std::vector<bool>& ready) {
    std::vector<PendingLaunch> kept;
    kept.reserve(pending.size());
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (!ready[i]) {
        kept.push_back(std::move(pending[i]));
        continue;
      }
      std::string error;
      switch (read_available(pending[i], error)) {
        case ReadState::waiting:
          kept.push_back(std::move(pending[i]));
          break;
        case ReadState::failed:
          log::warn(kTarget, "single instance: unreadable launch", {{"error", error}});
          break;
        case ReadState::complete:
          deliver(pending[i]);
          break;
      }
    }
    pending = std::move(kept);
  }

  void drop_expired() {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(pending, [&](const PendingLaunch& p) {
      if (p.deadline > now) return false;
      log::warn(kTarget, "single instance: unreadable launch",
                {{"error", fmt::format("no whole launch within {} ms", io_limit.count())}});
      return true;
    });
  }

  // Runs the handler on the listener thread, so no other client is read until it returns, and the
  // sender waits for its acknowledgement all that time. A frame that cannot be decoded gets no
  // acknowledgement, which makes the sender report a failure.
  void deliver(PendingLaunch& launch) {
    auto request = decode(std::string_view(launch.bytes).substr(sizeof(std::uint32_t)));
    if (!request) {
      log::warn(kTarget, "single instance: unreadable launch", {{"error", request.error().text()}});
      return;
    }
    // An exception leaving the thread function would end the whole process. It is reported
    // instead, and the sender is still acknowledged, since its launch did arrive.
    try {
      on_launch(std::move(*request));
    } catch (const std::exception& e) {
      log::report_panic(e.what());
    } catch (...) {
      log::report_panic("unknown exception in the launch handler");
    }
    // One byte into an empty socket buffer: it never waits.
    (void)send_all(launch.fd.get(), std::string(1, kAck));
  }
};

PrimaryInstance::PrimaryInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PrimaryInstance::~PrimaryInstance() {
  if (impl_->thread.joinable()) {
    char byte = 1;
    (void)!::write(impl_->wake_write.get(), &byte, 1);
    // The thread uses the listener and pending, so it must have ended before the listener is
    // closed below.
    impl_->thread.join();
  }
  impl_->listener.reset();
  ::unlink(impl_->socket_path.c_str());
  // Last: a later launch must not win the lock while our socket file is still there.
  impl_->lock.reset();
}

const std::filesystem::path& PrimaryInstance::socket_path() const {
  return impl_->socket_path;
}

namespace {

// Must be called with the lock held, because it deletes whatever is at the socket path. The lock
// moves into the Impl first, so each early return gives it up again.
Result<std::unique_ptr<PrimaryInstance>> become_primary(util::UniqueFd lock,
                                                        const std::filesystem::path& path,
                                                        const sockaddr_un& addr,
                                                        LaunchHandler on_launch,
                                                        std::chrono::milliseconds io_limit) {
  auto impl = std::make_unique<PrimaryInstance::Impl>();
  impl->lock = std::move(lock);
  impl->socket_path = path;
  impl->on_launch = std::move(on_launch);
  impl->io_limit = io_limit;
  // Whatever is at the socket path is left over from an instance that no longer holds the lock.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail(fmt::format("remove stale socket {}: {}", path.string(), cause(errno)));
  }
  impl->listener = util::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!impl->listener.valid()) return fail("create socket: " + cause(errno));
  // From here on the socket file exists, so the later failure paths remove it before they return.
  if (::bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return fail(fmt::format("bind {}: {}", path.string(), cause(errno)));
  }
  if (::listen(impl->listener.get(), 16) != 0) {
    ::unlink(path.c_str());
    return fail(fmt::format("listen {}: {}", path.string(), cause(errno)));
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    ::unlink(path.c_str());
    return fail("create wake pipe: " + cause(errno));
  }
  impl->wake_read = util::UniqueFd(wake[0]);
  impl->wake_write = util::UniqueFd(wake[1]);
  // The thread keeps a plain pointer to the Impl. It stays valid when the unique_ptr is moved into
  // the PrimaryInstance, because the object itself does not move. The thread starts last, when all
  // the fields it reads are set.
  auto* raw = impl.get();
  raw->thread = std::thread([raw] { raw->serve_forever(); });
  return std::make_unique<PrimaryInstance>(std::move(impl));
}

enum class HandOver { done, not_listening };

Result<HandOver> hand_over(const LaunchRequest& self, const sockaddr_un& addr,
                           std::chrono::milliseconds io_limit) {
  util::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail("create socket: " + cause(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // ENOENT means there is no socket file yet or no longer; ECONNREFUSED means the file exists
    // but nobody listens on it. Both can occur while the lock holder starts or ends, so the caller
    // tries again instead of failing.
    if (errno == ENOENT || errno == ECONNREFUSED) return HandOver::not_listening;
    return fail(fmt::format("connect {}: {}", addr.sun_path, cause(errno)));
  }
  set_io_limit(fd.get(), io_limit);
  // Our paths go to nobody but ourselves.
  auto uid = TRY(socket_peer_uid(fd.get()));
  if (uid != ::geteuid()) {
    return fail(fmt::format("hand over to the running instance: it runs as uid {}, not {}", uid,
                            ::geteuid()));
  }
  if (auto sent = send_all(fd.get(), encode(self)); !sent) {
    return fail(sent.error().within("hand over to the running instance"));
  }
  char ack = 0;
  // The acknowledgement comes after the other instance's handler has run, so the handler's time
  // counts against io_limit here.
  auto got = read_exact(fd.get(), &ack, 1);
  if (!got) return fail(got.error().within("hand over to the running instance: no answer"));
  if (ack != kAck) return fail("hand over to the running instance: no answer: unexpected reply");
  return HandOver::done;
}

}  // namespace

Result<InstanceClaim> claim_single_instance(const LaunchRequest& self, LaunchHandler on_launch,
                                            const SingleInstanceOptions& options) {
  auto dir = TRY(instance_dir(options.app_id));
  auto socket_path = dir / kInstanceSocketName;
  auto addr = TRY(socket_address(socket_path));
  auto lock_path = dir / kInstanceLockName;
  // flock belongs to the open file, so without O_CLOEXEC a program started from this process could
  // inherit the descriptor and keep the lock held. O_NOFOLLOW refuses a symbolic link in place of
  // the lock file. The file itself is left in place on exit; only the lock on it matters.
  util::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.valid()) return fail(fmt::format("open {}: {}", lock_path.string(), cause(errno)));

  auto deadline = std::chrono::steady_clock::now() + options.settle_limit;
  // Each round tries the lock again before the socket, because the holder may have ended in the
  // meantime and this launch then has to become the primary itself.
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      // Moving lock and on_launch inside a loop is fine only because both outcomes of this branch
      // leave the function.
      auto primary = TRY(become_primary(std::move(lock), socket_path, addr, std::move(on_launch),
                                        options.io_limit));
      return InstanceClaim{std::move(primary)};
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return fail(fmt::format("lock {}: {}", lock_path.string(), cause(errno)));
    }
    auto handed = TRY(hand_over(self, addr, options.io_limit));
    // A claim without a primary tells the caller that the running instance has taken the launch.
    if (handed == HandOver::done) return InstanceClaim{};
    // The lock holder is still starting or already ending: try both again shortly.
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("hand over to the running instance: it holds the lock but does not listen");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace tolvanmere::platform
