#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <unordered_map>

extern char** environ;

namespace tolvanmere::platform {

namespace detail {

// The one place that signals a child's group: under its mutex and only while the child is
// unreaped, because an unreaped child keeps its process id (and so the group id) from being
// handed to another process.
struct ChildRecord {
  explicit ChildRecord(pid_t child) : pid(child) {}
  const pid_t pid;
  std::mutex mutex;
  bool reaped = false;

  void signal_group(int signal) {
    std::lock_guard lock(mutex);
    if (!reaped) ::kill(-pid, signal);
  }
  void kill_group() { signal_group(SIGKILL); }
};

}  // namespace detail

namespace {

using detail::ChildRecord;

class Registry {
 public:
  std::uint64_t add(std::shared_ptr<ChildRecord> record) {
    const std::uint64_t key = next_.fetch_add(1);
    std::lock_guard lock(mutex_);
    children_.emplace(key, std::move(record));
    return key;
  }

  void remove(std::uint64_t key) {
    std::lock_guard lock(mutex_);
    children_.erase(key);
  }

  std::vector<std::shared_ptr<ChildRecord>> take_all() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<ChildRecord>> out;
    out.reserve(children_.size());
    for (auto& [key, record] : children_) out.push_back(std::move(record));
    children_.clear();
    return out;
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return children_.size();
  }

 private:
  std::atomic<std::uint64_t> next_{0};
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::shared_ptr<ChildRecord>> children_;
};

// Never destroyed: a child may still be reaped while static objects are being torn down.
Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

std::string errno_text(int error) {
  return std::system_category().message(error);
}

// Keeps a new descriptor off 0, 1 and 2 (the parent may have closed its own standard streams),
// so that the child's dup2 onto them can never overwrite another of its pipes.
util::UniqueFd above_stdio(int fd) {
  if (fd < 0 || fd > 2) return util::UniqueFd(fd);
  util::UniqueFd original(fd);
  return util::UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

struct Pipe {
  util::UniqueFd read;
  util::UniqueFd write;
};

Result<Pipe> make_pipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return fail("pipe: " + errno_text(errno));
  Pipe pipe{above_stdio(ends[0]), above_stdio(ends[1])};
  if (!pipe.read || !pipe.write) return fail("pipe: " + errno_text(errno));
  return pipe;
}

// Our environment with the command's variables set on top, as "NAME=value" entries.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    const bool replaced =
        std::ranges::any_of(extra, [&](const auto& pair) { return pair.first == name; });
    if (!replaced) out.emplace_back(text);
  }
  for (const auto& [name, value] : extra) out.push_back(name + "=" + value);
  return out;
}

// Sends errno to the parent and ends the child that could not start its program.
[[noreturn]] void give_up(int report) {
  const int error = errno;
  [[maybe_unused]] ssize_t n = ::write(report, &error, sizeof error);
  _exit(127);
}

// Runs in the new child, where only system calls are safe: the parent may have had other threads
// holding locks at the moment of the fork.
[[noreturn]] void exec_child(const char* program, char* const* argv, char* const* envp,
                             const char* working_dir, int in, int out, int err, int report,
                             pid_t parent) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) sigaction(signal, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (setpgid(0, 0) != 0) give_up(report);
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) give_up(report);
  if (getppid() != parent) _exit(127);  // the parent is already gone
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) give_up(report);
  // Descriptors that other code opened without close-on-exec never reach the program.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  if (working_dir && chdir(working_dir) != 0) give_up(report);
  execve(program, argv, envp);
  give_up(report);
}

ExitStatus status_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return {info.si_status, std::nullopt};
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
    return {std::nullopt, info.si_status};
  return {};
}

