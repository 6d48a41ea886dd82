#include "db/library.hpp"

#include "db/job_reads.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "db/migrations.hpp"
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
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return fail(fmt::format("dlopen {}: {}", file.string(), dlerror()));
  void* entry = dlsym(library, kVecEntry);
  if (!entry) return fail(fmt::format("dlsym {} in {}: {}", kVecEntry, file.string(), dlerror()));
  return entry;
}

Status load_and_register() {
  std::vector<std::filesystem::path> candidates = {util::executable_dir() / kVecFile};
  if (const char* env = std::getenv(kVecEnv); env && *env) candidates.emplace_back(env);
  std::string causes;
  for (const auto& file : candidates) {
    auto entry = load_vec_entry(file);
    if (entry) {
      // SQLite declares the parameter as a function without arguments; it calls it with the
      // extension signature.
      if (sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(*entry)) != SQLITE_OK) {
        return fail("register sqlite-vec: sqlite3_auto_extension failed");
      }
      log::debug(kLogTarget, "sqlite-vec registered", {{"path", file.string()}});
      return {};
    }
    causes += (causes.empty() ? "" : "; ") + entry.error().text();
  }
  if (candidates.size() == 1) causes += fmt::format("; {} is not set", kVecEnv);
  return fail("register sqlite-vec: " + causes);
}

}  // namespace

Status register_sqlite_extensions() {
  static std::once_flag once;
  static Status outcome;
  std::call_once(once, [] { outcome = load_and_register(); });
  return outcome;
}

Result<Connection> open_connection(const std::filesystem::path& file) {
  TRY(register_sqlite_extensions());
  auto conn = Connection::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                  SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!conn) return fail(conn.error().within(fmt::format("open sqlite {}", file.string())));
  sqlite3_busy_timeout(conn->handle(), kBusyTimeoutMs);
  if (auto set = conn->exec(kPragmas); !set) return fail(set.error().within("set pragmas"));
  return conn;
}

Result<Connection> open_library(const std::filesystem::path& file) {
  auto conn = TRY(open_connection(file));
  TRY(run_migrations(conn));
  TRY(prepare_segment_counts(conn));
  log::info(kLogTarget, "sqlite ready", {{"db", file.string()}});
  return conn;
}

std::optional<std::string> newer_library_refusal(const std::filesystem::path& app_data_dir) {
  const auto file = app_data_dir / kLibraryFileName;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  auto conn = Connection::open(file.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!conn) return std::nullopt;
  sqlite3_busy_timeout(conn->handle(), kBusyTimeoutMs);
  auto version = read_schema_version(*conn);
  if (!version || *version <= kSchemaVersion) return std::nullopt;
  return newer_library_text(*version);
}

LibraryLock::~LibraryLock() {
  ::close(fd_);
}

namespace {

Status make_app_data_dir(const std::filesystem::path& app_data_dir) {
  if (auto made = util::make_private_dir(app_data_dir); !made) {
    return fail(made.error().within(fmt::format("create app data dir {}", app_data_dir.string())));
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<LibraryLock>> lock_library(const std::filesystem::path& app_data_dir) {
  TRY(make_app_data_dir(app_data_dir));
  const auto file = app_data_dir / kLibraryLockName;
  // Close-on-exec: a child process must not carry the lock past this one's end.
  const int fd =
      ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, util::kPrivateFileMode);
  if (fd < 0) return fail(fmt::format("lock {}: {}", file.string(), std::strerror(errno)));
  int taken = 0;
  do {
    taken = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (taken != 0 && errno == EINTR);
  if (taken != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return nullptr;
    return fail(fmt::format("lock {}: {}", file.string(), std::strerror(error)));
  }
  return std::make_shared<LibraryLock>(fd);
}

Result<Connection> open_library_database(const std::filesystem::path& app_data_dir) {
  TRY(make_app_data_dir(app_data_dir));
  const auto file = app_data_dir / kLibraryFileName;
  // SQLite gives its journal and shared-memory files the mode of the database file.
  TRY(util::make_private_file(file));
  for (const char* suffix : {"-wal", "-shm"}) {
    auto beside = file;
    beside += suffix;
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) (void)util::make_private_file(beside);
  }
  return open_library(file);
}

}  // namespace tolvanmere::db
