#pragma once
// Reading vocabulary rows from CSV text: a header line naming the columns term, kind,
// scope_kind and optionally scope_id and variants, then one row per line.
#include <string>
#include <string_view>
#include <vector>

#include "db/vocabulary_store.hpp"
#include "util/result.hpp"

namespace tolvanmere::ingest {

// The cells of one line: comma-separated, double quotes around cells that hold commas or quotes,
// a doubled quote inside them for one. Always at least one cell; nothing trimmed.
std::vector<std::string> split_csv_line(std::string_view line);

// The rows of the whole text, read before anything is stored. Texts: "empty CSV", "CSV missing
// '{column}' column", "CSV row {line}: missing {column}" (the header is line 1). Lines that are
// blank and rows whose term cell is blank are passed over.
Result<std::vector<db::ImportRow>> read_vocabulary_csv(std::string_view csv);

}  // namespace tolvanmere::ingest
