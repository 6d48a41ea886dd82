/*
 * Finds grapheme boundaries in UTF-8 with ICU's character break iterator, reading the bytes in
 * place through a UText so that offsets need no conversion. grapheme_ends walks a whole text once,
 * while GraphemeBreaks keeps an iterator open for repeated questions about one text. When ICU
 * reports a failure, both fall back to cutting between code points.
 */
#include "util/graphemes.hpp"

#include <algorithm>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

namespace tolvanmere::util {
namespace {

std::size_t code_point_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  // A byte that cannot lead a sequence counts as one, so the fallback loop still moves forward.
  return 1;
}

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

struct GraphemeBreaks::Impl {
  UText* text = nullptr;
  std::unique_ptr<icu::BreakIterator> breaks;

  ~Impl() { utext_close(text); }
};

GraphemeBreaks::GraphemeBreaks(std::string_view text) : text_(text), impl_(new Impl) {
  UErrorCode status = U_ZERO_ERROR;
  impl_->text = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  impl_->breaks.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_SUCCESS(status)) impl_->breaks->setText(impl_->text, status);
  // An empty breaks pointer is the sign for the other methods to use the code point fallback.
  if (U_FAILURE(status)) impl_->breaks.reset();
}

GraphemeBreaks::~GraphemeBreaks() = default;

bool GraphemeBreaks::is_boundary(std::size_t at) {
  if (at > text_.size()) return false;
  if (at == 0 || at == text_.size()) return true;
  if (!impl_->breaks) return !is_continuation(text_[at]);
  return impl_->breaks->isBoundary(static_cast<int32_t>(at)) != 0;
}

std::size_t GraphemeBreaks::at_or_before(std::size_t at) {
  at = std::min(at, text_.size());
  if (is_boundary(at)) return at;
  if (!impl_->breaks) {
    while (at > 0 && is_continuation(text_[at])) --at;
    return at;
  }
  // preceding() looks strictly before its argument, which is right only because a boundary at `at`
  // itself has already been returned.
  const int32_t before = impl_->breaks->preceding(static_cast<int32_t>(at));
  return before == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(before);
}

std::vector<std::size_t> grapheme_ends(std::string_view text) {
  std::vector<std::size_t> ends;
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_SUCCESS(status)) {
    breaks->setText(ut, status);
    // next() starts from offset 0 and gives the end of the first character, so 0 is not listed.
    for (int32_t at = breaks->next(); U_SUCCESS(status) && at != icu::BreakIterator::DONE;
         at = breaks->next()) {
      ends.push_back(static_cast<std::size_t>(at));
    }
  }
  utext_close(ut);
  if (U_FAILURE(status) || ends.empty() || ends.back() != text.size()) {
    ends.clear();
    for (std::size_t at = 0; at < text.size();) {
      // A sequence cut off by the end of the text is shortened to the bytes left.
      at += std::min(code_point_length(static_cast<unsigned char>(text[at])), text.size() - at);
      ends.push_back(at);
    }
  }
  return ends;
}

}  // namespace tolvanmere::util
