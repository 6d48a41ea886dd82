#pragma once
// Text under normalisation that remembers, byte by byte, which range of the original text each
// of its bytes came from; and the Oniguruma regular expressions the files' patterns use.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace tolvanmere::tokenizer {

using Range = std::pair<size_t, size_t>;

class Normalized {
 public:
  Normalized() = default;
  // `text` taken as it stands at `base` in the original.
  Normalized(std::string_view text, size_t base);

  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }
  // Original range of normalised bytes [begin, end); empty at the nearest original position when
  // the bytes were inserted.
  Range original(size_t begin, size_t end) const;
  // The original position where this piece starts.
  size_t original_start() const;

  // Bytes [begin, end) of this text as a piece of their own.
  Normalized slice(size_t begin, size_t end) const;
  // Rebuilds the text: `rewrite` is called with each position and returns how many bytes it
  // consumes (at least 1 unless at the end) and what they become.
  void transform(
      const std::function<std::pair<size_t, std::string>(std::string_view, size_t)>& rewrite);
  // Puts `content` in place of each of the (sorted, disjoint) byte ranges; it takes the original
  // range of the last character it replaces, as the reference implementation aligns it.
  void replace(const std::vector<Range>& ranges, std::string_view content);
  // The prepended text takes the original range of the first character.
  void prepend(std::string_view text);

 private:
  std::string text_;
  std::vector<Range> align_;  // one per byte of text_
};

class Regex {
 public:
  static Result<Regex> compile(std::string_view pattern);
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();
  // Non-overlapping matches, left to right; an empty match moves on by one character.
  std::vector<Range> find_all(std::string_view text) const;

 private:
  struct Impl;
  explicit Regex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Length of the UTF-8 sequence that starts with `lead` (1 for stray bytes).
size_t utf8_length(unsigned char lead);

}  // namespace tolvanmere::tokenizer
