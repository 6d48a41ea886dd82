/*
 * Writes a zip with a system report and the log files, in which known secrets are cut and, given a
 * coder, personal data is replaced by its codes. Adding a log only queues a LogSource; libzip
 * pulls the contents through its callback while finish_archive closes the zip. The report text,
 * the coder and the shared first_error must therefore outlive that close. The zip grows at a
 * staged path and reaches the destination only at the commit. The coroutine at the end loads the
 * coded entities through the database, then hands the blocking export to the runtime.
 */
#include "diagnostics/diagnostics.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "config/app_config.hpp"
#include "db/pii_rows.hpp"
#include "export/atomic_write.hpp"
#include "util/fd_io.hpp"
#include "util/json_strict.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/runtime.hpp"
#include "util/secrets.hpp"
#include "util/user_files.hpp"
#include "util/zip_archive.hpp"

namespace tolvanmere::diagnostics {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLogTarget = "tolvanmere_offline_lib::app";
constexpr size_t kCopyChunk = 8192;
// A line longer than this is coded in pieces of this size, so memory stays bounded.
constexpr size_t kMaxCodedLine = 1 << 20;

#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
constexpr std::string_view kArch = "unknown";
#endif

std::string errno_text(int code) {
  return std::generic_category().message(code);
}

// Strips one pair of matching outer quotes, then drops each escaping backslash and keeps the
// character after it: "a\"b" in double quotes becomes a"b. A backslash at the very end has nothing
// to escape and stays.
std::string unquote(std::string value) {
  // The size check keeps a lone quote character from being taken as both the opening and the
  // closing one.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

// The second path is the fallback the os-release standard gives. With neither file the map is
// empty and callers see missing keys.
std::map<std::string, std::string> read_os_release() {
  std::ifstream in("/etc/os-release");
  if (!in) in.open("/usr/lib/os-release");
  std::map<std::string, std::string> values;
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos || line.starts_with('#')) continue;
    values[line.substr(0, eq)] = unquote(line.substr(eq + 1));
  }
  return values;
}

