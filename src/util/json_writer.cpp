/*
 * Appends compact JSON text to one output string as calls arrive, with no tree built first. Each
 * value passes through the same separator step, which uses a stack holding one flag per open
 * container and a mark left by the last key to decide whether a comma is due. Strings and keys
 * share one escaping routine that copies clean runs whole and replaces malformed UTF-8. Calls must
 * nest properly: a begin is closed by its matching end, and inside an object a key comes before
 * its value.
 */
#include "util/json_writer.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace tolvanmere::util {
namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t utf8_length(std::string_view s, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  unsigned char b = byte(at);
  // C0 and C1 are left out because they could only start overlong forms.
  if (b >= 0xC2 && b <= 0xDF) return cont(at + 1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (!cont(at + 1) || !cont(at + 2)) return 0;
    unsigned char b1 = byte(at + 1);
    // After E0 a second byte below A0 would be overlong; after ED one above 9F would encode a
    // surrogate.
    if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 > 0x9F)) return 0;
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (!cont(at + 1) || !cont(at + 2) || !cont(at + 3)) return 0;
    unsigned char b1 = byte(at + 1);
    // F0 has the same overlong limit, and F4 followed by more than 8F would pass U+10FFFF.
    if ((b == 0xF0 && b1 < 0x90) || (b == 0xF4 && b1 > 0x8F)) return 0;
    return 4;
  }
  return 0;
}

bool plain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// Whether eight bytes from `at` are all plain, tested at once (a byte that only looks like it
// might not be falls back to the test of its own).
bool plain_eight(const char* at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::uint64_t x;
  std::memcpy(&x, at, sizeof x);
  auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  // A borrow can also flag the byte above a control character, but never hides one, so a zero
  // result is reliable.
  const std::uint64_t below_space = (x - 0x20 * kOnes) & ~x & kHigh;
  return ((x & kHigh) | below_space | has_zero_byte(x ^ ('"' * kOnes)) |
          has_zero_byte(x ^ ('\\' * kOnes))) == 0;
}

void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of characters that need no escaping (well-formed UTF-8 included) are copied at once.
    std::size_t run = i;
    while (run < s.size()) {
      if (run + 8 <= s.size() && plain_eight(s.data() + run)) {
        run += 8;
        continue;
      }
      const auto c = static_cast<unsigned char>(s[run]);
      if (plain(c)) {
        ++run;
      } else if (const std::size_t n = c >= 0x80 ? utf8_length(s, run) : 0; n > 0) {
        run += n;
      } else {
        break;
      }
    }
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      out += "\xEF\xBF\xBD";  // not well-formed: one replacement character per byte
      // Only one byte is skipped, so the scan resumes right after it: E2 82 followed by "A" gives
      // two replacement characters, then "A".
      ++i;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += fmt::format("\\u{:04x}", c);
    }
    ++i;
  }
  out.push_back('"');
}

}  // namespace

// The key has already written any comma, so the value after it adds none. At top level the stack
// is empty and nothing is separated.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_items_.empty()) {
    if (has_items_.back()) out_.push_back(',');
    has_items_.back() = true;
  }
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  has_items_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  out_.push_back('}');
  has_items_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  has_items_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_.push_back(']');
  has_items_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  before_value();
  write_string(out_, name);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  before_value();
  write_string(out_, text);
  return *this;
}

JsonWriter& JsonWriter::value(std::int64_t number) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", number);
  return *this;
}

JsonWriter& JsonWriter::value(double number) {
  // Must come before the separator step, since null() runs that step itself.
  if (!std::isfinite(number)) return null();
  before_value();
  // Limits the search to this number's digits; a dot written earlier would otherwise leave 40
  // without its ".0".
  std::size_t start = out_.size();
  fmt::format_to(std::back_inserter(out_), "{}", number);
  // Written like a float, as other JSON writers of this program do: 40.0, not 40.
  if (out_.find_first_of(".e", start) == std::string::npos) out_ += ".0";
  return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
  before_value();
  out_ += flag ? "true" : "false";
  return *this;
}

// The text is copied unchecked, so it must be exactly one complete JSON value.
JsonWriter& JsonWriter::raw(std::string_view json) {
  before_value();
  out_.append(json);
  return *this;
}

}  // namespace tolvanmere::util
