/*
 * Runs a llama-server child process and hands out an HTTP client for it.
 * prepare_llama_server_spawn picks a port and builds a LlamaServerProvider around a shared
 * LlamaServer, still without a process. A completion, stream or test first awaits
 * LlamaServer::start, which spawns the child if needed, polls /health and returns the client that
 * carries the request. Child, key file, client and ready flag sit behind one mutex, which is let
 * go during network waits and sleeps. A generation number then tells a coroutine that has waited
 * whether its child is still the current one.
 */
#include "llm/llama_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "llm/sse.hpp"
#include "platform/process.hpp"
#include "util/fd_io.hpp"
#include "util/json_strict.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"

namespace tolvanmere::llm {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::llm::llama_server";
using Clock = std::chrono::steady_clock;

// The error_code overload keeps this from throwing: a path that cannot be examined counts as no
// regular file.
bool regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The file type is tested first because a directory with search permission also passes access with
// X_OK.
bool is_executable_file(const fs::path& path) {
  return regular_file_at(path) && ::access(path.c_str(), X_OK) == 0;
}

// Binds to port 0, so the kernel chooses a free port, and reads the choice back with getsockname.
// The socket is closed before returning because the server has to bind the same port itself later.
Result<std::uint16_t> reserve_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The text is taken before close, which may overwrite errno.
    std::string cause = std::strerror(errno);
    ::close(fd);
    return fail(cause);
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// 24 bytes written as two hex digits each give a key of 48 characters, with nothing in it that
// needs escaping in a header or a file name.
std::string fresh_api_key() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // The key only keeps other local processes away from the server; the clock and the process
    // id still make it unguessable enough for that if the generator ever fails.
    auto seed = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count()) ^ ::getpid();
    for (std::size_t i = 0; i < sizeof bytes; ++i)
      bytes[i] = static_cast<unsigned char>(seed >> (i % 8 * 8));
  }
  std::string key;
  for (unsigned char byte : bytes) key += fmt::format("{:02x}", byte);
  return key;
}

// The key travels to the server in a file only this user can read, never on its command line
// (which every local user can read in /proc). The folder is the user's runtime folder when there
// is one.
Result<fs::path> write_key_file(const std::string& key, std::uint16_t port) {
  // This error code is reused by the calls below without being read; it is there so that they do
  // not throw.
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime && *runtime && fs::is_directory(runtime, ec)) {
    dir = runtime;
  }
  // The suffix comes from a second random key, so the file name, which others may see in a folder
  // listing, gives away nothing of the key inside.
  std::string suffix = fresh_api_key().substr(0, 12);
  fs::path path = dir / fmt::format("tolvanmere-llama-{}-{}.key", port, suffix);
  // O_EXCL makes the call fail if the name already exists, link or file, instead of writing into
  // something another user prepared. Mode 0600 applies from creation, so there is no moment with
  // wider access.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(util::write_failure("create " + path.string(), errno));
  const std::string line = key + "\n";
  // A short write counts as a failure too, since a cut-off key would not match the one the client
  // sends.
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  const int saved = errno;
  ::close(fd);
  if (!written) {
    fs::remove(path, ec);
    return fail(util::write_failure("write " + path.string(), saved));
  }
  return path;
}

// Clears the optional as well, so a second call does nothing. Errors are ignored: the file may
// already be gone.
void remove_key_file(std::optional<fs::path>& path) {
  if (!path) return;
  std::error_code ec;
  fs::remove(*path, ec);
  path.reset();
}

// Asks without blocking (timeout 0) whether the exit descriptor has become readable. It does not
// reap the child; that is left to the wait in end_child_locked or the destructor.
bool child_has_exited(const platform::ChildProcess& child) {
  pollfd exited{child.exit_fd(), POLLIN, 0};
  return ::poll(&exited, 1, 0) > 0;
}

