/*
 * Filters log records and sends them to standard error, a daily file and any live Capture. A
 * single Pipeline holds the filter, the colour choice, the current file writer and the captures,
 * all under one mutex. write() cuts secrets, shortens long values, tests the filter and hands the
 * record to the three sinks; a FileWriter takes file lines through a queue and writes them on its
 * own thread. init_logging() sets the pipeline up, and the guard it returns must live as long as
 * file output is wanted. The fault handlers go through the same write() and then flush().
 */
#include "util/log.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/chrono.h>

#include "util/paths.hpp"
#include "util/secrets.hpp"
#include "util/signal_stack.hpp"
#include "util/text.hpp"
#include "util/thread_name.hpp"

namespace tolvanmere::log {
namespace {

// Counts records still waiting; the batch the thread has already taken out is not included.
constexpr size_t kQueueCapacity = 128000;
constexpr std::string_view kFilterVariable = "TOLVANMERE_LOG";
constexpr std::string_view kPanicTarget = "tolvanmere_panic";

// Matches the lower-case names exactly. "INFO" or an empty text gives none, which makes
// parse_filter reject its whole list.
std::optional<Level> parse_level(std::string_view text) {
  static constexpr std::pair<std::string_view, Level> kLevels[] = {{"trace", Level::trace},
                                                                   {"debug", Level::debug},
                                                                   {"info", Level::info},
                                                                   {"warn", Level::warn},
                                                                   {"error", Level::error}};
  for (const auto& [name, level] : kLevels) {
    if (text == name) return level;
  }
  return std::nullopt;
}

// The table is indexed by the enum's number, so its order must follow Level; level_colour depends
// on the same order.
std::string_view level_text(Level level) {
  static constexpr std::string_view kTexts[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
  return kTexts[static_cast<int>(level)];
}

std::string_view level_colour(Level level) {
  static constexpr std::string_view kColours[] = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m",
                                                  "\x1b[31m"};
  return kColours[static_cast<int>(level)];
}

// Writes file records in order on its own thread; a full queue drops new records.
class FileWriter final : public WriterGuard {
 public:
  // The thread starts inside the initialiser list and uses the other members at once, which works
  // because thread_ is declared after all of them.
  explicit FileWriter(std::filesystem::path dir)
      : dir_(std::move(dir)), thread_([this] {
          util::name_this_thread("log-writer");
          loop();
        }) {}

  // Setting the flag under the mutex keeps the thread from missing it between its test and its
  // wait. The loop leaves only once the queue is empty, so the join also waits for the queued
  // records to be handled.
  ~FileWriter() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void push(std::chrono::system_clock::time_point when, std::string line) {
    {
      std::lock_guard lock(mutex_);
      // Dropping the record keeps a slow disk from blocking the threads that log.
      if (queue_.size() >= kQueueCapacity) return;
      queue_.push_back({when, std::move(line)});
    }
    wake_.notify_one();
  }

  void flush() {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: loop() swaps the entries out before writing them, and writing_
    // covers that stretch.
    drained_.wait(lock, [this] { return queue_.empty() && !writing_; });
  }

 private:
  struct Entry {
    std::chrono::system_clock::time_point when;
    std::string line;
  };

  void loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Stopping alone does not end the loop; records queued before the stop still get their turn.
      if (queue_.empty() && stopping_) return;
      std::deque<Entry> batch;
      // Taking the whole queue at once lets push() go on while the batch is written without the
      // lock. Only this thread touches file_ and file_name_, so they need no lock.
      batch.swap(queue_);
      writing_ = true;
      lock.unlock();
      for (const auto& entry : batch) write_entry(entry);
      // One flush per batch, before drained_ is signalled, so that flush() returns after the
      // stream has passed its buffer on.
      if (file_.is_open()) file_.flush();
      lock.lock();
      writing_ = false;
      drained_.notify_all();
    }
  }

