#pragma once
// Carries one MCP tool call to the running application over the bridge and brings back the
// tool's answer. When the application is not running and the user has allowed assistants in, it
// starts the application in the background once and waits for its socket.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace tolvanmere::mcp {

struct ToolAnswer {
  std::string text;
  bool is_error = true;
};

class ToolCallRelay {
 public:
  virtual ~ToolCallRelay() = default;
  // Never fails: every failure is an answer with is_error set.
  virtual ToolAnswer call_tool(const std::string& client, const std::string& tool,
                               const nlohmann::json& arguments) = 0;
};

struct RelayOptions {
  std::function<Result<std::filesystem::path>()> socket_path;
  std::filesystem::path settings_dir;
  std::function<Status()> launch;
  std::chrono::milliseconds start_timeout{30'000};
  std::chrono::milliseconds start_poll{300};
  std::chrono::milliseconds reply_timeout{120'000};
};

// The socket of this user's bridge, the application's data folder and the real launcher.
RelayOptions default_relay_options();

class PipeToolRelay final : public ToolCallRelay {
 public:
  explicit PipeToolRelay(RelayOptions options) : options_(std::move(options)) {}
  ToolAnswer call_tool(const std::string& client, const std::string& tool,
                       const nlohmann::json& arguments) override;

 private:
  RelayOptions options_;
  std::mutex launch_lock_;
};

// Starts this executable with `--background`, detached in a session of its own, standard
// streams on /dev/null; never waits for it.
Status launch_app_in_background();

// For "transcribe": each string of `paths` trimmed, "~/" expanded with `home`, relative paths
// joined to `cwd`; URLs and non-strings left as they are.
void expand_transcribe_paths(nlohmann::json& arguments, const std::filesystem::path& cwd,
                             const std::optional<std::filesystem::path>& home);

std::optional<std::filesystem::path> home_dir();

}  // namespace tolvanmere::mcp
