#include "assistant/edit_words.hpp"

#include <algorithm>
#include <cmath>

#include <unicode/utf8.h>

#include "assistant/edit_text.hpp"
#include "util/text.hpp"

namespace tolvanmere::assistant {
namespace {

bool in_split_class(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF);
}

bool in_wide_class(char32_t c) {
  return in_split_class(c) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF);
}

char32_t first_char(std::string_view text) {
  std::size_t i = 0;
  UChar32 c = 0;
  U8_NEXT(text.data(), i, text.size(), c);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

char32_t last_char(std::string_view text) {
  std::int32_t i = static_cast<std::int32_t>(text.size());
  UChar32 c = 0;
  U8_PREV(text.data(), 0, i, c);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// One character's full lower-case mapping.
std::u32string lower_char(char32_t c) {
  if (c < 0x80) {
    return std::u32string(1, (c >= U'A' && c <= U'Z') ? c + 32 : c);
  }
  std::string one;
  util::append_utf8(one, c);
  return to_code_points(util::unicode_lower(one));
}

struct Match {
  std::size_t begin = 0;
  std::size_t end = 0;
  const db::Word* word = nullptr;
};

// First position from `cursor` where `needle` occurs, exactly or by lower-case mappings.
std::optional<std::size_t> find_from(const std::u32string& text,
                                     const std::vector<std::u32string>& text_lower,
                                     const std::u32string& needle, std::size_t cursor) {
  if (needle.size() > text.size()) return std::nullopt;
  if (auto at = text.find(needle, cursor); at != std::u32string::npos) return at;
  std::vector<std::u32string> needle_lower;
  for (char32_t c : needle) needle_lower.push_back(lower_char(c));
  for (std::size_t p = cursor; p + needle.size() <= text.size(); ++p) {
    bool equal = true;
    for (std::size_t k = 0; k < needle.size() && equal; ++k) {
      equal = text_lower[p + k] == needle_lower[k];
    }
    if (equal) return p;
  }
  return std::nullopt;
}

std::vector<Match> match_timed_words(const std::u32string& text,
                                     const std::vector<db::Word>& timed) {
  std::vector<std::u32string> text_lower;
  text_lower.reserve(text.size());
  for (char32_t c : text) text_lower.push_back(lower_char(c));
  std::vector<Match> matches;
  std::size_t cursor = 0;
  for (const db::Word& word : timed) {
    std::u32string needle = to_code_points(util::trim_unicode_space(word.word));
    if (needle.empty()) continue;
    while (cursor < text.size() && is_unicode_space(text[cursor])) ++cursor;
    auto at = find_from(text, text_lower, needle, cursor);
    if (!at) {
      const std::size_t full = needle.size();
      while (!needle.empty() &&
             std::u32string_view(U".,!?;:").find(needle.back()) != std::u32string_view::npos) {
        needle.pop_back();
      }
      if (needle.empty() || needle.size() == full) continue;
      at = find_from(text, text_lower, needle, cursor);
      if (!at) continue;
    }
    const std::size_t end = std::min(*at + needle.size(), text.size());
    matches.push_back({*at, end, &word});
    cursor = end;
  }
  return matches;
}

void fill_missing_times(std::vector<EditorWord>& words, std::vector<bool>& timed,
                        double segment_start, double segment_end) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (timed[i]) continue;
    double start = segment_start;
    for (std::size_t k = i; k-- > 0;) {
      if (timed[k]) {
        start = words[k].end;
        break;
      }
    }
    double end = segment_end;
    for (std::size_t k = i + 1; k < words.size(); ++k) {
      if (timed[k]) {
        end = words[k].start;
        break;
      }
    }
    words[i].start = start;
    words[i].end = std::max(start, end);
    timed[i] = true;
  }
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> word_spans(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  bool inside = false;
  std::size_t word_start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    UChar32 raw = 0;
    U8_NEXT(text.data(), i, text.size(), raw);
    const char32_t c = raw < 0 ? U'\uFFFD' : static_cast<char32_t>(raw);
    if (is_unicode_space(c) || c == U'\uFEFF') {
      if (inside) spans.emplace_back(word_start, at);
      inside = false;
    } else if (!inside) {
      inside = true;
      word_start = at;
    } else if (in_split_class(c)) {
      spans.emplace_back(word_start, at);
      word_start = at;
    }
  }
  if (inside) spans.emplace_back(word_start, text.size());
  return spans;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  for (auto [begin, end] : word_spans(text)) words.emplace_back(text.substr(begin, end - begin));
  return words;
}

std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    if (word.empty()) continue;
    if (!out.empty() && !(in_wide_class(last_char(out)) && in_wide_class(first_char(word)))) {
      out.push_back(' ');
    }
    out += word;
  }
  return out;
}

