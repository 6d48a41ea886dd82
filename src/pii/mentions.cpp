#include "pii/mentions.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "pii/name_endings.hpp"
#include "pii/normalize.hpp"

namespace tolvanmere::pii {
namespace {

constexpr std::size_t kMinSuffixStem = 4;
constexpr std::size_t kMaxSuffixExtra = 3;

UChar32 first_char(std::string_view text) {
  if (text.empty()) return -1;
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
  return c;
}

// Byte length of the first `chars` code points of a UTF-8 text.
std::size_t prefix_bytes(std::string_view text, std::size_t chars) {
  std::size_t bytes = 0;
  std::size_t seen = 0;
  while (bytes < text.size()) {
    if ((static_cast<unsigned char>(text[bytes]) & 0xC0) != 0x80) {
      if (seen == chars) break;
      ++seen;
    }
    ++bytes;
  }
  return bytes;
}

struct TokenKey {
  std::string_view stem;  // the norm without its possessive ending
  std::size_t stem_chars = 0;
  std::size_t stripped = 0;
};

// Best first: a name in one of its endings is as sure as the name itself, an inflection the
// table does not know is not.
enum class MatchKind { exact, inflected, suffix };

struct Match {
  std::size_t entry = 0;
  std::size_t words = 0;
  MatchKind kind = MatchKind::exact;
  // How many normalised characters of the last token belong to the name.
  std::size_t last_chars = 0;
};

struct Ending {
  std::string drop;
  std::string add;
};

// The endings' norms, each pair once.
const std::vector<Ending>& endings() {
  static const std::vector<Ending> table = [] {
    std::vector<Ending> out;
    for (const NameEnding& row : name_endings()) {
      Ending ending{normalize_for_matching(row.drop), normalize_for_matching(row.add)};
      const bool known = std::any_of(out.begin(), out.end(), [&](const Ending& e) {
        return e.drop == ending.drop && e.add == ending.add;
      });
      if (!known) out.push_back(std::move(ending));
    }
    return out;
  }();
  return table;
}

// The endings that add something, by the last byte of what they add: a token is tried against
// those that can end it.
const std::array<std::vector<std::size_t>, 256>& endings_by_last_byte() {
  static const std::array<std::vector<std::size_t>, 256> table = [] {
    std::array<std::vector<std::size_t>, 256> out;
    for (std::size_t e = 0; e < endings().size(); ++e) {
      const std::string& add = endings()[e].add;
      if (!add.empty()) out[static_cast<unsigned char>(add.back())].push_back(e);
    }
    return out;
  }();
  return table;
}

bool ends_in_letter(std::string_view text) {
  if (text.empty()) return false;
  int32_t end = static_cast<int32_t>(text.size());
  UChar32 last;
  U8_PREV(text.data(), 0, end, last);
  return last >= 0 && u_hasBinaryProperty(last, UCHAR_ALPHABETIC);
}

// Whether `token` is the name word `word` with one of the table's endings: the word without
// what the ending drops, still ending in a letter, and then what it adds. A single short word is
// too often an ordinary one with such an ending ("Evas", "Dans"): it needs four letters, as a
// suffix does; after the other words of a longer name any length will do ("Kari Bøs"). Gives
// the normalised characters of the token that are the name: the whole word when the ending only
// adds, the whole token when it changes the word.
std::optional<std::size_t> inflection(std::string_view word, std::string_view token,
                                      std::size_t words) {
  if (token.size() <= word.size() / 2 || token.front() != word.front()) return std::nullopt;
  if (words == 1 && code_point_count(word) < kMinSuffixStem) return std::nullopt;
  for (const std::size_t e : endings_by_last_byte()[static_cast<unsigned char>(token.back())]) {
    const Ending& ending = endings()[e];
    if (!word.ends_with(ending.drop)) continue;
    const std::string_view base = word.substr(0, word.size() - ending.drop.size());
    if (!ends_in_letter(base) || token.size() != base.size() + ending.add.size()) continue;
    if (!token.starts_with(base) || !token.ends_with(ending.add)) continue;
    return code_point_count(ending.drop.empty() ? word : token);
  }
  return std::nullopt;
}

// A word of the entry against a token: exact, in one of its endings, or (the last word only)
// by a suffix of up to three characters.
std::optional<MatchKind> match_word(const std::string& w, const TokenKey& key, bool last,
                                    std::size_t words, std::size_t& name_chars) {
  const std::string_view t = key.stem;
  name_chars = key.stem_chars;
  if (t == w) return MatchKind::exact;
  if (auto chars = inflection(w, t, words)) {
    name_chars = *chars;
    return MatchKind::inflected;
  }
  if (!last) return std::nullopt;
  const std::size_t w_chars = code_point_count(w);
  if (w_chars < kMinSuffixStem || !t.starts_with(w) || key.stem_chars > w_chars + kMaxSuffixExtra) {
    return std::nullopt;
  }
  name_chars = w_chars;
  return MatchKind::suffix;
}

std::optional<Match> match_entry(const SurfaceEntry& entry, std::span<const TokenKey> keys,
                                 std::size_t at) {
  const std::size_t k = entry.words.size();
  if (at + k > keys.size()) return std::nullopt;
  Match match{0, k, MatchKind::exact, 0};
  for (std::size_t m = 0; m < k; ++m) {
    std::size_t name_chars = 0;
    const auto kind = match_word(entry.words[m], keys[at + m], m + 1 == k, k, name_chars);
    if (!kind) return std::nullopt;
    match.kind = std::max(match.kind, *kind);
    if (m + 1 == k) match.last_chars = name_chars;
  }
  return match;
}

std::optional<Match> best_match(const SurfaceIndex& index, std::span<const TokenKey> keys,
                                std::size_t at) {
  const TokenKey& key = keys[at];
  std::optional<Match> best;
  auto consider = [&](std::string_view word) {
    const auto found = index.by_first_word.find(word);
    if (found == index.by_first_word.end()) return;
    for (const std::size_t entry : found->second) {
      auto candidate = match_entry(index.entries[entry], keys, at);
      if (!candidate) continue;
      candidate->entry = entry;
      if (!best || candidate->words > best->words ||
          (candidate->words == best->words && candidate->kind < best->kind)) {
        best = candidate;
      }
    }
  };
  consider(key.stem);
  const std::size_t n = key.stem_chars;
  if (n > kMinSuffixStem) {
    const std::size_t lowest = std::max(kMinSuffixStem, n - kMaxSuffixExtra);
    for (std::size_t j = n - 1; j >= lowest; --j) {
      consider(key.stem.substr(0, prefix_bytes(key.stem, j)));
    }
  }
  // The first word in one of the endings: the word it was made from.
  if (key.stem.empty()) return best;
  std::string word;
  for (const std::size_t e : endings_by_last_byte()[static_cast<unsigned char>(key.stem.back())]) {
    const Ending& ending = endings()[e];
    if (key.stem.size() <= ending.add.size() || !key.stem.ends_with(ending.add)) continue;
    word.assign(key.stem.substr(0, key.stem.size() - ending.add.size()));
    word += ending.drop;
    consider(word);
  }
  return best;
}

// A one-word name written with a capital may be an ordinary word in lower case ("Berg", "berg");
// a name of several words matched word for word is the name in any case ("ilkay ışık").
MentionConfidence confidence_of(const SurfaceEntry& entry, MatchKind kind,
                                std::string_view first_token_text) {
  if (!entry.sweep_safe) return MentionConfidence::unsafe_form;
  const UChar32 c = first_char(first_token_text);
  if (entry.capitalised && entry.words.size() == 1 && c >= 0 &&
      u_hasBinaryProperty(c, UCHAR_LOWERCASE)) {
    return MentionConfidence::lowercased;
  }
  return kind == MatchKind::suffix ? MentionConfidence::suffix : MentionConfidence::exact;
}

char lead_sign(std::string_view variant) {
  const std::size_t first = variant.find_first_not_of(" \t");
  if (first == std::string_view::npos || first + 1 >= variant.size()) return 0;
  const char c = variant[first];
  return (c == '+' || c == '@') ? c : 0;
}

}  // namespace

std::string_view confidence_name(MentionConfidence confidence) {
  static constexpr std::array<std::string_view, 4> kNames = {"exact", "suffix", "unsafe_form",
                                                             "lowercased"};
  return kNames[static_cast<std::size_t>(confidence)];
}

SurfaceIndex build_surface_index(std::span<const PiiEntity> entities) {
  SurfaceIndex index;
  for (const PiiEntity& entity : entities) {
    if (entity.status == exports::EntityStatus::excluded) continue;
    for (const exports::Variant& variant : entity.variants) {
      std::vector<WordToken> tokens = tokenize_for_matching(variant.text);
      if (tokens.empty()) continue;
      SurfaceEntry entry;
      entry.entity_id = entity.id;
      for (WordToken& token : tokens) entry.words.push_back(std::move(token.norm));
      entry.sweep_safe = variant.sweep_safe;
      const UChar32 c = first_char(variant.text);
      entry.capitalised = c >= 0 && u_hasBinaryProperty(c, UCHAR_UPPERCASE);
      entry.lead = lead_sign(variant.text);
      index.by_first_word[entry.words.front()].push_back(index.entries.size());
      index.entries.push_back(std::move(entry));
    }
  }
  return index;
}

std::pair<std::string_view, std::size_t> strip_possessive(std::string_view norm) {
  struct Ending {
    std::string_view text;
    std::size_t chars;
  };
  static constexpr std::array<Ending, 5> kEndings = {
      {{"'s", 2}, {"\u2019s", 2}, {"\u02BCs", 2}, {"'", 1}, {"\u2019", 1}}};
  for (const Ending& ending : kEndings) {
    if (norm.size() > ending.text.size() && norm.ends_with(ending.text)) {
      return {norm.substr(0, norm.size() - ending.text.size()), ending.chars};
    }
  }
  return {norm, 0};
}

std::uint64_t norm_prefix_utf16_len(std::string_view text, std::size_t norm_chars) {
  std::size_t counted = 0;
  std::uint64_t units = 0;
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    if (counted >= norm_chars) break;
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    if (c >= 0 && c < 0x80) {
      const bool space = c == ' ' || (c >= '\t' && c <= '\r');
      counted += space ? 0 : 1;
    } else {
      counted += code_point_count(normalize_for_matching(text.substr(at, i - at)));
    }
    units += (c >= 0x10000) ? 2 : 1;
  }
  return units;
}

