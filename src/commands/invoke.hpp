#pragma once
// Running a command without a web view: the invocation gets a responder that hands the one reply
// back to the caller. Used by tests and by callers outside the window.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/app_handle.hpp"
#include "commands/command_table.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::commands {

// Runs `command` with `payload` and waits for its reply, settled as the interface's call would
// be: the result value, the failure text, or "Command {name} not found". It blocks the calling
// thread, so call it from a thread that is not one of the runtime's workers.
Result<Json> invoke_blocking(const CommandTable& table, util::Runtime& runtime,
                             std::shared_ptr<AppHandle> app, std::string command, Json payload);

}  // namespace tolvanmere::commands
