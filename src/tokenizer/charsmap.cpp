/*
 * Finds the replacement for the start of a UTF-8 string by walking a double-array trie. The blob
 * is split into trie units and a pool of strings, and both public lookups run the same walk, one
 * of them stopping at the first rule met. A match is a view into the map's own pool, so it must
 * not outlive the map.
 */
#include "tokenizer/charsmap.hpp"

#include <fmt/format.h>

#include <cstring>

namespace tolvanmere::tokenizer {

namespace {

// Fields of a darts-clone unit.
bool has_leaf(uint32_t unit) {
  return (unit >> 8) & 1;
}
uint32_t value(uint32_t unit) {
  return unit & ((1u << 31) - 1);
}
// Bit 31 stays in the comparison, so a unit that has it set never equals an input byte.
uint32_t label(uint32_t unit) {
  return unit & ((1u << 31) | 0xFF);
}
// Bit 9 adds a shift of 8: upper bits of 3 give 3 without it and 768 with it.
uint32_t offset(uint32_t unit) {
  return (unit >> 10) << ((unit & (1u << 9)) >> 6);
}

}  // namespace

Result<CharsMap> CharsMap::parse(std::string_view blob) {
  if (blob.size() < 4) return fail("precompiled charsmap: shorter than its header");
  uint32_t trie_bytes = 0;
  for (int i = 3; i >= 0; --i) trie_bytes = (trie_bytes << 8) | static_cast<uint8_t>(blob[i]);
  if (trie_bytes % 4 != 0 || trie_bytes > blob.size() - 4)
    return fail(fmt::format("precompiled charsmap: trie of {} bytes in a map of {}", trie_bytes,
                            blob.size()));
  CharsMap map;
  map.units_.resize(trie_bytes / 4);
  for (size_t i = 0; i < map.units_.size(); ++i) {
    uint32_t unit = 0;
    for (int b = 3; b >= 0; --b) unit = (unit << 8) | static_cast<uint8_t>(blob[4 + i * 4 + b]);
    map.units_[i] = unit;
  }
  map.strings_ = std::string(blob.substr(4 + trie_bytes));
  return map;
}

std::optional<CharsMap::Match> CharsMap::longest_prefix(std::string_view input) const {
  return prefix(input, true);
}

std::optional<CharsMap::Match> CharsMap::shortest_prefix(std::string_view input) const {
  return prefix(input, false);
}

std::optional<CharsMap::Match> CharsMap::prefix(std::string_view input, bool longest) const {
  if (units_.empty()) return std::nullopt;
  std::optional<uint32_t> found_value;
  size_t found_length = 0;
  size_t node = offset(units_[0]);
  for (size_t i = 0; i < input.size(); ++i) {
    auto byte = static_cast<uint8_t>(input[i]);
    node ^= byte;
    if (node >= units_.size()) break;
    uint32_t unit = units_[node];
    if (label(unit) != byte) break;
    node ^= offset(unit);
    if (node >= units_.size()) break;
    // `node` is now the base of the children, and a leaf's value sits at that slot itself.
    if (has_leaf(unit)) {
      found_value = value(units_[node]);
      found_length = i + 1;
      if (!longest) break;
    }
  }
  if (!found_value || *found_value >= strings_.size()) return std::nullopt;
  const char* start = strings_.data() + *found_value;
  size_t room = strings_.size() - *found_value;
  // The bound keeps the scan inside the pool when the last string has no terminator.
  size_t length = strnlen(start, room);
  return Match{found_length, std::string_view(start, length)};
}

}  // namespace tolvanmere::tokenizer
