/*
 * Turns JSON text into a tree of values that remember their line and column, and reads typed
 * fields out of that tree. Parsing refuses a byte-order mark or NUL byte first, then tries a quick
 * hand-written parser, and gives the whole text to nlohmann's SAX parser if the quick one gives
 * up; both must yield the same tree and positions. The read functions return a converted value or
 * an error, and enclosing levels put their field name or index in front of its path. The member
 * lookup works on raw text instead and relies on that text having been accepted by the parser.
 */
#include "util/json_strict.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "util/path_text.hpp"
#include "util/text_bounds.hpp"

namespace tolvanmere::util::json_strict {
namespace {

// Hands nlohmann's lexer one byte at a time and records how far it has read, so that the SAX
// callbacks know where in the text they are.
class TrackingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  TrackingIterator(const char* at, const char** consumed) : at_(at), consumed_(consumed) {}
  reference operator*() const { return *at_; }
  // Advancing records the byte just passed as read, so after three steps the recorded pointer is
  // the start plus 3: a count of bytes, not the index of the last one.
  TrackingIterator& operator++() {
    *consumed_ = ++at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  // Points at a variable outside the iterator, so that copies made by the parser report to the
  // same place.
  const char** consumed_ = nullptr;
};

// Turns byte offsets into line and column. Offsets only grow while parsing, so the scan resumes
// where it stopped and the whole text is walked once.
class LineCounter {
 public:
  explicit LineCounter(std::string_view text) : text_(text) {}
  // The position of the last byte read when `consumed` bytes have been read.
  Position at(std::size_t consumed) {
    std::size_t last = consumed == 0 ? 0 : consumed - 1;
    while (scanned_ < last) {
      const void* newline = std::memchr(text_.data() + scanned_, '\n', last - scanned_);
      if (!newline) {
        scanned_ = last;
        break;
      }
      ++line_;
      line_start_ = static_cast<std::size_t>(static_cast<const char*>(newline) - text_.data()) + 1;
      scanned_ = line_start_;
    }
    // Columns start at 1 and count bytes, so a two-byte letter advances them by two.
    return {line_, last - line_start_ + 1};
  }

 private:
  std::string_view text_;
  std::size_t scanned_ = 0;
  std::size_t line_ = 1;
  // Requests must not go back before this offset, or the subtraction in at() would wrap around.
  std::size_t line_start_ = 0;
};

// The parser quotes the token it stopped in ("; last read: '...'"): in a broken document that
// can be the whole rest of it, which would then travel into error replies and the log.
constexpr std::size_t kMaxQuotedToken = 40;

// Shortens the quoted token and keeps the words around it: of a 100-byte ASCII token the first 40
// bytes remain, then "..." and everything from its closing quote on.
std::string cut_quoted_token(std::string_view text) {
  constexpr std::string_view kMark = "last read: '";
  const std::size_t mark = text.find(kMark);
  if (mark == std::string_view::npos) return std::string(text);
  const std::size_t start = mark + kMark.size();
  // The token may contain quotes itself, so its end is sought from the back: by the words that
  // follow it, else by the last quote, else the end of the text.
  std::size_t end = text.rfind("'; expected ");
  if (end == std::string_view::npos || end < start) end = text.rfind('\'');
  if (end == std::string_view::npos || end < start) end = text.size();
  if (end - start <= kMaxQuotedToken) return std::string(text);
  // The byte at start + keep is the first one dropped. While it is a continuation byte the cut
  // would split a character, so the loop moves it back to a lead byte.
  std::size_t keep = kMaxQuotedToken;
  while (keep > 0 && (static_cast<unsigned char>(text[start + keep]) & 0xC0) == 0x80) --keep;
  return fmt::format("{}{}...{}", text.substr(0, start), text.substr(start, keep),
                     text.substr(end));
}

// nlohmann's messages start with "[json.exception.parse_error.101] parse error at line 1,
// column 2: "; the position is given once, by our own counter.
std::string parser_message(const nlohmann::detail::exception& ex) {
  std::string_view text = ex.what();
  // Each prefix is removed only if found, so a message of another shape passes through.
  if (auto close = text.find("] "); text.starts_with('[') && close != std::string_view::npos) {
    text.remove_prefix(close + 2);
  }
  if (text.starts_with("parse error")) {
    if (auto colon = text.find(": "); colon != std::string_view::npos) {
      text.remove_prefix(colon + 2);
    }
  }
  return cut_quoted_token(text);
}

// Receives the parser's events and builds the Value tree from them. A callback that returns false
// stops the parse, after fail_with has stored the error for take_error.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  TreeBuilder(std::string_view text, const char** consumed)
      : base_(text.data()), consumed_(consumed), lines_(text) {}

