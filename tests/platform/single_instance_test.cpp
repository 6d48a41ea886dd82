// Single-instance hand-over between real processes: this test process and a small peer program,
// each in its own working directory, sharing a temporary XDG_RUNTIME_DIR.
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/launch_handover.hpp"
#include "support/test_support.hpp"
#include "util/log.hpp"

extern char** environ;

namespace tolvanmere::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolvanmere::testing::ScopedEnv;
using tolvanmere::testing::TempDir;

constexpr const char* kPeer = SINGLE_INSTANCE_PEER;
constexpr uid_t kNobody = 65534;

// A peer process with its standard input and output on pipes.
class Peer {
 public:
  Peer(const std::vector<std::string>& args, const fs::path& cwd) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int spawned = ::posix_spawn(&pid_, kPeer, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    EXPECT_EQ(spawned, 0) << std::strerror(spawned);
    if (spawned != 0) pid_ = -1;
  }

  ~Peer() {
    close_stdin();
    if (pid_ > 0) kill_hard();
    ::close(stdout_);
  }

  // The next line, or "" when the peer ends or says nothing for a long time.
  std::string read_line() {
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd readable{stdout_, POLLIN, 0};
      if (::poll(&readable, 1, 20000) != 1) return "";
      char chunk[512];
      ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  int wait_exit() {
    close_stdin();
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void kill_hard() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
};

// Launches received by this process while it is the first instance.
class Inbox {
 public:
  LaunchHandler handler() {
    return [this](LaunchRequest request) {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
      arrived_.notify_all();
    };
  }
  std::optional<LaunchRequest> pop() {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, 20s, [&] { return !requests_.empty(); })) return std::nullopt;
    auto request = std::move(requests_.front());
    requests_.pop_front();
    return request;
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<LaunchRequest> requests_;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(runtime_dir());
    fs::permissions(runtime_dir(), fs::perms::owner_all);
  }

  fs::path runtime_dir() const { return dir_ / "run"; }
  fs::path instance_folder() const { return runtime_dir() / "com.tolvanmere.offline"; }
  fs::path make_dir(const std::string& name) const {
    fs::create_directories(dir_ / name);
    return fs::canonical(dir_ / name);
  }

  tolvanmere::testing::TempAppDirs dir_;
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_ / "run").string()};
  Inbox inbox_;
};

TEST_F(SingleInstanceTest, LaterLaunchHandsOverArgumentsAndWorkingDirectoryThenExits) {
  auto sender = make_dir("sender");
  fs::create_directories(sender / "rel");
  testing::write_file(sender / "rel" / "a.wav", "RIFF");

  auto first = claim_single_instance({{"tolvanmere"}, "/"}, inbox_.handler());
  ASSERT_TRUE(first) << first.error();
  ASSERT_FALSE(first->handed_over());
  struct stat folder {};
  ASSERT_EQ(::stat(instance_folder().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  Peer later({kPeer, "claim", "rel/a.wav", "--background", "vornik://job/j1?t=3.5"}, sender);
  EXPECT_EQ(later.read_line(), "handed-over");
  EXPECT_EQ(later.wait_exit(), 0);

  auto got = inbox_.pop();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, (std::vector<std::string>{kPeer, "rel/a.wav", "--background",
                                                 "vornik://job/j1?t=3.5"}));
  EXPECT_EQ(got->cwd, sender.string());
  // The relative path names the sender's file, not one beside this process.
  auto items = app::collect_launch_items(got->args, got->cwd);
  EXPECT_EQ(items.files, std::vector<std::string>{(sender / "rel" / "a.wav").string()});
  EXPECT_EQ(items.links, (std::vector<commands::JobLink>{{"j1", 3.5}}));

  // Once the first instance has ended, the next launch is the first.
  first->primary.reset();
  EXPECT_FALSE(fs::exists(instance_folder() / kInstanceSocketName));
  Peer next({kPeer, "claim"}, sender);
  EXPECT_EQ(next.read_line(), "primary");
}

TEST_F(SingleInstanceTest, RunningPeerReceivesThisLaunchAndItsCrashLeavesNoBlockingSocket) {
  Peer running({kPeer, "claim"}, make_dir("peer"));
  ASSERT_EQ(running.read_line(), "primary");

  auto mine = claim_single_instance({{"tolvanmere", "/x/y.wav"}, "/x"}, inbox_.handler());
  ASSERT_TRUE(mine) << mine.error();
  EXPECT_TRUE(mine->handed_over());
  EXPECT_EQ(nlohmann::json::parse(running.read_line()),
            (nlohmann::json{{"args", {"tolvanmere", "/x/y.wav"}}, {"cwd", "/x"}}));

  running.kill_hard();
  ASSERT_TRUE(fs::exists(fs::symlink_status(instance_folder() / kInstanceSocketName)))
      << "a crashed instance leaves its socket file behind";

  auto after_crash = claim_single_instance({{"tolvanmere"}, "/"}, inbox_.handler());
  ASSERT_TRUE(after_crash) << after_crash.error();
  EXPECT_FALSE(after_crash->handed_over());
  Peer later({kPeer, "claim", "z.wav"}, make_dir("later"));
  EXPECT_EQ(later.read_line(), "handed-over");
  auto got = inbox_.pop();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, (std::vector<std::string>{kPeer, "z.wav"}));
}

