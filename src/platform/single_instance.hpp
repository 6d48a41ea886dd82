#pragma once
// One running instance per user. The first process holds a lock file and listens on a Unix
// socket, both in a folder only the user can enter; a later process finds the lock taken, hands
// its argument list and working directory over the socket and exits. Each side checks with
// SO_PEERCRED that the other runs under the same uid. The lock, not the socket file, decides who
// is first, so a socket file left behind by a crash never blocks a start.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "util/paths.hpp"
#include "util/result.hpp"

namespace tolvanmere::platform {

inline constexpr std::string_view kInstanceLockName = "instance.lock";
inline constexpr std::string_view kInstanceSocketName = "instance.sock";

// What a launch hands over: every argument, program path first, and its working directory.
struct LaunchRequest {
  std::vector<std::string> args;
  std::string cwd;

  bool operator==(const LaunchRequest&) const = default;
};

// Called on the listener's own thread, once per later launch; the desktop shell moves the call
// to its main thread.
using LaunchHandler = std::function<void(LaunchRequest)>;

// The folder for `app_id`: $XDG_RUNTIME_DIR/<app_id> when that variable names an absolute
// folder, else <temp dir>/<app_id>-<uid>. Created with mode 0700 when missing; refused when it is
// a symbolic link, not a folder, owned by another uid, or open to group or others.
Result<std::filesystem::path> instance_dir(std::string_view app_id);

// Refuses `dir` unless it is a real folder (checked with lstat, so never a link) owned by this
// process's uid and closed to group and others. Other per-user sockets of the program (the
// assistant bridge) sit in the same folder and rely on the same check.
Status check_private_dir(const std::filesystem::path& dir);

// The uid of the process at the other end of a connected Unix socket (SO_PEERCRED).
Result<uid_t> socket_peer_uid(int fd);

// Held by the first instance: the lock, the listening socket and its thread. Destroying it stops
// the thread, removes the socket file and then lets the lock go.
class PrimaryInstance {
 public:
  ~PrimaryInstance();
  PrimaryInstance(const PrimaryInstance&) = delete;
  PrimaryInstance& operator=(const PrimaryInstance&) = delete;

  const std::filesystem::path& socket_path() const;

  struct Impl;
  explicit PrimaryInstance(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

struct InstanceClaim {
  // Set when this process is the first; empty when the launch went to the running instance,
  // which has acknowledged it, and this process should exit.
  std::unique_ptr<PrimaryInstance> primary;

  bool handed_over() const { return !primary; }
};

struct SingleInstanceOptions {
  std::string app_id = util::kAppIdentifier;
  // How long a later launch keeps trying while the first one is starting or ending (lock held but
  // no listener yet, or gone).
  std::chrono::milliseconds settle_limit{5000};
  // How long the running instance gives one later launch for its whole message (it serves many
  // at once, so a slow or silent client delays no other), and how long a later launch waits for
  // each of the running instance's bytes.
  std::chrono::milliseconds io_limit{5000};
};

// Becomes the first instance, or hands `self` to the running one. Fails when the folder is unsafe,
// the socket path is too long, the running instance belongs to another uid, or it never answers;
// the caller then runs alone only when it can take the library's lock (db::lock_library).
Result<InstanceClaim> claim_single_instance(const LaunchRequest& self, LaunchHandler on_launch,
                                            const SingleInstanceOptions& options = {});

}  // namespace tolvanmere::platform
