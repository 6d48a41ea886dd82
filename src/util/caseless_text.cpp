#include "util/caseless_text.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "util/utf8_chars.hpp"

namespace tolvanmere::util {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// Appends the full case folding of one character; bytes that are not well-formed UTF-8 are
// kept as they are.
void append_folded(std::string& out, std::string_view text, const Utf8Char& ch) {
  if (!ch.valid) {
    out.append(text.substr(ch.begin, ch.end - ch.begin));
  } else if (ch.c < 0x80) {
    out += static_cast<char>(ch.c >= 'A' && ch.c <= 'Z' ? ch.c - 'A' + 'a' : ch.c);
  } else if (ch.c == 0x130 || ch.c == 0x131) {
    out += 'i';
  } else {
    icu::UnicodeString(static_cast<UChar32>(ch.c)).foldCase(U_FOLD_CASE_DEFAULT).toUTF8String(out);
  }
}

// The folded form of `text`; `boundary`, when given, receives the table of CaselessText.
std::string fold_text(std::string_view text, std::vector<std::size_t>* boundary) {
  std::string out;
  out.reserve(text.size());
  for (const Utf8Char& ch : utf8_chars(text)) {
    if (boundary) {
      boundary->resize(out.size(), kNone);
      boundary->push_back(ch.begin);
    }
    append_folded(out, text, ch);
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

std::string CaselessText::fold(std::string_view text) {
  return fold_text(text, nullptr);
}

}  // namespace tolvanmere::util
