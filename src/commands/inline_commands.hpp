#pragma once
// The small commands that run on the delivering thread: the bundle-transfer cancel and the two
// paths the assistant settings page shows.
#include <memory>
#include <string>

#include "commands/app_handle.hpp"
#include "util/result.hpp"

namespace tolvanmere::commands {

// Packaged with the application for installation into the Claude desktop application.
inline constexpr const char* kExtensionBundle = "resources/tolvanmere-vornik.mcpb";

// The full path of this executable, which outside assistants start as their tool server.
Result<std::string> assistant_server_path();

// The full path of the packaged desktop extension bundle, which must be a regular file.
Result<std::string> assistant_extension_path(std::shared_ptr<AppHandle> app);

}  // namespace tolvanmere::commands
