/*
 * Turns an asynchronous dispatch into a blocking call by letting the reply channel fulfil a
 * promise whose future the caller waits on.
 */
#include "commands/invoke.hpp"

#include <future>

namespace tolvanmere::commands {

Result<Json> invoke_blocking(const CommandTable& table, util::Runtime& runtime,
                             std::shared_ptr<AppHandle> app, std::string command, Json payload) {
  std::promise<CommandReply> promise;
  // Taken before the promise moves into the responder.
  auto future = promise.get_future();
  ReplyChannel channel([promise = std::move(promise)](CommandReply reply) mutable {
    promise.set_value(std::move(reply));
  });
  // Copied because the command text is moved into the invocation, and the failure below still
  // needs it.
  std::string name = command;
  CommandInvocation invocation{{std::move(app), "", std::move(command), std::move(payload)},
                               std::move(channel)};
  if (!table.dispatch(std::move(invocation), runtime)) return fail(command_not_found(name));
  return settle(future.get());
}

}  // namespace tolvanmere::commands