std::string exit_text(const platform::ExitStatus& status) {
  if (status.code) return fmt::format("exit code {}", *status.code);
  if (status.signal) return fmt::format("signal {}", *status.signal);
  return "unknown status";
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds span) {
  asio::steady_timer timer(co_await asio::this_coro::executor, span);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

// ---- The process record ----

class LlamaServer {
 public:
  LlamaServer(fs::path binary, fs::path model, std::string model_name, std::uint16_t port,
              LlamaServerOptions options)
      : binary_(std::move(binary)),
        model_(std::move(model)),
        model_name_(std::move(model_name)),
        port_(port),
        options_(options) {}

  ~LlamaServer() {
    // Repeats the kill and wait of end_child_locked, with its own log line. Without the wait the
    // killed child would stay behind as a zombie while this program runs.
    std::lock_guard lock(mutex_);
    if (child_) {
      log::info(kTarget, "llama-server: killing on drop",
                {{"port", std::to_string(port_)}, {"pid", std::to_string(child_->pid())}});
      child_->kill();
      child_->wait();
    }
    remove_key_file(key_file_);
  }

  // The client of a ready server, starting one when none runs.
  asio::awaitable<Result<std::shared_ptr<const OpenAiCompatProvider>>> start();
  asio::awaitable<void> stop();
  std::uint16_t port() const { return port_; }
  std::optional<int> pid() {
    std::lock_guard lock(mutex_);
    if (!child_) return std::nullopt;
    return child_->pid();
  }

 private:
  // How one wait ended. `exited` also covers a child that was stopped or replaced by a newer one
  // in the meantime.
  enum class Poll { ready, exited, timed_out };
  struct Polled {
    Poll outcome;
    unsigned attempts;
  };

  // The caller must hold mutex_, which is not recursive, so this must not lock it again. Returns
  // the generation of the new child.
  Result<std::uint64_t> spawn_locked();
  asio::awaitable<Polled> poll_health(std::uint64_t generation);
  // Under the lock: ends and reaps the child of `generation`, back to idle; its exit status.
  std::optional<platform::ExitStatus> end_child_locked(std::uint64_t generation);

  // These five are const from construction on, so port() and the health poll read them without the
  // lock.
  const fs::path binary_;
  const fs::path model_;
  const std::string model_name_;
  const std::uint16_t port_;
  const LlamaServerOptions options_;

  // Guards the fields below it. It must not be held across a co_await: the coroutine could resume
  // on another thread, and other callers would block for the whole wait.
  std::mutex mutex_;
  std::optional<platform::ChildProcess> child_;
  std::optional<fs::path> key_file_;  // the running server's key, removed when it stops
  std::shared_ptr<const OpenAiCompatProvider> client_;
  // Set by start once /health has answered; until then client_ already exists but must not be
  // handed out.
  bool ready_ = false;
  // Goes up by one with each successful spawn and is left alone when a child ends. A waiter
  // therefore has to check both the number and that child_ is set.
  std::uint64_t generation_ = 0;
};

Result<std::uint64_t> LlamaServer::spawn_locked() {
  // Both files are checked at each spawn, as they may have been removed or installed since the
  // provider was built.
  if (!regular_file_at(binary_)) {
    return llm_fail(LlmFailure::not_loaded,
                    fmt::format("llama-server binary missing at {}; install llama.cpp's server "
                                "(see the README) or set {}",
                                binary_.string(), kLlamaServerEnv));
  }
  if (!regular_file_at(model_)) {
    return model_file_missing(model_,
                              fmt::format("GGUF model missing at {}; download it from Settings → "
                                          "Models before using local LLM features",
                                          model_.string()));
  }
  unsigned threads = llama_server_thread_count(models::probe_hardware());
  // The same key goes into the file the server reads and into the client built below; the two must
  // come from one call.
  std::string key = fresh_api_key();
  auto key_file = write_key_file(key, port_);
  if (!key_file) {
    return llm_fail(LlmFailure::backend,
                    "store the local model server's key: " + key_file.error().text());
  }
  // Recorded before the process starts, so that the failed spawn below and the destructor both
  // find the file and remove it.
  key_file_ = *key_file;
  // No device is passed, so llama_server_args asks for 0 GPU layers and the model runs on the CPU.
  platform::Command command{binary_,
                            llama_server_args(model_, port_, std::nullopt, threads, *key_file)};
  log::info(kTarget, "llama-server: pinning to performance cores",
            {{"n_threads", std::to_string(threads)}});
  auto child = platform::ChildProcess::start(command, platform::StdinMode::null,
                                             platform::OutputMode::discard);
  if (!child) {
    remove_key_file(key_file_);
    return llm_fail(LlmFailure::backend,
                    fmt::format("spawn {}: {}", binary_.string(), child.error().text()));
  }
  child_.emplace(std::move(*child));
  OpenAiCompatOptions client_options;
  client_options.http = options_.http;
  client_options.supports_grammar = true;
  client_ = std::make_shared<OpenAiCompatProvider>(fmt::format("http://127.0.0.1:{}/v1", port_),
                                                   model_name_, key, client_options);
  // The child exists but cannot answer yet. The new generation makes waiters of an earlier child
  // give up instead of taking this one for theirs.
  ready_ = false;
  ++generation_;
  log::info(kTarget, "llama-server: spawned, waiting for /health",
            {{"binary", binary_.string()},
             {"model", model_.filename().string()},
             {"port", std::to_string(port_)}});
  return generation_;
}

std::optional<platform::ExitStatus> LlamaServer::end_child_locked(std::uint64_t generation) {
  // A caller with an old number must not kill a newer child. With generation_ at 4, a waiter that
  // still holds 3 gets nullopt and changes nothing.
  if (generation != generation_ || !child_) return std::nullopt;
  // The kill is sent even if the child has already exited; the wait then collects its status.
  // Child, key file and client are dropped together, so the next start begins from idle.
  child_->kill();
  platform::ExitStatus status = child_->wait();
  child_.reset();
  remove_key_file(key_file_);
  client_.reset();
  ready_ = false;
  return status;
}

// Probes /health until it answers with success, the child is gone or the deadline passes. With the
// defaults of 100 ms and 30 s, a server that refuses at once is asked roughly 300 times at most.
asio::awaitable<LlamaServer::Polled> LlamaServer::poll_health(std::uint64_t generation) {
  HttpClient health(HttpOptions{options_.health_request});
  const std::string url = fmt::format("http://127.0.0.1:{}/health", port_);
  const auto deadline = Clock::now() + options_.ready_timeout;
  for (unsigned attempts = 1;; ++attempts) {
    {
      std::lock_guard lock(mutex_);
      // Checked before each probe, so a crash or a stop is noticed within about one round instead
      // of at the deadline. This round has sent nothing yet, hence attempts - 1.
      if (generation != generation_ || !child_ || child_has_exited(*child_)) {
        co_return Polled{Poll::exited, attempts - 1};
      }
    }
    // Stays 0 when no status line arrives, for example while the server is not listening yet. The
    // result of send is dropped for that reason: a refused connection is normal during startup.
    long answered = 0;
    HttpHandlers handlers;
    handlers.on_status = [&answered](long status) {
      answered = status;
      return false;
    };
    HttpRequest probe;
    probe.url = url;
    (void)co_await health.send(std::move(probe), std::move(handlers));
    if (is_success(answered)) {
      log::debug(kTarget, "llama-server health OK",
                 {{"port", std::to_string(port_)}, {"attempts", std::to_string(attempts)}});
      co_return Polled{Poll::ready, attempts};
    }
    // Tested after the probe, so at least one request goes out even with a zero timeout. The wait
    // can overrun the deadline by the length of the last probe.
    if (Clock::now() >= deadline) co_return Polled{Poll::timed_out, attempts};
    co_await sleep_for(options_.poll_interval);
    // Leaves before the loop's increment could wrap the counter to 0.
    if (attempts == std::numeric_limits<unsigned>::max())
      co_return Polled{Poll::timed_out, attempts};
  }
}

// Callers that arrive together share one child: the first spawns it under the lock, the others
// find child_ set and poll the same generation. Each then takes the lock again and judges the
// outcome for itself.
asio::awaitable<Result<std::shared_ptr<const OpenAiCompatProvider>>> LlamaServer::start() {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (child_ && child_has_exited(*child_)) {
      // A server that died after it was declared ready: start afresh.
      end_child_locked(generation_);
    }
    // The fast path for a running server: no health request, just the exit check above.
    if (ready_ && client_) co_return client_;
    // Another caller's child is still starting; wait for that one instead of spawning a second on
    // the same port.
    if (child_) {
      generation = generation_;
    } else {
      CO_TRY_INTO(auto spawned, spawn_locked());
      generation = spawned;
    }
  }
  const Polled polled = co_await poll_health(generation);
  const Poll outcome = polled.outcome;
  std::lock_guard lock(mutex_);
  // The lock was free during the poll, so a good answer counts only if the same child is still in
  // place. If stop ran in between, this falls through to the "was stopped" error.
  if (outcome == Poll::ready && generation == generation_ && child_) {
    if (!ready_) log::info(kTarget, "llama-server: ready", {{"port", std::to_string(port_)}});
    ready_ = true;
    co_return client_;
  }
  if (outcome == Poll::timed_out) {
    // Does nothing if another waiter has already ended this child, or if a newer one runs.
    end_child_locked(generation);
    co_return llm_fail(
        LlmFailure::backend,
        fmt::format(
            "llama-server didn't become ready in {}s ({} health checks). Check the model path "
            "and that the server can run on this machine.",
            std::chrono::duration_cast<std::chrono::seconds>(options_.ready_timeout).count(),
            polled.attempts));
  }
  // Only the caller that reaps the child gets its status. Another waiter, or one whose child was
  // ended by stop, gets nullopt and reports a stop instead.
  auto status = end_child_locked(generation);
  co_return llm_fail(
      LlmFailure::backend,
      status ? fmt::format("llama-server exited before it became ready ({})", exit_text(*status))
             : std::string("llama-server was stopped before it became ready"));
}