  void write_entry(const Entry& entry) {
    // The name comes from the record's own time, not from the time of writing: a record made just
    // before midnight UTC and written after it still goes into the old day's file.
    auto name = daily_file_name(entry.when);
    if (name != file_name_) {
      file_.close();
      // close() sets the fail bit when no file is open, as on the first entry; clearing it gives
      // the next file a fresh state.
      file_.clear();
      // Created private: the log names the user's files.
      (void)util::make_private_file(dir_ / name);
      // Append mode lets a second run on the same day continue the file.
      file_.open(dir_ / name, std::ios::app | std::ios::binary);
      file_name_ = name;
    }
    if (file_.is_open()) file_ << entry.line << '\n';
  }

  std::filesystem::path dir_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<Entry> queue_;
  bool stopping_ = false;
  bool writing_ = false;
  std::ofstream file_;
  std::string file_name_;
  // Must stay the last member: the thread uses all those above it from its first moment.
  std::thread thread_;
};

// The mutex guards every other member. The file and capture pointers are not owned; their owners
// take them out under the mutex before the objects go. The default values let records written
// before init_logging() reach standard error, uncoloured.
struct Pipeline {
  std::mutex mutex;
  std::vector<Directive> filter = default_filter();
  bool colour = false;
  FileWriter* file = nullptr;
  std::vector<std::vector<Record>*> captures;
};

Pipeline& pipeline() {
  static Pipeline* instance = new Pipeline();  // outlives every static destructor
  return *instance;
}

}  // namespace

// Reads "info, ort=warn" as a bare info directive and a warn directive for "ort". Empty parts are
// skipped, but one bad part refuses the whole text, and so does a text without any directive. The
// first '=' splits a part, so "a=b=info" fails on the level "b=info".
std::optional<std::vector<Directive>> parse_filter(std::string_view text) {
  std::vector<Directive> directives;
  while (!text.empty()) {
    auto comma = text.find(',');
    auto part = util::trim_ascii(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (part.empty()) continue;
    auto equals = part.find('=');
    if (equals == std::string_view::npos) {
      auto level = parse_level(part);
      if (!level) return std::nullopt;
      directives.push_back({std::nullopt, *level});
      continue;
    }
    auto target = util::trim_ascii(part.substr(0, equals));
    auto level = parse_level(util::trim_ascii(part.substr(equals + 1)));
    if (target.empty() || !level) return std::nullopt;
    directives.push_back({std::string(target), *level});
  }
  if (directives.empty()) return std::nullopt;
  return directives;
}

std::vector<Directive> default_filter() {
  return {{std::nullopt, Level::info},
          {std::string(kAppTarget), Level::debug},
          {std::string(kOrtTarget), Level::warn}};
}

// Compares the target with each directive's prefix. With the default filter "ort::session" at info
// is refused, since "ort" asks for warn, while another library's info record passes by the bare
// directive. When nothing matches and there is no bare level, the record is refused.
bool passes(const std::vector<Directive>& filter, Level level, std::string_view target) {
  const Directive* targeted = nullptr;
  const Directive* bare = nullptr;
  for (const auto& d : filter) {
    if (!d.target) {
      bare = &d;
    } else if (target.starts_with(*d.target) &&
               (!targeted || d.target->size() >= targeted->target->size())) {
      targeted = &d;
    }
  }
  const Directive* decides = targeted ? targeted : bare;
  return decides && level >= decides->level;
}

std::string format_line(const Record& record, std::chrono::system_clock::time_point when,
                        bool colour) {
  // Rounding down rather than toward zero keeps the microseconds from going negative for times
  // before 1970. A time 1.5 s after the epoch prints as 1970-01-01T00:00:01.500000Z.
  auto seconds = std::chrono::floor<std::chrono::seconds>(when);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(when - seconds).count();
  std::string line = fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06}Z ", seconds, micros);
  if (colour) {
    line += fmt::format("{}{}\x1b[0m ", level_colour(record.level), level_text(record.level));
  } else {
    line += fmt::format("{} ", level_text(record.level));
  }
  line += fmt::format("{}: {}", record.target, record.message);
  for (const auto& field : record.fields) line += fmt::format(" {}={}", field.name, field.value);
  return line;
}

