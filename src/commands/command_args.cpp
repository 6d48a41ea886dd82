#include "commands/command_args.hpp"

#include <limits>

#include <fmt/format.h>

#include "util/path_text.hpp"

namespace tolvanmere::commands {
namespace {

std::string invalid_value(const Json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", value.dump(), expected);
}

}  // namespace

std::string missing_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string state_not_managed(std::string_view key, std::string_view command) {
  return fmt::format("state not managed for field `{}` on command `{}`", key, command);
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", value.type_name(), expected);
}

std::string exception_message(const std::exception& e) {
  std::string_view what = e.what();
  if (what.starts_with("[json.exception.")) {
    if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

Result<AppParam::value_type> AppParam::decode(const CommandMessage& message) const {
  if (!message.app)
    return fail(fmt::format("command {} has no application handle", message.command));
  return message.app;
}

namespace detail {

const Json* member(const Json& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  auto found = payload.find(key);
  return found == payload.end() ? nullptr : &*found;
}

Result<std::string> to_text(const Json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<std::string> to_path(const Json& value) {
  return util::path_from_text(TRY(to_text(value)));
}

Result<std::optional<std::string>> to_optional_text(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  return to_text(value);
}

Result<bool> to_flag(const Json& value) {
  if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<double> to_number(const Json& value) {
  if (!value.is_number()) return fail(invalid_type(value, "a number"));
  return value.get<double>();
}

Result<std::int64_t> to_integer(const Json& value) {
  constexpr std::string_view expected = "a 64-bit integer";
  if (!value.is_number()) return fail(invalid_type(value, expected));
  if (value.is_number_float()) return fail(invalid_value(value, expected));
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    return fail(invalid_value(value, expected));
  }
  return value.get<std::int64_t>();
}

Result<std::optional<std::uint64_t>> to_optional_integer(const Json& value) {
  constexpr std::string_view expected = "a whole number from 0 upwards";
  if (value.is_null()) return std::optional<std::uint64_t>();
  if (!value.is_number()) return fail(invalid_type(value, expected));
  if (value.is_number_float() || (!value.is_number_unsigned() && value.get<std::int64_t>() < 0)) {
    return fail(invalid_value(value, expected));
  }
  return value.get<std::uint64_t>();
}

}  // namespace detail
}  // namespace tolvanmere::commands
