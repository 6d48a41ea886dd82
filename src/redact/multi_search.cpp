/*
 * Grows a tree of literals byte by byte, links each node to the longest shorter match to fall back
 * on, and then walks a text once through it. All calls of add come first, then one build, then as
 * many searches as wanted, since find_all changes nothing. Nodes name each other by index in
 * nodes_, with the root at 0, because the vector may move its elements as it grows.
 */
#include "redact/multi_search.hpp"

#include <algorithm>
#include <deque>

namespace tolvanmere::redact {

int MultiSearch::child(int node, unsigned char c) const {
  const auto& next = nodes_[static_cast<std::size_t>(node)].next;
  auto it = std::lower_bound(
      next.begin(), next.end(), c,
      [](const std::pair<unsigned char, int>& e, unsigned char b) { return e.first < b; });
  return it != next.end() && it->first == c ? it->second : -1;
}

std::size_t MultiSearch::add(std::string_view literal) {
  int node = 0;
  for (const char ch : literal) {
    const auto c = static_cast<unsigned char>(ch);
    int found = child(node, c);
    if (found < 0) {
      found = static_cast<int>(nodes_.size());
      Node fresh;
      fresh.depth = nodes_[static_cast<std::size_t>(node)].depth + 1;
      nodes_.push_back(std::move(fresh));
      // Taken only after push_back, which may move the nodes and leave an earlier reference
      // dangling.
      auto& next = nodes_[static_cast<std::size_t>(node)].next;
      next.insert(std::lower_bound(next.begin(), next.end(), std::pair<unsigned char, int>(c, -1),
                                   [](const auto& a, const auto& b) { return a.first < b.first; }),
                  {c, found});
    }
    node = found;
  }
  auto& end = nodes_[static_cast<std::size_t>(node)];
  // A literal added again gets its first index: adding "ab", "abc", "ab" gives 0, 1, 0.
  if (end.output < 0) end.output = static_cast<int>(patterns_++);
  return static_cast<std::size_t>(end.output);
}

void MultiSearch::build() {
  std::deque<int> queue;
  for (const auto& [c, n] : nodes_[0].next) {
    nodes_[static_cast<std::size_t>(n)].fail = 0;
    queue.push_back(n);
  }
  // Breadth first, so a node's fail target, being less deep, has its own links ready when they are
  // read.
  while (!queue.empty()) {
    const int node = queue.front();
    queue.pop_front();
    for (const auto& [c, n] : nodes_[static_cast<std::size_t>(node)].next) {
      int f = nodes_[static_cast<std::size_t>(node)].fail;
      while (f != 0 && child(f, c) < 0) f = nodes_[static_cast<std::size_t>(f)].fail;
      const int target = child(f, c);
      Node& entry = nodes_[static_cast<std::size_t>(n)];
      entry.fail = target >= 0 && target != n ? target : 0;
      const Node& fail = nodes_[static_cast<std::size_t>(entry.fail)];
      entry.dict = fail.output >= 0 ? entry.fail : fail.dict;
      queue.push_back(n);
    }
  }
}

std::vector<std::pair<std::size_t, std::size_t>> MultiSearch::find_all(
    std::string_view text) const {
  std::vector<std::pair<std::size_t, std::size_t>> hits;
  int node = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    int next = child(node, c);
    while (next < 0 && node != 0) {
      node = nodes_[static_cast<std::size_t>(node)].fail;
      next = child(node, c);
    }
    node = next < 0 ? 0 : next;
    for (int at = nodes_[static_cast<std::size_t>(node)].output >= 0
                      ? node
                      : nodes_[static_cast<std::size_t>(node)].dict;
         at >= 0; at = nodes_[static_cast<std::size_t>(at)].dict) {
      // With "she" as 0 and "he" as 1, the e of "ushers" at i = 3 gives (0, 1) and then (1, 2):
      // the start is i + 1 less the depth, and of literals ending together the longer comes first.
      const Node& hit = nodes_[static_cast<std::size_t>(at)];
      hits.emplace_back(static_cast<std::size_t>(hit.output), i + 1 - hit.depth);
    }
  }
  return hits;
}

}  // namespace tolvanmere::redact
