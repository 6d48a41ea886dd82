#pragma once
// What a command reaches through the web view that invoked it: the registry of application states
// and the shell's path services. The shell builds one at start-up and shares it with every
// invocation.
#include <filesystem>
#include <functional>

#include "commands/app_states.hpp"
#include "util/result.hpp"

namespace tolvanmere::commands {

// The full path of the running executable, or the operating system's error text.
Result<std::filesystem::path> running_executable();

// The packaged resources lie beside the executable.
Result<std::filesystem::path> executable_resource_dir();

class AppHandle {
 public:
  using ResourceDirFn = std::function<Result<std::filesystem::path>()>;

  explicit AppHandle(ResourceDirFn resource_dir = executable_resource_dir)
      : resource_dir_(std::move(resource_dir)) {}

  AppStates& states() { return states_; }
  const AppStates& states() const { return states_; }

  // `relative` joined to the application's resource directory, or why that directory is unknown.
  Result<std::filesystem::path> resolve_resource(const std::filesystem::path& relative) const;

 private:
  AppStates states_;
  ResourceDirFn resource_dir_;
};

}  // namespace tolvanmere::commands
