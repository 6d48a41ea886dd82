/*
 * Converts UTF-16 positions to byte offsets in UTF-8 text, reads and writes the JSON form of timed
 * words, and fits those words to a changed text. Reading goes through up to three parsers, from
 * the strictest and quickest to db::parse_words_json, which has the last say on text the others
 * refuse. Matching and timing work on code points tagged with their UTF-16 positions. A malformed
 * sequence counts as one unit throughout, and the positions agree only as long as every walk keeps
 * to that. No state outlives a call.
 */
#include "export/text_ranges.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <nlohmann/json.hpp>

#include "util/json_writer.hpp"
#include "util/text.hpp"

namespace tolvanmere::exports {
namespace {

// Keeps the position beside the character, so an index found by searching code points turns into a
// UTF-16 position without counting again.
struct CodePoint {
  UChar32 cp;
  std::int64_t unit;  // UTF-16 position where it starts
};

std::vector<CodePoint> decode(std::string_view text) {
  std::vector<CodePoint> out;
  // The byte count is an upper bound for the number of code points, so the vector never grows
  // while filling.
  out.reserve(text.size());
  std::int64_t unit = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // U+FFFD takes one UTF-16 unit, the same as walk_utf16 counts for a malformed sequence. For
    // "a", an emoji outside the BMP and "b", the units come out as 0, 1 and 3.
    if (c < 0) c = 0xFFFD;
    out.push_back({c, unit});
    unit += U16_LENGTH(c);
  }
  return out;
}

std::vector<UChar32> code_points(std::string_view text, bool lower) {
  std::vector<UChar32> out;
  for (const CodePoint& c : decode(text)) out.push_back(lower ? u_tolower(c.cp) : c.cp);
  return out;
}

// The index in `hay` from `from` at which `needle` starts, if any.
std::optional<std::size_t> find_from(const std::vector<UChar32>& hay,
                                     const std::vector<UChar32>& needle, std::size_t from) {
  // An empty needle would match at once at from. It does occur: a word made of punctuation alone
  // has nothing left after without_trailing_marks.
  if (needle.empty() || from > hay.size()) return std::nullopt;
  auto it = std::search(hay.begin() + static_cast<std::ptrdiff_t>(from), hay.end(), needle.begin(),
                        needle.end());
  if (it == hay.end()) return std::nullopt;
  return static_cast<std::size_t>(it - hay.begin());
}

bool is_white(UChar32 c) {
  return u_isUWhiteSpace(c);
}

// Cuts from the end until a letter or digit is reached: "end.)" gives "end", and "..." gives
// nothing. Marks at the front stay.
std::vector<UChar32> without_trailing_marks(std::vector<UChar32> cps) {
  while (!cps.empty() && !u_isalnum(cps.back())) cps.pop_back();
  return cps;
}

// Fills words from SAX events; anything but [{word, start, end, confidence?}, ...] stops it.
class WordsHandler : public nlohmann::json_sax<nlohmann::json> {
 public:
  // After a stopped parse this holds whatever was read so far, so it may be used only when
  // sax_parse returned true.
  std::vector<db::Word> words;

