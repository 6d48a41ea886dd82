#pragma once
// SentencePiece's precompiled character map: a double-array trie (darts-clone layout) from UTF-8
// sequences to offsets in a blob of zero-terminated replacement strings.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace tolvanmere::tokenizer {

class CharsMap {
 public:
  // `blob`: a little-endian 32-bit trie size in bytes, the trie units, then the strings.
  static Result<CharsMap> parse(std::string_view blob);

  struct Match {
    size_t length;             // bytes of the input the rule consumes
    std::string_view replace;  // what they become
  };
  // The longest rule that matches a prefix of `input`, as SentencePiece's normaliser picks it.
  std::optional<Match> longest_prefix(std::string_view input) const;
  // The shortest such rule, as the reference tokenizer library picks it.
  std::optional<Match> shortest_prefix(std::string_view input) const;

 private:
  std::optional<Match> prefix(std::string_view input, bool longest) const;

  std::vector<uint32_t> units_;
  std::string strings_;
};

}  // namespace tolvanmere::tokenizer