// Walks the file key by key, skipping the rest of each line that is not wanted. The value is in
// KiB, so 16384000 becomes 16777216000 bytes; 0 means it could not be read.
std::uint64_t read_total_memory() {
  std::ifstream in("/proc/meminfo");
  for (std::string key; in >> key;) {
    std::uint64_t kib = 0;
    if (key == "MemTotal:" && in >> kib) return kib * 1024;
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

// One log file streamed into the archive. libzip reads entries when the archive is finished,
// so the file is opened then and copied up to its end at that moment.
struct LogSource {
  fs::path path;
  std::string name;
  std::string* first_error;         // the export's own error text, set by the first failure
  const exports::TextCoder* coder;  // none: lines copied as they are
  // -1 while closed. Both the close and the free command test it, so a descriptor is not closed
  // twice.
  int fd = -1;
  // Holds the last failure until libzip fetches it with ZIP_SOURCE_ERROR.
  zip_error_t error{};
  // Lines of earlier runs may hold a key a provider echoed: the copy has every known secret cut.
  std::optional<util::secrets::StreamCutter> cutter = std::nullopt;
  // Finished bytes waiting for libzip; those before out_at have been handed over already.
  std::string out = {};
  std::size_t out_at = 0;
  bool at_end = false;
  std::string line = {};  // the start of a line still to be coded

  // Appends cut text to `out`, coded line by line when there is a coder.
  void take(std::string_view text, bool last) {
    if (!coder) {
      out += text;
      return;
    }
    // Read chunks end anywhere, so an unfinished line waits here for its rest. Chunks "ab" and
    // "c\nd" code "abc" as one line and leave "d" in `line`.
    line += text;
    std::size_t from = 0;
    for (std::size_t nl; (nl = line.find('\n', from)) != std::string::npos; from = nl + 1) {
      out += coder->code(std::string_view(line).substr(from, nl - from));
      out += '\n';
    }
    line.erase(0, from);
    // At the end of the file the remainder is written without adding a newline the log did not
    // have.
    if (last || line.size() >= kMaxCodedLine) {
      out += coder->code(line);
      line.clear();
    }
  }

  // Keeps only the first text, so the cause is not covered by failures that follow it. The -1
  // tells libzip to ask for `error`.
  zip_int64_t failed(int zip_code, int sys_code, std::string text) {
    if (first_error->empty()) *first_error = std::move(text);
    zip_error_set(&error, zip_code, sys_code);
    return -1;
  }

  // Reads the next piece of the file into `out`, cut; false on a read error.
  bool fill() {
    char buffer[kCopyChunk];
    ssize_t got;
    // A read interrupted by a signal has not failed and is tried again.
    do {
      got = ::read(fd, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return false;
    out.erase(0, out_at);
    out_at = 0;
    if (got == 0) {
      // End of file: finish() yields what the cutter still held back, and `last` makes take()
      // flush the partial line as well. Setting at_end keeps this from happening a second time.
      take(cutter->finish(), true);
      at_end = true;
    } else {
      take(cutter->feed(std::string_view(buffer, static_cast<std::size_t>(got))), false);
    }
    return true;
  }

  zip_int64_t read_chunk(void* data, zip_uint64_t length) {
    // One fill can produce nothing, for example when the chunk holds no line end and a coder is
    // set. Returning 0 then would tell libzip that the entry is over, so reading goes on until
    // there is output or the file ends.
    while (out_at == out.size() && !at_end) {
      if (!fill()) {
        return failed(ZIP_ER_READ, errno, fmt::format("zip copy {}: {}", name, errno_text(errno)));
      }
    }
    // Hands over at most what was asked for: with 10000 bytes waiting and a length of 8192, this
    // call gives 8192 and the next one 1808.
    const size_t given = std::min<zip_uint64_t>(length, out.size() - out_at);
    std::memcpy(data, out.data() + out_at, given);
    out_at += given;
    return static_cast<zip_int64_t>(given);
  }

  zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command);
};

// Answers libzip's commands for one entry. Open, read and close touch the file, stat and error
// only report, and free ends the object's life.
zip_int64_t LogSource::handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
  switch (command) {
    case ZIP_SOURCE_OPEN:
      // Everything left from an earlier open is dropped, so each open yields the entry from the
      // file's start.
      cutter.emplace();
      line.clear();
      out.clear();
      out_at = 0;
      at_end = false;
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        return failed(ZIP_ER_OPEN, errno,
                      fmt::format("open {}: {}", path.string(), errno_text(errno)));
      }
      return 0;
    case ZIP_SOURCE_READ:
      return read_chunk(data, length);
    case ZIP_SOURCE_CLOSE:
      if (fd >= 0) ::close(fd);
      fd = -1;
      return 0;
    // Only the modification time is given. The size on disk is left out because cutting and coding
    // can change the length. If the file cannot be examined, the entry simply has no time.
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      struct stat info;
      if (::stat(path.c_str(), &info) == 0) {
        st->mtime = info.st_mtime;
        st->valid |= ZIP_STAT_MTIME;
      }
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&error, data, length);
    // libzip owns the object once the source exists, and this is where it is deleted; nothing may
    // use it afterwards.
    case ZIP_SOURCE_FREE:
      if (fd >= 0) ::close(fd);
      delete this;
      return 0;
    // Must list each command handled above, ended by -1. Seeking is not among them, so the entry
    // is read from front to back.
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

zip_int64_t log_source_callback(void* state, void* data, zip_uint64_t length,
                                zip_source_cmd_t command) {
  return static_cast<LogSource*>(state)->handle(data, length, command);
}

// The archive is made under a noted temporary name beside `dest` and takes its name when whole,
// so a run killed while it writes leaves nothing after the next start. libzip writes its own file
// beside the temporary and moves it over that when finished.
struct StagedArchive {
  // Members are destroyed in reverse order, so the archive handle goes before the temporary file
  // under it.
  exports::StagedFile file;
  util::ZipArchive zip;
};

Result<StagedArchive> create_archive(const std::string& dest) {
  auto staged = exports::StagedFile::create(dest);
  if (!staged) return fail(staged.error().within(fmt::format("create {}", dest)));
  int code = 0;
  // The staged file may already exist, empty; truncating makes libzip start a new archive instead
  // of trying to read one.
  zip_t* archive = zip_open(staged->path().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) return fail(fmt::format("create {}: {}", dest, util::zip_code_text(code)));
  return StagedArchive{std::move(*staged), util::ZipArchive(archive)};
}

// Takes over `source` in every case: zip_file_add owns it on success, and on failure it is freed
// here. For a log that free also deletes its LogSource.
Status add_entry(zip_t* archive, const std::string& name, zip_source_t* source,
                 const std::string& start_step) {
  const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    return fail(fmt::format("{}: {}", start_step, zip_strerror(archive)));
  }
  zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
  return {};
}

// The final 0 tells libzip not to free the data, and it keeps only a pointer to it. `report` must
// stay unchanged until the archive is closed or discarded.
Status add_report(zip_t* archive, const std::string& report) {
  zip_source_t* source = zip_source_buffer(archive, report.data(), report.size(), 0);
  if (!source) return fail(fmt::format("zip write system_info: {}", zip_strerror(archive)));
  return add_entry(archive, "system_info.txt", source, "zip start system_info");
}

Status add_log_file(zip_t* archive, const fs::path& path, const std::string& name,
                    std::string* first_error, const exports::TextCoder* coder) {
  // Opened only as a test, so an unreadable log fails here under its own path and not later,
  // during the close.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(fmt::format("open {}: {}", path.string(), errno_text(errno)));
  ::close(fd);
  auto* state = new LogSource{path, name, first_error, coder};
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(log_source_callback, state, &error);
  if (!source) {
    // Without a source there is no free command to come, so the state is deleted by hand; after
    // this point add_entry and libzip see to it.
    delete state;
    std::string text = fmt::format("zip start {}: {}", name, zip_error_strerror(&error));
    zip_error_fini(&error);
    return fail(text);
  }
  return add_entry(archive, "logs/" + name, source, "zip start " + name);
}

// Regular files only: folders, links and anything else in the directory are left out, as are
// names that are not UTF-8.
bool is_log_file(const fs::directory_entry& entry) {
  std::error_code ec;
  // symlink_status looks at the link itself; following it would let a link to a regular file pass
  // as one.
  const auto status = entry.symlink_status(ec);
  return !ec && fs::is_regular_file(status) &&
         util::json_strict::valid_utf8(entry.path().filename().string());
}

Status add_logs(zip_t* archive, const fs::path& dir, std::string* first_error,
                const exports::TextCoder* coder) {
  std::error_code ec;
  // No log folder is not an error: the archive then holds just the report.
  if (!fs::is_directory(dir, ec)) return {};
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(fmt::format("read_dir {}: {}", dir.string(), ec.message()));
  // A failed step leaves the iterator at the end with `ec` set.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (!is_log_file(*it)) continue;
    TRY(add_log_file(archive, it->path(), it->path().filename().string(), first_error, coder));
  }
  if (ec) return fail(fmt::format("dir entry: {}", ec.message()));
  return {};
}

