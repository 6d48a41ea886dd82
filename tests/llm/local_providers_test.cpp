// The local model server provider against a stand-in server executable (start on demand, the
// health wait, whole and streamed replies, release, idle unloading, a server that dies or never
// becomes ready, no child left behind), and the in-process provider that has no engine here.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "llm/llama_server.hpp"
#include "llm/local_llama.hpp"
#include "llm/stream_support.hpp"
#include "platform/process.hpp"
#include "support/test_support.hpp"
#include "util/log.hpp"

namespace tolvanmere::llm {
namespace {

using namespace tolvanmere::testing;

bool alive(int pid) {
  return ::kill(pid, 0) == 0;
}

class LocalServer : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(model_) << "GGUF"; }

  std::shared_ptr<LlamaServerProvider> provider(
      std::chrono::milliseconds ready_timeout = std::chrono::seconds(20)) {
    LlamaServerOptions options;
    options.ready_timeout = ready_timeout;
    options.poll_interval = std::chrono::milliseconds(20);
    auto built = prepare_llama_server_spawn(STAND_IN_SERVER, model_, options);
    EXPECT_TRUE(built);
    return *built;
  }

  std::vector<std::vector<std::string>> command_lines() {
    std::vector<std::vector<std::string>> lines(1);
    std::ifstream in(argv_file_);
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) {
        lines.emplace_back();
      } else {
        lines.back().push_back(line);
      }
    }
    lines.pop_back();
    return lines;
  }

  TempDir dir;
  std::filesystem::path model_ = dir / "Tiny-Model.Q4.gguf";
  std::filesystem::path argv_file_ = dir / "argv.txt";
  std::filesystem::path body_file_ = dir / "body.json";
  ScopedEnv argv_env{"STAND_IN_ARGV_FILE", argv_file_.string()};
  ScopedEnv body_env{"STAND_IN_BODY_FILE", body_file_.string()};
  ScopedEnv delay_env{"STAND_IN_HEALTH_DELAY_MS", "300"};
  ScopedEnv mode_env{"STAND_IN_MODE", std::nullopt};
  util::Runtime runtime{2, 2};
};

TEST_F(LocalServer, StartsOnTheFirstRequestAndFiltersWholeReplies) {
  auto local = provider();
  EXPECT_FALSE(local->server_pid());
  EXPECT_EQ(run_now(runtime, local->context_tokens()), 8192u);
  EXPECT_TRUE(run_now(runtime, local->prewarm()));
  EXPECT_FALSE(local->server_pid()) << "neither prewarm nor the context size starts the server";

  CompletionParams params = test_params();
  params.grammar = "root ::= \"x\"";
  auto reply = run_now(runtime, local->complete(test_messages(), params));
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(*reply, "Hello from the local model");
  auto body = nlohmann::json::parse(read_file(body_file_));
  EXPECT_EQ(body["grammar"], "root ::= \"x\"");
  EXPECT_EQ(body["model"], "Tiny-Model.Q4");

  auto lines = command_lines();
  ASSERT_EQ(lines.size(), 1u) << "one server for every request";
  const auto& args = lines[0];
  auto value_of = [&](const std::string& option) {
    auto at = std::find(args.begin(), args.end(), option);
    return at == args.end() || at + 1 == args.end() ? std::string() : *(at + 1);
  };
  EXPECT_EQ(value_of("--host"), "127.0.0.1");
  EXPECT_EQ(value_of("--port"), std::to_string(local->port()));
  EXPECT_EQ(value_of("--n-gpu-layers"), "0");
  EXPECT_EQ(value_of("--threads"), value_of("--threads-batch"));
  EXPECT_EQ(std::find(args.begin(), args.end(), "--api-key"), args.end());
  EXPECT_EQ(std::find(args.begin(), args.end(), "--device"), args.end());
}

// What every local user can read of the running server: its command line in /proc.
std::string proc_cmdline(int pid) {
  std::string line = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(line.begin(), line.end(), '\0', ' ');
  return line;
}

