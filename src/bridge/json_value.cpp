/*
 * Rebuilds a parsed value as ordered JSON by recursion, visiting whichever alternative the value
 * holds.
 */
#include "bridge/json_value.hpp"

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
          // Assigning by key leaves one member for each name: a repeated key would keep its first
          // position and take the last value.
          for (const auto& member : data) out[member.key] = to_ordered_json(member.value);
          return out;
        } else {
          // Every alternative not named above must convert to Json directly, or this does not
          // compile.
          return Json(data);
        }
      },
      value.data);
}

}  // namespace tolvanmere::bridge
