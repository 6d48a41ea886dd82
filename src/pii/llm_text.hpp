#pragma once
// What the language-model passes of personal-data detection and the second-pass check share:
// numbered transcript lines and their packing into prompt-sized chunks, the reading of a reply's
// JSON object and of its category letters and quoted surfaces, and finding a reported surface
// again in the lines that were sent.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export/pii_types.hpp"
#include "llm/reply_salvage.hpp"
#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace tolvanmere::pii {

// The rules that end every reply grammar of these passes (after its empty line): white space,
// strings, a line index of up to six digits and the category letters.
inline constexpr std::string_view kGrammarRules = R"gbnf(ws ::= [ \t\n]*
string ::= "\"" chars "\""
chars ::= char*
char ::= [^"\\\x00-\x1F] | "\\" (["\\/bfnrt] | "u" hex hex hex hex)
hex ::= [0-9a-fA-F]
int ::= [0-9] [0-9]? [0-9]? [0-9]? [0-9]? [0-9]?
bool ::= "true" | "false"
cat ::= "\"P\"" | "\"O\"" | "\"L\"" | "\"E\"" | "\"T\"" | "\"I\"" | "\"A\"" | "\"D\"" | "\"R\"" | "\"G\"" | "\"X\""
category ::= "\"PERSON\"" | "\"ORG\"" | "\"LOCATION\"" | "\"EMAIL\"" | "\"PHONE\"" | "\"ID\"" | "\"ACCOUNT\"" | "\"DATE\"" | "\"ROLE\"" | "\"AGE\"" | "\"OTHER\""
)gbnf";

// A text without the pairs of quote marks around it, one pair after another; quotes around
// nothing but white space stay.
std::string_view strip_quotes(std::string_view text);

// One of the eleven upper-case category letters, or a category name in any ASCII case; white
// space around it is ignored.
std::optional<exports::PiiCategory> category_from_letter(std::string_view text);
// "P", "O", "L", ...
std::string_view category_letter(exports::PiiCategory category);

// The text from the reply's first "{" to its last "}", or why there is none: "no JSON object in
// reply", "unterminated JSON object" or "malformed JSON".
std::expected<std::string_view, std::string> extract_json_object(std::string_view reply);

// "[N] text" read back as N and the text after the first "] "; N is decimal with an optional "+".
std::optional<std::pair<std::uint64_t, std::string_view>> read_indexed_line(std::string_view line);

struct ExcerptLine {
  std::uint64_t index = 0;
  std::string norm;  // the matching form of the line's text
};
// The numbered lines of a chunk, in chunk order; other lines are left out.
std::vector<ExcerptLine> excerpt_lines(std::string_view chunk);

// The index of the line where a reported surface stands: the first line with the reported index
// (when it is not negative) whose text contains the surface's matching form, else the first line
// that contains it anywhere; none when no line does.
std::optional<std::uint64_t> locate_surface(const std::vector<ExcerptLine>& lines,
                                            std::int64_t reported, std::string_view norm);

// The lines with every line longer than `limit` bytes cut into pieces of at most `limit` bytes,
// at a space where one is near, each piece opened by the line's own "[N] " again, so that no part
// of a long line is sent without its number. None when `limit` cannot hold a line's number and a
// character after it.
std::optional<std::vector<std::string>> carry_long_lines(const std::vector<std::string>& lines,
                                                         std::size_t limit);

// The failure of a pass whose model leaves no room for transcript text: it never stores "nothing
// found" for text it did not read.
std::string context_too_small(std::size_t context_tokens, std::string_view what);

// A whole JSON number from 0 to 255.
util::json_strict::Decoded<std::uint8_t> read_whole_u8(const util::json_strict::Value& value);

// A reply row: a JSON array of exactly `size` values.
util::json_strict::Decoded<const util::json_strict::Value::Array*> reply_row(
    const util::json_strict::Value& value, std::size_t size);

// Values `first`, `first` + 1, ... of a reply row read as texts into `into` in turn; a null
// entry passes its value over.
util::json_strict::Decoded<void> read_row_texts(const util::json_strict::Value::Array& items,
                                                std::size_t first,
                                                std::initializer_list<std::string*> into);

// Why a reply's rows did not read as a whole, as the failure's kind: no_object with the text of
// extract_json_object, unreadable with the JSON reader's text.
enum class RowsFailure { no_object, unreadable };

inline Error rows_failure(RowsFailure kind, Error error) {
  error.detail = kind;
  return error;
}
inline Error rows_failure(RowsFailure kind, std::string text) {
  return rows_failure(kind, Error(std::move(text)));
}

// The rows under `key` of the reply's JSON object: the key given once, other keys passed over,
// every row readable.
template <class T, class Reader>
Result<std::vector<T>> read_reply_rows(std::string_view reply, std::string_view key, Reader row) {
  namespace js = util::json_strict;
  auto object = extract_json_object(reply);
  if (!object) return fail(rows_failure(RowsFailure::no_object, std::move(object.error())));
  struct Rows {
    std::vector<T> rows;
  };
  auto list = [&row](const js::Value& value) -> js::Decoded<std::vector<T>> {
    const js::Value::Array* items = value.array();
    if (!items) return std::unexpected(js::invalid_type(value, "a sequence"));
    std::vector<T> out;
    for (std::size_t i = 0; i < items->size(); ++i) {
      auto read = row((*items)[i]);
      if (!read)
        return std::unexpected(std::move(read.error()).within("[" + std::to_string(i) + "]"));
      out.push_back(std::move(*read));
    }
    return out;
  };
  const std::vector<js::Field<Rows>> fields = {js::field(key, &Rows::rows, list, true)};
  auto whole = [&fields](const js::Value& value) -> js::Decoded<Rows> {
    if (!value.object()) return std::unexpected(js::invalid_type(value, "a reply object"));
    return js::read_record<Rows>(value, {"a reply object"}, fields, Rows{});
  };
  auto read = js::decode_text(*object, whole);
  if (!read) return fail(rows_failure(RowsFailure::unreadable, std::move(read.error())));
  return std::move(read->rows);
}

// The complete rows under `key` of a reply that does not read as a whole, each read on its own.
template <class T, class Reader>
std::vector<T> salvage_reply_rows(std::string_view reply, std::string_view key, Reader row);

template <class T, class Reader>
std::vector<T> salvage_reply_rows(std::string_view reply, std::string_view key, Reader row) {
  std::vector<T> out;
  for (std::string_view entry : llm::complete_list_entries(reply, key)) {
    if (auto read = util::json_strict::decode_text(entry, row)) out.push_back(std::move(*read));
  }
  return out;
}

}  // namespace tolvanmere::pii