TEST_F(SingleInstanceTest, MalformedLaunchIsDroppedAndTheListenerGoesOn) {
  log::Capture capture;
  auto first = claim_single_instance({{"tolvanmere"}, "/"}, inbox_.handler());
  ASSERT_TRUE(first) << first.error();

  int conn = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, first->primary->socket_path().c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(conn, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::uint32_t huge = 0xFFFFFFFFu;
  ASSERT_EQ(::write(conn, &huge, sizeof huge), static_cast<ssize_t>(sizeof huge));
  char reply = 0;
  EXPECT_EQ(::read(conn, &reply, 1), 0) << "no acknowledgement for a frame it will not read";
  ::close(conn);

  Peer later({kPeer, "claim", "ok"}, make_dir("later"));
  EXPECT_EQ(later.read_line(), "handed-over");
  auto got = inbox_.pop();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args.back(), "ok");
  EXPECT_EQ(inbox_.size(), 0u);
  bool logged = false;
  for (const auto& record : capture.records()) {
    logged |= record.message == "single instance: unreadable launch";
  }
  EXPECT_TRUE(logged);
}

// A client connected to the running instance's socket.
int connect_to(const fs::path& socket) {
  int conn = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(::connect(conn, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return conn;
}

TEST_F(SingleInstanceTest, SilentAndTricklingClientsDoNotHoldUpAHandOver) {
  auto first = claim_single_instance({{"tolvanmere"}, "/"}, inbox_.handler());
  ASSERT_TRUE(first) << first.error();
  const auto socket = first->primary->socket_path();
  // Forty idle clients and one that sends a byte now and then, all before the real launch: one
  // at a time with five seconds each, the launch would wait far beyond its own limit.
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(connect_to(socket));
  int trickle = connect_to(socket);
  std::atomic<bool> stop{false};
  std::thread slow([&] {
    const char frame[] = {0x40, 0, 0, 0};
    for (std::size_t i = 0; !stop && i < sizeof frame; ++i) {
      (void)!::send(trickle, frame + i, 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(1500ms);
    }
  });

  Peer later({kPeer, "claim", "now.wav"}, make_dir("later"));
  EXPECT_EQ(later.read_line(), "handed-over");
  auto got = inbox_.pop();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args.back(), "now.wav");
  stop = true;
  slow.join();
  for (int fd : idle) ::close(fd);
  ::close(trickle);
}

TEST_F(SingleInstanceTest, AClientThatNeverFinishesItsLaunchIsDroppedAtTheDeadline) {
  log::Capture capture;
  SingleInstanceOptions options;
  options.io_limit = 400ms;
  auto first = claim_single_instance({{"tolvanmere"}, "/"}, inbox_.handler(), options);
  ASSERT_TRUE(first) << first.error();
  int conn = connect_to(first->primary->socket_path());
  const std::uint32_t size = 200;
  ASSERT_EQ(::send(conn, &size, sizeof size, MSG_NOSIGNAL), 4);
  // A byte of the body every 100 ms keeps each single read short of any per-read limit.
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    closed = ::send(conn, "a", 1, MSG_NOSIGNAL) < 0;
    pollfd readable{conn, POLLIN, 0};
    if (::poll(&readable, 1, 100) == 1) {
      char byte = 0;
      closed = ::recv(conn, &byte, 1, 0) <= 0;
    }
  }
  ::close(conn);
  EXPECT_TRUE(closed) << "the listener still waits for a launch that started 10 s ago";
  EXPECT_EQ(inbox_.size(), 0u);
  bool logged = false;
  for (const auto& record : capture.records()) {
    logged |= record.message == "single instance: unreadable launch";
  }
  EXPECT_TRUE(logged);
}

TEST_F(SingleInstanceTest, InstanceOfAnotherUserIsRefusedBothWays) {
  if (::geteuid() != 0) GTEST_SKIP() << "running a peer under another uid needs root";

  // This process is later: the running instance listens as another uid and gets nothing.
  {
    Peer foreign({kPeer, "foreign", std::to_string(kNobody)}, make_dir("foreign"));
    ASSERT_EQ(foreign.read_line(), "listening");
    auto mine =
        claim_single_instance({{"tolvanmere", "/private/paths.wav"}, "/"}, inbox_.handler());
    ASSERT_FALSE(mine);
    EXPECT_NE(mine.error().text().find("runs as uid 65534"), std::string::npos) << mine.error();
    EXPECT_EQ(foreign.read_line(), "received 0");
  }

  // This process is first: a connection from another uid is closed unread and unanswered.
  log::Capture capture;
  auto first = claim_single_instance({{"tolvanmere"}, "/"}, inbox_.handler());
  ASSERT_TRUE(first) << first.error();
  ASSERT_FALSE(first->handed_over());
  // Let the other uid reach the socket; the folder check is not the one under test here.
  fs::permissions(instance_folder(), fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(runtime_dir(), fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(dir_.path(), fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(first->primary->socket_path(), fs::perms::all);
  Peer intruder({kPeer, "send-as", std::to_string(kNobody), first->primary->socket_path().string()},
                make_dir("intruder"));
  EXPECT_EQ(intruder.read_line(), "answered 0");
  EXPECT_EQ(inbox_.size(), 0u);
  bool refused = false;
  for (const auto& record : capture.records()) {
    refused |= record.message == "single instance: refused a launch from another user";
  }
  EXPECT_TRUE(refused);
}

TEST_F(SingleInstanceTest, UnsafeInstanceFoldersAreRefused) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* error;
    bool needs_root;
  } cases[] = {
      {"open to others", [](const fs::path& p) { ::mkdir(p.c_str(), 0755); }, "open to other users",
       false},
      {"symbolic link",
       [this](const fs::path& p) {
         fs::create_directories(dir_ / "elsewhere");
         fs::permissions(dir_ / "elsewhere", fs::perms::owner_all);
         fs::create_directory_symlink(dir_ / "elsewhere", p);
       },
       "a symbolic link", false},
      {"a file", [](const fs::path& p) { testing::write_file(p, ""); }, "not a folder", false},
      {"owned by another uid",
       [](const fs::path& p) {
         ::mkdir(p.c_str(), 0700);
         (void)!::chown(p.c_str(), kNobody, kNobody);
       },
       "owned by uid 65534", true},
  };
  for (const auto& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;
    fs::remove_all(instance_folder());
    c.make(instance_folder());
    auto dir = instance_dir("com.tolvanmere.offline");
    ASSERT_FALSE(dir) << c.name;
    EXPECT_NE(dir.error().text().find(c.error), std::string::npos) << c.name << ": " << dir.error();
    auto claim = claim_single_instance({{"tolvanmere"}, "/"}, inbox_.handler());
    EXPECT_FALSE(claim) << c.name;
  }
}

TEST_F(SingleInstanceTest, WithoutAUsableRuntimeDirTheFolderIsPrivateUnderTheTempDir) {
  for (std::optional<std::string> runtime :
       {std::optional<std::string>(), std::optional<std::string>("run"),
        std::optional<std::string>((dir_ / "missing").string())}) {
    ScopedEnv unset("XDG_RUNTIME_DIR", runtime);
    auto dir = instance_dir("com.tolvanmere.offline");
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, dir_ / ("com.tolvanmere.offline-" + std::to_string(::geteuid())));
    struct stat st {};
    ASSERT_EQ(::stat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

}  // namespace
}  // namespace tolvanmere::platform
