/*
 * Opens the library database for writing or read-only, and explains to the user why it cannot be
 * opened. Both openings first run library_refusal, which looks at the file without migrating it;
 * SQLite's extensions are registered before the real connection is made. The writing path then
 * migrates the schema, while the read-only path accepts only a schema that is already current.
 * Failures pass through tell_open_failure, which sorts them by LibraryFailure or SQLite result.
 * Extension registration and the read-only flag are state of the whole process.
 */
#include "db/library.hpp"

#include "db/job_reads.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "db/migrations.hpp"
#include "db/words_tokenizer.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"

namespace tolvanmere::db {
namespace {

constexpr std::string_view kLogTarget = "tolvanmere_offline_lib::db";
constexpr const char* kVecFile = "vec0.so";
constexpr const char* kVecEnv = "TOLVANMERE_VEC0_PATH";
constexpr const char* kVecEntry = "sqlite3_vec_init";

// The one connection serves every read of the interface: pages are read through a memory map
// and a larger page cache rather than a system call each. What a delete frees is overwritten
// with zeros, so that deleted text does not stay readable in the file or its log.
constexpr std::string_view kPragmas =
    "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON; "
    "PRAGMA mmap_size = 1073741824; PRAGMA cache_size = -65536; PRAGMA secure_delete = ON;";

// dlopen + dlsym of the entry point; the library stays loaded for the life of the process.
Result<void*> load_vec_entry(const std::filesystem::path& file) {
  // RTLD_NOW resolves the library's functions at once, so an unresolved one fails here with a
  // message and not at a later call. RTLD_LOCAL keeps its symbols out of the lookup for libraries
  // loaded afterwards.
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return fail(fmt::format("dlopen {}: {}", file.string(), dlerror()));
  void* entry = dlsym(library, kVecEntry);
  if (!entry) return fail(fmt::format("dlsym {} in {}: {}", kVecEntry, file.string(), dlerror()));
  return entry;
}

Status load_and_register() {
  // The copy beside the executable is tried first, so the environment variable is a fallback and
  // does not override a copy that loads. An empty variable counts as unset.
  std::vector<std::filesystem::path> candidates = {util::executable_dir() / kVecFile};
  if (const char* env = std::getenv(kVecEnv); env && *env) candidates.emplace_back(env);
  std::string causes;
  for (const auto& file : candidates) {
    auto entry = load_vec_entry(file);
    if (entry) {
      // SQLite declares the parameter as a function without arguments; it calls it with the
      // extension signature.
      if (sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(*entry)) != SQLITE_OK) {
        // A refusal by SQLite ends the search: the next candidate is tried only when a file cannot
        // be loaded or lacks the entry point.
        return fail("register sqlite-vec: sqlite3_auto_extension failed");
      }
      log::debug(kLogTarget, "sqlite-vec registered", {{"path", file.string()}});
      return {};
    }
    causes += (causes.empty() ? "" : "; ") + entry.error().text();
  }
  // A single candidate means the variable gave no path; saying so tells the reader of the error
  // that a second place could have been searched.
  if (candidates.size() == 1) causes += fmt::format("; {} is not set", kVecEnv);
  return fail("register sqlite-vec: " + causes);
}

}  // namespace

Status register_sqlite_extensions() {
  // Concurrent first callers wait for the one that registers, and later callers get the stored
  // outcome. A failure is kept as well: it is not tried again until the process restarts.
  static std::once_flag once;
  static Status outcome;
  std::call_once(once, [] {
    outcome = load_and_register();
    // The tokenizer is registered only after the vector extension succeeded, so the first failure
    // is the one reported.
    if (outcome && sqlite3_auto_extension(
                       reinterpret_cast<void (*)(void)>(words_tokenizer_entry)) != SQLITE_OK) {
      outcome = fail("register words tokenizer: sqlite3_auto_extension failed");
    }
  });
  return outcome;
}

