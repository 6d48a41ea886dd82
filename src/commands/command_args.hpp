#pragma once
// The parameters of a command: members of the invocation's payload read by key, application
// states looked up in the registry, and the application handle. Each decodes to its value or to
// the failure text that becomes the command's reply.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/invocation.hpp"
#include "util/arg_errors.hpp"
#include "util/result.hpp"

namespace tolvanmere::commands {

enum class ArgKind {
  text,
  optional_text,
  flag,
  number,
  integer,
  optional_integer,
  list,
  object,
  optional_object,
};

// One payload member that a command reads.
struct ArgInfo {
  std::string key;
  ArgKind kind;

  bool operator==(const ArgInfo&) const = default;
};

// One application state that a command takes: whether a registry holds it.
struct StateCheck {
  std::string key;
  std::function<bool(const AppStates&)> registered;
};

using util::invalid_args;
// "command {command} missing required key {key}"
std::string missing_key(std::string_view command, std::string_view key);
std::string state_not_managed(std::string_view key, std::string_view command);
// "invalid type: {kind of value}, expected {expected}"
std::string invalid_type(const Json& value, std::string_view expected);
// An exception's message, without the JSON library's "[json.exception...] " tag.
std::string exception_message(const std::exception& e);

namespace detail {

const Json* member(const Json& payload, std::string_view key);

Result<std::string> to_text(const Json& value);
Result<std::optional<std::string>> to_optional_text(const Json& value);
// A file's path as the page writes it, read back to its bytes (util/path_text.hpp).
Result<std::string> to_path(const Json& value);
Result<bool> to_flag(const Json& value);
Result<double> to_number(const Json& value);
Result<std::int64_t> to_integer(const Json& value);
Result<std::optional<std::uint64_t>> to_optional_integer(const Json& value);

// The value converted by its type's from_json; a bare JSON object must be an object.
template <class T>
Result<T> to_object(const Json& value) {
  if constexpr (std::is_same_v<T, Json>) {
    if (!value.is_object()) return fail(invalid_type(value, "an object"));
    return value;
  } else {
    try {
      return value.get<T>();
    } catch (const std::exception& e) {
      return fail(exception_message(e));
    }
  }
}

// The value read by `reader`; null reads as none.
template <class T, class Reader>
Result<std::optional<T>> to_optional(const Json& value, const Reader& reader) {
  if (value.is_null()) return std::optional<T>();
  T object = TRY(reader(value));
  return std::optional<T>(std::move(object));
}

template <class Reader>
using read_type = typename std::invoke_result_t<const Reader&, const Json&>::value_type;

template <class T>
Result<std::vector<T>> to_list(const Json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "an array"));
  try {
    return value.get<std::vector<T>>();
  } catch (const std::exception& e) {
    return fail(exception_message(e));
  }
}

}  // namespace detail

// A member of the payload. A required member that is absent fails with the missing-key text; an
// optional one that is absent decodes to an empty value. Members no parameter names are ignored.
template <class T>
struct PayloadParam {
  using value_type = T;
  std::string key;
  ArgKind kind;
  bool required;
  std::function<Result<T>(const Json&)> convert;

  Result<T> decode(const CommandMessage& message) const {
    const Json* value = detail::member(message.payload, key);
    if (!value && required) {
      return fail(ErrorCode::invalid_args,
                  invalid_args(key, message.command, missing_key(message.command, key)));
    }
    if (!value) return T();
    auto converted = convert(*value);
    if (!converted) {
      // Whatever the reader found wrong, the command was given wrong arguments.
      Error wrong =
          std::move(converted).error().within(util::invalid_args_step(key, message.command));
      wrong.code = ErrorCode::invalid_args;
      return fail(std::move(wrong));
    }
    return converted;
  }

  void describe(std::vector<ArgInfo>& args, std::vector<std::string>&,
                std::vector<StateCheck>&) const {
    args.push_back({key, kind});
  }
};

