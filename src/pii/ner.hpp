#pragma once
// The named-entity pass: a token-classification model on ONNX Runtime labels every token of a
// segment; the labels become word-fitted character spans of people, organisations, places,
// dates of birth and roles, and those become mentions for the detection run.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/pii_types.hpp"
#include "onnx/session.hpp"
#include "pii/grouping.hpp"
#include "tokenizer/tokenizer.hpp"
#include "util/result.hpp"

namespace tolvanmere::pii {

inline constexpr std::size_t kNerLabelCount = 69;
inline constexpr std::size_t kNerWindow = 500;
inline constexpr std::size_t kNerStride = 400;

// The label names by index: "O", then "B-" and "I-" of the entity types.
const std::vector<std::string>& ner_labels();

struct NerModel {
  tokenizer::Tokenizer tokenizer;
  onnx::Session session;
};

// The one loaded model of the application, shared by every detection; a pass holds the lock
// for all segments of its job, so one thread at a time uses the session.
struct PiiNerState {
  std::mutex mutex;
  std::optional<NerModel> model;
};

struct NerSpan {
  std::uint64_t start = 0;  // UTF-16 units
  std::uint64_t end = 0;
  float score = 0;
  exports::PiiCategory category = exports::PiiCategory::OTHER;
};

struct SegmentText {
  std::string text;
  std::uint64_t position = 0;
};

Result<NerModel> load_ner_model(const std::filesystem::path& model,
                                const std::filesystem::path& tokenizer);

// Spans sorted by start; an empty or blank text runs no inference.
Result<std::vector<NerSpan>> detect_ner_spans(const NerModel& model, std::string_view text);

// Mentions of the enabled categories, segments in order, spans by start within a segment.
Result<std::vector<LlmMention>> detect_ner_mentions(PiiNerState& state,
                                                    const std::vector<SegmentText>& segments,
                                                    const exports::Profile& profile);

}  // namespace tolvanmere::pii
