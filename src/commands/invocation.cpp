#include "commands/invocation.hpp"

#include "db/library.hpp"
#include "db/library_failure.hpp"
#include "db/library_lock.hpp"
#include "util/path_text.hpp"
#include "util/secrets.hpp"

namespace tolvanmere::commands {
namespace {

// Bytes that are not UTF-8 become U+FFFD instead of failing the reply.
std::string compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

CommandReply CommandReply::success(const Json& value) {
  return {true, compact(value)};
}

namespace {

// A failure of the library's disk, or of a library another copy took over, in the user's words.
Error told_library_failure(const Error& error) {
  // A library opened read-only refuses every change as a read-only disk would.
  if (db::refused_read_only(error)) return db::read_only_refusal();
  if (db::disk_failure(error)) return db::told_disk_failure(error);
  if (db::refused_by_takeover(error)) return *db::library_taken_over();
  return error;
}

}  // namespace

CommandReply CommandReply::failure(const Error& error) {
  const Error told = told_library_failure(error);
  // An error text can quote what a server answered, and a server may echo the key it was sent.
  // A file name in it that is no UTF-8 is shown as its readable form, not as U+FFFD.
  return {false, compact(Json(util::readable_name(util::secrets::redact(told.text())))), told.code};
}

Result<Json> settle(const CommandReply& reply) {
  auto value = Json::parse(reply.body);
  if (reply.ok) return value;
  if (value.is_string()) return fail(reply.code, value.get<std::string>());
  return fail(reply.code, value.dump());
}

ReplyChannel::ReplyChannel(Responder responder) : slot_(std::make_shared<Slot>()) {
  slot_->responder.emplace(std::move(responder));
}

bool ReplyChannel::send(CommandReply reply) {
  // Held across the call: a send that loses the race returns only once the reply is delivered.
  std::lock_guard lock(slot_->mutex);
  if (!slot_->responder) return false;
  auto responder = std::move(*slot_->responder);
  slot_->responder.reset();
  responder(std::move(reply));
  return true;
}

}  // namespace tolvanmere::commands
