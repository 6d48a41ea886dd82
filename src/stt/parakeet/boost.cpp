/*
 * Encodes vocabulary terms as token ids, joins them into an Aho-Corasick automaton and lets their
 * tokens compete with the model's greedy choice during decoding. build_hotword_boost drops the
 * terms it cannot use and hands the rest to HotwordBoost::build, which makes the tree and then its
 * failure links. The finished automaton is not changed by step, so the match position belongs to
 * the caller, who starts at kRoot and passes back the position last returned.
 */
#include "stt/parakeet/boost.hpp"

#include <algorithm>
#include <deque>

#include "stt/parakeet/engine.hpp"
#include "tokenizer/tokenizer.hpp"

namespace tolvanmere::stt::parakeet {

std::optional<std::vector<std::uint32_t>> parakeet_token_ids(const tokenizer::Tokenizer& tokenizer,
                                                             std::string_view text) {
  const std::optional<int32_t> unk = tokenizer.token_to_id("<unk>");
  // A transcript never holds the blank, so a term that needs it cannot be written either.
  const std::optional<int32_t> blank = tokenizer.token_to_id("<blank>");
  tokenizer::Encoding encoding;
  try {
    encoding = tokenizer.encode(text, false);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (encoding.ids.empty()) return std::nullopt;
  std::vector<std::uint32_t> ids;
  ids.reserve(encoding.ids.size());
  for (int32_t id : encoding.ids) {
    // An absent `<unk>` or `<blank>` is an empty optional, which equals no id and so rejects
    // nothing. Negative ids must be caught before the cast to unsigned.
    if (id < 0 || id == unk || id == blank) return std::nullopt;
    ids.push_back(static_cast<std::uint32_t>(id));
  }
  return ids;
}

std::optional<HotwordBoost> HotwordBoost::build(
    std::span<const std::vector<std::uint32_t>> sequences, float start_score,
    float continuation_score) {
  HotwordBoost boost;
  boost.children_.emplace_back();
  for (const auto& sequence : sequences) {
    std::uint32_t node = kRoot;
    for (std::uint32_t token : sequence) {
      // The size before the append is the index the new node will get. Shared prefixes share
      // nodes: [5, 7] and [5, 9] give node 1 for 5, then 2 for 7 and 3 for 9.
      auto [it, added] = boost.children_[node].try_emplace(
          token, static_cast<std::uint32_t>(boost.children_.size()));
      node = it->second;
      if (added) boost.children_.emplace_back();
    }
  }
  if (boost.children_.size() == 1) return std::nullopt;

  boost.fail_.assign(boost.children_.size(), kRoot);
  // Breadth-first, because a link leads to a shallower node, whose own link must be final first.
  // With [5, 7] and [7, 8], the node for 5-7 links to the root's child 7.
  std::deque<std::uint32_t> queue{kRoot};
  while (!queue.empty()) {
    const std::uint32_t node = queue.front();
    queue.pop_front();
    for (const auto& [token, next] : boost.children_[node]) {
      // Children of the root keep kRoot; looked up here, they would find themselves and step would
      // never get back to the root.
      if (node != kRoot) {
        std::uint32_t f = boost.fail_[node];
        while (f != kRoot && !boost.child(f, token)) f = boost.fail_[f];
        boost.fail_[next] = boost.child(f, token).value_or(kRoot);
      }
      queue.push_back(next);
    }
  }
  boost.start_score_ = start_score;
  boost.continuation_score_ = continuation_score;
  return boost;
}

std::optional<std::uint32_t> HotwordBoost::child(std::uint32_t node, std::uint32_t token) const {
  const auto& map = children_[node];
  auto it = map.find(token);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

HotwordBoost::Choice HotwordBoost::step(std::uint32_t position, std::span<const float> token_logits,
                                        std::uint32_t greedy) const {
  std::uint32_t best = greedy;
  float value = greedy < token_logits.size() ? token_logits[greedy] : 0.0f;
  std::vector<std::uint32_t> offered;
  // From the longest partial match down to the root. A token met at a deeper node is not offered
  // again, so it gets the continuation bonus and not the start bonus as well.
  for (std::uint32_t node = position;; node = fail_[node]) {
    const float bonus = node == kRoot ? start_score_ : continuation_score_;
    for (const auto& [token, next] : children_[node]) {
      if (token >= token_logits.size()) continue;
      if (std::find(offered.begin(), offered.end(), token) != offered.end()) continue;
      offered.push_back(token);
      const float boosted = token_logits[token] + bonus;
      // A term token at 4.2 with a bonus of 1.0 beats a greedy 5.0. Ties go to the smaller id,
      // which keeps the result independent of the map's iteration order.
      if (boosted > value || (boosted == value && token < best)) {
        best = token;
        value = boosted;
      }
    }
    if (node == kRoot) break;
  }
  // The new position is the longest suffix of the match that the chosen token extends, or the root
  // if there is none.
  std::uint32_t node = position;
  while (true) {
    if (auto next = child(node, best)) return {best, *next};
    if (node == kRoot) return {best, kRoot};
    node = fail_[node];
  }
}

HotwordBoostPtr build_hotword_boost(const ParakeetEngine& engine,
                                    std::span<const std::string> terms, float start_score,
                                    float continuation_score) {
  std::vector<std::vector<std::uint32_t>> sequences;
  for (const std::string& term : terms) {
    auto ids = parakeet_token_ids(engine.tokenizer, term);
    if (!ids) continue;
    // step is given only the logits below the blank, so a term with a higher id could never be
    // completed.
    const bool in_range = std::all_of(ids->begin(), ids->end(),
                                      [&](std::uint32_t id) { return id < engine.blank_id(); });
    if (in_range) sequences.push_back(std::move(*ids));
  }
  auto boost = HotwordBoost::build(sequences, start_score, continuation_score);
  if (!boost) return nullptr;
  return HotwordBoostPtr(new HotwordBoost(std::move(*boost)));
}

void HotwordBoostDeleter::operator()(HotwordBoost* boost) const {
  delete boost;
}

}  // namespace tolvanmere::stt::parakeet
