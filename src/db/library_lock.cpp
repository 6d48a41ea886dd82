/*
 * Marks a library folder as taken by one running process, using a small text file that the holder
 * rewrites at a steady beat. lock_library places that file or, finding one there, judges whether
 * its holder still lives, moves a dead one aside and tries again. A LibraryLock then owns the open
 * descriptor and a beat thread, which checks before each write that the file still carries its
 * token; a loss ends the thread and runs the handler. refuse_library makes a connection refuse its
 * statements and stores the reason process-wide, where refused_by_takeover finds it.
 */
#include "db/library_lock.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/library_failure.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/thread_name.hpp"

namespace tolvanmere::db {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLogTarget = "tolvanmere_offline_lib::db::lock";
// The lock file names one field a line; the last line closes it, so that a file read while it
// is being rewritten is never taken for a whole one.
constexpr std::string_view kEnd = "end";
// How many times a start tries again when the lock changes under it.
constexpr int kAttempts = 8;

// A missing or unreadable file gives an empty line, so callers test for empty instead of for an
// error.
std::string first_line_of(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string host_name() {
  // One zeroed byte is held back from gethostname, so the name stays terminated even when it fills
  // the rest.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "unknown host";
  return name;
}

// Field 22 of /proc/<pid>/stat, counted after the command name's closing bracket.
std::int64_t start_ticks_of(std::int64_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Searched from the end, because a command name may itself hold spaces and brackets: in `77 (a)
  // b) S 1` the last `)` is the one that closes it. The first word after it is field 3, which is
  // where the loop starts counting.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int index = 3; index <= 22 && fields >> field; ++index) {
    if (index == 22) {
      std::int64_t ticks = 0;
      std::from_chars(field.data(), field.data() + field.size(), ticks);
      return ticks;
    }
  }
  // Zero stands for "no such process, or not readable"; process_alive relies on that.
  return 0;
}

// A pid has a meaning only within its namespace. The link's target identifies the namespace, so
// processes in two containers on one machine are not compared by pid.
std::string pid_namespace() {
  std::error_code ec;
  auto target = fs::read_symlink("/proc/self/ns/pid", ec);
  return ec ? std::string() : target.string();
}

std::string machine_id() {
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    auto id = first_line_of(file);
    if (!id.empty()) return id;
  }
  return {};
}

Result<std::string> read_all(const fs::path& file) {
  // With O_NOFOLLOW a symbolic link under this name is an error, and its target is not read.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(ErrorCode::io, std::strerror(errno));
  std::string text;
  char chunk[1024];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(chunk, static_cast<size_t>(got));
    if (text.size() > 64 * 1024) break;  // no lock is that long
  }
  ::close(fd);
  return text;
}

// Rewrites the file in place from offset 0, so the descriptor and the name keep pointing at the
// same file. Partial writes go on from `done`.
Status write_at_start(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote =
        ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return fail(ErrorCode::io, std::strerror(errno));
    done += static_cast<size_t>(wrote);
  }
  // Cut to length only after the new text is in place, so the file is never emptied on the way. A
  // leftover tail does no harm meanwhile, since parse_lock_text stops at the closing line. The
  // fsync pushes the beat out of this machine's cache.
  if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0 || ::fsync(fd) != 0) {
    return fail(ErrorCode::io, std::strerror(errno));
  }
  return {};
}

// Negative when `then_ms` lies ahead of this machine's clock; judge treats that case separately.
std::int64_t age_ms(std::int64_t then_ms) {
  return util::now_unix_ms() - then_ms;
}

// The lock file's own age by its modification time: for a file whose text is not whole.
std::optional<std::int64_t> file_age_ms(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  // Both parts of the time count: 12 s and 345,678,901 ns make 12,345 ms.
  return age_ms(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
}

// `gone` means the file could not be read or examined any more, which calls for another attempt
// and not for a takeover.
enum class Verdict { live, stale, gone };

struct Judged {
  Verdict verdict;
  StaleBecause because = StaleBecause::silent;
  std::int64_t silent_ms = 0;
};

// Waits `watch` and tells whether the lock text stayed `seen` all along.
Verdict watch_for_beat(const fs::path& file, const std::string& seen,
                       std::chrono::milliseconds watch) {
  // The steady clock measures the wait, so setting the system time meanwhile neither shortens nor
  // stretches it. A `watch` of zero skips the loop and answers stale at once.
  const auto until = std::chrono::steady_clock::now() + watch;
  const auto step = std::min<std::chrono::milliseconds>(watch, std::chrono::milliseconds(250));
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(step);
    auto now = read_all(file);
    if (!now) return Verdict::gone;
    // Any change counts as life, whoever wrote it: a beat of the same holder or the lock of a new
    // one. Clocks play no part, which is why this works between machines that disagree about the
    // time.
    if (*now != seen) return Verdict::live;
  }
  return Verdict::stale;
}