// libzip reports a write that ran out of room as a write or seek error; the system's code, or a
// folder with no room left, tells that the disk is full.
bool out_of_room(int system_code, const fs::path& folder) {
  if (system_code == ENOSPC || system_code == EDQUOT) return true;
  // The space check serves when the error carries no telling code. With 4096-byte blocks, 15 free
  // ones (61440 bytes) count as full and 16 (65536) do not.
  struct statvfs space {};
  return ::statvfs(folder.c_str(), &space) == 0 &&
         static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize < 64 * 1024;
}

// Takes the archive by value, so on failure it is dropped on return, after its error has been
// read.
Status finish_archive(util::ZipArchive archive, const std::string& first_error,
                      const fs::path& folder) {
  if (zip_close(archive.get()) == 0) {
    // A successful zip_close has freed the handle already; without the release the wrapper would
    // let go of it a second time.
    archive.release();
    return {};
  }
  // A log's own failure comes first, since it names the file and libzip's text would not.
  if (!first_error.empty()) return fail(first_error);
  const int system_code = zip_error_code_system(zip_get_error(archive.get()));
  if (out_of_room(system_code, folder)) {
    return fail("zip finish: " + util::write_error_text(ENOSPC));
  }
  return fail(fmt::format("zip finish: {}", zip_strerror(archive.get())));
}

}  // namespace

