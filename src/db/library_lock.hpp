#pragma once
// The library belongs to one process at a time, wherever its folder lives. A file beside the
// library names its holder (host, machine, boot, process and its start) and is created
// exclusively: written under a name of its own, then hard-linked into place, which the file
// system refuses when the name exists, also over NFS, SMB and FUSE, where the byte-range locks
// SQLite relies on may reach one machine only. The holder rewrites it every few seconds (its
// heartbeat). A lock left by a crash or a power loss is taken over only when it names this
// machine and a process that is gone (or a boot of it that is over), or when its heartbeat has
// stopped: old by the clock, and unchanged while watched for two more periods, so that no clock,
// however wrong, makes a live holder's lock look stale. A holder that finds its lock taken over
// says so at once.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

inline constexpr const char* kLibraryLockName = "library.sqlite3.lock";

// Who holds a library, as its lock file names them.
struct LockHolder {
  std::string host;        // the host name
  std::string machine_id;  // /etc/machine-id
  std::string boot_id;     // this boot of that machine
  std::string pid_ns;      // the process-id namespace the pid belongs to
  std::int64_t pid = 0;
  std::int64_t start_ticks = 0;  // the process's start, in clock ticks after boot
  std::string token;             // fresh for every taking
  std::int64_t beat = 0;         // counts the heartbeats
  std::int64_t beat_at_ms = 0;   // the last heartbeat, by the holder's clock

  bool operator==(const LockHolder&) const = default;
};

struct LockTiming {
  std::chrono::milliseconds beat_period{5000};
  // A heartbeat this old by this machine's clock may have stopped: six periods.
  std::chrono::milliseconds stale_after{30000};
  // How long such a lock is watched for a beat before it is taken over.
  std::chrono::milliseconds watch{11000};
};

// Why a stale lock was taken over at start: its process is gone (on this machine), it was taken
// in an earlier boot of this machine, or its heartbeat stopped (another machine).
enum class StaleBecause { process_gone, earlier_boot, silent };

// What taking the lock found out about the library's folder and its last holder.
struct LockFindings {
  // The holder of a stale lock this start took over, why it was stale, and, for a silent one, how
  // long its heartbeat had stopped by this machine's clock.
  std::optional<LockHolder> taken_over;
  StaleBecause stale_because = StaleBecause::process_gone;
  std::int64_t silent_ms = 0;
  // Where the folder's file system cannot keep a second opener out: why, in the user's words
  // (kFolderWithoutLinks, kFolderWithoutExclusiveCreate), and the kind of file system.
  std::optional<std::string> unsafe_because;
  std::string file_system;
};

inline constexpr const char* kFolderWithoutLinks = "makes no hard links";
inline constexpr const char* kFolderWithoutExclusiveCreate =
    "does not refuse a second file of the same name";

// This process as a lock names it (token and beats empty).
LockHolder this_process();

// The lock file's text and back; none for a text that is not a whole lock (one being written).
std::string lock_text(const LockHolder& holder);
std::optional<LockHolder> parse_lock_text(std::string_view text);

// Whether `holder` ran on this machine, in this boot and process-id namespace.
bool on_this_machine(const LockHolder& holder, const LockHolder& self = this_process());
// On this machine: whether that very process still runs (its pid with its start time).
bool process_alive(const LockHolder& holder);

// Whose lock is on `app_data_dir`, when a whole one is there.
std::optional<LockHolder> read_lock_holder(const std::filesystem::path& app_data_dir);

// The notice of a start that took over a stale lock: whose it was and why it was taken over.
std::string taken_over_text(const LockFindings& findings);

// Why the library's lock cannot be trusted on `app_data_dir` (findings.unsafe_because), what a
// read-only opening gives, and what to do.
std::string unsafe_folder_text(const std::filesystem::path& app_data_dir,
                               const LockFindings& findings);

// Why a library cannot be opened: the other holder, named for the user, and what to do.
std::string held_library_text(const LockHolder& holder, const LockTiming& timing = {});

// What a holder whose lock was taken over (by `taker`, when known) tells every later use of the
// library: code unavailable.
Error lost_library_error(const std::optional<LockHolder>& taker);

// Makes `conn` refuse every statement from now on, running ones included, and remembers `why`
// for library_taken_over: for a holder whose lock another process took.
void refuse_library(Connection& conn, Error why);
// The reason given to refuse_library in this process, when it was called.
std::optional<Error> library_taken_over();
// Whether `error` is a statement refused by refuse_library.
bool refused_by_takeover(const Error& error);

class LibraryLock {
 public:
  LibraryLock(int fd, std::filesystem::path file, LockHolder holder, LockTiming timing,
              LockFindings findings = {});
  // Releases the lock (release()).
  ~LibraryLock();
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;

  const LockHolder& holder() const { return holder_; }
  const LockFindings& findings() const { return findings_; }
  // The library's folder, where the lock lies.
  std::filesystem::path folder() const { return file_.parent_path(); }
  // Stops the heartbeat and removes the lock file while it is still this one's; once only. Also
  // done when the process exits (std::exit, a return from main), and to be done before the
  // process replaces itself (exec keeps its pid, which the lock names).
  void release();
  // Called once, on the heartbeat's thread, when the lock file is found gone or another's: the
  // library must not be written any more. Given who holds it now, when a whole lock is there.
  void on_lost(std::function<void(std::optional<LockHolder>)> handler);
  bool lost() const;

 private:
  void beat_loop(std::stop_token stop);
  bool still_ours();

  int fd_;
  std::filesystem::path file_;
  LockHolder holder_;
  LockTiming timing_;
  LockFindings findings_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  bool lost_ = false;
  bool released_ = false;
  std::function<void(std::optional<LockHolder>)> on_lost_;
  std::jthread beats_;
};

// Creates `app_data_dir` (private) and takes its library lock, taking over a stale one. Null
// when a live holder has it (read_lock_holder names it). The lock's findings say whom it took
// over and whether the folder's file system can keep a second opener out at all: where the lock
// cannot be linked into place, only a local file system's exclusive creation can, and only when
// it refuses a second creation of the lock's own name. Errors: "create app data dir {}: {}",
// "lock {file}: {}".
Result<std::shared_ptr<LibraryLock>> lock_library(const std::filesystem::path& app_data_dir,
                                                  const LockTiming& timing = {});

}  // namespace tolvanmere::db
