// The assistant bridge's figures: the MCP round trip of a transcript read of a 2,000-segment job
// (a real `tolvanmere --mcp` process relaying to this process's bridge, which reads a real
// library), and the throughput of 50 parallel bridge connections.
//   mcp_bridge_bench <tolvanmere>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "assistant/local_bridge.hpp"
#include "assistant/seed_library.hpp"
#include "bench_timing.hpp"
#include "bridge/client.hpp"
#include "db/library.hpp"
#include "settings/settings_state.hpp"

// Seeds a throwaway library under a temporary folder and starts the bridge over it inside this
// process, then measures it along two paths. Requests first go through pipes to a spawned child,
// one at a time, and only the reply's arrival stops the clock. Then client threads connect
// straight to the bridge's socket, without the child. The environment variables set at the start
// tie the parts together: the child inherits them, and the socket path is worked out after they
// are set.
extern char** environ;

namespace {

using namespace tolvanmere;
using bench::Clock;
using bench::median;
using bench::ms_since;
using Json = nlohmann::ordered_json;

int run(const char* exe) {
  // A writable array, because mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/mcp-bench-XXXXXX";
  std::filesystem::path root = ::mkdtemp(pattern);
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  ::setenv("HOME", root.c_str(), 1);
  ::mkdir((root / "run").c_str(), 0700);

  // Built after the setenv calls, since changing the environment while other threads may read it
  // is a race.
  util::Runtime rt(4, 4);
  auto conn = db::open_library(root / "library.sqlite3");
  if (!conn || !testing::seed_assistant_library(*conn, 2000)) {
    std::fprintf(stderr, "could not seed the library\n");
    return 1;
  }
  auto db = std::make_shared<db::DbState>(std::move(*conn), rt);
  settings::AppSettings record = settings::default_app_settings();
  // Access is switched on before the record is handed to the settings state that the bridge's
  // services use.
  record.assistant_access.enabled = true;
  record.assistant_access.all_folders = true;
  auto settings = std::make_shared<settings::SettingsState>(record, root / "settings");
  auto log = std::make_shared<assistant::ActivityLogState>(root / "assistant-activity.jsonl");
  auto host = assistant::make_library_host({db, nullptr, nullptr, nullptr, nullptr});
  // The lambda holds the shared pointers by value, so settings, log and host live as long as the
  // bridge keeps it.
  auto bridge = std::make_shared<assistant::LocalBridge>(rt, [settings, log, host] {
    return assistant::AssistantServices{settings, [host] { return host; }, log};
  });
  util::block_on(rt, assistant::sync_local_bridge(bridge));
  if (!bridge->listening()) {
    std::fprintf(stderr, "the bridge does not listen\n");
    return 1;
  }

  // MCP round trips through a real --mcp process.
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdin becomes the read end of one pipe and its stdout the write end of the other.
  // The closes that follow matter: a child still holding to_child[1] would keep its own stdin
  // open, and would never see end of input when this process closes its copy.
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  posix_spawn_file_actions_addclose(&actions, from_child[0]);
  char mcp[] = "--mcp";
  char* argv[] = {const_cast<char*>(exe), mcp, nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so anything but 0 is a failure. Passing environ
  // hands over the folders set above.
  if (::posix_spawn(&pid, exe, &actions, nullptr, argv, environ) != 0) return 1;
  ::close(to_child[0]);
  ::close(from_child[1]);
  bridge::LineReader replies(from_child[0]);
  constexpr int kRounds = 60;
  std::vector<double> round_trips;
  std::size_t reply_bytes = 0;
  for (int i = 0; i < kRounds; ++i) {
    std::string request = fmt::format(
        R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"get_transcript","arguments":{{"job_id":"job-done","max_chars":40000}}}}}})",
        i);
    // The newline ends the message; replies are likewise read one line at a time.
    request += '\n';
    auto start = Clock::now();
    if (!bridge::write_all(to_child[1], request)) return 1;
    auto line = replies.next();
    // A refused or failed call could return quickly and flatter the median, so any reply without
    // this exact text ends the run.
    if (line.status != bridge::LineReader::Status::line ||
        line.text.find("\"isError\":false") == std::string::npos) {
      std::fprintf(stderr, "bad reply: %s\n", line.text.substr(0, 300).c_str());
      return 1;
    }
    if (i > 0) round_trips.push_back(ms_since(start));  // the first warms the page cache
    reply_bytes = line.text.size();
  }
  ::close(to_child[1]);
  // waitpid returns once the child has exited, so it takes no processor time from the throughput
  // part.
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::printf(
      "mcp get_transcript round trip (2,000-segment job, 40,000-character page, %zu-byte "
      "reply): median %.2f ms, min %.2f ms, max %.2f ms over %zu calls (target: median "
      "under 30 ms: %s)\n",
      reply_bytes, median(round_trips), *std::min_element(round_trips.begin(), round_trips.end()),
      *std::max_element(round_trips.begin(), round_trips.end()), round_trips.size(),
      tolvanmere::bench::verdict(median(round_trips) < 30));

  // 50 parallel bridge connections, each with its own calls.
  auto socket = bridge::bridge_socket_path(*bridge::bridge_dir());
  constexpr int kClients = 50;
  constexpr int kCallsEach = 20;
  std::vector<std::thread> clients;
  std::atomic<int> failures{0};
  // The clock starts before the threads do, so connecting is part of the figure. 1,000 calls in
  // 500 ms would print as 2000 calls/s.
  auto start = Clock::now();
  for (int c = 0; c < kClients; ++c) {
    // c is copied because the loop changes it; the rest may be captured by reference since the
    // threads are joined before those variables go.
    clients.emplace_back([&, c] {
      auto client = bridge::BridgeClient::connect(fmt::format("bench-{}", c), socket);
      if (!client) {
        // A client that can't connect counts as one failure and makes none of its calls.
        ++failures;
        return;
      }
      for (int i = 0; i < kCallsEach; ++i) {
        auto answer =
            client->call("assistant.call_tool",
                         Json{{"name", "get_transcript"},
                              {"arguments", {{"job_id", "job-done"}, {"max_chars", 2000}}}});
        if (!answer || (*answer)["is_error"] != false) ++failures;
      }
    });
  }
  for (auto& t : clients) t.join();
  double elapsed = ms_since(start);
  std::printf(
      "bridge throughput with %d parallel connections: %d get_transcript calls in %.0f ms "
      "= %.0f calls/s, %d failed\n",
      kClients, kClients * kCallsEach, elapsed, kClients * kCallsEach * 1000.0 / elapsed,
      failures.load());
  bridge.reset();
  std::filesystem::remove_all(root);
  // A single failed call fails the run, whatever the timings were.
  if (failures.load() != 0) return 1;
  return tolvanmere::bench::targets_status();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mcp_bridge_bench <tolvanmere>\n");
    return 2;
  }
  return run(argv[1]);
}
