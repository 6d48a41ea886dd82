#pragma once
// Strict readers for one value of a result row. Each accepts only the storage classes that fit
// its type, so a row holding something unexpected fails to decode instead of being coerced:
// text is TEXT (valid UTF-8), integer is INTEGER, float is INTEGER or REAL, and the optional
// forms also accept NULL. The error text names the column and what was found.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

Result<std::string> column_text(const Statement& row, int index);
Result<std::optional<std::string>> column_opt_text(const Statement& row, int index);
Result<int64_t> column_int(const Statement& row, int index);
Result<std::optional<int64_t>> column_opt_int(const Statement& row, int index);
Result<std::optional<double>> column_opt_float(const Statement& row, int index);
// A stored 1 is true; every other integer is false.
Result<bool> column_flag(const Statement& row, int index);

bool is_valid_utf8(std::string_view text);

// A JSON text stored in a column, read leniently: one value with white space around it (no
// byte-order mark); a discarded value when it does not parse.
nlohmann::json parse_stored_json(std::string_view text);

// Reads one value with the reader that fits the type of `out`; `out` is untouched on failure.
template <class T>
Status read_column(const Statement& row, int index, T& out) {
  Result<T> value;
  if constexpr (std::is_same_v<T, std::string>)
    value = column_text(row, index);
  else if constexpr (std::is_same_v<T, std::optional<std::string>>)
    value = column_opt_text(row, index);
  else if constexpr (std::is_same_v<T, int64_t>)
    value = column_int(row, index);
  else if constexpr (std::is_same_v<T, std::optional<int64_t>>)
    value = column_opt_int(row, index);
  else if constexpr (std::is_same_v<T, std::optional<double>>)
    value = column_opt_float(row, index);
  else if constexpr (std::is_same_v<T, bool>)
    value = column_flag(row, index);
  else
    static_assert(sizeof(T) == 0, "no column reader for this type");
  out = TRY(std::move(value));
  return {};
}

// Reads result positions 0, 1, 2, ... into the outputs in turn; stops at the first failure.
template <class... T>
Status read_columns(const Statement& row, T&... out) {
  Status status;
  int index = 0;
  (void)((status = read_column(row, index++, out), status.has_value()) && ...);
  return status;
}

}  // namespace tolvanmere::db