// Judges the lock text `seen` in `file` by the rules in the header.
Judged judge(const fs::path& file, const std::string& seen, const LockTiming& timing) {
  const auto stale_ms = timing.stale_after.count();
  if (auto holder = parse_lock_text(seen)) {
    const LockHolder self = this_process();
    if (!self.machine_id.empty() && holder->machine_id == self.machine_id &&
        holder->host == self.host && holder->boot_id != self.boot_id) {
      return {Verdict::stale, StaleBecause::earlier_boot};  // this machine has started again since
    }
    // On the same boot and in the same pid namespace the process table decides and the beat's age
    // is ignored, so a holder that is suspended for an hour keeps its lock. Another container on
    // this machine falls through to the beats.
    if (on_this_machine(*holder, self)) {
      if (process_alive(*holder)) return {Verdict::live};
      return {Verdict::stale, StaleBecause::process_gone};
    }
    // With a stale_after of 60 s, a beat 20 s old is live without waiting, and one 90 s old is
    // watched for `watch` first, in case it is merely late.
    const auto age = age_ms(holder->beat_at_ms);
    if (age >= 0 && age < stale_ms) return {Verdict::live};
    // A beat from the future means the clocks disagree: only watching can tell.
    const auto watched = watch_for_beat(file, seen, age < 0 ? timing.stale_after : timing.watch);
    // A beat from the future is reported as 0 ms of silence, never as a negative time.
    return {watched, StaleBecause::silent, std::max<std::int64_t>(age, 0)};
  }
  // The text did not parse. It may belong to a start that has created the file in place and not
  // yet written it, so a fresh file counts as live.
  auto age = file_age_ms(file);
  if (!age) return {Verdict::gone};
  if (*age >= 0 && *age < stale_ms) return {Verdict::live};
  return {watch_for_beat(file, seen, *age < 0 ? timing.stale_after : timing.watch),
          StaleBecause::silent, std::max<std::int64_t>(*age, 0)};
}

// Moves the stale lock `seen` aside and removes it. When what was moved is no longer `seen`
// (another start took over first and wrote its own), it goes back: the next attempt finds it.
// Whether `seen` was the lock removed.
bool take_over(const fs::path& file, const std::string& seen, const LockHolder& self) {
  // The new name carries this start's own token, so two starts taking over at once do not
  // overwrite each other's moved file.
  fs::path aside = file;
  aside += ".stale-" + self.token;
  // The rename is what picks one winner: of several starts that judged the same lock stale, the
  // others find the name gone and return false.
  if (::rename(file.c_str(), aside.c_str()) != 0) return false;
  auto moved = read_all(aside);
  const bool removed = moved && *moved == seen;
  // Put back by link and not by rename, because link fails when a lock has been placed under the
  // name meanwhile, where rename would replace it.
  if (!removed) {
    (void)::link(aside.c_str(), file.c_str());
  } else if (auto holder = parse_lock_text(seen)) {
    log::warn(kLogTarget, "stale library lock taken over",
              {{"host", holder->host}, {"pid", std::to_string(holder->pid)}});
  }
  ::unlink(aside.c_str());
  return removed;
}

// Errors that say this folder makes no hard links, as opposed to a real failure. With these
// place_lock falls back to creating in place; EEXIST is not among them, since it means the lock is
// taken.
bool link_unsupported(int error) {
  return error == EPERM || error == ENOSYS || error == EOPNOTSUPP || error == EXDEV ||
         error == EMLINK;
}

