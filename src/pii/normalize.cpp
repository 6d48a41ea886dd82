/*
 * Reduces text to a form in which spelling variants compare equal, and measures and cuts UTF-8
 * text by UTF-16 positions. Pure ASCII input takes a short path; other input goes through NFKC and
 * then, code point by code point, through case folding and decomposition. Both paths end in the
 * same sink, which drops marks and settles white space, and they must treat ASCII alike or equal
 * names would stop matching. Tokenising gives each word its own normal form and turns byte offsets
 * into UTF-16 positions with a cursor that only moves forward, so the words must come in ascending
 * order.
 */
#include "pii/normalize.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "pii/word_break.hpp"
#include "util/caseless_text.hpp"
#include "util/text.hpp"

namespace tolvanmere::pii {
namespace {

bool is_mark(UChar32 c) {
  const int8_t type = u_charType(c);
  // ICU 72 predates the marks U+1ACF..U+1ADD of Unicode 17; they are marks all the same.
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK ||
         type == U_COMBINING_SPACING_MARK || (c >= 0x1ACF && c <= 0x1ADD);
}

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Copies characters, dropping marks and collapsing white space into single inner spaces.
class NormSink {
 public:
  explicit NormSink(std::size_t reserve) { out_.reserve(reserve); }
  void put(UChar32 c) {
    if (u_isUWhiteSpace(c)) {
      // A space is only noted here and written when the next kept character arrives, so leading
      // and trailing white space never reaches the output: "  a  b " gives "a b".
      pending_space_ = true;
      return;
    }
    // Marks go, and so do invisible characters (a soft hyphen inside a name, a bidi mark).
    if (is_mark(c) || u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return;
    // This comes after the mark test on purpose: a dropped character between two spaces must leave
    // the pending space untouched, or the result would hold two.
    if (pending_space_ && !out_.empty()) out_.push_back(' ');
    pending_space_ = false;
    util::append_utf8(out_, static_cast<char32_t>(c));
  }
  void put_ascii(char c) {
    // Tab to carriage return plus the space are the ASCII characters that `put` also takes as
    // white space, so both entries agree.
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      pending_space_ = true;
      return;
    }
    if (pending_space_ && !out_.empty()) out_.push_back(' ');
    pending_space_ = false;
    out_.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  // Moves the buffer out, so the sink is spent afterwards.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool pending_space_ = false;
};

// Splits an accented letter so that the sink can drop the accent: "é" becomes "e" and U+0301, and
// only "e" is kept. ICU returns false for a character without a decomposition, which then goes in
// as it is.
void put_decomposed(NormSink& sink, const icu::Normalizer2& nfd, UChar32 c) {
  icu::UnicodeString decomposition;
  if (!nfd.getDecomposition(c, decomposition)) {
    sink.put(c);
    return;
  }
  for (int32_t i = 0; i < decomposition.length();) {
    const UChar32 part = decomposition.char32At(i);
    sink.put(part);
    i += U16_LENGTH(part);
  }
}

// The caseless form, so "GROSS" meets "Groß", "ΚΩΣ" meets "κως" and the dotless ı of Turkish
// meets i, as every caseless comparison of the program has it. The interface folds the same way.
void put_lowered(NormSink& sink, const icu::Normalizer2& nfd, UChar32 c) {
  if (c < 0x80) {
    sink.put_ascii(static_cast<char>(c));
    return;
  }
  // One character may fold to several ("ß" to "ss"), and the folded ones may still carry accents,
  // so decomposition has to follow folding.
  for (const char32_t part : util::caseless_form(static_cast<char32_t>(c))) {
    put_decomposed(sink, nfd, static_cast<UChar32>(part));
  }
}

// The instance belongs to ICU and must not be deleted; the static pointer saves the lookup on
// later calls.
const icu::Normalizer2& nfkc() {
  UErrorCode status = U_ZERO_ERROR;
  static const icu::Normalizer2* instance = icu::Normalizer2::getNFKCInstance(status);
  return *instance;
}

const icu::Normalizer2& nfd() {
  UErrorCode status = U_ZERO_ERROR;
  static const icu::Normalizer2* instance = icu::Normalizer2::getNFDInstance(status);
  return *instance;
}

// Walks a UTF-8 text forward, keeping the UTF-16 position of the byte offset reached.
class Utf16Cursor {
 public:
  explicit Utf16Cursor(std::string_view text) : text_(text) {}
  // Cannot go back: a byte offset before the one reached returns the current count unchanged. In
  // return, all tokens of a text cost one walk in total. In "a😀b" byte offset 5 gives 3 units, one
  // for "a" and two for the emoji.
  std::uint64_t advance_to(std::size_t byte) {
    while (byte_ < byte && byte_ < text_.size()) {
      UChar32 c;
      int32_t i = static_cast<int32_t>(byte_);
      U8_NEXT(text_.data(), i, static_cast<int32_t>(text_.size()), c);
      units_ += (c >= 0x10000) ? 2 : 1;
      byte_ = static_cast<std::size_t>(i);
    }
    return units_;
  }