  // Null is accepted as a confidence and nowhere else. The word was just created without one, so
  // there is nothing to store; the comma expression clears the field and yields true.
  bool null() override { return field_ == Field::confidence && (field_ = Field::none, true); }
  bool boolean(bool) override { return false; }
  bool number_integer(number_integer_t v) override { return number(static_cast<double>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(static_cast<double>(v)); }
  bool number_float(number_float_t v, const string_t&) override { return number(v); }
  bool string(string_t& v) override {
    if (field_ != Field::word) return false;
    words.back().word = std::move(v);
    have_word_ = true;
    field_ = Field::none;
    return true;
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    // depth_ is 0 outside, 1 in the list and 2 in a word, so an object at the top level or inside
    // a word stops the parse.
    if (depth_ != 1) return false;
    ++depth_;
    words.emplace_back();
    have_word_ = have_start_ = have_end_ = false;
    seen_ = 0;
    return true;
  }
  bool key(string_t& k) override {
    if (k == "word")
      field_ = Field::word;
    else if (k == "start")
      field_ = Field::start;
    else if (k == "end")
      field_ = Field::end;
    else if (k == "confidence")
      field_ = Field::confidence;
    else
      return false;
    const unsigned bit = 1u << static_cast<unsigned>(field_);
    if (seen_ & bit) return false;  // a repeated key: the strict reader refuses it
    seen_ |= bit;
    return true;
  }
  bool end_object() override {
    --depth_;
    // Confidence may be missing; the other three keys may not.
    return have_word_ && have_start_ && have_end_;
  }
  // An array is accepted only as the outermost value; the comparison uses the depth before the
  // increment.
  bool start_array(std::size_t) override { return depth_++ == 0; }
  bool end_array() override { return --depth_ == 0; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Field { none, word, start, end, confidence };
  // Takes a number only as the value of start, end or confidence. The field is cleared afterwards,
  // so a number without such a key before it falls into the default case and stops the parse.
  bool number(double v) {
    switch (field_) {
      case Field::start:
        words.back().start = v;
        have_start_ = true;
        break;
      case Field::end:
        words.back().end = v;
        have_end_ = true;
        break;
      case Field::confidence:
        words.back().confidence = v;
        break;
      default:
        return false;
    }
    field_ = Field::none;
    return true;
  }
  Field field_ = Field::none;
  int depth_ = 0;
  bool have_word_ = false, have_start_ = false, have_end_ = false;
  unsigned seen_ = 0;
};

// The form the library stores, read by hand: compact (no white space), no escapes in the texts,
// the four known keys each at most once, numbers in JSON's grammar that fit a double (whole
// numbers an int64, as the SAX reader takes them). Anything else gives none and goes the general
// way, so the two agree on everything this one accepts.
class CompactWords {
 public:
  explicit CompactWords(std::string_view text) : s_(text) {}

  // Works once per object, because i_ moves forward and is not set back. After a comma another
  // object must follow, so a trailing comma gives none.
  std::optional<std::vector<db::Word>> read() {
    std::vector<db::Word> words;
    if (!eat('[')) return std::nullopt;
    if (!eat(']')) {
      do {
        db::Word word;
        if (!object(word)) return std::nullopt;
        words.push_back(std::move(word));
      } while (eat(','));
      if (!eat(']')) return std::nullopt;
    }
    // Anything after the closing bracket, even a line break, leaves the text to the general
    // reader.
    if (i_ != s_.size()) return std::nullopt;
    return words;
  }

 private:
  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool digit() const { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; }
  void digits() {
    while (digit()) ++i_;
  }

  // May leave word half filled when it returns false; read then throws away the whole list.
  bool object(db::Word& word) {
    if (!eat('{')) return false;
    unsigned seen = 0;
    do {
      std::string_view key;
      if (!string(key) || !eat(':')) return false;
      unsigned bit = 0;
      if (key == "word") {
        bit = 1;
        std::string_view value;
        if (!string(value)) return false;
        word.word = value;
      } else if (key == "start") {
        bit = 2;
        if (!number(word.start)) return false;
      } else if (key == "end") {
        bit = 4;
        if (!number(word.end)) return false;
      } else if (key == "confidence") {
        bit = 8;
        // "null" is matched by its four bytes alone. Should more letters follow, the test for a
        // comma or a closing brace refuses them.
        if (s_.substr(i_, 4) == "null") {
          i_ += 4;
          word.confidence.reset();
        } else {
          double value = 0;
          if (!number(value)) return false;
          word.confidence = value;
        }
      } else {
        return false;
      }
      // A repeated key has already overwritten the first value here, which does no harm because
      // the whole result is dropped.
      if (seen & bit) return false;
      seen |= bit;
    } while (eat(','));
    // 7 is 1 + 2 + 4, the bits of word, start and end; confidence has bit 8 and is not required.
    return eat('}') && (seen & 7u) == 7u;
  }

  // out is a view into the parsed text and needs no copy, since a text with escapes is refused.
  // The caller copies it when it assigns the word.
  bool string(std::string_view& out) {
    if (!eat('"')) return false;
    const std::size_t from = i_;
    bool wide = false;
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        out = s_.substr(from, i_ - from);
        ++i_;
        // Pure ASCII is valid as it stands, so UTF-8 is checked only when a byte of 0x80 or above
        // was seen.
        return !wide || valid_utf8(out);
      }
      if (c == '\\' || c < 0x20) return false;
      wide = wide || c >= 0x80;
      ++i_;
    }
    return false;
  }