// The file system under `folder`, by name, and whether it is one this machine's kernel alone
// keeps: there a creation that must be exclusive is decided in one place. On a network or FUSE
// file system it may be decided by each opener's own machine or program.
std::pair<std::string, bool> file_system_of(const fs::path& folder) {
  struct statfs st {};
  // An unanswered question counts as not local, like an unlisted type below: the answer is true
  // only for file systems named here.
  if (::statfs(folder.c_str(), &st) != 0) return {"unknown", false};
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0x65735546UL:
      return {"FUSE", false};
    case NFS_SUPER_MAGIC:
      return {"NFS", false};
    case SMB_SUPER_MAGIC:
    case 0xFE534D42UL:  // SMB2
    case 0xFF534D42UL:  // CIFS
      return {"SMB", false};
    case V9FS_MAGIC:
      return {"9P", false};
    case 0x00C36400UL:  // Ceph
      return {"Ceph", false};
    case AFS_SUPER_MAGIC:
    case 0x6B414653UL:  // kAFS
      return {"AFS", false};
    case 0x01161970UL:  // GFS2
    case 0x7461636FUL:  // OCFS2
    case 0x0BD00BD0UL:  // Lustre
      return {"cluster", false};
    case EXT4_SUPER_MAGIC:
      return {"ext4", true};
    case XFS_SUPER_MAGIC:
      return {"XFS", true};
    case BTRFS_SUPER_MAGIC:
      return {"Btrfs", true};
    case TMPFS_MAGIC:
      return {"tmpfs", true};
    case F2FS_SUPER_MAGIC:
      return {"F2FS", true};
    case OVERLAYFS_SUPER_MAGIC:
      return {"overlay", true};
    case RAMFS_MAGIC:
      return {"ramfs", true};
    case MSDOS_SUPER_MAGIC:
      return {"FAT", true};
    case 0x2011BAB0UL:
      return {"exFAT", true};
    case 0x5346544EUL:
      return {"NTFS", true};
    case 0x2FC12FC1UL:
      return {"ZFS", true};
    case 0xCA451A4EUL:
      return {"bcachefs", true};
    case 0x3153464AUL:
      return {"JFS", true};
    case REISERFS_SUPER_MAGIC:
      return {"ReiserFS", true};
    case 0x482BUL:  // HFS+
      return {"HFS+", true};
    default:
      return {"unknown", false};
  }
}

// Three outcomes share this type: a lock placed by link (fd set, nothing else), one created in
// place (fd and file_system set, perhaps with a reason) and a lock already there (fd -1).
struct Placed {
  int fd = -1;  // -1: a lock is there already
  // Where the lock could not be linked into place: why the folder cannot keep a second opener
  // out (the in-place creation's own guarantee), when it cannot.
  std::optional<std::string> unsafe_because;
  std::string file_system;
};

// Whether the folder holding `file`, where `file` was just created exclusively, keeps a second
// opener out by that creation: its kernel decides it, and a second creation is refused.
std::optional<std::string> in_place_unsafe(const fs::path& file, std::string& file_system) {
  // The file exists at this point, so a second exclusive creation has to fail. If it succeeds, the
  // folder does not honour O_EXCL and the first creation proved nothing.
  const int again = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                           util::kPrivateFileMode);
  const auto [name, local] = file_system_of(file.parent_path());
  file_system = name;
  if (again >= 0) {
    ::close(again);
    return std::string(kFolderWithoutExclusiveCreate);
  }
  // The refusal just seen may have been decided by this machine alone, so it counts only on a
  // local file system.
  if (!local) return std::string(kFolderWithoutLinks);
  return std::nullopt;
}

// One try at placing this process's lock. Written under a name of its own first, then linked
// into place, so the lock is never seen half-written; where links are not made, created in place
// exclusively.
Result<Placed> place_lock(const fs::path& file, const std::string& text) {
  // Dereferencing is sound because lock_library passes the output of lock_text with a fresh token
  // and a real pid, which always parses.
  fs::path own = file;
  own += "." + parse_lock_text(text)->token + ".new";
  const int fd = ::open(own.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        util::kPrivateFileMode);
  if (fd < 0) return fail(ErrorCode::io, std::strerror(errno));
  if (auto wrote = write_at_start(fd, text); !wrote) {
    ::close(fd);
    ::unlink(own.c_str());
    return fail(wrote.error());
  }
  // link is atomic and fails when the name exists, so it both publishes the finished text and
  // decides who was first.
  const int linked = ::link(own.c_str(), file.c_str());
  // Saved at once, since the unlink that follows may change errno.
  const int error = errno;
  ::unlink(own.c_str());
  // The descriptor stays valid after the private name is removed: it refers to the file itself,
  // now known by the lock's name, and the beats are written through it.
  if (linked == 0) return Placed{fd, std::nullopt, {}};
  ::close(fd);
  if (error == EEXIST) return Placed{};
  if (!link_unsupported(error)) return fail(ErrorCode::io, std::strerror(error));
  // Unlike the linked way, the lock is visible here before it has any text. judge allows for that
  // by going by the file's age.
  const int in_place = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                              util::kPrivateFileMode);
  if (in_place < 0) {
    if (errno == EEXIST) return Placed{};
    return fail(ErrorCode::io, std::strerror(errno));
  }
  Placed placed{in_place, std::nullopt, {}};
  placed.unsafe_because = in_place_unsafe(file, placed.file_system);
  if (auto wrote = write_at_start(in_place, text); !wrote) {
    ::close(in_place);
    ::unlink(file.c_str());
    return fail(wrote.error());
  }
  return placed;
}

}  // namespace