 private:
  std::string_view text_;
  std::size_t byte_ = 0;
  std::uint64_t units_ = 0;
};

void push_token(std::vector<WordToken>& tokens, std::string_view text, Utf16Cursor& cursor,
                std::size_t begin, std::size_t end) {
  WordToken token;
  token.text = std::string(text.substr(begin, end - begin));
  token.norm = normalize_for_matching(token.text);
  // The start has to be asked for before the end, because the cursor cannot return to it.
  token.start = cursor.advance_to(begin);
  token.end = cursor.advance_to(end);
  tokens.push_back(std::move(token));
}

}  // namespace

std::string normalize_for_matching(std::string_view text) {
  NormSink sink(text.size());
  // NFKC leaves ASCII unchanged and ASCII has no marks, so this shortcut gives the same result as
  // the long path.
  if (is_ascii(text)) {
    for (const char c : text) sink.put_ascii(c);
    return sink.take();
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString composed =
      nfkc().normalize(icu::UnicodeString::fromUTF8(
                           icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))),
                       status);
  const icu::Normalizer2& decomposer = nfd();
  for (int32_t i = 0; i < composed.length();) {
    const UChar32 c = composed.char32At(i);
    put_lowered(sink, decomposer, c);
    // A code point beyond U+FFFF takes two units; a step of one would read its second half again
    // as a character.
    i += U16_LENGTH(c);
  }
  return sink.take();
}

std::vector<WordToken> tokenize_for_matching(std::string_view text) {
  std::vector<WordToken> tokens;
  Utf16Cursor cursor(text);
  const auto words = matching_words(text);
  tokens.reserve(words.size());
  for (const auto& [begin, end] : words) push_token(tokens, text, cursor, begin, end);
  return tokens;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    // Counts the bytes that are not continuation bytes (10xxxxxx), so the two bytes of "é" count
    // once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::uint64_t utf16_length(std::string_view text) {
  std::uint64_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // A lead byte from 0xF0 opens a four-byte sequence, which is a surrogate pair in UTF-16.
    if ((byte & 0xC0) != 0x80) units += (byte >= 0xF0) ? 2 : 1;
  }
  return units;
}

std::string utf16_slice(std::string_view text, std::uint64_t start, std::uint64_t end) {
  const icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  const auto length = static_cast<std::uint64_t>(wide.length());
  const std::uint64_t s = std::min(start, length);
  // An end before the start is raised to it, so reversed or out-of-range positions give an empty
  // string.
  const std::uint64_t e = std::max(s, std::min(end, length));
  icu::UnicodeString part =
      wide.tempSubStringBetween(static_cast<int32_t>(s), static_cast<int32_t>(e));
  std::string out;
  for (int32_t i = 0; i < part.length(); ++i) {
    const UChar unit = part.charAt(i);
    // The bound is that of the slice, not of the text, so a pair cut by the slice ends up
    // unpaired: units 0 to 2 of "a😀" give "a" and U+FFFD.
    if (U16_IS_LEAD(unit) && i + 1 < part.length() && U16_IS_TRAIL(part.charAt(i + 1))) {
      util::append_utf8(out,
                        static_cast<char32_t>(U16_GET_SUPPLEMENTARY(unit, part.charAt(i + 1))));
      ++i;
    } else if (U16_IS_SURROGATE(unit)) {
      util::append_utf8(out, U'\uFFFD');
    } else {
      util::append_utf8(out, unit);
    }
  }
  return out;
}

bool is_alphanumeric(char32_t c) {
  const auto code = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(code);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace tolvanmere::pii
