#pragma once
// Finds every occurrence of many literals in one pass over a text (Aho-Corasick over bytes), so
// that thousands of spans searched over a whole file cost one scan instead of one per span.
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvanmere::redact {

class MultiSearch {
 public:
  // Adds a literal (not empty) and returns its index.
  std::size_t add(std::string_view literal);
  // Prepares the search; call once after the last add.
  void build();
  // Every occurrence, overlapping ones included, as (literal index, byte start), ordered by
  // their end in the text.
  std::vector<std::pair<std::size_t, std::size_t>> find_all(std::string_view text) const;

 private:
  struct Node {
    std::vector<std::pair<unsigned char, int>> next;  // sorted by byte
    int fail = 0;
    int output = -1;  // the literal ending here, or -1
    int dict = -1;    // nearest node along the fail links that ends a literal
    std::size_t depth = 0;
  };
  int child(int node, unsigned char c) const;
  std::vector<Node> nodes_{Node{}};
  std::size_t patterns_ = 0;
};

}  // namespace tolvanmere::redact