LockHolder this_process() {
  // Read once per process, as these facts do not change while it runs. The token and the beat are
  // not set here; lock_library fills them in.
  static const LockHolder self = [] {
    LockHolder h;
    h.host = host_name();
    h.machine_id = machine_id();
    h.boot_id = first_line_of("/proc/sys/kernel/random/boot_id");
    h.pid_ns = pid_namespace();
    h.pid = ::getpid();
    h.start_ticks = start_ticks_of(h.pid);
    return h;
  }();
  // A copy is corrected, not the shared value, so the host and boot facts are kept and just the
  // pid and its start time are read again.
  LockHolder now = self;
  if (now.pid != ::getpid()) {  // a forked child is another process
    now.pid = ::getpid();
    now.start_ticks = start_ticks_of(now.pid);
  }
  return now;
}

std::string lock_text(const LockHolder& h) {
  return fmt::format(
      "host={}\nmachine_id={}\nboot_id={}\npid_ns={}\npid={}\nstart_ticks={}\ntoken={}\nbeat={}\n"
      "beat_at_ms={}\n{}\n",
      h.host, h.machine_id, h.boot_id, h.pid_ns, h.pid, h.start_ticks, h.token, h.beat,
      h.beat_at_ms, kEnd);
}

std::optional<LockHolder> parse_lock_text(std::string_view text) {
  LockHolder h;
  bool ended = false;
  // The whole value has to be a number: `12x` stops before its end and is refused, as is an empty
  // value.
  auto number = [](std::string_view value, std::int64_t& out) {
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
    return ec == std::errc() && end == value.data() + value.size();
  };
  while (!text.empty()) {
    const auto newline = text.find('\n');
    if (newline == std::string_view::npos) return std::nullopt;  // cut short
    const auto line = text.substr(0, newline);
    text.remove_prefix(newline + 1);
    // Whatever follows the closing line is ignored, such as the tail of a longer text not yet cut
    // off.
    if (line == kEnd) {
      ended = true;
      break;
    }
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const auto key = line.substr(0, eq);
    // Split at the first `=`, so a value may contain more of them.
    const auto value = line.substr(eq + 1);
    bool ok = true;
    // Unknown keys are passed over without an error, so a lock with additional lines still parses.
    // Missing keys keep their defaults and are judged after the loop.
    if (key == "host")
      h.host = value;
    else if (key == "machine_id")
      h.machine_id = value;
    else if (key == "boot_id")
      h.boot_id = value;
    else if (key == "pid_ns")
      h.pid_ns = value;
    else if (key == "token")
      h.token = value;
    else if (key == "pid")
      ok = number(value, h.pid);
    else if (key == "start_ticks")
      ok = number(value, h.start_ticks);
    else if (key == "beat")
      ok = number(value, h.beat);
    else if (key == "beat_at_ms")
      ok = number(value, h.beat_at_ms);
    if (!ok) return std::nullopt;
  }
  // Without the closing line, a token or a usable pid the text cannot be matched to a holder.
  // Other fields may be empty.
  if (!ended || h.token.empty() || h.pid <= 0) return std::nullopt;
  return h;
}

// Every part has to match, as each rules out a different mix-up: another boot, another machine or
// another pid namespace. An unknown boot id of our own gives false, or two unknown ids would pass
// for the same boot.
bool on_this_machine(const LockHolder& holder, const LockHolder& self) {
  // The boot's id is random for every start of a machine: no two machines share one.
  return !self.boot_id.empty() && holder.boot_id == self.boot_id &&
         holder.machine_id == self.machine_id && holder.host == self.host &&
         holder.pid_ns == self.pid_ns;
}

