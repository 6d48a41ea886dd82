// A stand-in for the local model server, started by tests in place of llama-server: it takes the
// same command line, serves GET /health, GET /v1/models and POST /v1/chat/completions (whole and
// streamed) on --host/--port, and refuses requests without the bearer key of --api-key. The
// environment scripts it:
//   STAND_IN_ARGV_FILE   append the command line here, one argument a line, then a blank line
//   STAND_IN_BODY_FILE   write the last chat request body here
//   STAND_IN_HEALTH_DELAY_MS  answer /health with 503 until this long after the start
//   STAND_IN_MODE        "exit_early" (exit 3 after 200 ms), "never_ready" (503 for ever)
//   STAND_IN_REPLY       the reply text (default: a reasoning block, then a greeting)
// It ends itself after five minutes, and with its parent.
#include <sys/prctl.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "support/llm_stand_in.hpp"

namespace {

using namespace tolvanmere::testing;

std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  std::string argv_file = env_or("STAND_IN_ARGV_FILE", "");
  if (!argv_file.empty()) {
    std::ofstream out(argv_file, std::ios::app);
    for (int i = 0; i < argc; ++i) out << argv[i] << "\n";
    out << "\n";
  }
  int port = 0;
  std::string key;
  std::string model = "stand-in";
  for (int i = 1; i + 1 < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port") port = std::atoi(argv[i + 1]);
    if (arg == "--api-key") key = argv[i + 1];
    if (arg == "--api-key-file") std::getline(std::ifstream(argv[i + 1]), key);
    if (arg == "--model") model = argv[i + 1];
  }
  const std::string mode = env_or("STAND_IN_MODE", "normal");
  if (mode == "exit_early") {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return 3;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto health_delay =
      std::chrono::milliseconds(std::atoi(env_or("STAND_IN_HEALTH_DELAY_MS", "0").c_str()));
  const std::string reply_text =
      env_or("STAND_IN_REPLY", "<think>plan the greeting</think>\n\nHello from the local model");
  const std::string body_file = env_or("STAND_IN_BODY_FILE", "");

  LlmStandIn server(
      [&](const StandInRequest& request, int) -> StandInReply {
        if (request.path == "/health") {
          bool ready =
              mode != "never_ready" && std::chrono::steady_clock::now() - start >= health_delay;
          return ready ? whole_reply(200, "OK", "{\"status\":\"ok\"}")
                       : whole_reply(503, "Service Unavailable", "{\"status\":\"loading\"}");
        }
        if (request.header("authorization") != "Bearer " + key) {
          return whole_reply(401, "Unauthorized", "{\"error\":\"invalid api key\"}");
        }
        if (request.path == "/v1/models") {
          return whole_reply(200, "OK", "{\"data\":[{\"id\":\"stand-in\"}]}");
        }
        if (request.path == "/v1/chat/completions") {
          if (!body_file.empty()) std::ofstream(body_file) << request.body;
          if (request.json().value("stream", false)) {
            // Streamed replies arrive cut at arbitrary bytes.
            return stream_reply(openai_stream_body({reply_text.substr(0, 9), reply_text.substr(9)}),
                                3);
          }
          return whole_reply(200, "OK", openai_whole_body(reply_text));
        }
        return whole_reply(404, "Not Found", "no such endpoint");
      },
      port);
  if (!server.bound()) return 4;
  std::this_thread::sleep_for(std::chrono::minutes(5));
  return 0;
}