// An application state, found in the registry by its type; `key` names it in the failure text.
template <class T>
struct StateParam {
  using value_type = std::shared_ptr<T>;
  std::string key;
  // False for the shell's own services (events, windows): like the application handle they come
  // with the invocation and are not listed among the command's states.
  bool listed = true;

  Result<value_type> decode(const CommandMessage& message) const {
    auto state = message.app ? message.app->states().template get<T>() : nullptr;
    if (!state) return fail(state_not_managed(key, message.command));
    return state;
  }

  void describe(std::vector<ArgInfo>&, std::vector<std::string>& states,
                std::vector<StateCheck>& checks) const {
    if (!listed) return;
    states.push_back(key);
    checks.push_back({key, [](const AppStates& registry) { return bool(registry.get<T>()); }});
  }
};

// The application handle of the invoking web view; the interface sends nothing for it.
struct AppParam {
  using value_type = std::shared_ptr<AppHandle>;

  Result<value_type> decode(const CommandMessage& message) const;
  void describe(std::vector<ArgInfo>&, std::vector<std::string>&, std::vector<StateCheck>&) const {}
};

// The parameters by kind, for the rows of the command table.
namespace arg {

inline PayloadParam<std::string> text(std::string key) {
  return {std::move(key), ArgKind::text, true, detail::to_text};
}
inline PayloadParam<std::optional<std::string>> optional_text(std::string key) {
  return {std::move(key), ArgKind::optional_text, false, detail::to_optional_text};
}
// A text that names a file: read back to the file name's bytes.
inline PayloadParam<std::string> path(std::string key) {
  return {std::move(key), ArgKind::text, true, detail::to_path};
}
inline PayloadParam<std::optional<std::string>> optional_path(std::string key) {
  return {std::move(key), ArgKind::optional_text, false, [](const Json& value) {
            return detail::to_optional<std::string>(value, detail::to_path);
          }};
}
inline PayloadParam<bool> flag(std::string key) {
  return {std::move(key), ArgKind::flag, true, detail::to_flag};
}
inline PayloadParam<double> number(std::string key) {
  return {std::move(key), ArgKind::number, true, detail::to_number};
}
inline PayloadParam<std::int64_t> integer(std::string key) {
  return {std::move(key), ArgKind::integer, true, detail::to_integer};
}
inline PayloadParam<std::optional<std::uint64_t>> optional_integer(std::string key) {
  return {std::move(key), ArgKind::optional_integer, false, detail::to_optional_integer};
}
template <class T = Json>
PayloadParam<std::vector<T>> list(std::string key) {
  return {std::move(key), ArgKind::list, true, detail::to_list<T>};
}
// T is the record the owning module reads from the object, through its from_json.
template <class T = Json>
PayloadParam<T> object(std::string key) {
  return {std::move(key), ArgKind::object, true, detail::to_object<T>};
}
template <class T = Json>
PayloadParam<std::optional<T>> optional_object(std::string key) {
  return {std::move(key), ArgKind::optional_object, false,
          [](const Json& value) { return detail::to_optional<T>(value, detail::to_object<T>); }};
}
// The record read by the owning module's own reader: a callable from Json to Result<T>.
template <class Reader>
PayloadParam<detail::read_type<Reader>> object(std::string key, Reader reader) {
  return {std::move(key), ArgKind::object, true, std::move(reader)};
}
template <class Reader>
PayloadParam<std::optional<detail::read_type<Reader>>> optional_object(std::string key,
                                                                       Reader reader) {
  return {std::move(key), ArgKind::optional_object, false, [reader](const Json& value) {
            return detail::to_optional<detail::read_type<Reader>>(value, reader);
          }};
}
template <class T>
StateParam<T> state(std::string key) {
  return {std::move(key)};
}
inline AppParam app() {
  return {};
}
// The shell's event emitter or window service; `key` names it in the failure text.
template <class T>
StateParam<T> shell(std::string key) {
  return {std::move(key), false};
}

}  // namespace arg

}  // namespace tolvanmere::commands