  static bool valid_utf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
      UChar32 c;
      U8_NEXT(bytes, i, length, c);
      if (c < 0) return false;
    }
    return true;
  }

  // The grammar is walked by hand first because from_chars is laxer than JSON: it would take "007"
  // or "1.". Here "007" ends after its first 0, and the caller then finds a digit where a comma or
  // brace should be.
  bool number(double& out) {
    const std::size_t from = i_;
    bool whole = true;
    eat('-');
    if (!eat('0')) {
      if (!digit()) return false;
      digits();
    }
    if (eat('.')) {
      whole = false;
      if (!digit()) return false;
      digits();
    }
    if (eat('e') || eat('E')) {
      whole = false;
      if (!eat('+')) eat('-');
      if (!digit()) return false;
      digits();
    }
    const char* first = s_.data() + from;
    const char* last = s_.data() + i_;
    // Whole numbers go through an int64 as in the SAX handler. One beyond its range, such as
    // 9223372036854775808, is refused here and left to the general reader.
    if (whole) {
      std::int64_t value = 0;
      auto [end, ec] = std::from_chars(first, last, value);
      if (ec != std::errc{} || end != last) return false;
      out = static_cast<double>(value);
      return true;
    }
    auto [end, ec] = std::from_chars(first, last, out);
    return ec == std::errc{} && end == last && std::isfinite(out);
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

Result<std::vector<db::Word>> read_words_json(std::string_view text) {
  if (auto words = CompactWords(text).read()) return std::move(*words);
  WordsHandler handler;
  // The last argument makes the parser demand the end of the input after the list.
  if (nlohmann::json::sax_parse(text, &handler, nlohmann::json::input_format_t::json, true)) {
    return std::move(handler.words);
  }
  return db::parse_words_json(text);
}

// Walks the text counting UTF-16 units (a malformed byte counts as one) until the count reaches
// `units`; the byte offset there and the count.
static std::pair<std::size_t, std::int64_t> walk_utf16(std::string_view text, std::int64_t units) {
  std::int64_t count = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    count += c < 0 ? 1 : U16_LENGTH(c);
    // The test comes after a whole character is counted, so the offset never splits one. In "a", a
    // two-unit emoji and "b", position 2 is reached with a count of 3, at byte 5.
    if (count >= units) return {static_cast<std::size_t>(i), count};
  }
  return {text.size(), count};
}

std::size_t utf16_to_byte(std::string_view text, std::int64_t units) {
  // Positions at or below 0 are settled here; the walk would step over the first character before
  // its first test.
  return units <= 0 ? 0 : walk_utf16(text, units).first;
}

std::int64_t utf16_length(std::string_view text) {
  return walk_utf16(text, std::numeric_limits<std::int64_t>::max()).second;
}

std::string replace_utf16_range(std::string_view text, std::int64_t start, std::int64_t end,
                                std::string_view replacement) {
  if (start >= end) return std::string(text);
  const std::size_t from = utf16_to_byte(text, start);
  const std::size_t to = utf16_to_byte(text, end);
  // The offsets meet when both positions lie beyond the text or inside the same surrogate pair;
  // nothing is replaced then.
  if (from >= to) return std::string(text);
  std::string out;
  out.reserve(text.size() + replacement.size());
  out.append(text.substr(0, from)).append(replacement).append(text.substr(to));
  return out;
}

WordReplacementResult apply_word_replacements(const std::vector<db::Word>& words,
                                              const std::vector<TimedReplacement>& replacements) {
  constexpr double kEpsilon = 0.000001;
  std::vector<bool> taken(words.size(), false);
  WordReplacementResult result;
  std::vector<db::Word> added;
  for (const TimedReplacement& r : replacements) {
    const double start = static_cast<double>(r.start_ms) / 1000.0;
    const double end = static_cast<double>(r.end_ms) / 1000.0;
    std::optional<db::Word> merged;
    for (std::size_t i = 0; i < words.size(); ++i) {
      const db::Word& w = words[i];
      // The margin keeps words that merely touch a replacement out of it. For 1000 to 2000 ms, a
      // word from 0.5 to 1.0 s stays, while one from 0.9 to 1.2 s is taken and moves the merged
      // start to 0.9.
      if (taken[i] || !(w.end > start + kEpsilon) || !(w.start < end - kEpsilon)) continue;
      taken[i] = true;
      if (!merged) merged = db::Word{r.text, std::min(start, w.start), std::max(end, w.end), {}};
      merged->start = std::min(merged->start, w.start);
      merged->end = std::max(merged->end, w.end);
    }
    // Gets an entry for every replacement in input order, so callers can tell by index which text
    // found no word to stand in for.
    result.took_words.push_back(merged.has_value());
    if (merged) added.push_back(std::move(*merged));
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!taken[i]) result.words.push_back(words[i]);
  }
  // Added words go behind the kept ones, so with equal starts the stable sort leaves the kept word
  // first.
  for (db::Word& w : added) result.words.push_back(std::move(w));
  std::stable_sort(result.words.begin(), result.words.end(),
                   [](const db::Word& a, const db::Word& b) { return a.start < b.start; });
  return result;
}