  // place returns the address of the stored value, which is not null and so converts to true, the
  // sign to go on.
  bool null() override { return place(Value{nullptr, here()}); }
  bool boolean(bool val) override { return place(Value{val, here()}); }
  // nlohmann sends integers with a minus sign here and the others to number_unsigned, so the sign
  // decides which alternative a Value holds.
  bool number_integer(number_integer_t val) override { return place(Value{val, here()}); }
  bool number_unsigned(number_unsigned_t val) override { return place(Value{val, here()}); }
  // Integers too large for 64 bits arrive here as well. The number's text is kept beside the
  // double because read_f32 and describe work from the digits.
  bool number_float(number_float_t val, const string_t& text) override {
    return place(Value{Value::Float{val, text}, here()});
  }
  bool string(string_t& val) override { return place(Value{std::move(val), here()}); }
  bool binary(binary_t&) override { return fail_with("binary values are not JSON"); }
  // The key waits until its value starts. place then moves it into the new member, so the keys of
  // a nested object can overwrite key_ without harm.
  bool key(string_t& val) override {
    key_ = std::move(val);
    key_at_ = here();
    return true;
  }
  bool start_object(std::size_t) override { return open(Value{Value::Object{}, here()}); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value{Value::Array{}, here()}); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    return fail_with(parser_message(ex));
  }

  Value take_root() && { return std::move(root_); }
  Error take_error() && { return std::move(error_); }

 private:
  Position here() { return lines_.at(static_cast<std::size_t>(*consumed_ - base_)); }

  // Stores a value as the root, as the next array item or under the waiting key, depending on the
  // innermost open container. open() keeps the returned pointer to fill the container later.
  Value* place(Value value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Value& parent = *open_.back();
    if (auto* items = std::get_if<Value::Array>(&parent.data)) {
      items->push_back(std::move(value));
      return &items->back();
    }
    auto& members = std::get<Value::Object>(parent.data);
    members.push_back({std::move(key_), key_at_, std::move(value)});
    return &members.back().value;
  }

  // Children are only ever added to the innermost open container, so the pointers kept here
  // stay valid until their container closes.
  bool open(Value value) {
    // Checked before the container is stored, so no more than kMaxDepth are open at once.
    if (open_.size() >= kMaxDepth) return fail_with("recursion limit exceeded");
    open_.push_back(place(std::move(value)));
    return true;
  }

  bool close() {
    // Replaces the position of the opening bracket by that of the closing one, which is what a
    // later error about the container, such as a missing field, reports.
    open_.back()->at = here();
    open_.pop_back();
    return true;
  }

  bool fail_with(std::string message) {
    // The path stays empty because the fault lies in the text and not in a field.
    error_ = Error{std::move(message), here(), {}};
    return false;
  }

  const char* base_;
  const char** consumed_;
  LineCounter lines_;
  Value root_;
  std::vector<Value*> open_;
  std::string key_;
  Position key_at_;
  Error error_;
};

