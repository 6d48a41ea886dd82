/*
 * Helpers for the text exchanged with the language model. On the way out, overlong transcript
 * lines are cut into pieces that repeat their "[n] " index; on the way back, the JSON object is
 * cut out of the reply, its rows are checked and read, and reported forms are traced to a line.
 * One reader of the index prefix serves both the cutting and the tracing, so the two agree on what
 * an indexed line is. The string views returned point into the caller's text and must not outlive
 * it.
 */
#include "pii/llm_text.hpp"

#include <unicode/utf8.h>

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "llm/budget.hpp"
#include "pii/control.hpp"
#include "pii/normalize.hpp"
#include "util/text.hpp"

namespace tolvanmere::pii {
namespace {

namespace js = util::json_strict;
using exports::PiiCategory;

// The position in this table is the numeric value of the category, and both conversions below rely
// on it. Reordering the enum or the table alone would silently swap categories.
constexpr std::array<std::string_view, 11> kLetters = {"P", "O", "L", "E", "T", "I",
                                                       "A", "D", "R", "G", "X"};

// The code point at the start of `text` and its length in bytes (1 for a bad byte).
std::pair<UChar32, std::size_t> first_code_point(std::string_view text) {
  std::int32_t at = 0;
  UChar32 c = 0;
  U8_NEXT(text.data(), at, static_cast<std::int32_t>(text.size()), c);
  return {c, static_cast<std::size_t>(at)};
}

bool opens_quote(UChar32 c) {
  return c == 0x22 || c == 0x201C || c == 0x201E || c == 0x2018 || c == 0x27;
}

// U+201C also counts as a closing mark, since German quotes open with U+201E and end with it.
bool closes_quote(UChar32 c) {
  return c == 0x22 || c == 0x201D || c == 0x201C || c == 0x2019 || c == 0x27;
}

// The last code point of `text` and its length in bytes.
std::pair<UChar32, std::size_t> last_code_point(std::string_view text) {
  std::int32_t at = static_cast<std::int32_t>(text.size());
  UChar32 c = 0;
  U8_PREV(text.data(), 0, at, c);
  return {c, text.size() - static_cast<std::size_t>(at)};
}

// Where to cut `rest` so that the piece holds at most `room` bytes: at a character boundary, at
// the last space of the piece when that keeps at least half of it.
std::size_t piece_cut(std::string_view rest, std::size_t room) {
  std::size_t cut = llm::truncate_to_byte_limit(rest, room).size();
  // Not even one character fits, so one is taken anyway; a cut of zero would keep the loop in
  // carry_long_lines from advancing.
  if (cut == 0) return first_code_point(rest).second;
  if (cut < rest.size()) {
    const std::size_t space = rest.substr(0, cut).rfind(' ');
    // With room 10, "alpha beta gamma" is first cut to "alpha beta"; the space at 5 gives 6, at
    // least half of 10, so the piece is "alpha ". The space stays in the piece, so no text is lost
    // between pieces.
    if (space != std::string_view::npos && space + 1 >= cut / 2 && space > 0) cut = space + 1;
  }
  return cut;
}

}  // namespace

// Peels one pair per round, so nested quotes come off too. The marks need not match each other,
// but both ends must have one. Text that starts with a space is returned as it is, so trim it
// first.
std::string_view strip_quotes(std::string_view text) {
  while (!text.empty()) {
    const auto [open, open_len] = first_code_point(text);
    // The length check leaves at least one byte in rest, which last_code_point needs.
    if (!opens_quote(open) || open_len >= text.size()) break;
    const std::string_view rest = text.substr(open_len);
    const auto [close, close_len] = last_code_point(rest);
    if (!closes_quote(close)) break;
    const std::string_view inner =
        util::trim_unicode_space(rest.substr(0, rest.size() - close_len));
    // A pair of quotes around nothing is kept, so non-empty text never becomes empty.
    if (inner.empty()) break;
    text = inner;
  }
  return text;
}

std::optional<PiiCategory> category_from_letter(std::string_view text) {
  const std::string_view trimmed = util::trim_unicode_space(text);
  for (std::size_t i = 0; i < kLetters.size(); ++i) {
    if (trimmed == kLetters[i]) return static_cast<PiiCategory>(i);
  }
  // Anything other than an exact capital letter from the table is tried as a category name.
  return exports::parse_pii_category(trimmed);
}

std::string_view category_letter(PiiCategory category) {
  return kLetters[static_cast<std::size_t>(category)];
}

// Takes the span from the first opening brace to the last closing one, which drops any chatter
// around it: "Sure: {...} Done" yields "{...}". Braces are not balanced, so the result still has
// to go through a parser.
std::expected<std::string_view, std::string> extract_json_object(std::string_view reply) {
  const std::size_t open = reply.find('{');
  if (open == std::string_view::npos) return std::unexpected("no JSON object in reply");
  const std::size_t close = reply.rfind('}');
  if (close == std::string_view::npos) return std::unexpected("unterminated JSON object");
  if (close < open) return std::unexpected("malformed JSON");
  return reply.substr(open, close - open + 1);
}

// "[12] hello" gives 12 and "hello". The space after the bracket is required, and empty, negative,
// non-numeric or overflowing indices give nothing.
std::optional<std::pair<std::uint64_t, std::string_view>> read_indexed_line(std::string_view line) {
  if (!line.starts_with('[')) return std::nullopt;
  const std::size_t close = line.find("] ");
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view digits = line.substr(1, close - 1);
  // from_chars does not accept a plus sign, so one is removed by hand.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return std::pair{n, line.substr(close + 2)};
}

// Lines without a readable index are skipped. The text is normalised here so that locate_surface
// can compare it with a form's norm directly.
std::vector<ExcerptLine> excerpt_lines(std::string_view chunk) {
  std::vector<ExcerptLine> out;
  while (true) {
    const std::size_t end = chunk.find('\n');
    if (auto line = read_indexed_line(chunk.substr(0, end))) {
      out.push_back({line->first, normalize_for_matching(line->second)});
    }
    if (end == std::string_view::npos) break;
    chunk.remove_prefix(end + 1);
  }
  return out;
}

// The reported index is trusted only if that line really holds the form; otherwise the first line
// holding it wins. The norm must come from the same normalisation as the lines.
std::optional<std::uint64_t> locate_surface(const std::vector<ExcerptLine>& lines,
                                            std::int64_t reported, std::string_view norm) {
  if (reported >= 0) {
    for (const ExcerptLine& line : lines) {
      // The search goes on after an index match without the form, because pieces of one long line
      // share an index.
      if (line.index == static_cast<std::uint64_t>(reported) &&
          line.norm.find(norm) != std::string::npos) {
        return line.index;
      }
    }
  }
  for (const ExcerptLine& line : lines) {
    if (line.norm.find(norm) != std::string::npos) return line.index;
  }
  return std::nullopt;
}

// With a limit of 12, "[7] alpha beta" has a prefix of 4 bytes and room for 8, and becomes "[7]
// alpha " and "[7] beta". Lines within the limit pass unchanged.
std::optional<std::vector<std::string>> carry_long_lines(const std::vector<std::string>& lines,
                                                         std::size_t limit) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const std::string& line : lines) {
    if (line.size() <= limit) {
      out.push_back(line);
      continue;
    }
    std::string_view prefix;
    if (auto read = read_indexed_line(line)) {
      prefix = std::string_view(line).substr(0, line.size() - read->second.size());
    }
    std::string_view rest = std::string_view(line).substr(prefix.size());
    // Without room for the prefix and the first character no split is possible, so the whole call
    // gives up. The check also keeps the subtraction below from wrapping.
    if (prefix.size() + first_code_point(rest).second > limit) return std::nullopt;
    const std::size_t room = limit - prefix.size();
    while (!rest.empty()) {
      const std::size_t cut = piece_cut(rest, room);
      out.push_back(std::string(prefix) + std::string(rest.substr(0, cut)));
      rest.remove_prefix(cut);
    }
  }
  return out;
}

