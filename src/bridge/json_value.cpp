#include "bridge/json_value.hpp"

#include <limits>
#include <variant>

namespace tolvanmere::bridge {
namespace js = util::json_strict;

nlohmann::ordered_json to_ordered_json(const js::Value& value) {
  using Json = nlohmann::ordered_json;
  return std::visit(
      [](const auto& data) -> Json {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, js::Value::Float>) {
          return Json(data.value);
        } else if constexpr (std::is_same_v<T, js::Value::Array>) {
          Json out = Json::array();
          for (const auto& item : data) out.push_back(to_ordered_json(item));
          return out;
        } else if constexpr (std::is_same_v<T, js::Value::Object>) {
          Json out = Json::object();
          for (const auto& member : data) out[member.key] = to_ordered_json(member.value);
          return out;
        } else {
          return Json(data);
        }
      },
      value.data);
}

namespace {

template <class T>
js::Decoded<T> read_whole(const js::Value& value, std::string_view expected) {
  if (const auto* i = std::get_if<std::int64_t>(&value.data)) {
    if (*i >= 0 || std::numeric_limits<T>::is_signed) {
      if (std::cmp_greater_equal(*i, std::numeric_limits<T>::min()) &&
          std::cmp_less_equal(*i, std::numeric_limits<T>::max())) {
        return static_cast<T>(*i);
      }
    }
  } else if (const auto* u = std::get_if<std::uint64_t>(&value.data)) {
    if (std::cmp_less_equal(*u, std::numeric_limits<T>::max())) return static_cast<T>(*u);
  }
  return std::unexpected(js::invalid_type(value, expected));
}

}  // namespace

js::Decoded<std::uint32_t> read_u32(const js::Value& value) {
  return read_whole<std::uint32_t>(value, "u32");
}
js::Decoded<std::uint64_t> read_u64(const js::Value& value) {
  return read_whole<std::uint64_t>(value, "u64");
}
js::Decoded<std::int64_t> read_i64(const js::Value& value) {
  return read_whole<std::int64_t>(value, "i64");
}

}  // namespace tolvanmere::bridge
