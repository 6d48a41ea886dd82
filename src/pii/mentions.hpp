#pragma once
// The mention sweep: where a registry's identities occur in a segment text, recomputed from the
// variants every time, never stored. The interface runs the same rules on its side, and both are
// held to one shared table of cases.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "export/pii_types.hpp"

namespace tolvanmere::pii {

using exports::OccurrenceOverride;
using exports::PiiEntity;

struct SurfaceEntry {
  std::string entity_id;
  std::vector<std::string> words;  // norms of the variant's tokens, never empty
  bool sweep_safe = false;
  bool capitalised = false;
  // A sign the variant starts with outside its first word ("+" of a phone number, "@" of a
  // handle): a mention takes it in when the text has it there too.
  char lead = 0;
};

// Looked up by a view of a token's text, without a copy of it.
struct WordHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view word) const {
    return std::hash<std::string_view>{}(word);
  }
};

struct SurfaceIndex {
  std::vector<SurfaceEntry> entries;
  std::unordered_map<std::string, std::vector<std::size_t>, WordHash, std::equal_to<>>
      by_first_word;
};

enum class MentionConfidence : std::uint8_t { exact, suffix, unsafe_form, lowercased };

std::string_view confidence_name(MentionConfidence confidence);

struct EntityMention {
  std::string entity_id;
  std::uint64_t char_start = 0;  // UTF-16 units
  std::uint64_t char_end = 0;
  std::string surface;
  std::string surface_norm;
  std::uint64_t ordinal = 0;
  MentionConfidence confidence = MentionConfidence::exact;
  bool accepted = false;
};

// One entry per variant of every entity that is not excluded, in the given order.
SurfaceIndex build_surface_index(std::span<const PiiEntity> entities);

// The mentions of `text` in text order, the segment's decisions applied.
std::vector<EntityMention> find_entity_mentions(const SurfaceIndex& index, std::string_view text,
                                                std::span<const OccurrenceOverride> decisions);

// The norm without a possessive ending ('s, ’s, ʼs, ', ’) and the characters removed.
std::pair<std::string_view, std::size_t> strip_possessive(std::string_view norm);

// The UTF-16 length of the shortest start of `text` whose norm has `norm_chars` characters.
std::uint64_t norm_prefix_utf16_len(std::string_view text, std::size_t norm_chars);

}  // namespace tolvanmere::pii
