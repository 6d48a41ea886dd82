#pragma once
// Strict JSON reading: one parser for every place that must refuse what a lenient reader lets
// through (a byte-order mark, text after the value, a key given twice in a record), and small
// readers that turn the parsed value into records while naming the member that was wrong and
// where it stands in the text. Writing helpers for the same records sit at the end.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace tolvanmere::util::json_strict {

struct Position {
  std::size_t line = 0;    // 1-based; 0 when the value did not come from text
  std::size_t column = 0;  // 1-based, counted in bytes
};

struct Error {
  std::string message;
  Position at;
  std::string path;  // the member that failed, as "analyze.remote_consent" or "categories[2]"

  // Puts the member or element that holds the fault in front of the path.
  Error within(std::string_view segment) &&;
  // "<path>: <message> at line L column C"; parts that are unknown are left out. A document
  // that is not what was asked for is invalid_args wherever it is handed on as a Result.
  tolvanmere::Error to_error() const;
};

template <class T>
using Decoded = std::expected<T, Error>;
using Checked = std::expected<void, Error>;

struct Member;

// A parsed value. Objects keep their members in document order, repeated keys included, so that
// each reader decides what a repeated key means. `at` is where the value ends in the text.
struct Value {
  struct Float {
    double value;
    std::string text;  // as written, so that narrower types round from the decimal itself
  };
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, Float, std::string, Array, Object>
      data;
  Position at;

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
  const Array* array() const { return std::get_if<Array>(&data); }
  const Object* object() const { return std::get_if<Object>(&data); }
  // What the value is, for error texts: "null", "boolean `true`", "string \"x\"", "map", ...
  std::string describe() const;

  // Values that arrive already parsed (command arguments) carry no position.
  template <class BasicJson>
  static Value from_json(const BasicJson& json);
};

struct Member {
  std::string key;
  Position at;
  Value value;
};

inline constexpr std::size_t kMaxDepth = 128;

// Parses one JSON text. Refused: a byte-order mark, anything but space, tab, line feed or
// carriage return after the value, nesting deeper than `kMaxDepth`, and everything a JSON
// parser refuses (invalid UTF-8 in strings, comments, numbers out of range).
Decoded<Value> parse(std::string_view text);
// The same through the general parser alone: `parse` first tries a faster one that takes on the
// common documents and must give the same value, positions included.
Decoded<Value> parse_general(std::string_view text);

// The value of member `key` of the object that `text` holds, as written: its own text with the
// white space between tokens left out, so a number keeps its digits ("1e2", "-0", a
// 20-digit integer) and a string its escapes. The last one when the key is given twice; none
// when there is no such member or `text` holds no object. `text` must be one that `parse`
// accepted.
std::optional<std::string> member_text(std::string_view text, std::string_view key);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view text);

// ---- Reading values ----

Error invalid_type(const Value& value, std::string_view expected);

Decoded<bool> read_bool(const Value& value);
Decoded<std::string> read_string(const Value& value);
// A string, or null for none.
Decoded<std::optional<std::string>> read_optional_string(const Value& value);
// A file's path as the page writes it, read back to its bytes (util/path_text.hpp).
Decoded<std::string> read_path(const Value& value);
Decoded<std::optional<std::string>> read_optional_path(const Value& value);
// A JSON integer within the type's range. An integer outside it is "invalid value: integer `N`,
// expected u32"; a fraction or exponent ("1.0"), like any other value, is of the wrong type.
Decoded<std::int64_t> read_i64(const Value& value);
Decoded<std::uint64_t> read_u64(const Value& value);
Decoded<std::uint32_t> read_u32(const Value& value);
// Any JSON number, rounded to the nearest 32-bit float; a value beyond its range is refused.
Decoded<float> read_f32(const Value& value);
// Any JSON number as a 64-bit float; integers are widened.
Decoded<double> read_f64(const Value& value);
Decoded<std::vector<std::string>> read_string_list(const Value& value);
// The index of the name in `names`, from a string holding the exact name or, when
// `allow_unit_object`, from an object whose one member is the name with the value null.
Decoded<std::size_t> read_enum(const Value& value, std::span<const std::string_view> names,
                               bool allow_unit_object = true);

// The reader `read` for a value that may also be null, which reads as no value.
template <class Reader>
auto or_null(Reader read) {
  using T = typename std::invoke_result_t<Reader, const Value&>::value_type;
  return [read](const Value& value) -> Decoded<std::optional<T>> {
    if (value.is_null()) return std::optional<T>();
    auto decoded = TRY(read(value));
    return std::optional<T>(std::move(decoded));
  };
}

