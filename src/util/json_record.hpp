#pragma once
// A record's JSON written from one list of its members, placed right after the struct:
//
//   struct SplitSegmentReply {
//     std::int64_t right_id = 0;
//     std::optional<std::string> note;
//   };
//   TOLVANMERE_JSON_RECORD(SplitSegmentReply, right_id, note)
//
// defines `void to_json(nlohmann::ordered_json&, const SplitSegmentReply&)`, which nlohmann finds
// for `ordered_json(reply)`, nested records and lists of records, and the shorthand
// `nlohmann::ordered_json to_json(const SplitSegmentReply&)`. The object has one key per listed
// member, in the order listed, named as the member. A member in parentheses takes options after
// its name, in any order:
//   (edit_class, "class")          the reply's key differs from the member's name
//   (status, edit_status_name)     write what the function returns for the value: an enum by its
//                                  name, a number by its own rule; on a std::optional the function
//                                  gets the value inside (an empty one stays null or absent)
//                                  unless it takes the optional itself
//   (kind, util::json_omit_empty)  leave the key out when the written value is empty (a
//                                  std::optional with no value, an empty text or list)
// Values: a std::optional with no value is null unless omitted; records, lists, texts, flags and
// integers of any width are written as nlohmann writes them. An enum needs its name function:
// written plainly it would become a number, so that does not compile.
#include <cmath>
#include <functional>
#include <optional>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace tolvanmere::util {

// The member option that leaves an empty value's key out of the object.
struct JsonOmitEmpty {};
inline constexpr JsonOmitEmpty json_omit_empty{};

// A writer for a flag written only when set, with json_omit_empty: `(chosen, util::json_omit_empty,
// util::json_flag_if_set)`.
inline std::optional<bool> json_flag_if_set(bool flag) {
  return flag ? std::optional<bool>(true) : std::nullopt;
}

// A writer for a number that is null when not finite: `(start_seconds, util::json_finite)`.
inline nlohmann::ordered_json json_finite(double value) {
  return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

namespace json_record {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
concept Emptiable = IsOptional<T>::value || requires(const T& value) {
  value.empty();
};

template <bool kOmitEmpty, class Value>
void assign(nlohmann::ordered_json& out, const char* key, const Value& value) {
  if constexpr (kOmitEmpty) {
    static_assert(Emptiable<Value>, "only a value that can be empty can be left out");
    if constexpr (IsOptional<Value>::value) {
      if (!value) return;
    } else if (value.empty()) {
      return;
    }
  }
  if constexpr (IsOptional<Value>::value) {
    if (value) {
      assign<false>(out, key, *value);
    } else {
      out[key] = nullptr;
    }
  } else {
    static_assert(!std::is_enum_v<Value>,
                  "an enum is written by its name: give the member its name function");
    out[key] = value;
  }
}

template <class Option>
constexpr bool kIsWriter =
    !std::is_same_v<Option, const char*> && !std::is_same_v<Option, JsonOmitEmpty>;

struct NoWriter {};

inline NoWriter writer_of() {
  return {};
}
template <class Option, class... Rest>
auto writer_of(Option option, Rest... rest) {
  if constexpr (kIsWriter<Option>) {
    static_assert((!kIsWriter<Rest> && ...), "a member takes one writing function");
    return option;
  } else {
    return writer_of(rest...);
  }
}

inline const char* key_of(const char* name) {
  return name;
}
template <class Option, class... Rest>
const char* key_of(const char* name, Option option, Rest... rest) {
  if constexpr (std::is_same_v<Option, const char*>) {
    return option;
  } else {
    return key_of(name, rest...);
  }
}

// Writes one member: `name` is the member's own name, `options` those described above.
template <class Value, class... Options>
void put(nlohmann::ordered_json& out, const char* name, const Value& value, Options... options) {
  const char* key = key_of(name, options...);
  constexpr bool kOmit = (std::is_same_v<Options, JsonOmitEmpty> || ...);
  auto writer = writer_of(options...);
  using Writer = decltype(writer);
  if constexpr (std::is_same_v<Writer, NoWriter>) {
    assign<kOmit>(out, key, value);
  } else if constexpr (std::is_invocable_v<Writer, const Value&>) {
    assign<kOmit>(out, key, std::invoke(writer, value));
  } else {
    static_assert(IsOptional<Value>::value, "the writing function does not take this member");
    if (value) {
      assign<kOmit>(out, key, std::invoke(writer, *value));
    } else if (!kOmit) {
      out[key] = nullptr;
    }
  }
}

}  // namespace json_record
}  // namespace tolvanmere::util

