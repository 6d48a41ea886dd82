#pragma once
// Child processes. A child is started from an argument vector, never through a shell, in a
// process group of its own, and dies with us (PR_SET_PDEATHSIG; note that Linux sends it when the
// *thread* that started the child ends, so a child meant to outlive one call must be started from
// a thread that lives as long). Its output is read through pipes into bounded buffers. Every
// child stays in one process-wide registry from its start until it has been reaped, so that the
// exit path can end whatever is still running (kill_all_children).
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace tolvanmere::platform {

struct Command {
  std::filesystem::path program;  // started as given: the search path is never consulted
  std::vector<std::string> args;  // each element is one argument, after the program
  // Variables set for the child on top of (or in place of) our own environment.
  std::vector<std::pair<std::string, std::string>> env = {};
  // The child's working directory; empty keeps ours. A directory it cannot enter fails the start.
  std::filesystem::path working_dir = {};
};

enum class StdinMode { null, pipe };
// pipe: standard output and error are read through the pipes below; discard: both go to
// /dev/null, for a long-running child whose output nobody reads.
enum class OutputMode { pipe, discard };

struct ExitStatus {
  std::optional<int> code;    // absent when a signal ended the child
  std::optional<int> signal;  // the signal that ended it
};

namespace detail {
struct ChildRecord;
}

// One started child. Dropping it ends the child's whole process group and reaps the child.
class ChildProcess {
 public:
  // Fails with "{program}: {cause}" when the program cannot be started (missing, not
  // executable), and reports nothing else from the child's side: what it does after exec is its
  // own business.
  static Result<ChildProcess> start(const Command& command, StdinMode stdin_mode = StdinMode::null,
                                    OutputMode output_mode = OutputMode::pipe);

  ChildProcess(ChildProcess&& other) noexcept = default;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const;
  // The parent's ends of the pipes; a caller may close them once read to their end.
  util::UniqueFd& stdin_pipe() { return in_; }  // empty unless started with StdinMode::pipe
  util::UniqueFd& stdout_pipe() { return out_; }
  util::UniqueFd& stderr_pipe() { return err_; }
  // Becomes readable once the child has exited (before it is reaped).
  int exit_fd() const { return exit_.get(); }

  // SIGKILL to the child's process group, unless the child has already been reaped.
  void kill();
  // SIGINT to the child's process group (a converter finishes its file and ends), unless the
  // child has already been reaped.
  void interrupt();
  // Waits at most `limit` for the child to exit; true once it has.
  bool exited_within(std::chrono::milliseconds limit) const;
  // Blocks until the child has exited, ends whatever is left of its group, reaps the child.
  // Waiting again returns the same status.
  ExitStatus wait();

 private:
  ChildProcess() = default;
  void release();

  std::shared_ptr<detail::ChildRecord> record_;
  std::uint64_t key_ = 0;
  util::UniqueFd in_, out_, err_, exit_;
  std::optional<ExitStatus> status_;
};

// How much of one output stream is kept in memory.
struct OutputLimit {
  std::size_t max_bytes = 1 << 20;
  // False: keep the first max_bytes and drop the rest. True: end the run (RunEnd::output_limit).
  bool stop_when_exceeded = false;
};

struct RunOptions {
  OutputLimit out;
  OutputLimit err;
  std::size_t out_reserve = 0;                       // capacity reserved before the first read
  std::optional<std::chrono::milliseconds> timeout;  // counted from just after the start
  std::stop_token stop;                              // a stop request ends the run at once
  // When set, standard output is handed over here chunk by chunk as it arrives instead of being
  // kept in RunResult::out; `out` still limits the bytes handed over.
  std::function<void(std::string_view)> out_sink;
};

// How a run ended: `exited` is the normal end (whatever the exit status); `failed` means reading
// the child's output failed (RunResult::error says why).
enum class RunEnd { exited, timed_out, cancelled, output_limit, failed };

struct RunResult {
  RunEnd end = RunEnd::exited;
  ExitStatus status;
  std::string out;
  std::string err;
  bool out_truncated = false;
  bool err_truncated = false;
  std::string error;  // with RunEnd::failed: "read {stream}: {cause}" or "poll: {cause}"
};

// Starts `command` with standard input on /dev/null, reads standard output and standard error
// concurrently until both are closed and the child has exited, and reaps it. On a timeout, a stop
// request or an exceeded output limit the child's group is killed and the run ends early with
// what was read so far. When the child exits, what is left of its group is ended too, so a
// grandchild holding a pipe cannot keep the run open. Fails only when the child cannot be
// started (the text of ChildProcess::start); every later failure is a RunEnd.
Result<RunResult> run_process(const Command& command, const RunOptions& options = {});

// A child taken out of the registry.
class RegisteredChild {
 public:
  explicit RegisteredChild(std::shared_ptr<detail::ChildRecord> record);
  pid_t pid() const;
  // SIGKILL to the child's group unless its owner has already reaped it; never fails.
  void end();

 private:
  std::shared_ptr<detail::ChildRecord> record_;
};

// Moves every registered child out of the registry (left empty); their owners still reap them.
std::vector<RegisteredChild> take_all_children();
// Ends every registered child; the count of children taken. For the application's exit path.
std::size_t kill_all_children();
// How many children are registered now.
std::size_t registered_child_count();

}  // namespace tolvanmere::platform