TEST_F(LocalServer, TheKeyIsInAFileOnlyTheUserReadsNeverOnTheCommandLine) {
  auto local = provider();
  ASSERT_TRUE(run_now(runtime, local->complete(test_messages(), test_params())));
  const int pid = local->server_pid().value();
  const std::string cmdline = proc_cmdline(pid);
  EXPECT_EQ(cmdline.find("--api-key "), std::string::npos) << cmdline;
  const auto args = command_lines().at(0);
  auto at = std::find(args.begin(), args.end(), "--api-key-file");
  ASSERT_NE(at, args.end());
  ASSERT_NE(at + 1, args.end());
  const std::filesystem::path key_file = *(at + 1);
  std::string key;
  std::getline(std::ifstream(key_file), key);
  ASSERT_EQ(key.size(), 48u);
  EXPECT_EQ(cmdline.find(key), std::string::npos) << "the key is readable in /proc";
  const auto perms = std::filesystem::status(key_file).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The server takes the key from the file: a request with it is answered, one without is not.
  OpenAiCompatProvider owner("http://127.0.0.1:" + std::to_string(local->port()) + "/v1",
                             "Tiny-Model.Q4", key);
  EXPECT_TRUE(run_now(runtime, owner.complete(test_messages(), test_params())));
  run_now(runtime, local->release());
  EXPECT_FALSE(alive(pid));
  EXPECT_FALSE(std::filesystem::exists(key_file)) << "the key file outlives its server";
}

TEST_F(LocalServer, StreamsUnfilteredAndTestsWithItsOwnNames) {
  auto local = provider();
  StreamRun run = run_streamed(runtime, *local);
  ASSERT_TRUE(run.result) << run.result.error().text();
  EXPECT_EQ(run.text(), "<think>plan the greeting</think>\n\nHello from the local model");
  EXPECT_EQ(run.closing().back().kind, ChatStreamEvent::Kind::done);
  auto report = run_now(runtime, local->test());
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->provider_id, "local_llama");
  EXPECT_EQ(report->model, "Tiny-Model.Q4");
}

TEST_F(LocalServer, AnotherProcessCannotUseTheServer) {
  auto local = provider();
  ASSERT_TRUE(run_now(runtime, local->complete(test_messages(), test_params())));
  OpenAiCompatProvider stranger("http://127.0.0.1:" + std::to_string(local->port()) + "/v1",
                                "Tiny-Model.Q4", std::nullopt);
  auto reply = run_now(runtime, stranger.complete(test_messages(), test_params()));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind<LlmFailure>(), LlmFailure::auth);
}

TEST_F(LocalServer, ReleaseStopsTheServerTheIdleReaperDoesNotAndTheNextRequestStartsAgain) {
  auto local = provider();
  ASSERT_TRUE(run_now(runtime, local->complete(test_messages(), test_params())));
  int first = local->server_pid().value();
  run_now(runtime, local->release());
  EXPECT_FALSE(local->server_pid());
  EXPECT_FALSE(alive(first));

  ASSERT_TRUE(run_now(runtime, local->complete(test_messages(), test_params())));
  int second = local->server_pid().value();
  EXPECT_NE(second, first);
  // Whatever the time to live, the reaper leaves the server alone: only a release stops it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  for (auto ttl : {std::chrono::seconds(600), std::chrono::seconds(1), std::chrono::seconds(0)}) {
    EXPECT_FALSE(run_now(runtime, local->unload_if_idle(ttl))) << ttl.count();
    EXPECT_EQ(local->server_pid(), second);
    EXPECT_TRUE(alive(second));
  }
  ASSERT_TRUE(run_now(runtime, local->complete(test_messages(), test_params())));
  EXPECT_EQ(local->server_pid(), second);
  run_now(runtime, local->release());
  EXPECT_FALSE(alive(second));
  EXPECT_EQ(command_lines().size(), 2u);
}

