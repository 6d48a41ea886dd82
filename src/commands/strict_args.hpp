#pragma once
// Adapts a strict record reader (util/json_strict) to the command table's argument decoding.
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "commands/command_args.hpp"
#include "util/json_strict.hpp"

namespace tolvanmere::commands {

template <class Reader>
auto strict(Reader reader) {
  return
      [reader](const Json& value)
          -> Result<
              typename std::invoke_result_t<Reader, const util::json_strict::Value&>::value_type> {
        auto decoded = reader(util::json_strict::Value::from_json(value));
        if (!decoded) return fail(decoded.error().to_error());
        return std::move(*decoded);
      };
}

// A whole number from 0 to 4294967295, or null for none.
inline util::json_strict::Decoded<std::optional<std::uint32_t>> read_optional_u32(
    const util::json_strict::Value& value) {
  return util::json_strict::or_null(util::json_strict::read_u32)(value);
}

}  // namespace tolvanmere::commands
