/*
 * Turns prompt text into token ids in two stages: split_words cuts the text into views that
 * together cover it without gaps, then encode covers each view from the left with the longest
 * vocabulary entries. The constructor indexes the ids below token_eot alone, so encode cannot emit
 * that token or a higher one. The views point into the caller's text, which must outlive them.
 */
#include "stt/whisper/whisper_tokenizer.hpp"

#include <algorithm>

namespace tolvanmere::stt::whisper {

namespace {

enum class Kind { letter, digit, space, other };

Kind kind(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x80 || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) return Kind::letter;
  if (u >= '0' && u <= '9') return Kind::digit;
  if (u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\v' || u == '\f') return Kind::space;
  return Kind::other;
}

std::size_t run_of(std::string_view text, std::size_t i, Kind k) {
  while (i < text.size() && kind(text[i]) == k) ++i;
  return i;
}

}  // namespace

std::vector<std::string_view> split_words(std::string_view text) {
  static constexpr std::string_view kContractions[] = {"'s", "'t", "'re", "'ve", "'m", "'ll", "'d"};
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    std::size_t end = i;
    for (auto c : kContractions)
      if (rest.starts_with(c)) {
        end = i + c.size();
        break;
      }
    if (end == i) {
      // One leading space is stepped over to classify the word but stays in it, so " cat" is a
      // single view of four bytes. A lone space at the end of the text is classified as itself.
      const std::size_t start = rest[0] == ' ' && rest.size() > 1 ? i + 1 : i;
      const Kind k = kind(text[start]);
      if (k != Kind::space) {
        end = run_of(text, start, k);
      } else {
        // A whitespace run; the last space stays with the word that follows it.
        end = run_of(text, i, Kind::space);
        // "a  b" splits into "a", " " and " b". A run of one is kept whole, as shrinking it would
        // give an empty view and the loop would never advance.
        if (end < text.size() && end - i > 1) --end;
      }
    }
    out.push_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

TextTokenizer::TextTokenizer(const WhisperVocab& vocab) {
  const auto n =
      std::min<std::size_t>(vocab.tokens.size(), static_cast<std::size_t>(vocab.token_eot));
  for (std::size_t id = 0; id < n; ++id) {
    const std::string& word = vocab.tokens[id];
    if (word.empty()) continue;
    // emplace keeps the entry already there, so of two ids spelled alike the lower one is found.
    ids_.emplace(word, static_cast<std::int32_t>(id));
    longest_ = std::max(longest_, word.size());
  }
}

std::int32_t TextTokenizer::find(std::string_view word) const {
  const auto it = ids_.find(std::string(word));
  return it == ids_.end() ? -1 : it->second;
}

std::vector<std::int32_t> TextTokenizer::encode(std::string_view text) const {
  std::vector<std::int32_t> out;
  for (std::string_view word : split_words(text)) {
    std::size_t i = 0;
    while (i < word.size()) {
      std::size_t len = std::min(longest_, word.size() - i);
      std::int32_t id = -1;
      for (; len > 0; --len)
        if ((id = find(word.substr(i, len))) >= 0) break;
      if (id < 0) {
        ++i;
        continue;
      }
      out.push_back(id);
      i += len;
    }
  }
  return out;
}

}  // namespace tolvanmere::stt::whisper