std::string daily_file_name(std::chrono::system_clock::time_point when) {
  return fmt::format("tolvanmere.log.{:%Y-%m-%d}", std::chrono::floor<std::chrono::seconds>(when));
}

// Reads the environment and creates the folder and writer before taking the pipeline lock, then
// installs everything in one step. A failure to create the folder is printed directly, and the
// filter and colours still take effect for standard error.
std::unique_ptr<WriterGuard> init_logging(std::optional<std::filesystem::path> dir) {
  auto& p = pipeline();
  std::vector<Directive> filter = default_filter();
  if (const char* text = std::getenv(std::string(kFilterVariable).c_str())) {
    // A text that does not parse leaves the default filter whole; it is never applied in part.
    if (auto parsed = parse_filter(text)) filter = std::move(*parsed);
  }
  const char* no_colour = std::getenv("NO_COLOR");
  // A NO_COLOR that is set but empty leaves colours on.
  bool colour = !(no_colour && *no_colour);

  auto logs = dir.value_or(util::log_dir());
  auto made = util::make_private_dir(logs);
  std::unique_ptr<FileWriter> writer;
  if (!made) {
    std::fprintf(stderr, "tolvanmere: cannot create log dir %s: %s\n", logs.c_str(),
                 made.error().text().c_str());
  } else {
    writer = std::make_unique<FileWriter>(logs);
  }
  std::lock_guard lock(p.mutex);
  p.filter = std::move(filter);
  p.colour = colour;
  p.file = writer.get();
  if (!writer) return nullptr;
  struct Guard final : WriterGuard {
    std::unique_ptr<FileWriter> writer;
    ~Guard() override {
      auto& p = pipeline();
      {
        std::lock_guard lock(p.mutex);
        // Only this guard's own writer is taken out; one installed by a later init_logging()
        // stays. write() pushes under the same mutex, so no push can reach the writer after this.
        if (p.file == writer.get()) p.file = nullptr;
      }
      // Done after the lock is released, because the destructor waits for the queue to drain and
      // other threads would otherwise be held up in write().
      writer.reset();
    }
  };
  auto guard = std::make_unique<Guard>();
  guard->writer = std::move(writer);
  return guard;
}

void flush() {
  FileWriter* file = nullptr;
  {
    std::lock_guard lock(pipeline().mutex);
    file = pipeline().file;
  }
  // The wait runs without the pipeline lock, so other threads can keep logging. Without a file
  // writer only standard error is flushed.
  if (file) file->flush();
  std::fflush(stderr);
}

// The same test write() makes, for callers that want to avoid building costly fields.
bool enabled(Level level, std::string_view target) {
  auto& p = pipeline();
  std::lock_guard lock(p.mutex);
  return passes(p.filter, level, target);
}

namespace {

// Messages and field values often carry outside data (a reply, a file's text): a record keeps
// at most this much of each, cut on a character boundary.
constexpr std::size_t kMaxValueBytes = 16 * 1024;

// text[keep] is the first byte left out; while it is a UTF-8 continuation byte the cut moves back.
// For a three-byte character at bytes 16383 to 16385 the cut moves from 16384 to 16383, dropping
// the character whole. The note of the full size comes on top of the limit.
std::string bounded(std::string_view text) {
  if (text.size() <= kMaxValueBytes) return std::string(text);
  std::size_t keep = kMaxValueBytes;
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  return fmt::format("{}... ({} bytes in all)", text.substr(0, keep), text.size());
}

}  // namespace

void write(Level level, std::string_view target, std::string_view message,
           std::vector<Field> fields) {
  auto& p = pipeline();
  auto now = std::chrono::system_clock::now();
  // Secrets are cut before a value is shortened, so that no cut leaves half a key behind.
  auto cutter = util::secrets::current();
  for (auto& field : fields) {
    if (!cutter->empty()) field.value = cutter->cut(field.value);
    if (field.value.size() > kMaxValueBytes) field.value = bounded(field.value);
  }
  Record record{level, std::string(target), bounded(cutter->cut(message)), std::move(fields)};
  // One lock spans the filter test and all three sinks, so they receive records in the same order.
  std::lock_guard lock(p.mutex);
  if (!passes(p.filter, level, target)) return;
  std::string line = format_line(record, now, p.colour);
  line += '\n';
  // Line and newline go out in one call, so that they stay together.
  std::fwrite(line.data(), 1, line.size(), stderr);
  // Formatted a second time without colour to keep escape codes out of the file; the writer adds
  // the newline itself.
  if (p.file) p.file->push(now, format_line(record, now, false));
  for (auto* capture : p.captures) capture->push_back(record);
}

