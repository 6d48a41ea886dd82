/*
 * Turns a job's hotwords, vocabulary terms, languages and verbatim flag into DecodingHints.
 * build_decoding_hints picks one of two paths: term_list_hints gathers a list without duplicates,
 * while prompt_hints assembles one text in the order header, hotwords, hesitation sentence,
 * remaining terms. Both split text with split_separators and trim the pieces afterwards. Sizes on
 * the prompt path are counted in bytes, and the arithmetic leaves room for the joints and a
 * closing full stop under kPromptCeiling.
 */
#include "pipeline/recognition_hints.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "util/text.hpp"

namespace tolvanmere::pipeline {
namespace {

// Room for the hesitation sentence after hotwords: its 234 bytes plus the two of ". " before it. A
// change to kDisfluencySentence has to be carried over here.
constexpr std::size_t kSentenceReserve = 236;

std::vector<std::string_view> split_separators(std::string_view text) {
  // Empty pieces are kept, so "a,,b" gives three and an empty text gives one; callers trim and
  // drop them. The pieces are views and must not outlive the text.
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  while (true) {
    std::size_t at = text.find_first_of(",;\n", from);
    pieces.push_back(text.substr(from, at == std::string_view::npos ? at : at - from));
    if (at == std::string_view::npos) return pieces;
    from = at + 1;
  }
}

// Words separated by runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  auto size = static_cast<int32_t>(text.size());
  int32_t i = 0, word_start = -1;
  while (i < size) {
    int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, size, c);
    // Ill-formed UTF-8 gives a negative c. It counts as part of a word, so no bytes are lost.
    bool space = c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    if (space && word_start >= 0) {
      words.push_back(text.substr(static_cast<std::size_t>(word_start),
                                  static_cast<std::size_t>(at - word_start)));
      word_start = -1;
    } else if (!space && word_start < 0) {
      word_start = at;
    }
  }
  if (word_start >= 0) words.push_back(text.substr(static_cast<std::size_t>(word_start)));
  return words;
}

// Counts the bytes that are not UTF-8 continuation bytes: "Zoë" has 4 bytes and counts as 3.
std::size_t count_chars(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

bool starts_upper(std::string_view word) {
  if (word.empty()) return false;
  int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(word.data()), i, static_cast<int32_t>(word.size()), c);
  return c >= 0 && u_isUUppercase(c);
}

void add_unique(std::vector<std::string>& list, std::string_view text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
}

DecodingHints term_list_hints(const VocabularyInputs& inputs) {
  std::vector<std::string_view> candidates;
  if (inputs.hotwords) candidates = split_separators(*inputs.hotwords);
  for (const auto& term : inputs.terms) candidates.push_back(term.term);
  std::vector<std::string> terms;
  for (std::string_view candidate : candidates) {
    std::string_view trimmed = util::trim_unicode_space(candidate);
    if (trimmed.empty()) continue;
    add_unique(terms, trimmed);
    auto words = split_words(trimmed);
    if (words.size() < 2) continue;
    for (std::string_view word : words) {
      // Longer capitalised words of a phrase also become terms of their own: "Jan Vermeulen" adds
      // itself and "Vermeulen", but not "Jan", which has only 3 characters.
      if (count_chars(word) >= 5 && starts_upper(word)) add_unique(terms, word);
    }
  }
  if (terms.empty()) return std::monostate{};
  return transcript::VocabularyHotwords{std::move(terms)};
}

// Cut at a character boundary so that at most `limit` bytes remain.
std::string cut_to(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[at] is the first byte to go; if it is a continuation byte, its character straddles the
  // cut and goes as a whole. With limit 4, "abcé" (5 bytes) becomes "abc".
  std::size_t at = limit;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  text.resize(at);
  return text;
}

std::optional<std::string> multilingual_header(const VocabularyInputs& inputs) {
  if (!inputs.languages) return std::nullopt;
  std::vector<std::string_view> kept;
  for (const auto& language : *inputs.languages) {
    auto trimmed = util::trim_unicode_space(language);
    if (!trimmed.empty()) kept.push_back(trimmed);
  }
  // Blank entries are not counted, so one real language beside an empty one gives no header.
  if (kept.size() < 2) return std::nullopt;
  // For verbatim jobs the header gets 900 - 1 - 234 - 1 = 664 bytes, so header, space and sentence
  // come to 899. Otherwise it gets 898, as a cut may remove its full stop and one is then added.
  std::string header = fmt::format("Multilingual recording in {}.", fmt::join(kept, ", "));
  // A header so long that the prompt would pass its ceiling is shortened instead.
  return cut_to(std::move(header), inputs.verbatim
                                       ? kPromptCeiling - 1 - kDisfluencySentence.size() - 1
                                       : kPromptCeiling - 2);
}

