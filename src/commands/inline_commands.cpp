/*
 * Answers with two file paths as text, that of the running executable and that of the packaged
 * extension, and adds them to the table together with the bundle-transfer cancel as synchronous
 * commands.
 */
#include "commands/inline_commands.hpp"

#include <system_error>

#include "commands/all_commands.hpp"
#include "transfer/transfer_cancel.hpp"

namespace tolvanmere::commands {

// Paths are bytes on this system; the reply writer turns any sequence that is not UTF-8 into
// U+FFFD.
Result<std::string> assistant_server_path() {
  auto exe = running_executable();
  if (!exe) return fail(exe.error().within("cannot locate Vornik"));
  return exe->string();
}

Result<std::string> assistant_extension_path(std::shared_ptr<AppHandle> app) {
  auto path = app->resolve_resource(kExtensionBundle);
  if (!path) return fail(path.error().within("cannot locate the Claude desktop extension"));
  std::error_code ec;
  // Passing ec keeps a failed status query from throwing. It is read after the query, as ||
  // evaluates its left side first. A directory at this path is refused, while a symbolic link to a
  // regular file passes.
  if (!std::filesystem::is_regular_file(std::filesystem::status(*path, ec)) || ec) {
    return fail("the Claude desktop extension is missing from this build (" + path->string() + ")");
  }
  return path->string();
}

void register_inline_commands(CommandTable& table) {
  table.add(sync_command("cancel_bundle_transfer", transfer::cancel_bundle_transfer,
                         arg::state<transfer::TransferCancel>("cancel")));
  table.add(sync_command("assistant_server_path", assistant_server_path));
  table.add(sync_command("assistant_extension_path", assistant_extension_path, arg::app()));
}

}  // namespace tolvanmere::commands
