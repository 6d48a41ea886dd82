/*
 * Reads CSV text into import rows, stopping at the first row that lacks a required cell. The text
 * is split into lines first, the header line is resolved to column positions, and each later line
 * is split into cells that are looked up by those positions. Because lines are cut before quotes
 * are read, a quoted cell cannot span lines. Kinds and scopes are carried as text and not checked
 * here.
 */
#include "ingest/vocabulary_csv.hpp"

#include <optional>

#include "util/text.hpp"

namespace tolvanmere::ingest {
namespace {

// The lines are views into the text. A final line feed adds no empty line, and empty text gives no
// lines, which the reader reports as an empty CSV.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, feed - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = feed + 1;
  }
  return lines;
}

std::optional<std::size_t> column(const std::vector<std::string>& header, std::string_view name) {
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (header[i] == name) return i;
  }
  return std::nullopt;
}

// Blank pieces are dropped: " a; ;b " gives "a" and "b". Without a semicolon, substr(0, npos)
// takes all that is left and the loop ends after it.
std::vector<std::string> split_variants(std::string_view cell) {
  std::vector<std::string> variants;
  std::string_view rest = util::trim_unicode_space(cell);
  while (true) {
    std::size_t semi = rest.find(';');
    std::string piece = util::trimmed(rest.substr(0, semi));
    if (!piece.empty()) variants.push_back(std::move(piece));
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return variants;
}

struct Columns {
  std::size_t term, kind, scope_kind;
  std::optional<std::size_t> scope_id, variants;
};

// Header cells are trimmed and lower-cased before the match, so " Scope_Kind " is found. Required
// columns are checked in the order term, kind, scope_kind, and the first one missing is reported.
// If a name occurs twice, the leftmost column is used.
Result<Columns> find_columns(std::string_view header_line) {
  std::vector<std::string> header;
  for (const std::string& cell : split_csv_line(header_line)) {
    header.push_back(util::unicode_lower(util::trim_unicode_space(cell)));
  }
  Columns columns{};
  for (auto [name, slot] : {std::pair{"term", &columns.term}, std::pair{"kind", &columns.kind},
                            std::pair{"scope_kind", &columns.scope_kind}}) {
    auto found = column(header, name);
    if (!found) return fail(std::string("CSV missing '") + name + "' column");
    *slot = *found;
  }
  columns.scope_id = column(header, "scope_id");
  columns.variants = column(header, "variants");
  return columns;
}

}  // namespace

std::vector<std::string> split_csv_line(std::string_view line) {
  std::vector<std::string> cells;
  std::string cell;
  bool quoted = false;
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < line.size() && line[i + 1] == '"') {
          cell.push_back('"');
          i += 2;
          continue;
        }
        quoted = false;
        ++i;
        continue;
      }
      cell.push_back(c);
      ++i;
      continue;
    }
    // A quote opens a quoted cell only at the cell's start, so 5" keeps its quote as text. The
    // line a,"b ""c""",d gives the cells a, b "c" and d.
    if (c == '"' && cell.empty()) {
      quoted = true;
    } else if (c == ',') {
      cells.push_back(std::move(cell));
      // A moved-from string has no guaranteed content, so it is cleared before the next cell is
      // built.
      cell.clear();
    } else {
      cell.push_back(c);
    }
    ++i;
  }
  cells.push_back(std::move(cell));
  return cells;
}

Result<std::vector<db::ImportRow>> read_vocabulary_csv(std::string_view csv) {
  std::vector<std::string_view> lines = split_lines(csv);
  if (lines.empty()) return fail("empty CSV");
  auto columns = TRY(find_columns(lines[0]));
  std::vector<db::ImportRow> rows;
  for (std::size_t n = 1; n < lines.size(); ++n) {
    if (util::trim_unicode_space(lines[n]).empty()) continue;
    // Counted from the line's place in the text, so blank lines that were skipped still count and
    // the number matches what an editor shows.
    const std::string line_number = std::to_string(n + 1);
    std::vector<std::string> cells = split_csv_line(lines[n]);
    // Null stands both for a column the header does not name and for a row too short to reach it.
    // The pointer refers into cells and lasts for this row only.
    auto cell = [&](std::optional<std::size_t> index) -> const std::string* {
      return index && *index < cells.size() ? &cells[*index] : nullptr;
    };
    const std::string* term = cell(columns.term);
    if (!term) return fail("CSV row " + line_number + ": missing term");
    db::ImportRow row{.term = util::trimmed(*term)};
    // Comes before the checks on kind and scope_kind, so a row with a blank term is passed over
    // even when its other cells are absent.
    if (row.term.empty()) continue;
    const std::string* kind = cell(columns.kind);
    if (!kind) return fail("CSV row " + line_number + ": missing kind");
    const std::string* scope_kind = cell(columns.scope_kind);
    if (!scope_kind) return fail("CSV row " + line_number + ": missing scope_kind");
    row.kind = util::trimmed(*kind);
    row.scope_kind = util::trimmed(*scope_kind);
    if (const std::string* scope_id = cell(columns.scope_id)) {
      std::string id = util::trimmed(*scope_id);
      if (!id.empty()) row.scope_id = std::move(id);
    }
    if (const std::string* variants = cell(columns.variants))
      row.variants = split_variants(*variants);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tolvanmere::ingest
