#pragma once
// The audio check of an assistant's edit: the stretch of the recording around the edit's words
// that is heard again, the comparison tokens of the old and the new wording in their context,
// and the verdict on what was heard. Pure: building a request and judging an answer read no
// audio.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/edit_plan.hpp"

namespace tolvanmere::assistant {

// Seconds heard before the first and after the last old word.
inline constexpr double kAudioCheckMargin = 2.0;

struct AudioCheckRequest {
  std::vector<std::string> old_passage;  // context before, the old words, context after
  std::vector<std::string> new_passage;  // the same with the new words in the middle
  std::vector<std::string> new_only;     // tokens of the new words the old ones lack
  std::vector<std::string> old_only;     // tokens of the old words the new ones lack
  std::vector<std::string> hints;        // the focus phrase and its capitalised variants
  double window_start = 0.0;
  double window_end = 0.0;
};

// normalize_tokens of each word, concatenated in order.
std::vector<std::string> normalize_word_tokens(const std::vector<std::string>& words,
                                               std::string_view language);
// The tokens of `a` that `b` does not account for: each occurrence in `b` cancels one equal
// occurrence in `a`; the rest keep their order.
std::vector<std::string> tokens_not_in(const std::vector<std::string>& a,
                                       const std::vector<std::string>& b);
// The texts of the words at flat indices from .. to - 1; indices without a word are passed over.
std::vector<std::string> words_in_range(const ReviewMaterial& material, std::size_t from,
                                        std::size_t to);

AudioCheckRequest build_audio_check_request(const ReviewMaterial& material,
                                            const PlannedEdit& edit);

enum class AudioVerdict { heard_new, heard_old, heard_neither };

// "new", "old" or "neither", as stored in an edit's audio_check.
std::string_view audio_verdict_name(AudioVerdict verdict);

// What the heard text says of the edit: the new wording when it is closer to the new passage and
// holds every new-only token, the old wording likewise, else neither (also without a text).
AudioVerdict judge_heard_text(const AudioCheckRequest& request,
                              const std::optional<std::string>& heard, std::string_view language);

}  // namespace tolvanmere::assistant
