#pragma once
// What can still be read of a model's JSON reply that does not read as a whole (cut off at the
// token limit, or damaged in the middle): the complete entries of one of its lists.
#include <cstddef>
#include <string_view>
#include <vector>

namespace tolvanmere::llm {

// One past the bracket that closes the object or array opening at `open`, or npos when the text
// ends first. Brackets inside strings do not count.
std::size_t bracket_end(std::string_view text, std::size_t open);

// The complete entries (objects or arrays) of the list under the first `"key"` of the text, in
// order, until the list closes or the text ends; each still has to be read on its own.
std::vector<std::string_view> complete_list_entries(std::string_view text, std::string_view key);

}  // namespace tolvanmere::llm