// The length of the well-formed UTF-8 sequence of at least two bytes at `at`, or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto in = [&](std::size_t i, unsigned char low, unsigned char high) {
    return i < s.size() && byte(i) >= low && byte(i) <= high;
  };
  const unsigned char lead = byte(at);
  // The leads C0 and C1 could only begin overlong forms; like stray continuation bytes they match
  // no range and give 0.
  if (lead >= 0xC2 && lead <= 0xDF) return in(at + 1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // After E0 a second byte below A0 would be overlong, and after ED one above 9F would encode a
    // surrogate.
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return in(at + 1, low, high) && in(at + 2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // After F0 a second byte below 90 would be overlong, and after F4 one above 8F would pass
    // U+10FFFF.
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return in(at + 1, low, high) && in(at + 2, 0x80, 0xBF) && in(at + 3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// Reads the documents met most often (streamed records, replies, settings) without the general
// parser's lexer, which handles one byte at a time: the same tree with the same positions. What
// it does not take on (a \u escape, a fraction or exponent, a long integer, deep nesting) or
// refuses goes to the general parser, which then also words the fault.
class FastParser {
 public:
  explicit FastParser(std::string_view text) : text_(text), lines_(text) {}

  // An empty result means only that this parser gave up, not that the text is faulty.
  std::optional<Value> run() {
    Value root;
    skip_space();
    if (!value(root, 0)) return std::nullopt;
    skip_space();
    // Anything left after the root, as in "1 2", is refused.
    if (at_ != text_.size()) return std::nullopt;
    return root;
  }

 private:
  static constexpr std::size_t kMaxFastDepth = 32;
  static constexpr std::size_t kMaxFastDigits = 18;  // always within a 64-bit integer

  bool more() const { return at_ < text_.size(); }
  char peek() const { return text_[at_]; }
  // Where the general parser stands once it has read up to `consumed` bytes.
  Position here(std::size_t consumed) { return lines_.at(consumed); }

  void skip_space() {
    while (more() && (peek() == ' ' || peek() == '\n' || peek() == '\r' || peek() == '\t')) ++at_;
  }

  // Reads the value at at_ and leaves at_ just after it. depth counts the containers around the
  // value: the root is read at 0, and a container there is entered with 1.
  bool value(Value& out, std::size_t depth) {
    if (!more()) return false;
    switch (peek()) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out.data = std::move(text);
        out.at = here(at_);
        return true;
      }
      case 't':
        return literal("true", out, true);
      case 'f':
        return literal("false", out, false);
      case 'n':
        return literal("null", out, nullptr);
      default:
        // A byte that can start no value lands here too and is refused, since number() finds no
        // digit.
        return number(out);
    }
  }

  template <class T>
  bool literal(std::string_view word, Value& out, T data) {
    // What follows the word is left to the caller: in "truex" the x is refused when reading goes
    // on.
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    out.data = data;
    out.at = here(at_);
    return true;
  }

  // An integer without fraction or exponent; the general parser reads one byte past a number
  // before it hands it over, so its position lies there.
  bool number(Value& out) {
    const bool negative = peek() == '-';
    if (negative) ++at_;
    const std::size_t digits = at_;
    while (more() && peek() >= '0' && peek() <= '9') ++at_;
    const std::size_t count = at_ - digits;
    // Refuses a lone minus sign, too many digits and a leading zero: "0" passes, "01" does not.
    if (count == 0 || count > kMaxFastDigits || (count > 1 && text_[digits] == '0')) return false;
    if (more() && (peek() == '.' || peek() == 'e' || peek() == 'E')) return false;
    std::uint64_t magnitude = 0;
    // For "407" magnitude runs 4, 40, 407. Eighteen digits stay below 10^18, so neither this nor
    // the negation below overflows.
    for (std::size_t i = digits; i < at_; ++i) magnitude = magnitude * 10 + (text_[i] - '0');
    // The sign picks the alternative as in TreeBuilder: -5 is kept as a signed integer, 5 as an
    // unsigned one.
    if (negative) {
      out.data = -static_cast<std::int64_t>(magnitude);
    } else {
      out.data = magnitude;
    }
    // In "[7]" the 7 gets column 3, where the bracket stands; at the end of the text there is no
    // further byte to count.
    out.at = here(more() ? at_ + 1 : at_);
    return true;
  }

  // A string from its opening quote; `at_` ends after the closing one.
  bool string(std::string& out) {
    ++at_;
    // Start of the bytes not yet copied; a plain stretch is appended in one go when a quote or an
    // escape ends it.
    std::size_t run = at_;
    while (true) {
      while (at_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[at_]);
        // Quotes, backslashes and control bytes leave the inner loop. The first two are handled
        // below, and a raw control byte is refused there.
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
          ++at_;
        } else if (c >= 0x80) {
          const std::size_t n = utf8_sequence(text_, at_);
          if (n == 0) return false;
          at_ += n;
        } else {
          break;
        }
      }
      if (!more()) return false;
      out.append(text_.data() + run, at_ - run);
      const char c = peek();
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c != '\\' || at_ + 1 >= text_.size()) return false;
      const char escaped = text_[at_ + 1];
      switch (escaped) {
        case '"':
        case '\\':
        case '/':
          out.push_back(escaped);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        default:
          return false;  // \u, or a fault
      }
      at_ += 2;
      // Copying resumes after the two bytes of the escape, so the escape itself never enters a
      // copied stretch.
      run = at_;
    }
  }

  bool object(Value& out, std::size_t depth) {
    // The outermost container has depth 1, so 32 levels are read here and a 33rd sends the text to
    // the general parser.
    if (depth > kMaxFastDepth) return false;
    ++at_;
    Value::Object members;
    skip_space();
    if (more() && peek() == '}') return close(out, std::move(members));
    while (true) {
      // This also refuses a trailing comma, because a closing brace is not a quote.
      if (!more() || peek() != '"') return false;
      Member member;
      if (!string(member.key)) return false;
      // Taken just after the key's closing quote, to agree with key_at_ in TreeBuilder.
      member.at = here(at_);
      skip_space();
      if (!more() || peek() != ':') return false;
      ++at_;
      skip_space();
      if (!value(member.value, depth)) return false;
      members.push_back(std::move(member));
      skip_space();
      if (!more()) return false;
      if (peek() == '}') return close(out, std::move(members));
      if (peek() != ',') return false;
      ++at_;
      skip_space();
    }
  }

  bool array(Value& out, std::size_t depth) {
    if (depth > kMaxFastDepth) return false;
    ++at_;
    Value::Array items;
    skip_space();
    if (more() && peek() == ']') return close(out, std::move(items));
    while (true) {
      Value item;
      // After a comma a closing bracket ends up in number() and fails, so "[1,]" is refused.
      if (!value(item, depth)) return false;
      items.push_back(std::move(item));
      skip_space();
      if (!more()) return false;
      if (peek() == ']') return close(out, std::move(items));
      if (peek() != ',') return false;
      ++at_;
      skip_space();
    }
  }

  template <class Items>
  bool close(Value& out, Items items) {
    // Entered with at_ on the closing bracket; the position is taken after stepping over it, as in
    // TreeBuilder::close.
    ++at_;
    out.data = std::move(items);
    out.at = here(at_);
    return true;
  }

  std::string_view text_;
  LineCounter lines_;
  std::size_t at_ = 0;
};