// The start time guards against a reused pid. If the lock says pid 4321 started at tick 88012 and
// that pid now started at tick 95500, the holder is gone and a stranger has its number.
bool process_alive(const LockHolder& holder) {
  if (holder.pid <= 0) return false;
  const auto ticks = start_ticks_of(holder.pid);
  return ticks != 0 && ticks == holder.start_ticks;
}

// None stands both for no readable file and for a text that is not whole, so it does not prove
// that the library is free.
std::optional<LockHolder> read_lock_holder(const fs::path& app_data_dir) {
  auto text = read_all(app_data_dir / kLibraryLockName);
  if (!text) return std::nullopt;
  return parse_lock_text(*text);
}

std::string held_library_text(const LockHolder& holder, const LockTiming& timing) {
  const bool here = on_this_machine(holder);
  const std::string where = here ? fmt::format("this computer ({})", holder.host) : holder.host;
  const std::string what_to_do =
      here ? "Use the window or the tray icon of that copy; if it does not answer, end it and "
             "start Tolvanmere again."
           : fmt::format(
                 "Close Tolvanmere on {} and start it here again. If that computer was switched "
                 "off or lost its connection, Tolvanmere here opens the library once that copy "
                 "has been silent for {} seconds.",
                 holder.host, timing.stale_after.count() / 1000);
  return fmt::format(
      "The library is open in Tolvanmere on {} (process {}). Only one copy of Tolvanmere may "
      "have a library open, as two copies writing to it would damage it, so this copy has not "
      "opened it and nothing was changed. {}",
      where, holder.pid, what_to_do);
}

std::string taken_over_text(const LockFindings& findings) {
  // Also empty after the takeover of a lock whose text did not parse, since no holder can be named
  // then.
  if (!findings.taken_over) return {};
  const auto& holder = *findings.taken_over;
  // Compared without the boot id, unlike on_this_machine: a holder from an earlier boot has a
  // different one and still ran on this computer.
  const bool here = !holder.machine_id.empty() && holder.machine_id == this_process().machine_id &&
                    holder.host == this_process().host;
  const std::string where = here ? fmt::format("this computer ({})", holder.host) : holder.host;
  std::string why;
  switch (findings.stale_because) {
    case StaleBecause::process_gone:
      why = "that process is no longer running";
      break;
    case StaleBecause::earlier_boot:
      why = "that process ran before this computer last started";
      break;
    case StaleBecause::silent: {
      // Whole minutes, rounded down: 150,000 ms reads as 2 minutes, 60,000 ms as 1 minute, and
      // 45,000 ms falls below one and is told as 45 seconds.
      const auto minutes = findings.silent_ms / 60000;
      why = minutes >= 1 ? fmt::format("that copy has been silent for {} minute{}", minutes,
                                       minutes == 1 ? "" : "s")
                         : fmt::format("that copy has been silent for {} seconds",
                                       findings.silent_ms / 1000);
      break;
    }
  }
  return fmt::format(
      "When Tolvanmere started, the library was still marked as open by Tolvanmere on {} "
      "(process {}), but {}: that copy ended without closing the library, after a crash or a "
      "power loss. This copy has taken the library over. What that copy had saved is in the "
      "library; look over the projects it was working on.",
      where, holder.pid, why);
}

std::string unsafe_folder_text(const fs::path& app_data_dir, const LockFindings& findings) {
  const std::string kind = findings.file_system.empty() || findings.file_system == "unknown"
                               ? std::string("network or shared")
                               : findings.file_system;
  return fmt::format(
      "The library's folder {} is on a {} file system that {}, so Tolvanmere cannot make sure "
      "that it alone has the library open: a copy of Tolvanmere on another computer could open "
      "it at the same time, and two copies writing to the library would damage it. Tolvanmere "
      "can open the library read-only: you can read, search, play and export your projects, but "
      "nothing in the library can be changed or added. To work in it, move the library's folder "
      "to a disk of this computer.",
      app_data_dir.string(), kind, findings.unsafe_because.value_or(kFolderWithoutLinks));
}

Error lost_library_error(const std::optional<LockHolder>& taker) {
  const std::string who = taker
                              ? fmt::format("Tolvanmere on {} has opened this library", taker->host)
                              : std::string("The library's lock file was removed");
  return Error(ErrorCode::unavailable,
               fmt::format("{} while this copy was silent (its computer asleep or cut off from "
                           "the folder), so this copy no longer reads or writes it: nothing from "
                           "now on is saved here. Quit Tolvanmere here and use the other copy.",
                           who));
}