Result<Connection> open_connection(const std::filesystem::path& file) {
  // Must come before the open: SQLite runs automatic extensions as a connection is created, so one
  // opened earlier would lack them.
  TRY(register_sqlite_extensions());
  // NOMUTEX leaves out SQLite's own locking of the connection, so callers must keep two threads
  // from using it at the same time.
  auto conn = Connection::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                  SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!conn) return fail(conn.error().within(fmt::format("open sqlite {}", file.string())));
  sqlite3_busy_timeout(conn->handle(), kBusyTimeoutMs);
  if (auto set = conn->exec(kPragmas); !set) return fail(set.error().within("set pragmas"));
  return conn;
}

// Migrations run first, so that the counts are prepared against the current schema. The counts'
// tables are temporary and belong to this connection; one from open_connection alone has neither
// step done.
Result<Connection> open_library(const std::filesystem::path& file) {
  auto conn = TRY(open_connection(file));
  TRY(run_migrations(conn));
  TRY(prepare_segment_counts(conn));
  log::info(kLogTarget, "sqlite ready", {{"db", file.string()}});
  return conn;
}

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMoveAside =
    "Keep that file: restore the library from a backup, or move the file out of its folder (it "
    "may still be recovered) and start Tolvanmere again to begin a new library.";

// Puts the words for the user first and the technical cause in parentheses after a blank line. The
// kind goes into `detail`, where callers find it with kind<LibraryFailure>(); the cause survives
// only as text.
Error told(LibraryFailure kind, ErrorCode code, std::string words, std::string_view cause) {
  Error error(code, fmt::format("{}\n\n({})", words, cause));
  error.detail = kind;
  return error;
}

Error damaged(const fs::path& file, std::string_view why, std::string_view cause) {
  return told(
      LibraryFailure::damaged, ErrorCode::unavailable,
      fmt::format("Tolvanmere cannot open its library {}: {}. Nothing in it was changed. {}",
                  file.string(), why, kMoveAside),
      cause);
}

Error unreadable(const fs::path& file, std::string_view why, std::string_view cause) {
  return told(
      LibraryFailure::unreadable, ErrorCode::io,
      fmt::format("Tolvanmere cannot read and write its library {}: {}. Nothing in it was "
                  "changed. Make sure the file and its folder are yours and can be read and "
                  "written (on a disk that is connected and not read-only), then start "
                  "Tolvanmere again.",
                  file.string(), why),
      cause);
}

// An opening's failure in the user's words, by its kind or its SQLite result.
Error tell_open_failure(const fs::path& file, Error cause) {
  // This error already carries its finished text, so it passes unchanged.
  if (cause.kind<LibraryFailure>() == LibraryFailure::newer_schema) return cause;
  if (cause.kind<LibraryFailure>() == LibraryFailure::damaged) {
    return damaged(file, "the record of the version that made it is empty", cause.text());
  }
  // The low byte of an extended SQLite result is its primary code: SQLITE_CORRUPT_VTAB, 267, gives
  // 11, which is SQLITE_CORRUPT. An error without a SQLite result gives 0, which matches none of
  // the codes below.
  const auto rc = cause.kind<SqliteResult>();
  const int primary = rc ? static_cast<int>(*rc) & 0xff : 0;
  if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
    return damaged(file, "the file is damaged or is not a library", cause.text());
  }
  if (primary == SQLITE_CANTOPEN || primary == SQLITE_PERM || primary == SQLITE_AUTH) {
    return unreadable(file, "it cannot be opened", cause.text());
  }
  if (disk_failure(cause)) return told_disk_failure(std::move(cause));
  // A failure that fits no kind keeps its original text and detail.
  return cause;
}

// A look that does not write tells only what the file itself says; whatever else stops it (a log
// that only a writer may recover) is for the opening that writes to find.
std::optional<Error> only_damage(const fs::path& file, Error cause) {
  // Reuses the sorting of the real opening and drops every kind but damage, so a busy or otherwise
  // hindered look does not refuse the library.
  auto told = tell_open_failure(file, std::move(cause));
  if (told.kind<LibraryFailure>() != LibraryFailure::damaged) return std::nullopt;
  return told;
}

