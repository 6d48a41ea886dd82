#pragma once
// The one shape in which every bulk reply lists the rows that failed: the row's id, the failure's
// text and its code, so that the window words each row by its code as it does a whole failure.
#include <string>
#include <utility>

#include "util/json_record.hpp"
#include "util/result.hpp"

namespace tolvanmere::util {

struct RowFailure {
  // The row the failure is about; empty for a failure of the batch as a whole (a step after
  // every row was done).
  std::string id;
  std::string text;
  std::string code;

  bool operator==(const RowFailure&) const = default;
};
TOLVANMERE_JSON_RECORD(RowFailure, id, text, code)

inline RowFailure row_failure(std::string id, const Error& error) {
  return {std::move(id), error.text(), std::string(code_name(error.code))};
}

}  // namespace tolvanmere::util