namespace {

// Guards the reason below, which is set on the thread that refuses the library and read wherever a
// database error is examined.
std::mutex taken_over_mutex;
std::optional<Error> taken_over;

}  // namespace

void refuse_library(Connection& conn, Error why) {
  {
    // Stored before the handlers are installed, so that a statement they stop already finds the
    // reason when its error is examined. The inner block lets the mutex go before SQLite is
    // called.
    std::lock_guard lock(taken_over_mutex);
    taken_over = std::move(why);
  }
  // Stops statements that are already prepared or running: called after every virtual machine
  // step, its non-zero answer ends them with SQLITE_INTERRUPT.
  sqlite3_progress_handler(
      conn.handle(), 1, [](void*) { return 1; }, nullptr);
  // Stops new statements: denying each action makes their preparation fail with SQLITE_AUTH. Both
  // hooks are needed, as the authorizer is asked during preparation and not at each step.
  sqlite3_set_authorizer(
      conn.handle(),
      [](void*, int, const char*, const char*, const char*, const char*) { return SQLITE_DENY; },
      nullptr);
}

std::optional<Error> library_taken_over() {
  std::lock_guard lock(taken_over_mutex);
  return taken_over;
}

bool refused_by_takeover(const Error& error) {
  const auto rc = error.kind<SqliteResult>();
  if (!rc) return false;
  // The low byte of an extended code is its primary code: SQLITE_AUTH_USER is 279, and 279 & 0xff
  // gives 23, SQLITE_AUTH. An interrupt counts only once a takeover is recorded, since a statement
  // may be interrupted for other reasons.
  const int primary = static_cast<int>(*rc) & 0xff;
  return (primary == SQLITE_INTERRUPT || primary == SQLITE_AUTH) && library_taken_over();
}

namespace {

// The locks this process holds, let go when it exits however its code ends it.
std::mutex held_mutex;
// Never destroyed: the exit handler that reads it runs after static objects may be gone.
std::set<LibraryLock*>& held_locks() {
  static auto* locks = new std::set<LibraryLock*>;
  return *locks;
}

void release_at_exit() {
  std::vector<LibraryLock*> locks;
  {
    std::lock_guard lock(held_mutex);
    locks.assign(held_locks().begin(), held_locks().end());
  }
  // Called with held_mutex let go, because release waits for a beat thread to finish.
  for (auto* lock : locks) lock->release();
}

}  // namespace

LibraryLock::LibraryLock(int fd, fs::path file, LockHolder holder, LockTiming timing,
                         LockFindings findings)
    : fd_(fd),
      file_(std::move(file)),
      holder_(std::move(holder)),
      timing_(timing),
      findings_(std::move(findings)) {
  {
    // Registered once however many locks are made. Handlers of atexit run on a normal exit but not
    // after a crash or a kill; the lock then stays behind for the next start to judge.
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(release_at_exit); });
    std::lock_guard lock(held_mutex);
    held_locks().insert(this);
  }
  // Started last, when the members the loop reads are set.
  beats_ = std::jthread([this](std::stop_token stop) {
    util::name_this_thread("library-lock");
    beat_loop(stop);
  });
}

LibraryLock::~LibraryLock() {
  // The beat thread has to be finished before the descriptor is closed, or a beat could go to a
  // closed number or to another file that was given the same one.
  release();
  {
    std::lock_guard lock(held_mutex);
    held_locks().erase(this);
  }
  ::close(fd_);
}

void LibraryLock::release() {
  // Stopped and joined before mutex_ is taken: the loop needs that mutex to come out of its wait,
  // so joining while holding it would never end.
  beats_.request_stop();
  wake_.notify_all();
  // A thread cannot join itself, which would happen if the loss handler ended the program from the
  // beat thread.
  if (beats_.joinable() && beats_.get_id() != std::this_thread::get_id()) beats_.join();
  std::lock_guard lock(mutex_);
  // A second call ends here, so an explicit release, the exit handler and the destructor may each
  // run.
  if (released_) return;
  released_ = true;
  // The token is checked first, so that a lock another copy has placed since is left alone.
  if (!lost_ && still_ours()) ::unlink(file_.c_str());
}

