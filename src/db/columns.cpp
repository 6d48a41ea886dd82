/*
 * Reads SQLite columns strictly: a value of another storage class becomes an error naming the
 * column, where SQLite's own accessors would convert it silently. Text must also be valid UTF-8,
 * which a validator here checks byte by byte with a shortcut for ASCII. The optional readers turn
 * NULL into an empty value and otherwise mostly defer to the strict ones.
 */
#include "db/columns.hpp"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace tolvanmere::db {

namespace {

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

std::unexpected<Error> wrong_type(const Statement& row, int index, std::string_view wanted) {
  return fail(fmt::format("column {} `{}`: expected {}, found {}", index, row.column_name(index),
                          wanted, storage_class_name(row.column_type(index))));
}

// Length of the UTF-8 sequence that starts with `lead`, or 0 when no sequence starts so.
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only start overlong forms, so
  // these all fall through to 0, as do bytes above 0xF4.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool valid_second_byte(unsigned char lead, unsigned char next) {
  // Rejects overlong forms, UTF-16 surrogates and code points above U+10FFFF.
  if (lead == 0xE0) return next >= 0xA0 && next <= 0xBF;
  // 0xED 0xA0 0x80 would encode U+D800, the first surrogate, so the second byte must stop at 0x9F.
  if (lead == 0xED) return next >= 0x80 && next <= 0x9F;
  if (lead == 0xF0) return next >= 0x90 && next <= 0xBF;
  if (lead == 0xF4) return next >= 0x80 && next <= 0x8F;
  return next >= 0x80 && next <= 0xBF;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Paths and names are mostly ASCII: eight such bytes are passed over at once.
    if (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      // The mask tests the top bit of each of the eight bytes, so the machine's byte order does
      // not matter.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    auto lead = static_cast<unsigned char>(text[i]);
    size_t length = sequence_length(lead);
    // This check must come before text[i + 1] is read. A text ending in a lone 0xC3 needs two
    // bytes, has one, and is rejected here.
    if (length == 0 || i + length > text.size()) return false;
    if (length > 1 && !valid_second_byte(lead, static_cast<unsigned char>(text[i + 1]))) {
      return false;
    }
    for (size_t k = 2; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// Returns a discarded value instead of throwing, so callers have to test for it. The parser would
// skip a leading byte order mark, hence the separate check that refuses one.
nlohmann::json parse_stored_json(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return nlohmann::json::value_t::discarded;
  return nlohmann::json::parse(text, nullptr, false);
}

Result<std::string> column_text(const Statement& row, int index) {
  // Without this check an integer 42 would come back as the text "42".
  if (row.column_type(index) != SQLITE_TEXT) return wrong_type(row, index, "TEXT");
  std::string text = row.get_text(index);
  if (!is_valid_utf8(text)) {
    return fail(
        fmt::format("column {} `{}`: text is not valid UTF-8", index, row.column_name(index)));
  }
  return text;
}

Result<std::optional<std::string>> column_opt_text(const Statement& row, int index) {
  if (row.is_null(index)) return std::nullopt;
  return column_text(row, index);
}

Result<int64_t> column_int(const Statement& row, int index) {
  if (row.column_type(index) != SQLITE_INTEGER) return wrong_type(row, index, "INTEGER");
  return row.get_int(index);
}

Result<std::optional<int64_t>> column_opt_int(const Statement& row, int index) {
  if (row.is_null(index)) return std::nullopt;
  return column_int(row, index);
}

Result<std::optional<double>> column_opt_float(const Statement& row, int index) {
  switch (row.column_type(index)) {
    case SQLITE_NULL:
      return std::nullopt;
    // A whole number may be stored as an integer, so it is widened to double; text and blobs fail.
    case SQLITE_INTEGER:
      return static_cast<double>(row.get_int(index));
    case SQLITE_FLOAT:
      return row.get_double(index);
    default:
      return wrong_type(row, index, "REAL");
  }
}

// Only 1 counts as true, so 0 and 2 both read as false, while NULL is an error from column_int.
Result<bool> column_flag(const Statement& row, int index) {
  auto value = TRY(column_int(row, index));
  return value == 1;
}

}  // namespace tolvanmere::db
