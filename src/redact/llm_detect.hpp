#pragma once
// The language model's part of redaction detection: passages go four to a request, and every
// text the model names (people, organisations, addresses) becomes a span where it stands in its
// passage. Building the request and reading the answer are pure; the pass sends the requests.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "redact/detect.hpp"

namespace tolvanmere::redact {

inline constexpr std::size_t kLlmBatch = 4;
extern const std::string_view kLlmPiiSystemText;

// "Find PII in each of these passages:\n\n" and one "[k] `passage`\n\n" block per passage
// (trimmed, backticks shown as apostrophes).
std::string llm_batch_user_text(const std::vector<std::string>& batch);
// 200 tokens per passage, at least 150 and at most 800.
std::size_t llm_batch_max_tokens(std::size_t passages);

// Reads one answer (the slice from its first '[' to its last ']') and appends a span, score
// 0.85, for each named text found in its passage; `lists` holds one list per passage of the
// batch. Returns the warning to log when the answer is not the expected JSON.
std::optional<std::string> apply_llm_answer(std::string_view answer,
                                            const std::vector<std::string>& batch,
                                            std::vector<std::vector<DetectedSpan>*> lists);

}  // namespace tolvanmere::redact