// ---- The macro's machinery ----

// A member is "(name, options...)" when it starts with a parenthesis, else a plain name.
#define TOLVANMERE_JSON_PROBE_(...) ~, 1,
#define TOLVANMERE_JSON_SECOND_(a, b, ...) b
#define TOLVANMERE_JSON_SECOND(...) TOLVANMERE_JSON_SECOND_(__VA_ARGS__)
#define TOLVANMERE_JSON_IS_PAREN_(x) TOLVANMERE_JSON_SECOND(TOLVANMERE_JSON_PROBE_ x, 0, )
#define TOLVANMERE_JSON_CAT_(a, b) a##b
#define TOLVANMERE_JSON_CAT(a, b) TOLVANMERE_JSON_CAT_(a, b)

#define TOLVANMERE_JSON_MEMBER_0(member) \
  ::tolvanmere::util::json_record::put(tolvanmere_json_out, #member, tolvanmere_json_record.member);
#define TOLVANMERE_JSON_MEMBER_1(x) TOLVANMERE_JSON_MEMBER_WITH_ x
#define TOLVANMERE_JSON_MEMBER_WITH_(member, ...)                    \
  ::tolvanmere::util::json_record::put(tolvanmere_json_out, #member, \
                                       tolvanmere_json_record.member, __VA_ARGS__);
#define TOLVANMERE_JSON_MEMBER_(x) \
  TOLVANMERE_JSON_CAT(TOLVANMERE_JSON_MEMBER_, TOLVANMERE_JSON_IS_PAREN_(x))(x)

// Applies the member macro to each argument (up to 64 members).
#define TOLVANMERE_JSON_PARENS_ ()
#define TOLVANMERE_JSON_EXPAND_(...) \
  TOLVANMERE_JSON_EXPAND3_(          \
      TOLVANMERE_JSON_EXPAND3_(TOLVANMERE_JSON_EXPAND3_(TOLVANMERE_JSON_EXPAND3_(__VA_ARGS__))))
#define TOLVANMERE_JSON_EXPAND3_(...) \
  TOLVANMERE_JSON_EXPAND2_(           \
      TOLVANMERE_JSON_EXPAND2_(TOLVANMERE_JSON_EXPAND2_(TOLVANMERE_JSON_EXPAND2_(__VA_ARGS__))))
#define TOLVANMERE_JSON_EXPAND2_(...) \
  TOLVANMERE_JSON_EXPAND1_(           \
      TOLVANMERE_JSON_EXPAND1_(TOLVANMERE_JSON_EXPAND1_(TOLVANMERE_JSON_EXPAND1_(__VA_ARGS__))))
#define TOLVANMERE_JSON_EXPAND1_(...) __VA_ARGS__
#define TOLVANMERE_JSON_FOR_EACH_(...) \
  __VA_OPT__(TOLVANMERE_JSON_EXPAND_(TOLVANMERE_JSON_STEP_(__VA_ARGS__)))
#define TOLVANMERE_JSON_STEP_(first, ...) \
  TOLVANMERE_JSON_MEMBER_(first)          \
  __VA_OPT__(TOLVANMERE_JSON_AGAIN_ TOLVANMERE_JSON_PARENS_(__VA_ARGS__))
#define TOLVANMERE_JSON_AGAIN_() TOLVANMERE_JSON_STEP_

// The record's two to_json forms, written from the members listed (see the top of this file).
#define TOLVANMERE_JSON_RECORD(Type, ...)                                     \
  inline void to_json(nlohmann::ordered_json& tolvanmere_json_out,            \
                      const Type& tolvanmere_json_record) {                   \
    tolvanmere_json_out = nlohmann::ordered_json::object();                   \
    TOLVANMERE_JSON_FOR_EACH_(__VA_ARGS__)                                    \
  }                                                                           \
  inline nlohmann::ordered_json to_json(const Type& tolvanmere_json_record) { \
    nlohmann::ordered_json tolvanmere_json_out;                               \
    to_json(tolvanmere_json_out, tolvanmere_json_record);                     \
    return tolvanmere_json_out;                                               \
  }