TEST_F(LocalServer, AServerThatDiesBeforeItIsReadyIsNoticedAndReaped) {
  ScopedEnv mode("STAND_IN_MODE", "exit_early");
  auto local = provider();
  auto reply = run_now(runtime, local->complete(test_messages(), test_params()));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text(),
            "backend error: llama-server exited before it became ready (exit code 3)");
  EXPECT_FALSE(local->server_pid());
}

TEST_F(LocalServer, AServerThatNeverAnswersIsKilledAfterTheStartLimit) {
  ScopedEnv mode("STAND_IN_MODE", "never_ready");
  auto local = provider(std::chrono::milliseconds(600));
  auto [sender, receiver] = make_token_channel();
  auto result =
      run_now(runtime, local->complete_stream(test_messages(), test_params(), std::move(sender)));
  ASSERT_FALSE(result);
  // Killing and reaping the server that never answered is ours: left running, it would hold
  // the port and its memory until the next start polled it again.
  std::smatch checks;
  ASSERT_TRUE(std::regex_match(
      result.error().text(), checks,
      std::regex(
          R"(backend error: llama-server didn't become ready in 0s \(([0-9]+) health checks\)\. Check )"
          R"(the model path and that the server can run on this machine\.)")))
      << result.error().text();
  EXPECT_GE(std::stoi(checks[1]), 2);
  EXPECT_FALSE(receiver.receive_blocking()) << "a failed start sends nothing";
  EXPECT_FALSE(local->server_pid());
  EXPECT_EQ(platform::registered_child_count(), 0u);
}

TEST_F(LocalServer, ConcurrentStartsSpawnOneServer) {
  auto local = provider();
  auto a = asio::co_spawn(runtime.executor(), local->complete(test_messages(), test_params()),
                          asio::use_future);
  auto b = asio::co_spawn(runtime.executor(), local->complete(test_messages(), test_params()),
                          asio::use_future);
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  EXPECT_EQ(command_lines().size(), 1u);
}

