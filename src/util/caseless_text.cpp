#include "util/caseless_text.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tolvanmere::util {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// Appends the full case folding of the character at text[begin, end), decoded as `c` (negative
// when the bytes are not well-formed UTF-8; they are kept as they are).
void append_folded(std::string& out, std::string_view text, std::size_t begin, std::size_t end,
                   UChar32 c) {
  if (c < 0) {
    out.append(text.substr(begin, end - begin));
  } else if (c < 0x80) {
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  } else if (c == 0x130 || c == 0x131) {
    out += 'i';
  } else {
    icu::UnicodeString(c).foldCase(U_FOLD_CASE_DEFAULT).toUTF8String(out);
  }
}

// The folded form of `text`; `boundary`, when given, receives the table of CaselessText.
std::string fold_text(std::string_view text, std::vector<std::size_t>* boundary) {
  std::string out;
  out.reserve(text.size());
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (i < length) {
    const std::int32_t begin = i;
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    if (boundary) {
      boundary->resize(out.size(), kNone);
      boundary->push_back(static_cast<std::size_t>(begin));
    }
    append_folded(out, text, static_cast<std::size_t>(begin), static_cast<std::size_t>(i), c);
  }
  if (boundary) {
    boundary->resize(out.size(), kNone);
    boundary->push_back(text.size());
  }
  return out;
}

}  // namespace

CaselessText::CaselessText(std::string_view text) {
  folded_ = fold_text(text, &boundary_);
}

std::vector<std::pair<std::size_t, std::size_t>> CaselessText::find_all(
    std::string_view needle) const {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const std::string key = fold_text(needle, nullptr);
  if (key.empty()) return out;
  for (std::size_t at = folded_.find(key); at != std::string::npos;
       at = folded_.find(key, at + 1)) {
    const std::size_t begin = boundary_[at];
    const std::size_t end = boundary_[at + key.size()];
    if (begin != kNone && end != kNone) out.emplace_back(begin, end);
  }
  return out;
}

}  // namespace tolvanmere::util
