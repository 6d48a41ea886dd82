#pragma once
// Between the strict reader's parsed values and the JSON values that requests carry onwards.
#include <cstdint>
#include <expected>

#include <nlohmann/json.hpp>

#include "util/json_strict.hpp"

namespace tolvanmere::bridge {

// The same JSON value; objects keep their members in document order.
nlohmann::ordered_json to_ordered_json(const util::json_strict::Value& value);

// Whole numbers only: a fraction or exponent ("1.0") is refused like a value out of range.
util::json_strict::Decoded<std::uint32_t> read_u32(const util::json_strict::Value& value);
util::json_strict::Decoded<std::uint64_t> read_u64(const util::json_strict::Value& value);
util::json_strict::Decoded<std::int64_t> read_i64(const util::json_strict::Value& value);

}  // namespace tolvanmere::bridge