// Keeps what the limit allows (in `buffer`, or handed to `sink` when there is one, `passed`
// counting what it got); false when the limit asks to end the run.
bool keep(std::string& buffer, bool& truncated, const OutputLimit& limit, const char* data,
          std::size_t size, const std::function<void(std::string_view)>* sink,
          std::size_t& passed) {
  const std::size_t held = sink ? passed : buffer.size();
  const std::size_t room = limit.max_bytes - std::min(limit.max_bytes, held);
  if (size > room) {
    if (limit.stop_when_exceeded) return false;
    truncated = true;
    size = room;
  }
  if (sink) {
    if (size > 0) (*sink)(std::string_view(data, size));
    passed += size;
  } else {
    buffer.append(data, size);
  }
  return true;
}

}  // namespace

Result<ChildProcess> ChildProcess::start(const Command& command, StdinMode stdin_mode,
                                         OutputMode output_mode) {
  // Everything the child needs is prepared before the fork.
  const std::string program = command.program.string();
  auto failed = [&program](int error) { return fail(program + ": " + errno_text(error)); };
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> env_texts = child_environment(command.env);
  std::vector<char*> envp;
  for (const auto& entry : env_texts) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const std::string working_dir = command.working_dir.string();

  util::UniqueFd child_in, parent_in;
  if (stdin_mode == StdinMode::pipe) {
    auto in = make_pipe();
    if (!in) return fail(in.error().within(program));
    child_in = std::move(in->read);
    parent_in = std::move(in->write);
  } else {
    child_in = above_stdio(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!child_in) return failed(errno);
  }
  auto out = make_pipe();
  auto err = out ? make_pipe() : Result<Pipe>(fail(out.error()));
  auto report = err ? make_pipe() : Result<Pipe>(fail(err.error()));
  if (!report) return fail(report.error().within(program));
  if (output_mode == OutputMode::discard) {
    // The child writes into /dev/null; the parent's ends read nothing but an immediate end.
    for (util::UniqueFd* end : {&out->write, &err->write}) {
      *end = above_stdio(::open("/dev/null", O_WRONLY | O_CLOEXEC));
      if (!*end) return failed(errno);
    }
  }

  const pid_t parent = getpid();
  // _Fork runs no fork handlers: the child execs at once and needs none.
  const pid_t pid = _Fork();
  if (pid < 0) return failed(errno);
  if (pid == 0) {
    exec_child(program.c_str(), argv.data(), envp.data(),
               command.working_dir.empty() ? nullptr : working_dir.c_str(), child_in.get(),
               out->write.get(), err->write.get(), report->write.get(), parent);
  }
  setpgid(pid, pid);  // set on both sides, so it holds before either goes on

  ChildProcess child;
  child.record_ = std::make_shared<ChildRecord>(pid);
  child.key_ = registry().add(child.record_);
  child_in.reset();
  out->write.reset();
  err->write.reset();
  report->write.reset();

  // The report pipe closes at exec; before that the child sends the error that stopped it.
  int exec_error = 0;
  ssize_t got;
  do {
    got = ::read(report->read.get(), &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof exec_error)) return failed(exec_error);

  child.exit_ = util::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!child.exit_) return failed(errno);
  for (int fd : {out->read.get(), err->read.get()}) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  child.in_ = std::move(parent_in);
  child.out_ = std::move(out->read);
  child.err_ = std::move(err->read);
  return child;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    record_ = std::move(other.record_);
    key_ = other.key_;
    in_ = std::move(other.in_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
    exit_ = std::move(other.exit_);
    status_ = std::move(other.status_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  release();
}

void ChildProcess::release() {
  if (!record_) return;
  if (!status_) {
    kill();
    wait();
  }
  record_.reset();
}

pid_t ChildProcess::pid() const {
  return record_ ? record_->pid : -1;
}

void ChildProcess::kill() {
  if (record_) record_->kill_group();
}

void ChildProcess::interrupt() {
  if (record_) record_->signal_group(SIGINT);
}

bool ChildProcess::exited_within(std::chrono::milliseconds limit) const {
  if (status_) return true;
  if (!exit_) return false;
  pollfd fd{exit_.get(), POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&fd, 1, static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

ExitStatus ChildProcess::wait() {
  if (status_ || !record_) return status_.value_or(ExitStatus{});
  const pid_t pid = record_->pid;
  siginfo_t info{};
  int waited;
  do {
    waited = waitid(P_PID, pid, &info, WEXITED | WNOWAIT);
  } while (waited != 0 && errno == EINTR);
  {
    std::lock_guard lock(record_->mutex);
    ::kill(-pid, SIGKILL);  // what is left of the group
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    record_->reaped = true;
  }
  registry().remove(key_);
  status_ = waited == 0 ? status_of(info) : ExitStatus{};
  return *status_;
}

Result<RunResult> run_process(const Command& command, const RunOptions& options) {
  util::UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return fail(command.program.string() + ": eventfd: " + errno_text(errno));
  auto started = TRY(ChildProcess::start(command));
  ChildProcess& child = started;
  const auto deadline = options.timeout
                            ? std::optional(std::chrono::steady_clock::now() + *options.timeout)
                            : std::nullopt;
  std::stop_callback on_stop(options.stop, [fd = wake.get()] {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
  });

  RunResult result;
  if (!options.out_sink) result.out.reserve(options.out_reserve);
  struct Stream {
    util::UniqueFd& fd;
    std::string& buffer;
    bool& truncated;
    const OutputLimit& limit;
    const char* name;
    const std::function<void(std::string_view)>* sink;
    std::size_t passed = 0;
  };
  Stream streams[] = {
      {child.stdout_pipe(), result.out, result.out_truncated, options.out, "stdout",
       options.out_sink ? &options.out_sink : nullptr},
      {child.stderr_pipe(), result.err, result.err_truncated, options.err, "stderr", nullptr},
  };
  bool exited = false;
  std::string chunk(64 * 1024, '\0');
  while (streams[0].fd || streams[1].fd || !exited) {
    if (options.stop.stop_requested()) {
      result.end = RunEnd::cancelled;
      break;
    }
    int wait_ms = -1;
    if (deadline) {
      const auto left = *deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) {
        result.end = RunEnd::timed_out;
        break;
      }
      wait_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    pollfd fds[] = {{streams[0].fd.get(), POLLIN, 0},
                    {streams[1].fd.get(), POLLIN, 0},
                    {exited ? -1 : child.exit_fd(), POLLIN, 0},
                    {wake.get(), POLLIN, 0}};
    if (::poll(fds, 4, wait_ms) < 0) {
      if (errno == EINTR) continue;
      result.end = RunEnd::failed;
      result.error = "poll: " + errno_text(errno);
      break;
    }
    for (int i = 0; i < 2 && result.end == RunEnd::exited; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Stream& stream = streams[i];
      const ssize_t got = ::read(stream.fd.get(), chunk.data(), chunk.size());
      if (got == 0) {
        stream.fd.reset();
      } else if (got < 0) {
        if (errno != EINTR && errno != EAGAIN) {
          result.end = RunEnd::failed;
          result.error = std::string("read ") + stream.name + ": " + errno_text(errno);
        }
      } else if (!keep(stream.buffer, stream.truncated, stream.limit, chunk.data(),
                       static_cast<std::size_t>(got), stream.sink, stream.passed)) {
        result.end = RunEnd::output_limit;
      }
    }
    if (result.end != RunEnd::exited) break;
    if (fds[2].revents & POLLIN) {
      exited = true;
      child.kill();  // a grandchild left in the group must not hold the pipes open
    }
  }
  if (result.end != RunEnd::exited) child.kill();
  result.status = child.wait();
  return result;
}

RegisteredChild::RegisteredChild(std::shared_ptr<detail::ChildRecord> record)
    : record_(std::move(record)) {}

pid_t RegisteredChild::pid() const {
  return record_->pid;
}

void RegisteredChild::end() {
  record_->kill_group();
}

std::vector<RegisteredChild> take_all_children() {
  std::vector<RegisteredChild> out;
  for (auto& record : registry().take_all()) out.emplace_back(std::move(record));
  return out;
}

std::size_t kill_all_children() {
  auto children = take_all_children();
  for (auto& child : children) child.end();
  return children.size();
}

std::size_t registered_child_count() {
  return registry().size();
}

}  // namespace tolvanmere::platform