std::vector<EntityMention> find_entity_mentions(const SurfaceIndex& index, std::string_view text,
                                                std::span<const OccurrenceOverride> decisions) {
  std::vector<EntityMention> mentions;
  if (text.empty() || index.entries.empty()) return mentions;
  const std::vector<WordToken> tokens = tokenize_for_matching(text);
  std::vector<TokenKey> keys;
  keys.reserve(tokens.size());
  for (const WordToken& token : tokens) {
    const auto [stem, stripped] = strip_possessive(token.norm);
    keys.push_back({stem, code_point_count(stem), stripped});
  }
  std::map<std::pair<std::string, std::string>, std::uint64_t> seen;
  for (std::size_t i = 0; i < tokens.size();) {
    const std::optional<Match> match = best_match(index, keys, i);
    if (!match) {
      ++i;
      continue;
    }
    const SurfaceEntry& entry = index.entries[match->entry];
    const WordToken& last = tokens[i + match->words - 1];
    const TokenKey& last_key = keys[i + match->words - 1];
    EntityMention mention;
    mention.entity_id = entry.entity_id;
    mention.char_start = tokens[i].start;
    if (entry.lead != 0 && mention.char_start > 0 &&
        utf16_slice(text, mention.char_start - 1, mention.char_start) ==
            std::string_view(&entry.lead, 1)) {
      --mention.char_start;
    }
    // An ending that only adds, a suffix and a possessive stay outside the mention.
    if (match->last_chars == last_key.stem_chars && last_key.stripped == 0) {
      mention.char_end = last.end;
    } else {
      mention.char_end = last.start + norm_prefix_utf16_len(last.text, match->last_chars);
    }
    mention.surface = utf16_slice(text, mention.char_start, mention.char_end);
    mention.surface_norm = normalize_for_matching(mention.surface);
    mention.ordinal = seen[{mention.entity_id, mention.surface_norm}]++;
    mention.confidence = confidence_of(entry, match->kind, tokens[i].text);
    const bool held = mention.confidence != MentionConfidence::exact;
    bool dropped = false;
    for (const OccurrenceOverride& decision : decisions) {
      if (decision.entity_id != mention.entity_id ||
          decision.surface_norm != mention.surface_norm ||
          decision.ordinal != static_cast<std::int64_t>(mention.ordinal)) {
        continue;
      }
      if (decision.include) {
        mention.confidence = MentionConfidence::exact;
        mention.accepted = held;
      } else {
        dropped = true;
      }
      break;
    }
    if (!dropped) mentions.push_back(std::move(mention));
    i += match->words;
  }
  return mentions;
}

}  // namespace tolvanmere::pii