Position position_of(std::string_view text, std::size_t offset) {
  LineCounter lines(text);
  // LineCounter takes a count of bytes read, so the byte at offset 0 needs a count of 1.
  return lines.at(offset + 1);
}

std::string join_names(std::span<const std::string_view> names) {
  std::string text;
  for (std::string_view name : names) {
    if (!text.empty()) text += ", ";
    text += fmt::format("`{}`", name);
  }
  return text;
}

// Gives the index of the exact match in `names`. A failure lists the names allowed and carries the
// position of `at`.
Decoded<std::size_t> find_name(std::string_view name, std::span<const std::string_view> names,
                               const Value& at) {
  auto found = std::find(names.begin(), names.end(), name);
  if (found != names.end()) return static_cast<std::size_t>(found - names.begin());
  std::string expected = names.empty() ? std::string("no variants") : "one of " + join_names(names);
  return std::unexpected(
      Error{fmt::format("unknown variant `{}`, expected {}", name, expected), at.at, {}});
}

// Goes through the members in document order and hands each known one to `read` with its index in
// `keys`. Unknown keys are skipped, yet a repeated key is refused even if unknown. Missing fields
// are looked for only after the loop, so `read` may already have run for several fields when an
// error comes back.
Checked read_object_fields(const Value::Object& members, const Value& value,
                           std::span<const FieldKey> keys,
                           const std::function<Checked(std::size_t, const Value&)>& read) {
  // Holds views into the members' keys, which stay in place during this call.
  std::set<std::string_view> seen;
  for (const Member& member : members) {
    if (!seen.insert(member.key).second) {
      return std::unexpected(Error{fmt::format("duplicate field `{}`", member.key), member.at, {}});
    }
    auto known = std::find_if(keys.begin(), keys.end(),
                              [&](const FieldKey& k) { return k.key == member.key; });
    if (known == keys.end()) continue;
    Checked status = read(static_cast<std::size_t>(known - keys.begin()), member.value);
    if (!status) return std::unexpected(std::move(status.error()).within(member.key));
  }
  for (const FieldKey& k : keys) {
    if (k.required && !seen.contains(k.key)) {
      return std::unexpected(Error{fmt::format("missing field `{}`", k.key), value.at, {}});
    }
  }
  return {};
}