std::string vocabulary_text(std::string_view hotwords, std::size_t budget) {
  std::string_view trimmed = util::trim_unicode_space(hotwords);
  // Text that fits keeps its own separators; only a longer one is rebuilt with ", " between
  // pieces.
  if (trimmed.size() <= budget) return std::string(trimmed);
  std::string joined;
  for (std::string_view piece : split_separators(hotwords)) {
    piece = util::trim_unicode_space(piece);
    if (piece.empty()) continue;
    std::size_t grown = joined.size() + (joined.empty() ? 0 : 2) + piece.size();
    // Stops at the first piece that does not fit, without trying shorter ones after it. With
    // budget 12, "alpha, beta, gamma" gives "alpha, beta" (11 bytes), as gamma would make 18.
    if (grown > budget) break;
    if (!joined.empty()) joined += ", ";
    joined += piece;
  }
  return joined;
}

DecodingHints prompt_hints(const VocabularyInputs& inputs) {
  auto header = multilingual_header(inputs);
  // The 2 covers the space after the header and a closing full stop; without a header only the
  // full stop is counted.
  long long header_cost = header ? static_cast<long long>(header->size()) + 2 : 1;
  long long budget = static_cast<long long>(kPromptCeiling) - header_cost -
                     (inputs.verbatim ? static_cast<long long>(kSentenceReserve) : 0);
  // A long header on a verbatim job can push the budget below zero: 664 bytes give 900 - 666 - 236
  // = -2. Cast to size_t unclamped, that would become a huge limit.
  budget = std::max(budget, 0LL);

  std::string body;
  if (inputs.hotwords) {
    body = vocabulary_text(*inputs.hotwords, static_cast<std::size_t>(budget));
    if (inputs.verbatim) {
      body = body.empty() ? std::string(kDisfluencySentence)
                          : body + ". " + std::string(kDisfluencySentence);
    }
  } else if (inputs.verbatim) {
    body = std::string(kDisfluencySentence);
  }
  body = std::string(util::trim_unicode_space(body));

  // Holds the lower-case pieces of the body, those of the hesitation sentence included, so that a
  // vocabulary term already there is not repeated.
  std::vector<std::string> known;
  for (std::string_view piece : split_separators(body)) {
    piece = util::trim_unicode_space(piece);
    if (!piece.empty()) known.push_back(util::unicode_lower(piece));
  }
  std::vector<const db::VocabularyTerm*> ordered;
  for (const auto& term : inputs.terms) ordered.push_back(&term);
  // Higher scope_kind values come first and so are the last to be lost when room runs out; the
  // stable sort keeps the given order within a scope.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
    return static_cast<int>(a->scope_kind) > static_cast<int>(b->scope_kind);
  });
  std::vector<std::string_view> extra;
  for (const auto* term : ordered) {
    std::string lower = util::unicode_lower(term->term);
    if (std::find(known.begin(), known.end(), lower) != known.end()) continue;
    known.push_back(std::move(lower));
    extra.push_back(term->term);
  }

  // The same ceiling less the header, its space and the full stop. The limit applies to body and
  // terms together, since out starts as the body.
  long long assembly = header ? 898 - static_cast<long long>(header->size()) : 899;
  auto limit = static_cast<std::size_t>(std::max(assembly, 0LL));
  std::string out = body;
  for (std::string_view term : extra) {
    if (!out.empty()) {
      // With no header and a body of 890 bytes, an 8-byte term would make 900, above 899, and ends
      // the list.
      if (out.size() + 2 + term.size() > limit) break;
      out += ", ";
      out += term;
    } else {
      if (term.size() > limit) break;
      out += term;
    }
  }
  std::string prompt = header ? (out.empty() ? *header : *header + " " + out) : out;
  if (prompt.empty()) return std::monostate{};
  char last = prompt.back();
  if (last != '.' && last != '!' && last != '?') prompt += ".";
  return transcript::VocabularyPrompt{std::move(prompt)};
}

}  // namespace

DecodingHints build_decoding_hints(bool term_list, const VocabularyInputs& inputs) {
  return term_list ? term_list_hints(inputs) : prompt_hints(inputs);
}

std::optional<std::string> unwritable_terms_notice(const std::vector<std::string>& terms) {
  if (terms.empty()) return std::nullopt;
  return fmt::format("Vocabulary terms the speech model cannot write, left out: {}",
                     fmt::join(terms, ", "));
}

}  // namespace tolvanmere::pipeline
