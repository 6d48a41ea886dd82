#pragma once
// Pieces shared by the files of the transcript analysis: the reading of a list of records and the
// trimming of the names and texts the model and the transcript give.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json_strict.hpp"
#include "util/text.hpp"

namespace tolvanmere::llm::analysis_detail {

namespace js = util::json_strict;
inline constexpr bool kRequired = true;

template <class T, class Reader>
js::Decoded<std::vector<T>> read_list(const js::Value& value, Reader reader) {
  const js::Value::Array* items = value.array();
  if (!items) return std::unexpected(js::invalid_type(value, "a sequence"));
  std::vector<T> out;
  for (const js::Value& item : *items) {
    auto read = TRY(reader(item));
    out.push_back(std::move(read));
  }
  return out;
}

}  // namespace tolvanmere::llm::analysis_detail