std::vector<WordSpan> locate_spans_in_text(std::string_view text,
                                           const std::vector<db::Word>& words) {
  const std::vector<CodePoint> decoded = decode(text);
  std::vector<UChar32> exact, lower;
  for (const CodePoint& c : decoded) {
    exact.push_back(c.cp);
    // u_tolower maps one code point to one, so both vectors have the same length and an index
    // found in either is valid for decoded.
    lower.push_back(u_tolower(c.cp));
  }
  auto unit_at = [&](std::size_t index) {
    return index < decoded.size() ? decoded[index].unit : utf16_length(text);
  };
  std::vector<WordSpan> spans;
  std::size_t cursor = 0;
  for (const db::Word& word : words) {
    const std::string_view trimmed = util::trim_unicode_space(word.word);
    if (trimmed.empty()) continue;
    const std::vector<UChar32> needle = code_points(trimmed, false);
    const std::vector<UChar32> needle_lower = code_points(trimmed, true);
    const std::vector<UChar32> bare = without_trailing_marks(needle);
    const std::vector<UChar32> bare_lower = without_trailing_marks(needle_lower);
    std::optional<std::size_t> at;
    std::size_t length = needle.size();
    // The full word is tried in both cases before its bare form. For the word "Yes," and the text
    // "yes then", the first three searches fail and the bare lower-case one hits, giving units 0
    // to 3.
    if ((at = find_from(exact, needle, cursor)) || (at = find_from(lower, needle_lower, cursor))) {
      length = needle.size();
    } else if ((at = find_from(exact, bare, cursor)) ||
               (at = find_from(lower, bare_lower, cursor))) {
      length = bare.size();
    }
    if (!at) continue;
    // Moving past the hit maps repeated words to successive places in the text. A word that was
    // not found leaves the cursor where it was.
    cursor = *at + length;
    spans.push_back({unit_at(*at), unit_at(cursor), word.start, word.end});
  }
  return spans;
}

// Times each token by its share of the UTF-16 length. For "ab cd" from 10 to 20 s the total is 5,
// so "ab" gets 10 to 14 and "cd" gets 16 to 20.
std::vector<db::Word> words_from_text(std::string_view text, double start_seconds,
                                      double end_seconds) {
  const std::vector<CodePoint> decoded = decode(text);
  const double total = static_cast<double>(utf16_length(text));
  const bool timed = std::isfinite(start_seconds) && std::isfinite(end_seconds) &&
                     start_seconds < end_seconds && total > 0;
  auto time_at = [&](std::int64_t unit) {
    // Without a usable span every word starts and ends at start_seconds, and the division by total
    // is not reached for an empty text.
    return timed ? start_seconds + (end_seconds - start_seconds) * static_cast<double>(unit) / total
                 : start_seconds;
  };
  std::vector<db::Word> words;
  std::size_t i = 0;
  while (i < decoded.size()) {
    while (i < decoded.size() && is_white(decoded[i].cp)) ++i;
    if (i == decoded.size()) break;
    std::size_t j = i;
    while (j < decoded.size() && !is_white(decoded[j].cp)) ++j;
    const std::int64_t from = decoded[i].unit;
    const std::int64_t to = j < decoded.size() ? decoded[j].unit : static_cast<std::int64_t>(total);
    const std::size_t b0 = utf16_to_byte(text, from);
    const std::size_t b1 = utf16_to_byte(text, to);
    words.push_back({std::string(text.substr(b0, b1 - b0)), time_at(from), time_at(to), {}});
    i = j;
  }
  return words;
}

// The four keys are the ones both quick readers know. With any other key they would refuse the
// text, and reading would fall to db::parse_words_json.
std::string write_words_json(const std::vector<db::Word>& words) {
  util::JsonWriter out;
  out.begin_array();
  for (const db::Word& w : words) {
    out.begin_object();
    out.key("word").value(w.word);
    out.key("start").value(w.start);
    out.key("end").value(w.end);
    out.key("confidence").value(w.confidence);
    out.end_object();
  }
  out.end_array();
  return out.take();
}

}  // namespace tolvanmere::exports
