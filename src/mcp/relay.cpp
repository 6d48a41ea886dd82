/*
 * Forwards a tool call to the application over a fresh bridge connection, starting the application
 * first if it is not running. call_tool tries to connect, and only when nothing is running does it
 * check the saved access setting and the library, launch, and poll until a connection succeeds.
 * Calls that find nothing running share one launch lock, so they do not each start the
 * application. Once a request is sent it is not repeated, and failed results come back as answer
 * text.
 */
#include "mcp/relay.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "bridge/client.hpp"
#include "bridge/listener.hpp"
#include "bridge/wire.hpp"
#include "db/library.hpp"
#include "settings/settings_file.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

// POSIX leaves this declaration to the program; it hands the current environment to the started
// process.
extern char** environ;

namespace tolvanmere::mcp {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kAccessOff =
    "AI assistant access is turned off in Vornik. The user can turn it on in Vornik \u2192 "
    "Settings \u2192 AI assistants.";

Result<bridge::BridgeClient> connect(const RelayOptions& options, const std::string& client) {
  auto path = options.socket_path();
  // A socket path that cannot be determined is reported as "not running", which lets call_tool go
  // on to the launch steps.
  if (!path) return fail(bridge::not_running_error(path.error().text()));
  return bridge::BridgeClient::connect(client, *path, Clock::now() + options.reply_timeout);
}

bool not_running(const Error& e) {
  return e.kind<bridge::BridgeFailure>() == bridge::BridgeFailure::not_running;
}

}  // namespace

RelayOptions default_relay_options() {
  RelayOptions options;
  options.socket_path = []() -> Result<std::filesystem::path> {
    auto dir = TRY(bridge::bridge_dir());
    return bridge::bridge_socket_path(dir);
  };
  options.settings_dir = util::app_data_dir();
  options.launch = launch_app_in_background;
  return options;
}

Status launch_app_in_background() {
  char self[4096];
  // readlink adds no terminating zero; one byte is held back so that it can be written below.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return fail(fmt::format("cannot locate the Vornik app: {}", std::strerror(errno)));
  self[n] = '\0';
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Descriptor 0 is opened for reading, 1 and 2 for writing. In MCP mode standard output carries
  // the protocol, so the started application must not inherit it.
  for (int fd = 0; fd < 3; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  char flag[] = "--background";
  char* argv[] = {self, flag, nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so errno is not consulted for the message.
  int error = ::posix_spawn(&pid, self, &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error != 0) return fail(fmt::format("could not start Vornik: {}", std::strerror(error)));
  return {};
}

ToolAnswer PipeToolRelay::call_tool(const std::string& client, const std::string& tool,
                                    const nlohmann::json& arguments) {
  auto conn = connect(options_, client);
  if (!conn) {
    // Only "not running" leads to a launch; another connection failure is answered as it is.
    if (!not_running(conn.error())) return {conn.error().text(), true};
    // The saved settings are read only here, where no running application could be reached to
    // answer for itself.
    auto saved = settings::load_boot_settings(options_.settings_dir);
    if (!saved.assistant_access.enabled) return {std::string(kAccessOff), true};
    // The program would refuse such a library at its start and wait for the user there.
    if (auto refused = db::library_refusal_for_launch(options_.settings_dir)) {
      return {refused->text(), true};
    }
    // Held until a connection is made or the attempt fails, and released before the request is
    // sent. A second call waits here.
    std::unique_lock lock(launch_lock_);
    // Another call may have started the application while this one waited for the lock; then no
    // launch is needed.
    conn = connect(options_, client);
    if (!conn) {
      if (auto started = options_.launch(); !started) return {started.error().text(), true};
      auto deadline = Clock::now() + options_.start_timeout;
      for (;;) {
        std::this_thread::sleep_for(options_.start_poll);
        conn = connect(options_, client);
        if (conn) break;
        if (!not_running(conn.error())) return {conn.error().text(), true};
        // Checked after the attempt, so at least one connection is tried after the launch. With
        // the defaults, tries are 300 ms apart and end after about 30 s.
        if (Clock::now() >= deadline) {
          return {fmt::format("Vornik did not start within {} s. Ask the user to open Tolvanmere "
                              "Vornik, then try again.",
                              options_.start_timeout.count() / 1000),
                  true};
        }
      }
    }
  }
  nlohmann::ordered_json params = nlohmann::ordered_json::object();
  params["name"] = tool;
  // The round trip through text turns the json value into the ordered_json that params is made of.
  params["arguments"] = nlohmann::ordered_json::parse(arguments.dump());
  auto result = conn->call("assistant.call_tool", params, Clock::now() + options_.reply_timeout);
  if (!result) {
    // A timeout does not tell whether the tool ran; the request may still be in progress on the
    // other side.
    if (result.error().kind<bridge::BridgeFailure>() == bridge::BridgeFailure::timed_out) {
      return {fmt::format("Vornik did not answer within {} s; it may still be loading a model. "
                          "Try again shortly.",
                          options_.reply_timeout.count() / 1000),
              true};
    }
    return {"Vornik bridge error: " + result.error().text(), true};
  }
  // Starts as an error, so a reply without a boolean "is_error" is not taken for success.
  ToolAnswer answer{"", true};
  if (result->is_object()) {
    if (auto t = result->find("text"); t != result->end() && t->is_string()) answer.text = *t;
    if (auto e = result->find("is_error"); e != result->end() && e->is_boolean())
      answer.is_error = *e;
  }
  return answer;
}

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME")) return std::filesystem::path(home);
  return std::nullopt;
}

// Edits the strings of "paths" in place and leaves arguments of another shape untouched. With home
// /home/u and cwd /work, " ~/a.wav " becomes /home/u/a.wav and "b.wav" becomes /work/b.wav.
void expand_transcribe_paths(nlohmann::json& arguments, const std::filesystem::path& cwd,
                             const std::optional<std::filesystem::path>& home) {
  if (!arguments.is_object()) return;
  auto paths = arguments.find("paths");
  if (paths == arguments.end() || !paths->is_array()) return;
  for (auto& element : *paths) {
    if (!element.is_string()) continue;
    std::string t(util::trim_unicode_space(element.get<std::string>()));
    if (t.empty() || bridge::looks_like_url(t)) {
      // URLs and empty strings are written back trimmed, but are not joined to a folder.
      element = t;
      continue;
    }
    std::filesystem::path p = t;
    // Only a leading "~/" is expanded. A lone "~", or any "~/" path without a home, is treated as
    // a relative name below.
    if (t.size() > 1 && t.starts_with("~/") && home) p = *home / t.substr(2);
    // With an empty cwd, relative paths stay relative.
    if (!p.is_absolute() && !cwd.empty()) p = cwd / p;
    element = p.string();
  }
}

}  // namespace tolvanmere::mcp