// The file as the system lets this user have it, for reading and writing.
std::optional<Error> check_file_access(const fs::path& file) {
  // Without O_CREAT a missing file is not created. O_NOFOLLOW makes a symbolic link in the last
  // place fail with ELOOP, reported below as no file. Where POSIX locks are in use, closing a
  // descriptor drops the process's locks on that file, so this belongs before the process opens
  // its own connection.
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    ::close(fd);
    return std::nullopt;
  }
  // Saved at once, since the formatting below may call functions that change errno.
  const int error = errno;
  const std::string cause = fmt::format("open {}: {}", file.string(), std::strerror(error));
  switch (error) {
    case EACCES:
    case EPERM:
      return unreadable(file, "this user may not read or write it", cause);
    case EROFS:
      return unreadable(file, "its disk is read-only", cause);
    case EISDIR:
    case ELOOP:
      return unreadable(file, "it is not a file", cause);
    default:
      return unreadable(file, std::strerror(error), cause);
  }
}

}  // namespace

// Goes from the cheapest question to the most specific: does the file exist, may this user read
// and write it, is it a database, does it have a version table, is that version too new. An empty
// answer means only that no reason to refuse was found; the opening can still fail.
std::optional<Error> library_refusal(const fs::path& app_data_dir) {
  const auto file = app_data_dir / kLibraryFileName;
  std::error_code ec;
  // Looks at the link itself, so a dangling link counts as present and is refused by the access
  // check; following it would make the library look missing.
  const auto status = fs::symlink_status(file, ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  if (auto denied = check_file_access(file)) return denied;
  // Opened read-only and without the create flag, so the look neither makes a database nor runs a
  // migration.
  auto conn = Connection::open(file.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!conn) return only_damage(file, std::move(conn.error()));
  sqlite3_busy_timeout(conn->handle(), kBusyTimeoutMs);
  // The file's header and its table list: a file that is no database fails here.
  auto listed = conn->exec("SELECT count(*) FROM sqlite_master");
  if (!listed) return only_damage(file, listed.error().within("read the table list"));
  if (!version_table_exists(*conn)) return std::nullopt;  // a new library, made by the first start
  auto version = read_schema_version(*conn);
  if (!version) return only_damage(file, std::move(version.error()));
  // An equal version is ready for use and a lower one is left to the opening to deal with; only a
  // higher one is refused.
  if (*version <= kSchemaVersion) return std::nullopt;
  Error newer(ErrorCode::unavailable, newer_library_text(*version));
  newer.detail = LibraryFailure::newer_schema;
  return newer;
}

std::optional<Error> library_refusal_for_launch(const fs::path& app_data_dir) {
  // A fault of the file itself is told before the lock is looked at, so it takes precedence over a
  // holder elsewhere.
  if (auto refused = library_refusal(app_data_dir)) return refused;
  auto holder = read_lock_holder(app_data_dir);
  // A holder on this same machine is no reason to refuse here; only one on another machine is
  // judged by its age.
  if (!holder || on_this_machine(*holder)) return std::nullopt;
  const auto age = util::now_unix_ms() - holder->beat_at_ms;
  // The holder counts as alive from age 0 up to, but not including, stale_after. A negative age, a
  // beat later than this machine's clock, does not refuse either.
  if (age < 0 || age >= LockTiming{}.stale_after.count()) return std::nullopt;
  Error held(ErrorCode::unavailable, held_library_text(*holder));
  held.detail = LibraryFailure::held;
  return held;
}

// Narrows the refusal to the newer schema; a damaged or unreadable library gives none here, just
// like one that can be opened.
std::optional<std::string> newer_library_refusal(const fs::path& app_data_dir) {
  auto refused = library_refusal(app_data_dir);
  if (!refused || refused->kind<LibraryFailure>() != LibraryFailure::newer_schema) {
    return std::nullopt;
  }
  return refused->text();
}

namespace {

Status make_app_data_dir(const std::filesystem::path& app_data_dir) {
  if (auto made = util::make_private_dir(app_data_dir); !made) {
    return fail(made.error().within(fmt::format("create app data dir {}", app_data_dir.string())));
  }
  return {};
}

}  // namespace

Result<Connection> open_library_database(const std::filesystem::path& app_data_dir) {
  TRY(make_app_data_dir(app_data_dir));
  // Comes before the file's mode is touched and before SQLite opens it for writing, so a refused
  // library is left as it was.
  if (auto refused = library_refusal(app_data_dir)) return fail(std::move(*refused));
  const auto file = app_data_dir / kLibraryFileName;
  // SQLite gives its journal and shared-memory files the mode of the database file.
  TRY(util::make_private_file(file));
  // Files left from an earlier run keep the mode they had, so each is handled by itself. This is
  // best effort: a failure here does not stop the opening.
  for (const char* suffix : {"-wal", "-shm"}) {
    auto beside = file;
    beside += suffix;
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) (void)util::make_private_file(beside);
  }
  auto opened = open_library(file);
  if (!opened) return fail(tell_open_failure(file, std::move(opened.error())));
  return opened;
}