namespace {

// Joins up to 64 frames with " | ", as in "0: a | 1: b", so the trace fits on a record's single
// line. Without symbols each frame shows "?".
std::string current_backtrace() {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, count);
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += fmt::format("{}{}: {}", i ? " | " : "", i, symbols ? symbols[i] : "?");
  }
  // The array and its strings are one allocation, so a single free releases both.
  std::free(symbols);
  return text;
}

std::terminate_handler previous_terminate = nullptr;
// Set by the first fault and never reset. An uncaught exception is reported by on_terminate; the
// abort that follows raises SIGABRT, and its handler finds the flag set and skips a second report.
// A fault during reporting also goes straight to the ending.
std::atomic<bool> in_fault{false};

std::string current_exception_text() {
  auto error = std::current_exception();
  if (!error) return "terminate called without an active exception";
  try {
    // Rethrowing is the way to reach the exception's type and its text from an exception_ptr.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return fmt::format("uncaught exception: {}", e.what());
  } catch (...) {
    return "uncaught exception of unknown type";
  }
}

void on_terminate() {
  if (!in_fault.exchange(true)) {
    report_panic(current_exception_text());
    flush();
  }
  if (previous_terminate) previous_terminate();
  // Reached when there is no previous handler or it returns; a terminate handler must not return.
  std::abort();
}

void on_fatal_signal(int signal_number) {
  if (!in_fault.exchange(true)) {
    report_panic(fmt::format("fatal signal {} ({})", signal_number, strsignal(signal_number)));
    flush();
  }
  // The signal is blocked while its handler runs, so the raised one arrives when the handler
  // returns. With the default action restored it then ends the process with the original signal as
  // the cause.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

void report_panic(std::string_view what) {
  write(Level::error, kPanicTarget, "panic captured",
        {{"panic", std::string(what)}, {"backtrace", current_backtrace()}});
}

// Call this once: a second call would store on_terminate as its own previous handler.
void install_panic_hook() {
  previous_terminate = std::set_terminate(on_terminate);
  // On its own stack, so that a fault of an overflowed stack is reported too.
  util::install_alternate_stack();
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  // Without SA_ONSTACK the handler would run on the faulting stack and the alternate one would go
  // unused.
  action.sa_flags = SA_ONSTACK | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(s, &action, nullptr);
}

struct Capture::Impl {
  std::vector<Record> records;
};

Capture::Capture() : impl_(std::make_unique<Impl>()) {
  std::lock_guard lock(pipeline().mutex);
  // Registers the address of the vector inside the heap-allocated Impl, which stays fixed until
  // the destructor takes it out.
  pipeline().captures.push_back(&impl_->records);
}

Capture::~Capture() {
  auto& p = pipeline();
  std::lock_guard lock(p.mutex);
  // Runs under the mutex before impl_ is destroyed, so no write() is still adding to the vector.
  std::erase(p.captures, &impl_->records);
}

// Returns a copy made under the lock, since other threads may add records meanwhile.
std::vector<Record> Capture::records() const {
  std::lock_guard lock(pipeline().mutex);
  return impl_->records;
}

std::string file_kind(std::string_view path) {
  const std::string name = std::filesystem::path(path).filename().string();
  const std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".profile" and "name." both give "(no
  // extension)", while "a.tar.gz" gives "(.gz)".
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "(no extension)";
  return "(" + name.substr(dot) + ")";
}

std::string job_file(const std::optional<std::string>& job_id, std::string_view path) {
  return job_id ? "job " + *job_id + " " + file_kind(path) : file_kind(path);
}

}  // namespace tolvanmere::log
