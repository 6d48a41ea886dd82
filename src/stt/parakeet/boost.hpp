#pragma once
// The hotword boost: vocabulary terms as token sequences in a prefix tree with failure links.
// On every step where the model emits a token, the tokens that start a term or continue the
// partial match compete with the model's choice after a bonus on their logits.
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "stt/parakeet/parakeet.hpp"

namespace tolvanmere::stt::parakeet {

class HotwordBoost {
 public:
  // None when `sequences` holds no non-empty sequence.
  static std::optional<HotwordBoost> build(std::span<const std::vector<std::uint32_t>> sequences,
                                           float start_score, float continuation_score);

  struct Choice {
    std::uint32_t token;
    std::uint32_t position;
  };
  // `token_logits`: the step's logits of the ordinary tokens (the blank excluded), so that no
  // candidate can be the blank or lie outside them. `greedy` is the model's own non-blank choice.
  Choice step(std::uint32_t position, std::span<const float> token_logits,
              std::uint32_t greedy) const;

  static constexpr std::uint32_t kRoot = 0;
  std::size_t node_count() const { return children_.size(); }
  std::uint32_t failure(std::uint32_t node) const { return fail_[node]; }
  std::optional<std::uint32_t> child(std::uint32_t node, std::uint32_t token) const;

 private:
  std::vector<std::unordered_map<std::uint32_t, std::uint32_t>> children_;
  std::vector<std::uint32_t> fail_;
  float start_score_ = 0.0f;
  float continuation_score_ = 0.0f;
};

}  // namespace tolvanmere::stt::parakeet
