#pragma once
// Between the strict reader's parsed values and the JSON values that requests carry onwards.
#include <cstdint>
#include <expected>

#include <nlohmann/json.hpp>

#include "util/json_strict.hpp"

namespace tolvanmere::bridge {

// The same JSON value; objects keep their members in document order.
nlohmann::ordered_json to_ordered_json(const util::json_strict::Value& value);

// Whole numbers only: a fraction or exponent ("1.0") is refused.
using util::json_strict::read_i64;
using util::json_strict::read_u32;
using util::json_strict::read_u64;

}  // namespace tolvanmere::bridge