namespace {

// Set once a read-only opening has fully succeeded, and not reset here. It describes the process,
// not one connection, and is atomic so that threads can ask without a lock.
std::atomic<bool> read_only_session{false};

// The read-only opening's settings: those of open_connection that change nothing in the file
// (its journal mode stays as it is).
constexpr std::string_view kReadOnlyPragmas =
    "PRAGMA foreign_keys = ON; PRAGMA mmap_size = 1073741824; PRAGMA cache_size = -65536;";

}  // namespace

Result<Connection> open_library_read_only(const std::filesystem::path& app_data_dir) {
  if (auto refused = library_refusal(app_data_dir)) return fail(std::move(*refused));
  const auto file = app_data_dir / kLibraryFileName;
  std::error_code ec;
  // library_refusal lets a missing file pass, as the writing path would create it. This path
  // cannot, so it needs an answer of its own.
  if (!fs::exists(file, ec)) {
    return fail(told(LibraryFailure::unreadable, ErrorCode::not_found,
                     fmt::format("There is no library in {} yet, so there is nothing to open "
                                 "read-only. Nothing was changed.",
                                 app_data_dir.string()),
                     fmt::format("open {}: no such file", file.string())));
  }
  // As in open_connection, this has to precede the open for the extensions to reach the
  // connection.
  TRY(register_sqlite_extensions());
  auto conn =
      Connection::open(file.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!conn) {
    return fail(
        tell_open_failure(file, conn.error().within(fmt::format("open sqlite {}", file.string()))));
  }
  sqlite3_busy_timeout(conn->handle(), kBusyTimeoutMs);
  if (auto set = conn->exec(kReadOnlyPragmas); !set) {
    return fail(tell_open_failure(file, set.error().within("set pragmas")));
  }
  auto version = read_schema_version(*conn);
  if (!version) return fail(tell_open_failure(file, std::move(version.error())));
  // Stands in for the migrations of the writing path, which cannot run here. A version that is too
  // new was already refused above, so what passes is the current one.
  if (*version < kSchemaVersion) {
    return fail(told(LibraryFailure::unreadable, ErrorCode::unavailable,
                     fmt::format("The library {} was made by an earlier version of Tolvanmere "
                                 "and must be brought up to date before this version can read "
                                 "it, which writes to it: it cannot be opened read-only. Nothing "
                                 "was changed. Open it once where Tolvanmere can write to it.",
                                 file.string()),
                     fmt::format("schema version {} of {}", *version, kSchemaVersion)));
  }
  // Its own tables of counts live in the connection's temporary store, which a read-only
  // connection may write.
  if (auto prepared = prepare_segment_counts(*conn); !prepared) {
    return fail(tell_open_failure(file, std::move(prepared.error())));
  }
  // Set last, so that an opening that failed at an earlier step does not mark the session
  // read-only.
  read_only_session = true;
  log::info(kLogTarget, "sqlite ready, read-only", {{"db", file.string()}});
  return conn;
}

bool library_read_only() {
  return read_only_session;
}

bool refused_read_only(const Error& error) {
  // Outside a read-only session the same SQLite result has another cause, so it is not taken for
  // the expected refusal.
  if (!read_only_session) return false;
  const auto rc = error.kind<SqliteResult>();
  // Compares the primary code, so extended forms count too: SQLITE_READONLY_DBMOVED, 1032, has the
  // low byte 8, which is SQLITE_READONLY.
  return rc && (static_cast<int>(*rc) & 0xff) == SQLITE_READONLY;
}

Error read_only_refusal() {
  return Error(ErrorCode::unavailable, std::string(kReadOnlyRefusal));
}

}  // namespace tolvanmere::db
