/*
 * Turns text into one file-name component and shortens it to a byte limit. Cleaning looks at
 * characters and ignores length, while fitting looks at length and replaces no characters, so a
 * raw name goes through sanitize_file_name first and fit_file_name after. Both can strip trailing
 * dots and spaces, since a cut may expose new ones.
 */
#include "util/safe_name.hpp"

#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <memory>

#include "util/text.hpp"

namespace tolvanmere::util {
namespace {

bool forbidden(UChar32 c) {
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return c < 0x20 || (c >= 0x7F && c <= 0x9F);
  }
}

// The largest grapheme boundary of `text` that is not past `limit` (a code point boundary when
// the text cannot be broken so).
std::size_t grapheme_cut(std::string_view text, std::size_t limit) {
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::size_t cut = 0;
  if (U_SUCCESS(status)) {
    breaks->setText(ut, status);
    // preceding() returns the last boundary strictly before its argument, so limit + 1 also admits
    // a boundary at limit itself.
    const int32_t at = breaks->preceding(static_cast<int32_t>(limit) + 1);
    if (U_SUCCESS(status) && at != icu::BreakIterator::DONE) cut = static_cast<std::size_t>(at);
  }
  utext_close(ut);
  if (cut > 0) return cut;
  // Reached when ICU fails or the first grapheme alone is longer than limit. text[cut] is readable
  // because fit_file_name passes a limit below the stem's size.
  cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

std::size_t file_name_limit(const std::filesystem::path& folder) {
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  // pathconf gives -1 both on failure and where there is no fixed limit.
  return limit > 0 ? static_cast<std::size_t>(limit) : kUsualFileNameLimit;
}

std::string fit_file_name(std::string_view stem, std::string_view suffix, std::size_t limit) {
  if (stem.size() + suffix.size() <= limit || suffix.size() >= limit) {
    return std::string(stem) + std::string(suffix);
  }
  // With limit 255 and the suffix ".json" the stem keeps at most 250 bytes.
  std::string out(stem.substr(0, grapheme_cut(stem, limit - suffix.size())));
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return (out.empty() ? std::string("transcript") : out) + std::string(suffix);
}

std::string sanitize_file_name(std::string_view name) {
  const std::string_view trimmed = trim_unicode_space(name);
  std::string out;
  out.reserve(trimmed.size());
  const auto* s = reinterpret_cast<const uint8_t*>(trimmed.data());
  const auto length = static_cast<int32_t>(trimmed.size());
  for (int32_t i = 0; i < length;) {
    const int32_t from = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // U8_NEXT moves i past the character and gives a negative c for ill-formed bytes, which are
    // copied unchanged.
    if (c >= 0 && forbidden(c)) {
      out += '_';
    } else {
      out.append(
          trimmed.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(i - from)));
    }
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  return out.empty() ? "transcript" : out;
}

}  // namespace tolvanmere::util