// Coroutines still polling are not cancelled; at their next check they find no child and return an
// error. A later start spawns again on the same port with a new key.
asio::awaitable<void> LlamaServer::stop() {
  std::lock_guard lock(mutex_);
  ready_ = false;
  if (!child_) co_return;
  log::info(kTarget, "llama-server: stopping to release GPU memory",
            {{"port", std::to_string(port_)}, {"pid", std::to_string(child_->pid())}});
  end_child_locked(generation_);
}

// ---- Free functions ----

namespace {

// Where llama.cpp's server lands when it is installed or built by hand, for a desktop session
// whose PATH lacks the user's own folders.
std::vector<fs::path> usual_llama_server_places() {
  std::vector<fs::path> places;
  if (const char* home = std::getenv("HOME"); home && *home) {
    places.push_back(fs::path(home) / ".local/bin");
    places.push_back(fs::path(home) / "llama.cpp/build/bin");
  }
  for (const char* dir :
       {"/usr/local/bin", "/usr/bin", "/opt/llama.cpp/bin", "/opt/llama.cpp/build/bin"}) {
    places.emplace_back(dir);
  }
  return places;
}

}  // namespace

std::optional<fs::path> resolve_llama_server_binary() {
  fs::path beside = util::executable_dir() / kLlamaServerName;
  if (is_executable_file(beside)) return beside;
  // The variable's path is returned unchecked. A wrong path therefore shows up as a "binary
  // missing" error at the first spawn, instead of being passed over silently for a copy on PATH.
  // The std::string supplies the terminating zero getenv needs.
  if (const char* named = std::getenv(std::string(kLlamaServerEnv).c_str()); named && *named) {
    return fs::path(named);
  }
  std::vector<fs::path> dirs;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    // Splits at colons and skips empty entries, which a shell would read as the current folder:
    // "/a::/b" gives /a and /b.
    while (!rest.empty()) {
      std::size_t colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      if (!dir.empty()) dirs.emplace_back(dir);
    }
  }
  // Appended after PATH, so the user's own PATH order wins.
  std::ranges::move(usual_llama_server_places(), std::back_inserter(dirs));
  for (const fs::path& dir : dirs) {
    fs::path candidate = dir / kLlamaServerName;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

unsigned llama_server_thread_count(const models::HardwareInfo& info) {
  unsigned base = models::fast_core_count(info);
  // An unknown power state or cooling counts as mains power and a fan, so missing information does
  // not halve the count.
  bool on_battery = info.on_ac_power && !*info.on_ac_power;
  bool fanless = info.fanless && *info.fanless;
  // Halve first, cap afterwards: 6 cores on battery give 3, 1 stays 1, and 40 give 20 and then 16.
  if (on_battery || fanless) base = std::max(base / 2, 1u);
  return std::min(base, 16u);
}

// The context size of 8192 must agree with the one LlamaServerProvider::capabilities reports, or
// callers would size their prompts for a different window.
std::vector<std::string> llama_server_args(const fs::path& model, std::uint16_t port,
                                           const std::optional<std::string>& device,
                                           unsigned threads, const fs::path& api_key_file) {
  std::vector<std::string> args = {"--model",
                                   model.string(),
                                   "--host",
                                   "127.0.0.1",
                                   "--port",
                                   std::to_string(port),
                                   "--ctx-size",
                                   "8192",
                                   "--n-gpu-layers",
                                   device ? "99" : "0",
                                   "--cache-type-k",
                                   "q8_0",
                                   "--cache-type-v",
                                   "q8_0",
                                   "--jinja",
                                   "--threads",
                                   std::to_string(threads),
                                   "--threads-batch",
                                   std::to_string(threads)};
  if (device) {
    args.push_back("--device");
    args.push_back(*device);
  }
  args.push_back("--api-key-file");
  args.push_back(api_key_file.string());
  return args;
}

std::string llama_model_name(const fs::path& model) {
  std::string name = model.filename().string();
  if (name.empty() || name == "." || name == "..") return name.empty() ? "local-llama" : name;
  std::size_t dot = name.rfind('.');
  // A leading dot is not taken for an extension: ".gguf" stays ".gguf", while "a.b.gguf" becomes
  // "a.b".
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  if (!util::json_strict::valid_utf8(stem)) return "local-llama";
  return stem;
}

Result<std::shared_ptr<LlamaServerProvider>> prepare_llama_server_spawn(
    fs::path binary, fs::path model, LlamaServerOptions options) {
  // Taken before the model path is moved into the server below.
  std::string model_name = llama_model_name(model);
  auto port = reserve_loopback_port();
  if (!port) {
    return llm_fail(LlmFailure::backend, "reserve port for llama-server: " + port.error().text());
  }
  log::info(kTarget, "llama-server: prepared spawn config (8K ctx + q8_0 KV cache, CPU only)",
            {{"ctx_size", "8192"}, {"gpu_device", "None"}});
  auto server = std::make_shared<LlamaServer>(std::move(binary), std::move(model), model_name,
                                              *port, options);
  return std::make_shared<LlamaServerProvider>(std::move(server), std::move(model_name));
}

// ---- The provider ----

LlamaServerProvider::LlamaServerProvider(std::shared_ptr<LlamaServer> server,
                                         std::string model_name)
    : server_(std::move(server)), model_name_(std::move(model_name)) {}

std::uint16_t LlamaServerProvider::port() const {
  return server_->port();
}

std::optional<int> LlamaServerProvider::server_pid() const {
  return server_->pid();
}

asio::awaitable<Result<std::string>> LlamaServerProvider::complete(std::vector<LlmMessage> messages,
                                                                   CompletionParams params) const {
  // start is awaited on each request, so a server that crashed or was released comes back by
  // itself. The shared client stays valid for this request even if the server is stopped
  // meanwhile; the request itself may then fail.
  CO_TRY_INTO(auto client, co_await server_->start());
  CO_TRY_INTO(auto reply, co_await client->complete(std::move(messages), std::move(params)));
  co_return strip_think_spans(reply);
}

// Passes the client's events on as they are; the removal of think spans in complete needs the
// whole reply and is not done here.
asio::awaitable<Result<void>> LlamaServerProvider::complete_stream(std::vector<LlmMessage> messages,
                                                                   CompletionParams params,
                                                                   TokenSender sender) const {
  CO_TRY_INTO(auto client, co_await server_->start());
  auto result =
      co_await client->complete_stream(std::move(messages), std::move(params), std::move(sender));
  co_return result;
}

asio::awaitable<Result<ProviderTestReport>> LlamaServerProvider::test() const {
  CO_TRY_INTO(auto client, co_await server_->start());
  CO_TRY_INTO(auto report, co_await client->test());
  // The inner client fills in the report as a general HTTP provider; these two fields are set to
  // name the local model instead.
  report.provider_id = "local_llama";
  report.model = model_name_;
  co_return std::move(report);
}

asio::awaitable<void> LlamaServerProvider::release() const {
  co_await server_->stop();
}

}  // namespace tolvanmere::llm
