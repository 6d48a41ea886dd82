#pragma once
// One invocation of a command as the shell delivers it, its one-shot way back to the invoking web
// view, and the outcome sent on it.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/app_handle.hpp"
#include "util/result.hpp"

namespace tolvanmere::commands {

// Payloads and replies keep their members in the order they were written.
using Json = nlohmann::ordered_json;

// A reply value already written as compact JSON text (large replies skip the document step).
struct RawJson {
  std::string text;
};

// A failure answered with a JSON value of its own (the dictation commands' error objects) and
// the code of its kind.
struct JsonFailure {
  Json body;
  ErrorCode code = ErrorCode::internal;
};

// The outcome of one invocation; `body` is JSON text in both forms.
struct CommandReply {
  bool ok = false;
  // Success: the result value, compact ("null" for a result without a value). Failure: the error
  // text as a JSON string.
  std::string body;
  // What kind of failure; the interface decides on it, never on the text.
  ErrorCode code = ErrorCode::internal;

  static CommandReply success(const Json& value);
  static CommandReply failure(const Error& error);
};

// How the interface's call settles on `reply`: the parsed result, or the failure (text and code).
Result<Json> settle(const CommandReply& reply);

// The shell's way to deliver a reply to the invoking web view. Replies of asynchronous commands
// are sent from runtime worker threads, so it must accept a call from any thread.
using Responder = std::move_only_function<void(CommandReply)>;

// Copies share one slot; the responder is taken out by the first send, so a reply goes out once.
class ReplyChannel {
 public:
  explicit ReplyChannel(Responder responder);

  // Sends `reply`; false, sending nothing, when a reply has gone out already.
  bool send(CommandReply reply);

 private:
  struct Slot {
    std::mutex mutex;
    std::optional<Responder> responder;
  };
  std::shared_ptr<Slot> slot_;
};

struct CommandMessage {
  std::shared_ptr<AppHandle> app;
  // The window whose page sent the invocation; the shell admits only its own windows.
  std::string window_label;
  std::string command;
  // The named arguments as members of one object.
  Json payload;
};

struct CommandInvocation {
  CommandMessage message;
  ReplyChannel reply;
};

}  // namespace tolvanmere::commands