std::vector<EditorWord> segment_words(std::string_view text, std::string_view words_json,
                                      double segment_start, double segment_end) {
  auto parsed = db::parse_words_json(words_json);
  const std::vector<db::Word> timed = parsed ? std::move(*parsed) : std::vector<db::Word>{};
  // Code points of the text and the byte offset where each begins, plus the text's length.
  std::u32string cps;
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < text.size();) {
    offsets.push_back(i);
    UChar32 c = 0;
    U8_NEXT(text.data(), i, text.size(), c);
    cps.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  offsets.push_back(text.size());
  auto to_index = [&](std::size_t byte) {
    return static_cast<std::size_t>(std::lower_bound(offsets.begin(), offsets.end(), byte) -
                                    offsets.begin());
  };
  const std::vector<Match> matches = match_timed_words(cps, timed);

  std::vector<EditorWord> words;
  std::vector<bool> has_time;
  for (auto [byte_begin, byte_end] : word_spans(text)) {
    EditorWord word{std::string(text.substr(byte_begin, byte_end - byte_begin)),
                    byte_begin,
                    byte_end,
                    0,
                    0,
                    std::nullopt};
    const std::size_t a = to_index(byte_begin);
    const std::size_t b = to_index(byte_end);
    bool any = false;
    for (const Match& m : matches) {
      if (!(m.begin < b && a < m.end)) continue;
      word.start = any ? std::min(word.start, m.word->start) : m.word->start;
      word.end = any ? std::max(word.end, m.word->end) : m.word->end;
      any = true;
      if (m.word->confidence) {
        word.confidence =
            word.confidence ? std::min(*word.confidence, *m.word->confidence) : *m.word->confidence;
      }
    }
    words.push_back(std::move(word));
    has_time.push_back(any);
  }
  fill_missing_times(words, has_time, segment_start, segment_end);
  return words;
}

std::vector<std::string> normalize_word_list(const std::vector<std::string>& words,
                                             std::string_view language) {
  std::vector<std::string> keys;
  keys.reserve(words.size());
  for (const std::string& word : words) {
    std::string key;
    for (const std::string& token : normalize_tokens(word, language)) {
      if (!key.empty()) key.push_back(' ');
      key += token;
    }
    keys.push_back(std::move(key));
  }
  return keys;
}

std::optional<std::size_t> locate_edit_words(const std::vector<std::string>& segment_words,
                                             const std::vector<std::string>& old_words,
                                             std::size_t hint, std::string_view language) {
  const std::size_t n = segment_words.size();
  const std::size_t m = old_words.size();
  if (m == 0 || m > n) return std::nullopt;
  auto nearest = [hint](const std::vector<std::size_t>& found) -> std::optional<std::size_t> {
    if (found.empty()) return std::nullopt;
    auto distance = [hint](std::size_t p) { return p > hint ? p - hint : hint - p; };
    std::size_t best = found.front();
    for (std::size_t p : found) {
      if (distance(p) < distance(best)) best = p;
    }
    return best;
  };
  std::vector<std::size_t> found;
  for (std::size_t p = 0; p + m <= n; ++p) {
    if (std::equal(old_words.begin(), old_words.end(), segment_words.begin() + p)) {
      found.push_back(p);
    }
  }
  if (!found.empty()) return nearest(found);
  const std::vector<std::string> old_keys = normalize_word_list(old_words, language);
  const std::vector<std::string> keys = normalize_word_list(segment_words, language);
  for (std::size_t p = 0; p + m <= n; ++p) {
    if (std::equal(old_keys.begin(), old_keys.end(), keys.begin() + p)) found.push_back(p);
  }
  return nearest(found);
}

SplicedSegment splice_segment(std::string_view text, const std::vector<EditorWord>& words,
                              std::size_t first, std::size_t last,
                              const std::vector<std::string>& new_words) {
  const std::string inserted = join_words(new_words);
  SplicedSegment out;
  const std::size_t begin = words[first].byte_start;
  const std::size_t end = words[last - 1].byte_end;
  if (!inserted.empty()) {
    out.text = std::string(text.substr(0, begin)) + inserted + std::string(text.substr(end));
  } else if (last < words.size()) {
    out.text =
        std::string(text.substr(0, begin)) + std::string(text.substr(words[last].byte_start));
  } else if (first > 0) {
    out.text =
        std::string(text.substr(0, words[first - 1].byte_end)) + std::string(text.substr(end));
  } else {
    out.text = std::string(text.substr(0, begin)) + std::string(text.substr(end));
  }
  const std::vector<std::string> added = split_words(inserted);
  auto as_word = [](const EditorWord& w) { return db::Word{w.text, w.start, w.end, w.confidence}; };
  for (std::size_t i = 0; i < first; ++i) out.words.push_back(as_word(words[i]));
  const std::size_t replaced = last - first;
  const double span_start = words[first].start;
  const double span_end = std::max(words[last - 1].end, span_start);
  for (std::size_t k = 0; k < added.size(); ++k) {
    if (added.size() == replaced) {
      out.words.push_back({added[k], words[first + k].start, words[first + k].end, std::nullopt});
    } else {
      const double step = (span_end - span_start) / static_cast<double>(added.size());
      out.words.push_back({added[k], span_start + static_cast<double>(k) * step,
                           span_start + static_cast<double>(k + 1) * step, std::nullopt});
    }
  }
  for (std::size_t i = last; i < words.size(); ++i) out.words.push_back(as_word(words[i]));
  return out;
}

}  // namespace tolvanmere::assistant
