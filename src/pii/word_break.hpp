#pragma once
// Word boundaries by the default rules of Unicode Standard Annex #29, without tailoring and
// without dictionaries, over ICU's Word_Break property. The interface carries the same rules
// over a table made from the same property, so both sides cut every text alike.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvanmere::pii {

// The pieces of a UTF-8 text between consecutive word boundaries, as byte ranges.
std::vector<std::pair<std::size_t, std::size_t>> word_pieces(std::string_view text);

// The property table the interface's segmenter reads: the non-Other Word_Break ranges and the
// Extended_Pictographic ranges, written as a TypeScript module.
std::string word_break_table_module();

}  // namespace tolvanmere::pii