std::string context_too_small(std::size_t context_tokens, std::string_view what) {
  return fmt::format(
      "model context too small: the language model's context of {} tokens leaves no room for "
      "transcript text, so {} cannot read the transcript; choose a model with a larger context",
      context_tokens, what);
}

// Reads the wider type first so that 256 is refused with its value in the message instead of being
// narrowed to 0.
js::Decoded<std::uint8_t> read_whole_u8(const js::Value& value) {
  auto n = TRY(js::read_u64(value));
  if (n > 255) {
    return std::unexpected(
        js::Error{fmt::format("invalid value: integer `{}`, expected u8", n), value.at, {}});
  }
  return static_cast<std::uint8_t>(n);
}

// The pointer returned refers into value, which must outlive it.
js::Decoded<const js::Value::Array*> reply_row(const js::Value& value, std::size_t size) {
  const js::Value::Array* items = value.array();
  if (!items)
    return std::unexpected(js::invalid_type(value, fmt::format("a row of {} values", size)));
  if (items->size() != size) {
    return std::unexpected(js::Error{
        fmt::format("invalid length {}, expected a row of {} values", items->size(), size),
        value.at,
        {}});
  }
  return items;
}

// Reads consecutive cells starting at first; a null pointer skips its cell. With first 1 and
// targets a, null, b, cells 1 and 3 are read. No bounds are checked, so establish the row's size
// with reply_row beforehand. On an error the earlier targets are already overwritten.
js::Decoded<void> read_row_texts(const js::Value::Array& items, std::size_t first,
                                 std::initializer_list<std::string*> into) {
  std::size_t i = first;
  for (std::string* text : into) {
    if (text) {
      auto read = js::read_string(items[i]);
      if (!read) return std::unexpected(std::move(read.error()).within(fmt::format("[{}]", i)));
      *text = std::move(*read);
    }
    ++i;
  }
  return {};
}

}  // namespace tolvanmere::pii