TEST_F(LocalServer, MissingFilesAreReportedBeforeAnythingIsSpawned) {
  auto no_binary = prepare_llama_server_spawn(dir / "absent-server", model_);
  auto missing = run_now(runtime, (*no_binary)->complete(test_messages(), test_params()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind<LlmFailure>(), LlmFailure::not_loaded);
  EXPECT_TRUE(
      missing.error().text().starts_with("model not loaded: llama-server binary missing at "));
  auto no_model = prepare_llama_server_spawn(STAND_IN_SERVER, dir / std::string(kDefaultModelFile));
  auto absent = run_now(runtime, (*no_model)->complete(test_messages(), test_params()));
  ASSERT_FALSE(absent);
  EXPECT_EQ(llm_error_to_message(absent.error()).text(),
            "AI model (Qwen3 4B Instruct (Q4_K_M)) not downloaded. Open Settings → Help & About "
            "and click \"Re-run welcome tour\" to download it.");
  EXPECT_TRUE(command_lines().empty());
}

TEST_F(LocalServer, DroppingTheProviderEndsItsServer) {
  int pid;
  {
    auto local = provider();
    ASSERT_TRUE(run_now(runtime, local->complete(test_messages(), test_params())));
    pid = local->server_pid().value();
  }
  EXPECT_FALSE(alive(pid));
  EXPECT_EQ(platform::registered_child_count(), 0u);
}

TEST(LlamaServerRules, ThreadCountsAndModelNames) {
  models::HardwareInfo info;
  info.n_cpus = 40;
  EXPECT_EQ(llama_server_thread_count(info), 16u);
  info.n_perf_cores = 6;
  EXPECT_EQ(llama_server_thread_count(info), 6u);
  info.on_ac_power = false;
  EXPECT_EQ(llama_server_thread_count(info), 3u);
  info = {};
  info.n_cpus = 1;
  info.fanless = true;
  EXPECT_EQ(llama_server_thread_count(info), 1u);
  EXPECT_EQ(llama_model_name("/m/my.model.gguf"), "my.model");
  EXPECT_EQ(llama_model_name("/m/.hidden"), ".hidden");
  EXPECT_EQ(llama_model_name("/m/\xFF.gguf"), "local-llama");
}

// A desktop session's PATH often lacks ~/.local/bin, where a hand-built server is put; the
// variable still wins over every place, and PATH over the usual places.
TEST(LlamaServerRules, FindsTheServerOnPathThenInTheUsualPlaces) {
  TempDir home;
  TempDir on_path;
  auto place = [](const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    std::filesystem::path file = dir / "llama-server";
    std::ofstream(file) << "#!/bin/sh\n";
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    return file;
  };
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv named_env{std::string(kLlamaServerEnv), std::nullopt};
  ScopedEnv path_env{"PATH", on_path.path().string()};
  std::optional<std::filesystem::path> none = resolve_llama_server_binary();
  if (none) GTEST_SKIP() << "this machine has a llama-server installed at " << *none;

  std::filesystem::path local = place(home / ".local/bin");
  EXPECT_EQ(resolve_llama_server_binary(), local);
  std::filesystem::path listed = place(on_path.path());
  EXPECT_EQ(resolve_llama_server_binary(), listed);
  ScopedEnv chosen{std::string(kLlamaServerEnv), "/chosen/llama-server"};
  EXPECT_EQ(resolve_llama_server_binary(), std::filesystem::path("/chosen/llama-server"));
}

TEST(InProcessProvider, ChecksInOrderAndSaysTruthfullyThatItHasNoEngine) {
  TempDir dir;
  util::Runtime runtime(1, 1);
  std::uint64_t free_mib = 16000;
  auto probe = [&free_mib] {
    models::HardwareInfo info;
    info.avail_mem_mib = free_mib;
    return info;
  };
  LocalLlamaProvider missing(dir / "absent.gguf", settings::ChatTemplate::qwen3, probe);
  EXPECT_EQ(run_now(runtime, missing.context_tokens()), 16384u);
  auto no_file = run_now(runtime, missing.test());
  EXPECT_EQ(no_file.error().text(),
            "model not loaded: model file missing: " + (dir / "absent.gguf").string());
  EXPECT_EQ(no_file.error().subject, (dir / "absent.gguf").string());
  LocalLlamaProvider no_default(dir / std::string(kDefaultModelFile), settings::ChatTemplate::qwen3,
                                probe);
  EXPECT_EQ(llm_error_to_message(run_now(runtime, no_default.test()).error()).text(),
            "AI model (Qwen3 4B Instruct (Q4_K_M)) not downloaded. Open Settings → Help & About "
            "and click \"Re-run welcome tour\" to download it.");
  EXPECT_FALSE(run_now(runtime, missing.unload_if_idle(std::chrono::seconds(0))));

  std::ofstream(dir / "m.gguf") << "GGUF";
  LocalLlamaProvider present(dir / "m.gguf", settings::ChatTemplate::llama3, probe);
  auto unavailable = run_now(runtime, present.complete(test_messages(), test_params()));
  EXPECT_EQ(unavailable.error().text(), "backend error: " + std::string(kInProcessUnavailable));
  EXPECT_EQ(unavailable.error().text().find("Windows"), std::string::npos);
  free_mib = 4000;
  EXPECT_EQ(run_now(runtime, present.prewarm()).error().text(),
            "backend error: not enough free memory for the local LLM: need ~5029 MiB, 4000 MiB "
            "available");
  free_mib = 6000;
  log::Capture capture;
  (void)run_now(runtime, present.test());
  bool reduced = false;
  for (const auto& record : capture.records()) {
    if (record.message == "llm context reduced to fit available memory") {
      reduced = record.fields[0].value == "10240";
    }
  }
  EXPECT_TRUE(reduced);
  auto [sender, receiver] = make_token_channel();
  auto streamed =
      run_now(runtime, missing.complete_stream(test_messages(), test_params(), std::move(sender)));
  EXPECT_FALSE(streamed);
  EXPECT_FALSE(receiver.receive_blocking());
}

}  // namespace
}  // namespace tolvanmere::llm