// To be set before a loss can happen: the beat thread reads the handler once, at that moment, and
// then ends.
void LibraryLock::on_lost(std::function<void(std::optional<LockHolder>)> handler) {
  std::lock_guard lock(mutex_);
  on_lost_ = std::move(handler);
}

bool LibraryLock::lost() const {
  std::lock_guard lock(mutex_);
  return lost_;
}

bool LibraryLock::still_ours() {
  // Read by name and not through fd_, which would go on showing our own text after the file had
  // been moved away or replaced. Callers hold mutex_, which also guards holder_.
  auto text = read_all(file_);
  if (!text) return false;
  auto now = parse_lock_text(*text);
  // A lock being rewritten by this holder itself reads as not whole for an instant.
  return now ? now->token == holder_.token : text->find(holder_.token) != std::string::npos;
}

void LibraryLock::beat_loop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    // The predicate is never true, so the wait ends by the period running out or by a stop
    // request; the next line tells which. mutex_ is free during the wait.
    wake_.wait_for(lock, stop, timing_.beat_period, [] { return false; });
    if (stop.stop_requested()) return;
    // Checked before writing, so a copy that wakes after a long sleep notices the takeover instead
    // of beating on.
    if (!still_ours()) {
      lost_ = true;
      // Copied and then called with the mutex let go, so that the handler may call lost() or
      // release() without blocking on itself.
      auto handler = on_lost_;
      lock.unlock();
      auto taker = read_lock_holder(file_.parent_path());
      log::error(kLogTarget, "library lock lost",
                 {{"holder", taker ? taker->host : std::string("none")}});
      if (handler) handler(taker);
      return;
    }
    // The counter makes each text differ from the one before even if the clock stands still, and a
    // difference is what watch_for_beat looks for.
    ++holder_.beat;
    holder_.beat_at_ms = util::now_unix_ms();
    // A failed write is not a loss: the next period tries again, and meanwhile other machines see
    // the beat grow older.
    if (auto wrote = write_at_start(fd_, lock_text(holder_)); !wrote) {
      log::warn(kLogTarget, "library lock heartbeat not written",
                {{"error", wrote.error().text()}});
    }
  }
}

Result<std::shared_ptr<LibraryLock>> lock_library(const fs::path& app_data_dir,
                                                  const LockTiming& timing) {
  if (auto made = util::make_private_dir(app_data_dir); !made) {
    return fail(made.error().within(fmt::format("create app data dir {}", app_data_dir.string())));
  }
  const auto file = app_data_dir / kLibraryLockName;
  LockHolder self = this_process();
  // New for each call, so the token identifies this one lock and not the process. A second call
  // for the same folder in this process finds a live holder and gets null.
  self.token = util::new_uuid_v4();
  LockFindings findings;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Renewed for each try, as judging the last lock may have taken the whole watch time and the
    // old stamp would make the new lock look silent.
    self.beat_at_ms = util::now_unix_ms();
    auto placed = place_lock(file, lock_text(self));
    if (!placed) return fail(placed.error().within(fmt::format("lock {}", file.string())));
    if (placed->fd >= 0) {
      findings.unsafe_because = std::move(placed->unsafe_because);
      findings.file_system = std::move(placed->file_system);
      return std::make_shared<LibraryLock>(placed->fd, file, self, timing, std::move(findings));
    }
    // Kept as the exact text that is judged and taken over: take_over compares against it to
    // notice a lock that changed in between.
    auto seen = read_all(file);
    if (!seen) continue;  // gone meanwhile: try again
    const auto judged = judge(file, *seen, timing);
    switch (judged.verdict) {
      case Verdict::live:
        // Null is the answer for "held by another", apart from the errors, which mean the lock
        // could not be placed.
        return nullptr;
      case Verdict::stale:
        // Removing the stale lock does not yet win the library. The loop goes back to place_lock,
        // where another start may be faster, and its lock is then judged like any other.
        if (take_over(file, *seen, self)) {
          findings.taken_over = parse_lock_text(*seen);
          findings.stale_because = judged.because;
          findings.silent_ms = judged.silent_ms;
        }
        // Leaves the switch, not the loop, also when the takeover failed.
        break;
      case Verdict::gone:
        break;
    }
  }
  // Reached when the lock kept changing through every attempt; others are plainly contending for
  // it, so it is reported as held.
  return nullptr;
}

}  // namespace tolvanmere::db