// The bounds of util/text_bounds for a field given by position, where no key in the request
// names it: the record's own field key does.
Checked check_field_texts(std::string_view key, const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value.data)) {
    if (auto fault = text_fault(key, *text)) return std::unexpected(Error{*fault, value.at, {}});
    return {};
  }
  // Lists are searched to any depth under the same key; values other than texts and lists pass.
  if (const Value::Array* items = value.array()) {
    for (const Value& item : *items) {
      TRY(check_field_texts(key, item));
    }
  }
  return {};
}

// Reads a record given as a list, where an item's position selects its key. With three keys, the
// last one optional, two items are enough unless array_needs_every_field is set, and four are
// refused. `read` is not called for fields left off the end.
Checked read_array_fields(const Value::Array& items, const Value& value, const RecordShape& shape,
                          std::span<const FieldKey> keys,
                          const std::function<Checked(std::size_t, const Value&)>& read) {
  auto needed = [&](const FieldKey& k) { return k.required || shape.array_needs_every_field; };
  // std::min keeps the start of the search inside `keys` when there are more items than keys, a
  // case the next test refuses.
  bool short_of_needed =
      std::any_of(keys.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), keys.size())),
                  keys.end(), needed);
  if (items.size() > keys.size() || short_of_needed) {
    return std::unexpected(Error{fmt::format("invalid length {}, expected {} with {} elements",
                                             items.size(), shape.expected, keys.size()),
                                 value.at,
                                 {}});
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The text bounds are checked before `read` sees the item, and a failure of either gets the
    // field's key in front.
    Checked status = check_field_texts(keys[i].key, items[i]);
    if (status) status = read(i, items[i]);
    if (!status) return std::unexpected(std::move(status.error()).within(keys[i].key));
  }
  return {};
}

struct Utf8Lead {
  std::size_t extra;  // continuation bytes that follow; 0 for a byte that cannot lead
  // Payload bits of the lead byte, which become the top of the code point.
  std::uint32_t bits;
  std::uint32_t min;  // smaller values are overlong forms
};

// An ASCII byte also gives 0 extra bytes, so the caller has to step over ASCII first.
Utf8Lead utf8_lead(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {1, lead & 0x1Fu, 0x80};
  if ((lead & 0xF0) == 0xE0) return {2, lead & 0x0Fu, 0x800};
  if (lead >= 0xF0 && lead <= 0xF4) return {3, lead & 0x07u, 0x10000};
  return {0, 0, 0};
}

}  // namespace

// Builds the path from the inside out. "name" within "[2]" becomes "[2].name", and that within
// "items" becomes "items[2].name"; no dot is put before an index.
Error Error::within(std::string_view segment) && {
  if (path.empty()) {
    path = std::string(segment);
  } else if (path.starts_with('[')) {
    path = std::string(segment) + path;
  } else {
    path = std::string(segment) + "." + path;
  }
  return std::move(*this);
}

tolvanmere::Error Error::to_error() const {
  std::string text = path.empty() ? message : fmt::format("{}: {}", path, message);
  if (at.line > 0) text += fmt::format(" at line {} column {}", at.line, at.column);
  return tolvanmere::Error(ErrorCode::invalid_args, std::move(text));
}

std::string Value::describe() const {
  struct Describe {
    std::string operator()(std::nullptr_t) const { return "null"; }
    std::string operator()(bool v) const { return fmt::format("boolean `{}`", v); }
    std::string operator()(std::int64_t v) const { return fmt::format("integer `{}`", v); }
    std::string operator()(std::uint64_t v) const { return fmt::format("integer `{}`", v); }
    std::string operator()(const Float& v) const {
      return fmt::format("floating point `{}`", v.text);
    }
    std::string operator()(const std::string& v) const {
      // dump() adds quotes and escapes, so a newline in the string does not break the message's
      // line.
      return fmt::format("string {}", nlohmann::json(v).dump());
    }
    std::string operator()(const Array&) const { return "sequence"; }
    std::string operator()(const Object&) const { return "map"; }
  };
  return std::visit(Describe{}, data);
}