SystemInfo read_system_info() {
  SystemInfo info;
  auto release = read_os_release();
  struct utsname names;
  const bool have_uname = ::uname(&names) == 0;
  // Falls back from the release file to uname, then to an empty text. `names` is read only when
  // uname succeeded.
  info.os_name = release.contains("NAME") ? release["NAME"] : have_uname ? names.sysname : "";
  info.os_version = release["VERSION_ID"];
  info.kernel = have_uname ? names.release : "";
  // sysconf gives -1 when it cannot tell, which is reported as 0.
  const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  info.cpus = cpus > 0 ? static_cast<unsigned>(cpus) : 0;
  info.total_memory = read_total_memory();
  return info;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Floor, not truncation, keeps the fraction from going negative: 0.25 s before the epoch becomes
  // second -1 plus 750000000 ns.
  const auto seconds = floor<std::chrono::seconds>(when);
  const auto nanos = duration_cast<nanoseconds>(when - seconds).count();
  const std::time_t t = system_clock::to_time_t(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Uses the shortest of 3, 6 or 9 digits that loses nothing: 250000000 ns gives ".250", 250001000
  // ns gives ".250001", and a whole second gets no fraction.
  if (nanos % 1'000'000 == 0 && nanos != 0)
    text += fmt::format(".{:03}", nanos / 1'000'000);
  else if (nanos % 1'000 == 0 && nanos != 0)
    text += fmt::format(".{:06}", nanos / 1'000);
  else if (nanos != 0)
    text += fmt::format(".{:09}", nanos);
  return text + "+00:00";
}

// Memory is shown in units of 2^30 bytes, so 16777216000 bytes reads "15.6 GiB". The line about
// codes appears only when there are coded entities.
std::string system_report(const SystemInfo& info, std::chrono::system_clock::time_point now,
                          std::size_t coded_entities) {
  const auto& config = config::app_config();
  std::string report = fmt::format(
      "Tolvanmere Vornik — Diagnostics\n"
      "Generated: {}\n"
      "App version: {}\n"
      "App identifier: {}\n"
      "OS: {} {}\n"
      "Kernel: {}\n"
      "Arch: {}\n"
      "CPUs: {}\n"
      "Total memory: {:.1f} GiB\n"
      "\n"
      "Review this archive before sharing — log lines may contain\n"
      "file paths, model names, and short transcript snippets.\n",
      rfc3339_utc(now), config.version, config.identifier, info.os_name, info.os_version,
      info.kernel, kArch, info.cpus, static_cast<double>(info.total_memory) / (1ull << 30));
  if (coded_entities > 0) {
    report += fmt::format(
        "Personal data coded in the library ({} entities) is written as its codes in these logs.\n",
        coded_entities);
  }
  return report;
}

// Gathers the coded entities of all jobs that have a registry, because a log line can come from
// any of them. Jobs whose registry loads as empty are passed over, while a load error ends the
// whole collection. An entity found in two jobs is listed twice.
Result<std::vector<exports::PiiEntity>> library_coded_entities(
    db::Connection& conn, const exports::PrivacyRegistry& registry) {
  std::vector<exports::PiiEntity> coded;
  for (const std::string& job_id : TRY(db::load_pii_registry_job_ids(conn))) {
    auto inputs = TRY(registry.load(conn, job_id));
    if (!inputs) continue;
    for (exports::PiiEntity& entity : inputs->entities) {
      if (entity.status == exports::EntityStatus::coded) coded.push_back(std::move(entity));
    }
  }
  return coded;
}

Result<nlohmann::json> export_diagnostics(const std::string& dest,
                                          const exports::TextCoder* coder) {
  // Comes before any log is copied, because the cutters remove only secrets that are known by
  // then.
  util::secrets::remember_stored();
  auto staged = TRY(create_archive(dest));
  util::ZipArchive& archive = staged.zip;
  // Whatever fails from here on, the temporary goes with `staged` and nothing stays at `dest`.
  const std::string report = system_report(read_system_info(), std::chrono::system_clock::now(),
                                           coder ? coder->coded_count() : 0);
  TRY(add_report(archive.get(), report));
  // Each LogSource holds a pointer to this string, so it has to live until the archive is closed
  // or discarded.
  std::string first_error;
  if (auto added = add_logs(archive.get(), util::log_dir(), &first_error, coder); !added) {
    // `staged` was declared before the report and first_error and would outlive them. Dropping the
    // archive now ends the queued sources while what they point to still exists.
    archive.reset();
    return fail(added.error());
  }
  // A bare file name has an empty parent, which statvfs could not examine, so the current folder
  // stands in.
  const fs::path folder = fs::path(dest).parent_path();
  TRY(finish_archive(std::move(archive), first_error, folder.empty() ? fs::path(".") : folder));
  std::error_code ec;
  // Set after the close, since libzip replaces the temporary with its own file, and before the
  // commit, so `dest` appears with its mode in place. A failure here does not stop the export.
  fs::permissions(staged.file.path(), static_cast<fs::perms>(util::requested_file_mode(dest)), ec);
  TRY(staged.file.commit());
  // The archive is in place by now, so an unreadable size is reported as 0 and not as a failed
  // export.
  const std::uintmax_t size = fs::file_size(dest, ec);
  const std::uint64_t reported = ec ? 0 : size;
  log::info(kLogTarget, "diagnostics exported",
            {{"dest", dest}, {"size", std::to_string(reported)}});
  return nlohmann::json(reported);
}

asio::awaitable<Result<nlohmann::ordered_json>> export_diagnostics_archive(
    std::shared_ptr<db::DbState> db, std::shared_ptr<exports::PrivacyRegistry> registry,
    std::string dest) {
  std::shared_ptr<exports::TextCoder> coder;
  // Without a registry the coder stays null and logs are copied without coding, though secrets are
  // still cut.
  if (registry) {
    // The lambda holds its own share of the registry, which keeps it alive while the database work
    // runs.
    auto load = [registry](db::Connection& conn) {
      return library_coded_entities(conn, *registry);
    };
    // A failure here returns before anything is created at the destination.
    CO_TRY_INTO(auto coded, co_await db->run("export_diagnostics coding", std::move(load)));
    coder = std::make_shared<exports::TextCoder>(std::move(coded), *registry);
  }
  // Owns the path and a share of the coder, so the raw pointer passed on stays valid for the whole
  // blocking run.
  auto write = [dest = std::move(dest), coder]() -> Result<nlohmann::ordered_json> {
    auto size = TRY(export_diagnostics(dest, coder.get()));
    return nlohmann::ordered_json(size);
  };
  co_return co_await util::run_blocking(util::Runtime::global(), std::move(write));
}

}  // namespace tolvanmere::diagnostics
