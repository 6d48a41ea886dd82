/*
 * Keeps, for each byte of a text being rewritten, the source range it came from, and wraps
 * Oniguruma to find matches as byte ranges. Each edit changes text_ and align_ together: they must
 * stay equally long, because positions in the text index the alignment.
 */
#include "tokenizer/normalized.hpp"

#include <fmt/format.h>
#include <oniguruma.h>

#include <algorithm>
#include <mutex>

namespace tolvanmere::tokenizer {

// Judges by the lead byte alone and returns 1 for a byte that cannot lead, so a loop stepping by
// it always advances.
size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

// Every byte maps to its whole character: with base 10, a leading "é" gives both its bytes the
// range 10..12.
Normalized::Normalized(std::string_view text, size_t base) : text_(text) {
  align_.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t n = std::min(utf8_length(static_cast<unsigned char>(text[i])), text.size() - i);
    for (size_t k = 0; k < n; ++k) align_.emplace_back(base + i, base + i + n);
    i += n;
  }
}

// An empty request gives an empty range: at the source start of `begin`, or at the last byte's
// source end when `begin` is past the text.
Range Normalized::original(size_t begin, size_t end) const {
  if (begin >= end || begin >= align_.size()) {
    size_t at =
        begin < align_.size() ? align_[begin].first : (align_.empty() ? 0 : align_.back().second);
    return {at, at};
  }
  end = std::min(end, align_.size());
  size_t first = align_[begin].first;
  size_t last = align_[begin].second;
  for (size_t i = begin; i < end; ++i) {
    first = std::min(first, align_[i].first);
    last = std::max(last, align_[i].second);
  }
  return {first, last};
}

size_t Normalized::original_start() const {
  return original(0, 0).first;
}

Normalized Normalized::slice(size_t begin, size_t end) const {
  Normalized piece;
  piece.text_ = text_.substr(begin, end - begin);
  piece.align_.assign(align_.begin() + begin, align_.begin() + end);
  return piece;
}

// `rewrite` sees the old text throughout. Each byte it returns takes the range of all it consumed,
// so a three-byte ligature at 4..7 rewritten to "fi" gives both letters 4..7.
void Normalized::transform(
    const std::function<std::pair<size_t, std::string>(std::string_view, size_t)>& rewrite) {
  std::string out;
  std::vector<Range> align;
  out.reserve(text_.size());
  align.reserve(text_.size());
  size_t i = 0;
  while (i < text_.size()) {
    auto [consumed, replacement] = rewrite(text_, i);
    // A count of 0 would never advance.
    consumed = std::clamp<size_t>(consumed, 1, text_.size() - i);
    Range from = original(i, i + consumed);
    out += replacement;
    align.insert(align.end(), replacement.size(), from);
    i += consumed;
  }
  text_ = std::move(out);
  align_ = std::move(align);
}

void Normalized::replace(const std::vector<Range>& ranges, std::string_view content) {
  std::string out;
  std::vector<Range> align;
  out.reserve(text_.size());
  align.reserve(text_.size());
  size_t copied = 0;
  for (const auto& [begin, end] : ranges) {
    // Ranges are expected in ascending order; one that is empty, overlaps an earlier one or runs
    // past the end is skipped.
    if (begin < copied || end > text_.size() || begin >= end) continue;
    out.append(text_, copied, begin - copied);
    align.insert(align.end(), align_.begin() + static_cast<std::ptrdiff_t>(copied),
                 align_.begin() + static_cast<std::ptrdiff_t>(begin));
    out += content;
    // Unlike in transform, new bytes take the range of the last replaced byte only.
    align.insert(align.end(), content.size(), align_[end - 1]);
    copied = end;
  }
  out.append(text_, copied);
  align.insert(align.end(), align_.begin() + static_cast<std::ptrdiff_t>(copied), align_.end());
  text_ = std::move(out);
  align_ = std::move(align);
}

// The new bytes share the first byte's range, so original_start stays as it was.
void Normalized::prepend(std::string_view text) {
  const Range at = align_.empty() ? original(0, 0) : align_.front();
  text_.insert(0, text);
  align_.insert(align_.begin(), text.size(), at);
}

struct Regex::Impl {
  OnigRegex regex = nullptr;
  ~Impl() {
    if (regex) onig_free(regex);
  }
};

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
// Defaulted here, where Impl is complete, as unique_ptr needs the full type to destroy it.
Regex::~Regex() = default;

Result<Regex> Regex::compile(std::string_view pattern) {
  // Oniguruma is set up once, before the first pattern, even with several threads compiling.
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
  auto impl = std::make_unique<Impl>();
  OnigErrorInfo info;
  auto start = reinterpret_cast<const OnigUChar*>(pattern.data());
  int rc = onig_new(&impl->regex, start, start + pattern.size(), ONIG_OPTION_NONE,
                    ONIG_ENCODING_UTF8, ONIG_SYNTAX_DEFAULT, &info);
  if (rc != ONIG_NORMAL) {
    OnigUChar message[ONIG_MAX_ERROR_MESSAGE_LEN];
    onig_error_code_to_str(message, rc, &info);
    return fail(fmt::format("pattern \"{}\": {}", pattern, reinterpret_cast<char*>(message)));
  }
  return Regex(std::move(impl));
}

std::vector<Range> Regex::find_all(std::string_view text) const {
  std::vector<Range> matches;
  auto begin = reinterpret_cast<const OnigUChar*>(text.data());
  auto end = begin + text.size();
  OnigRegion* region = onig_region_new();
  size_t at = 0;
  while (at <= text.size()) {
    // Passes the start of the text and of the search separately, so look-behind and anchors still
    // see what comes before `at`.
    int rc = onig_search(impl_->regex, begin, end, begin + at, end, region, ONIG_OPTION_NONE);
    if (rc < 0) break;
    auto first = static_cast<size_t>(region->beg[0]);
    auto last = static_cast<size_t>(region->end[0]);
    if (last > first) {
      matches.emplace_back(first, last);
      at = last;
    } else {
      // An empty match is not reported; the search moves on by one character, as staying would
      // find it again.
      if (first >= text.size()) break;
      at = first + utf8_length(static_cast<unsigned char>(text[first]));
    }
  }
  onig_region_free(region, 1);
  return matches;
}

}  // namespace tolvanmere::tokenizer