namespace {

// What both parsers refuse before reading: a byte-order mark, and a NUL byte, which nlohmann's
// lexer would take for the end of the input, ignoring what follows.
std::optional<Error> outer_fault(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF"))
    return Error{"a byte-order mark is not allowed", {1, 1}, {}};
  // The whole text is searched, so a NUL inside a string is refused too.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return Error{"unexpected NUL byte", position_of(text, nul), {}};
  }
  return std::nullopt;
}

Decoded<Value> parse_with_lexer(std::string_view text) {
  // Ties the iterators to the builder: advancing writes it, and the builder reads it for
  // positions. Starting at the first byte gives an error on empty input an offset of 0.
  const char* consumed = text.data();
  TreeBuilder builder(text, &consumed);
  TrackingIterator first(text.data(), &consumed);
  TrackingIterator last(text.data() + text.size(), &consumed);
  // Bytes after the root value also make this false, since sax_parse reads to the end of the input
  // by default.
  if (!nlohmann::json::sax_parse(first, last, &builder)) {
    return std::unexpected(std::move(builder).take_error());
  }
  return std::move(builder).take_root();
}

}  // namespace

Decoded<Value> parse(std::string_view text) {
  if (auto fault = outer_fault(text)) return std::unexpected(std::move(*fault));
  // A text the quick parser declines is read again from its first byte, so nothing of the partial
  // tree is reused.
  if (std::optional<Value> value = FastParser(text).run()) return std::move(*value);
  return parse_with_lexer(text);
}

// Takes the same steps as parse without the quick parser, and must give the same result.
Decoded<Value> parse_general(std::string_view text) {
  if (auto fault = outer_fault(text)) return std::unexpected(std::move(*fault));
  return parse_with_lexer(text);
}

namespace {

// Walks a text that `parse` accepted; positions are byte offsets.
class RawWalker {
 public:
  explicit RawWalker(std::string_view text) : text_(text) {}

  // Returns the compacted text of the value under `key` in the outermost object, or nothing if the
  // root is no object or lacks the key. Nested objects are passed over. If the key occurs twice
  // the last value wins, because the loop runs on to the end.
  std::optional<std::string> member(std::string_view key) {
    skip_space();
    if (!more() || text_[at_] != '{') return std::nullopt;
    ++at_;
    std::optional<std::string> found;
    for (skip_space(); more() && text_[at_] == '"'; skip_space()) {
      const std::size_t key_start = at_;
      skip_string();
      // Keys are compared after decoding, so one written with escapes still matches its plain
      // form.
      const bool wanted = decoded_key(text_.substr(key_start, at_ - key_start)) == key;
      skip_space();
      ++at_;  // the colon
      skip_space();
      const std::size_t value_start = at_;
      skip_value();
      // skip_value may have passed the white space after a container; compact drops it from the
      // slice.
      if (wanted) found = compact(text_.substr(value_start, at_ - value_start));
      skip_space();
      if (more() && text_[at_] == ',') ++at_;
    }
    return found;
  }

