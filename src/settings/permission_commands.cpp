/*
 * Answers the permission commands where nothing needs granting: checks reply not_applicable
 * directly, while requests pass through a blocking step on the runtime and reach the same reply.
 */
#include <exception>

#include "settings/commands.hpp"

namespace tolvanmere::settings {
namespace {

namespace js = util::json_strict;

// Uses the enum value as an index, so kPermissionStatusNames must follow the order of
// PermissionStatus.
CommandReply status_reply(PermissionStatus status) {
  return kPermissionStatusNames[static_cast<std::size_t>(status)];
}

// This platform has no permission to request; the task answers at once.
CommandResult run_permission_request(util::Runtime& runtime) {
  CO_TRY_INTO(auto status, co_await util::run_blocking_step(
                               runtime, "error", [] { return PermissionStatus::not_applicable; }));
  co_return status_reply(status);
}

}  // namespace

// Relies on kPermissionKindNames having the order of PermissionKind, since the index is cast
// unchecked.
js::Decoded<PermissionKind> read_permission_kind(const js::Value& value) {
  auto index = TRY(js::read_enum(value, kPermissionKindNames));
  return static_cast<PermissionKind>(index);
}

// Replies null for every kind, as there is no link to give.
CommandResult settings_deeplink_for(PermissionKind) {
  co_return nullptr;
}

CommandResult check_automation_permission(std::string) {
  co_return status_reply(PermissionStatus::not_applicable);
}

CommandResult check_microphone_permission() {
  co_return status_reply(PermissionStatus::not_applicable);
}

CommandResult check_screen_recording_permission() {
  co_return status_reply(PermissionStatus::not_applicable);
}

CommandResult request_microphone_permission(util::Runtime& runtime) {
  return run_permission_request(runtime);
}

CommandResult request_screen_recording_permission(util::Runtime& runtime) {
  return run_permission_request(runtime);
}

}  // namespace tolvanmere::settings
