/*
 * Folds text character by character and records where each folded character came from, so that a
 * hit in the folded bytes can be mapped back to the original. The constructor folds once and fills
 * that table; find_all folds the needle by the same rule and drops hits that cut through a
 * character. composed_form stands apart and uses ICU's normalizer, returning its input unchanged
 * on failure.
 */
#include "util/caseless_text.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "util/text.hpp"

#include "util/utf8_chars.hpp"

namespace tolvanmere::util {

std::u32string caseless_form(char32_t c) {
  if (c < 0x80) return std::u32string(1, c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // The dotted capital İ is a plain i without its dot, as the dotless ı is.
  if (c == 0x130) return U"i";
  // The two buffers take turns as source and target. A mapping too long for eight units sets a
  // failure status, and the character is then returned unchanged.
  UChar a[8];
  UChar b[8];
  int32_t n = 0;
  U16_APPEND_UNSAFE(a, n, static_cast<UChar32>(c));
  UErrorCode status = U_ZERO_ERROR;
  // The character is mapped alone, so "Σ" has no letter before it and becomes "σ", not the final
  // form.
  n = u_strToLower(b, 8, a, n, "", &status);
  if (U_SUCCESS(status)) n = u_strToUpper(a, 8, b, n, "", &status);
  if (U_SUCCESS(status)) n = u_strToLower(b, 8, a, n, "", &status);
  if (U_FAILURE(status)) return std::u32string(1, c);
  std::u32string out;
  // U16_NEXT advances `i` itself, by two units for a surrogate pair.
  for (int32_t i = 0; i < n;) {
    UChar32 part;
    U16_NEXT(b, i, n, part);
    out.push_back(static_cast<char32_t>(part));
  }
  return out;
}

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// Appends the caseless form of one character; bytes that are not well-formed UTF-8 are kept as
// they are.
void append_folded(std::string& out, std::string_view text, const Utf8Char& ch) {
  if (!ch.valid) {
    out.append(text.substr(ch.begin, ch.end - ch.begin));
  } else if (ch.c < 0x80) {
    out += static_cast<char>(ch.c >= 'A' && ch.c <= 'Z' ? ch.c - 'A' + 'a' : ch.c);
  } else {
    for (const char32_t part : caseless_form(ch.c)) append_utf8(out, part);
  }
}

// The folded form of `text`; `boundary`, when given, receives the table of CaselessText.
std::string fold_text(std::string_view text, std::vector<std::size_t>* boundary) {
  std::string out;
  out.reserve(text.size());
  for (const Utf8Char& ch : utf8_chars(text)) {
    if (boundary) {
      // Pads the rest of the previous character's folded bytes with kNone. "aß" folds to "ass" and
      // gives the table 0, 1, kNone, 3, so "ss" maps to bytes 1 to 3 while a single "s" is
      // refused.
      boundary->resize(out.size(), kNone);
      boundary->push_back(ch.begin);
    }
    append_folded(out, text, ch);
  }
  if (boundary) {
    boundary->resize(out.size(), kNone);
    // The extra entry for the end lets find_all look up the end of a hit that reaches the last
    // byte.
    boundary->push_back(text.size());
  }
  return out;
}

}  // namespace

std::string composed_form(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  // Checked before the conversion, because fromUTF8 would replace ill-formed bytes with U+FFFD.
  for (const Utf8Char& ch : utf8_chars(text)) {
    if (!ch.valid) return std::string(text);
  }
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (nfc->isNormalized(source, status) && U_SUCCESS(status)) return std::string(text);
  // ICU calls do nothing when handed a failed status, so an error from the check must not reach
  // normalize.
  status = U_ZERO_ERROR;
  const icu::UnicodeString normal = nfc->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  normal.toUTF8String(out);
  return out;
}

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
