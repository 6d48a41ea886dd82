/*
 * Converts between stored segment rows, the JSON text of their words and typed values. Loading a
 * job joins its segments to speaker names and leaves each row's words as text; parsing that text
 * is a separate call. Writing goes the other way and formats every number itself, so that the
 * stored text keeps one fixed form.
 */
#include "db/segments.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "db/columns.hpp"
#include "util/json_strict.hpp"
#include "util/json_writer.hpp"

namespace tolvanmere::db {
namespace {

namespace js = util::json_strict;

// Accepts a JSON null as well as a number, matching the null that `words_json_text` writes for an
// absent confidence.
const auto read_confidence = js::or_null(js::read_f64);

js::Decoded<std::vector<Word>> read_words(const js::Value& value) {
  // Built once and shared by all calls. The trailing `true` marks a field that must be present;
  // confidence goes without it and may be left out.
  static const std::vector<js::Field<Word>> fields = {
      js::field("word", &Word::word, js::read_string, true),
      js::field("start", &Word::start, js::read_f64, true),
      js::field("end", &Word::end, js::read_f64, true),
      js::field("confidence", &Word::confidence, read_confidence),
  };
  const js::Value::Array* items = value.array();
  if (!items) return std::unexpected(js::invalid_type(value, "a sequence of words"));
  std::vector<Word> words;
  words.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    auto word = js::read_record<Word>((*items)[i], {"struct Word"}, fields, Word{});
    // The index goes into the error, so a bad fourth word is reported under [3]. One bad word
    // fails the whole list.
    if (!word) return std::unexpected(std::move(word.error()).within(fmt::format("[{}]", i)));
    words.push_back(std::move(*word));
  }
  return words;
}

Status read_segment(const Statement& row, SegmentRow& out) {
  // Read through optionals so that a NULL time becomes an error instead of passing for 0 seconds.
  std::optional<double> start, end;
  TRY(read_columns(row, out.id, out.job_id, out.position, start, end, out.speaker_key, out.speaker,
                   out.text, out.edited, out.words_json, out.edit_version, out.source));
  // Columns count from 0 in the order of the SELECT in `load_job_segments`, so start is 3 and end
  // is 4. If both are NULL, 3 is named.
  if (!start || !end) return fail(fmt::format("column {} is NULL", start ? 4 : 3));
  out.start_seconds = *start;
  out.end_seconds = *end;
  return {};
}

}  // namespace

Result<std::vector<Word>> parse_words_json(std::string_view text) {
  return js::decode_text(text, read_words);
}

std::string word_number_text(double value) {
  if (!std::isfinite(value)) return "null";
  // The shortest digits that read back as `value`, and their decimal exponent.
  char buffer[64];
  // Gives 12.5 as "1.25e+01", from which the digits "125" and the exponent 1 are taken below. The
  // shortest form of a double fits the buffer easily.
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view scientific(buffer, static_cast<std::size_t>(written.ptr - buffer));
  std::string out;
  if (scientific.front() == '-') {
    out.push_back('-');
    scientific.remove_prefix(1);
  }
  const std::size_t e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
  if (value == 0 || (exponent >= -5 && exponent < 16)) {
    // The point stands before all digits: 0.05 has digits "5" and exponent -2, so one zero is put
    // between "0." and the digit.
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
      return out;
    }
    // An exponent of 1 means two digits before the point, so "125" becomes "12.5". When digits run
    // out, zeros fill up: 300 has the single digit "3" and gives "300.0".
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, whole);
      out.push_back('.');
      out.append(digits, whole);
    }
    return out;
  }
  out.push_back(digits.front());
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  // The exponent is written without padding, so "e-06" from the conversion becomes "e-6".
  out += fmt::format("e{}{}", exponent < 0 ? '-' : '+', std::abs(exponent));
  return out;
}

std::string words_json_text(const std::vector<Word>& words) {
  util::JsonWriter out;
  out.begin_array();
  for (const Word& word : words) {
    out.begin_object().key("word").value(word.word);
    out.key("start").raw(word_number_text(word.start));
    out.key("end").raw(word_number_text(word.end));
    out.key("confidence").raw(word.confidence ? word_number_text(*word.confidence) : "null");
    out.end_object();
  }
  out.end_array();
  return out.take();
}

nlohmann::ordered_json write_word_json(const Word& word) {
  return to_json(word);
}

Result<std::vector<SegmentRow>> load_job_segments(Connection& conn, std::string_view job_id) {
  // The column order must match the argument order in `read_segment`. The left join keeps segments
  // whose key has no speaker row, and those show the key as the name.
  auto stmt = conn.prepare(
      "SELECT s.id, s.job_id, s.position, s.start_seconds, s.end_seconds, s.speaker_key, "
      "COALESCE(sp.display_name, s.speaker_key), s.text, s.edited, s.words_json, "
      "s.edit_version, s.source FROM segments s LEFT JOIN speakers sp "
      "ON sp.job_id = s.job_id AND sp.speaker_key = s.speaker_key "
      "WHERE s.job_id = ?1 ORDER BY s.position ASC");
  if (!stmt) return fail(stmt.error().within("prepare list_segments"));
  stmt->bind(1, job_id);
  std::vector<SegmentRow> rows;
  for (bool first = true;; first = false) {
    auto has_row = stmt->step();
    if (!has_row) {
      return fail(
          has_row.error().within(first ? "query list_segments" : "decode list_segments row"));
    }
    if (!*has_row) return rows;
    SegmentRow row;
    if (auto ok = read_segment(*stmt, row); !ok) {
      return fail(ok.error().within("decode list_segments row"));
    }
    rows.push_back(std::move(row));
  }
}

}  // namespace tolvanmere::db