 private:
  bool more() const { return at_ < text_.size(); }
  static bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void skip_space() {
    while (more() && space(text_[at_])) ++at_;
  }
  // From the opening quote to just after the closing one.
  void skip_string() {
    for (++at_; more() && text_[at_] != '"'; ++at_) {
      // Steps over the escaped byte, so that \" does not end the string.
      if (text_[at_] == '\\') ++at_;
    }
    ++at_;
  }
  // Moves past one value by counting brackets. For [1,{"a":2}] depth goes 1, 2, 1, 0, and the loop
  // ends after the last bracket.
  void skip_value() {
    std::size_t depth = 0;
    do {
      const char c = text_[at_];
      // Strings are passed whole, so brackets inside them leave depth alone. `continue` goes to
      // the loop's condition, which ends the walk for a string at depth 0.
      if (c == '"') {
        skip_string();
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') --depth;
      if (depth == 0 && c != '}' && c != ']') {
        // A scalar: up to the next delimiter.
        while (more() && !space(text_[at_]) && text_[at_] != ',' && text_[at_] != '}' &&
               text_[at_] != ']') {
          ++at_;
        }
        return;
      }
      ++at_;
      skip_space();
    } while (more() && depth > 0);
  }

  static std::string decoded_key(std::string_view quoted) {
    // Without a backslash the key is simply the text between its quotes; otherwise parse decodes
    // it.
    if (quoted.find('\\') == std::string_view::npos) {
      return std::string(quoted.substr(1, quoted.size() - 2));
    }
    auto value = parse(quoted);
    const auto* text = value ? std::get_if<std::string>(&value->data) : nullptr;
    return text ? *text : std::string();
  }

  // Removes white space outside strings: {"a b": 1} becomes {"a b":1}. Numbers and escapes stay as
  // written.
  static std::string compact(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    bool in_string = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const char c = raw[i];
      if (in_string && c == '\\') {
        // An escape is copied as a pair, so an escaped quote does not flip in_string.
        out.append(raw.substr(i, 2));
        ++i;
        continue;
      }
      if (c == '"') in_string = !in_string;
      if (in_string || !space(c)) out.push_back(c);
    }
    return out;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<std::string> member_text(std::string_view text, std::string_view key) {
  return RawWalker(text).member(key);
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    Utf8Lead shape = utf8_lead(lead);
    // Refuses a byte that cannot lead and a sequence the end of the text cuts short, so the loop
    // below stays within the text.
    if (shape.extra == 0 || text.size() - i <= shape.extra) return false;
    std::uint32_t code = shape.bits;
    for (std::size_t k = 1; k <= shape.extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes 0xC0 + 0x29 = 0xE9.
      code = (code << 6) | (next & 0x3F);
    }
    bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // E0 80 80 decodes to 0, below the 0x800 a three-byte form needs, and ED A0 80 to the
    // surrogate D800; both are refused.
    if (code < shape.min || surrogate || code > 0x10FFFF) return false;
    i += shape.extra + 1;
  }
  return true;
}

Error invalid_type(const Value& value, std::string_view expected) {
  return Error{
      fmt::format("invalid type: {}, expected {}", value.describe(), expected), value.at, {}};
}

Decoded<bool> read_bool(const Value& value) {
  if (const bool* b = std::get_if<bool>(&value.data)) return *b;
  return std::unexpected(invalid_type(value, "a boolean"));
}

Decoded<std::string> read_string(const Value& value) {
  if (const std::string* s = std::get_if<std::string>(&value.data)) return *s;
  return std::unexpected(invalid_type(value, "a string"));
}

Decoded<std::optional<std::string>> read_optional_string(const Value& value) {
  // Null is a success that holds an empty optional, distinct from an error.
  if (value.is_null()) return std::optional<std::string>();
  if (const std::string* s = std::get_if<std::string>(&value.data)) return *s;
  return std::unexpected(invalid_type(value, "a string or null"));
}

Decoded<std::string> read_path(const Value& value) {
  if (const std::string* s = std::get_if<std::string>(&value.data)) return path_from_text(*s);
  return std::unexpected(invalid_type(value, "a string"));
}

Decoded<std::optional<std::string>> read_optional_path(const Value& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (const std::string* s = std::get_if<std::string>(&value.data)) return path_from_text(*s);
  return std::unexpected(invalid_type(value, "a string or null"));
}

namespace {

template <class T>
Decoded<T> read_integer(const Value& value, std::string_view expected) {
  auto within_range = [&](auto number) -> Decoded<T> {
    // in_range compares by value across signedness, so -1 is refused for an unsigned type instead
    // of wrapping. Read as u32, 5000000000 gives "invalid value: integer `5000000000`, expected
    // u32".
    if (std::in_range<T>(number)) return static_cast<T>(number);
    return std::unexpected(Error{
        fmt::format("invalid value: integer `{}`, expected {}", number, expected), value.at, {}});
  };
  if (const auto* i = std::get_if<std::int64_t>(&value.data)) return within_range(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&value.data)) return within_range(*u);
  // A number held as a Float is refused as a wrong type, even 1.0; nothing is rounded to an
  // integer.
  return std::unexpected(invalid_type(value, expected));
}

}  // namespace

Decoded<std::int64_t> read_i64(const Value& value) {
  return read_integer<std::int64_t>(value, "i64");
}

Decoded<std::uint64_t> read_u64(const Value& value) {
  return read_integer<std::uint64_t>(value, "u64");
}

Decoded<std::uint32_t> read_u32(const Value& value) {
  return read_integer<std::uint32_t>(value, "u32");
}

Decoded<float> read_f32(const Value& value) {
  auto out_of_range = [&] {
    return std::unexpected(Error{"number out of range for a 32-bit float", value.at, {}});
  };
  // Any 64-bit integer lies within a float's range, so the conversion can round but not overflow.
  if (const auto* i = std::get_if<std::int64_t>(&value.data)) return static_cast<float>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&value.data)) return static_cast<float>(*u);
  const auto* f = std::get_if<Value::Float>(&value.data);
  if (!f) return std::unexpected(invalid_type(value, "a number"));
  float parsed = 0;
  const char* end = f->text.data() + f->text.size();
  // Reading the digits straight into a float rounds once; going through the stored double would
  // round twice and could land on a neighbouring float.
  auto [ptr, ec] = std::from_chars(f->text.data(), end, parsed);
  if (ec == std::errc() && ptr == end) return parsed;
  // from_chars also refuses values too small for a float; those round to zero.
  float narrowed = static_cast<float>(f->value);
  // A number too large for a float, such as 1e39, is no longer finite here and is refused.
  if (!std::isfinite(narrowed)) return out_of_range();
  return narrowed;
}