// The reader `read` for each item of a sequence; a failing item names its place ("[3]").
template <class Reader>
auto list_of(Reader read) {
  using T = typename std::invoke_result_t<Reader, const Value&>::value_type;
  return [read](const Value& value) -> Decoded<std::vector<T>> {
    const Value::Array* items = value.array();
    if (!items) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<T> list;
    list.reserve(items->size());
    for (std::size_t i = 0; i < items->size(); ++i) {
      auto item = read((*items)[i]);
      if (!item)
        return std::unexpected(std::move(item.error()).within("[" + std::to_string(i) + "]"));
      list.push_back(std::move(*item));
    }
    return list;
  };
}

// An object read as a map; a key given twice is no error: the later member wins.
template <class T, class Reader>
Decoded<std::map<std::string, T>> read_map(const Value& value, Reader read_value) {
  const Value::Object* members = value.object();
  if (!members) return std::unexpected(invalid_type(value, "a map"));
  std::map<std::string, T> map;
  for (const Member& member : *members) {
    Decoded<T> item = read_value(member.value);
    if (!item) return std::unexpected(std::move(item.error()).within(member.key));
    map.insert_or_assign(member.key, std::move(*item));
  }
  return map;
}

// ---- Reading records ----

struct RecordShape {
  std::string_view expected;  // named in errors: "struct AnalyzeSettings"
  // In the array form every field must be given, optional ones included.
  bool array_needs_every_field = false;
};

struct FieldKey {
  std::string_view key;
  bool required = false;  // a missing required field is "missing field `key`"
};

// Reads a record given as an object (keys compared byte for byte, unknown keys passed over, any
// key given twice refused with "duplicate field `key`") or as an array of its field values in
// declaration order (missing trailing optional fields keep their defaults, extra ones are
// refused; a text given by position must keep the bound util::text_fault sets for its field's
// key, as it would have had to under its key). `read` receives the index of the field and its
// value.
Checked read_fields(const Value& value, const RecordShape& shape, std::span<const FieldKey> keys,
                    const std::function<Checked(std::size_t, const Value&)>& read);

template <class T>
struct Field {
  std::string_view key;
  bool required;
  std::function<Checked(const Value&, T&)> read;
};

// A field stored in `T::*member` and read by `reader` (a function from Value to Decoded<M>).
template <class T, class M, class Reader>
Field<T> field(std::string_view key, M T::*member, Reader reader, bool required = false) {
  return {key, required, [member, reader](const Value& value, T& record) -> Checked {
            auto decoded = TRY(reader(value));
            record.*member = std::move(decoded);
            return {};
          }};
}

// Fills `record`, which holds the defaults, by the rules of `read_fields`.
template <class T>
Decoded<T> read_record(const Value& value, const RecordShape& shape,
                       std::span<const Field<T>> fields, T record) {
  std::vector<FieldKey> keys;
  keys.reserve(fields.size());
  for (const Field<T>& f : fields) keys.push_back({f.key, f.required});
  TRY(read_fields(value, shape, keys, [&](std::size_t index, const Value& item) {
    return fields[index].read(item, record);
  }));
  return record;
}

// Reads a whole text with `reader`; a failure keeps the code of `to_error`.
template <class Reader>
auto decode_text(std::string_view text, Reader reader)
    -> Result<typename std::invoke_result_t<Reader, const Value&>::value_type> {
  Decoded<Value> value = parse(text);
  if (!value) return fail(value.error().to_error());
  auto decoded = reader(*value);
  if (!decoded) return fail(decoded.error().to_error());
  return std::move(*decoded);
}

// ---- Writing ----

// The shortest decimal that reads back as the same 32-bit float (0.6f is written 0.6); a value
// that is not finite becomes null.
nlohmann::ordered_json f32_number(float value);

// Pretty layout: one member or element per line, two spaces per level, ": " after keys, "[]" and
// "{}" for empty containers, no line break at the end. Strings are written in UTF-8 with the
// standard escapes. Throws nlohmann::json::type_error on a string that is not valid UTF-8.
std::string pretty(const nlohmann::ordered_json& json);

// ---- Implementation of the template above ----

template <class BasicJson>
Value Value::from_json(const BasicJson& json) {
  Value value;
  switch (json.type()) {
    case BasicJson::value_t::boolean:
      value.data = json.template get<bool>();
      break;
    case BasicJson::value_t::number_integer:
      value.data = json.template get<std::int64_t>();
      break;
    case BasicJson::value_t::number_unsigned:
      value.data = json.template get<std::uint64_t>();
      break;
    case BasicJson::value_t::number_float:
      value.data = Float{json.template get<double>(), json.dump()};
      break;
    case BasicJson::value_t::string:
      value.data = json.template get<std::string>();
      break;
    case BasicJson::value_t::array: {
      Array items;
      for (const auto& item : json) items.push_back(from_json(item));
      value.data = std::move(items);
      break;
    }
    case BasicJson::value_t::object: {
      Object members;
      for (const auto& [key, item] : json.items()) members.push_back({key, {}, from_json(item)});
      value.data = std::move(members);
      break;
    }
    default:
      value.data = nullptr;
  }
  return value;
}

}  // namespace tolvanmere::util::json_strict
