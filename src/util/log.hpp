#pragma once
// Structured log records: a level, a target, a message and named fields, written to standard
// error and to a daily file in the logs directory.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace tolvanmere::log {

enum class Level { trace = 0, debug, info, warn, error };

struct Field {
  std::string name;
  std::string value;
};

struct Record {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
};

// The application's own target; module records use "tolvanmere_offline_lib::<module>".
inline constexpr std::string_view kAppTarget = "tolvanmere_offline_lib";
inline constexpr std::string_view kOrtTarget = "ort";

struct Directive {
  std::optional<std::string> target;  // none: a bare level that applies to every target
  Level level;
};

// A list of directives "target=level" or "level", comma separated; none when any is invalid.
std::optional<std::vector<Directive>> parse_filter(std::string_view text);
std::vector<Directive> default_filter();
// The most specific directive whose target is a prefix of `target` decides.
bool passes(const std::vector<Directive>& filter, Level level, std::string_view target);

// One record line: RFC 3339 UTC time with microseconds, level right-aligned in five, target,
// message, fields.
std::string format_line(const Record& record, std::chrono::system_clock::time_point when,
                        bool colour);
// "tolvanmere.log.YYYY-MM-DD" for the UTC day of `when`.
std::string daily_file_name(std::chrono::system_clock::time_point when);

// Keeps the file writer alive; dropping it flushes the queue and stops the writer thread.
class WriterGuard {
 public:
  virtual ~WriterGuard() = default;
};

// Sets up the process-wide pipeline once. The filter comes from TOLVANMERE_LOG (only when every
// directive parses), colours follow NO_COLOR, the file goes to `dir` (util::log_dir() by
// default). Returns no guard when the directory cannot be created.
std::unique_ptr<WriterGuard> init_logging(std::optional<std::filesystem::path> dir = std::nullopt);

// Writes every queued file record now; used on fatal paths before the process ends.
void flush();

// Installs the fault hook: std::terminate and fatal signals write "panic captured" with a
// backtrace under target "tolvanmere_panic", flush, then hand over to the previous handler.
void install_panic_hook();
// Logs a fault caught at a task boundary the same way the hook does, without ending anything.
void report_panic(std::string_view what);

// How a record names a user's file: by its extension alone ("(.txt)", "(no extension)"), since a
// file or folder name is often a person's name.
std::string file_kind(std::string_view path);
// "job 42 (.txt)"; the file's kind alone without a job.
std::string job_file(const std::optional<std::string>& job_id, std::string_view path);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message,
           std::vector<Field> fields = {});

inline void trace(std::string_view t, std::string_view m, std::vector<Field> f = {}) {
  write(Level::trace, t, m, std::move(f));
}
inline void debug(std::string_view t, std::string_view m, std::vector<Field> f = {}) {
  write(Level::debug, t, m, std::move(f));
}
inline void info(std::string_view t, std::string_view m, std::vector<Field> f = {}) {
  write(Level::info, t, m, std::move(f));
}
inline void warn(std::string_view t, std::string_view m, std::vector<Field> f = {}) {
  write(Level::warn, t, m, std::move(f));
}
inline void error(std::string_view t, std::string_view m, std::vector<Field> f = {}) {
  write(Level::error, t, m, std::move(f));
}

// Test aid: while alive, every record that passes the filter is also handed to `sink`.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::vector<Record> records() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvanmere::log