// Accepts integers as well as floats; those beyond 2^53 may be rounded to the nearest double.
Decoded<double> read_f64(const Value& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value.data)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&value.data)) return static_cast<double>(*u);
  if (const auto* f = std::get_if<Value::Float>(&value.data)) return f->value;
  return std::unexpected(invalid_type(value, "a number"));
}

Decoded<std::vector<std::string>> read_string_list(const Value& value) {
  const Value::Array* items = value.array();
  if (!items) return std::unexpected(invalid_type(value, "a sequence of strings"));
  std::vector<std::string> list;
  list.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    Decoded<std::string> item = read_string((*items)[i]);
    // A bad third item puts [2] in the path, which the enclosing field turns into, say, names[2].
    if (!item) return std::unexpected(std::move(item.error()).within(fmt::format("[{}]", i)));
    list.push_back(std::move(*item));
  }
  return list;
}

// Gives the index of the variant in `names`. The value is the name as a string or, if
// allow_unit_object is set, an object such as {"name": null}, whose single key is the name and
// whose value must be null.
Decoded<std::size_t> read_enum(const Value& value, std::span<const std::string_view> names,
                               bool allow_unit_object) {
  if (const std::string* name = std::get_if<std::string>(&value.data)) {
    return find_name(*name, names, value);
  }
  const Value::Object* members = allow_unit_object ? value.object() : nullptr;
  if (!members) return std::unexpected(invalid_type(value, "a variant name"));
  if (members->size() != 1) {
    return std::unexpected(
        Error{"expected an object with exactly one member naming the variant", value.at, {}});
  }
  const Member& only = members->front();
  if (!only.value.is_null()) return std::unexpected(invalid_type(only.value, "unit variant"));
  return find_name(only.key, names, value);
}

// Accepts a record as an object, matched by key, or as a list, matched by position. In both cases
// `read` gets an index into `keys`; shape.expected names the record when the value is neither.
Checked read_fields(const Value& value, const RecordShape& shape, std::span<const FieldKey> keys,
                    const std::function<Checked(std::size_t, const Value&)>& read) {
  if (const Value::Object* members = value.object()) {
    return read_object_fields(*members, value, keys, read);
  }
  if (const Value::Array* items = value.array()) {
    return read_array_fields(*items, value, shape, keys, read);
  }
  return std::unexpected(invalid_type(value, shape.expected));
}

nlohmann::ordered_json f32_number(float value) {
  // JSON has no form for infinity or NaN, so they become null.
  if (!std::isfinite(value)) return nullptr;
  char buffer[64];
  // Writes the shortest decimal that reads back as the same float. For 0.1f that is "0.1", so the
  // result prints as 0.1, where widening the float directly would print 0.10000000149011612.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  double widened = 0;
  std::from_chars(buffer, end, widened);
  // The double nearest to the float's shortest decimal prints back as that decimal.
  return widened;
}

std::string pretty(const nlohmann::ordered_json& json) {
  return json.dump(2);
}

}  // namespace tolvanmere::util::json_strict
