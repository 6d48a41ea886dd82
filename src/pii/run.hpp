#pragma once
// The detection run: extends a job's registry from its named speakers, the pattern hits of its
// segments and the grouped mentions of the named-entity pass, with a report of what it did. It
// reads and writes nothing itself; the driver loads its inputs and stores its result.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "llm/provider.hpp"
#include "pii/grouping.hpp"
#include "pii/ner.hpp"
#include "pii/registry.hpp"
#include "util/result.hpp"

namespace tolvanmere::pii {

struct PiiRunReport {
  bool ner_used = false;
  std::uint64_t ner_ms = 0;
  bool llm_used = false;
  std::optional<std::string> llm_skipped_reason;
  std::uint64_t chunks = 0;
  std::uint64_t failed_chunks = 0;
  std::uint64_t mentions = 0;
  std::uint64_t rejected_surfaces = 0;
  std::uint64_t pattern_hits = 0;
  std::uint64_t seeded_speakers = 0;
  std::uint64_t created = 0;
  std::uint64_t merged = 0;
  std::uint64_t ambiguous = 0;
  std::uint64_t residue_items = 0;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t reading_ms = 0;
  std::uint64_t residue_ms = 0;
  std::uint64_t prompt_chars = 0;
  std::uint64_t reply_chars = 0;
};

// Compact JSON with the nineteen keys in field order.
std::string serialize_pii_run_report(const PiiRunReport& report);

// What the run needs to know of the active language-model provider.
struct LlmAccess {
  bool enabled = true;   // the settings switch for language-model use in detection
  bool offline = false;  // the provider keeps data on this machine
  std::string provider_id;
  llm::ProviderHandle provider;  // serves the vocabulary and resolve passes when they may run
};

// The switch, the provider's capabilities and its id, as the run reads them.
LlmAccess llm_access(bool enabled, llm::ProviderHandle provider);

struct DetectionRequest {
  Profile profile;
  PiiRegistry registry;
  std::optional<std::vector<LlmMention>> ner_mentions;  // absent when the model did not run
  std::vector<SegmentText> segments;
  std::vector<std::string> speaker_names;
  std::int64_t created_at = 0;
  LlmAccess llm;
  std::function<void(double)> progress;  // percent
};

struct DetectionResult {
  PiiRegistry registry;
  PiiRunReport report;
};

// Fails with the vocabulary pass's provider error, and when names are enabled but nothing can
// find them (no named-entity mentions and no local model allowed, or a model whose context holds
// no text), so a run never stores "no findings" for names it could not look for.
asio::awaitable<Result<DetectionResult>> run_detection(DetectionRequest request);

// "Author", "Speaker", "You", "SPEAKER_…", "Speaker {n}" and blank names are labels, not names.
bool is_generic_speaker_name(std::string_view name);
// Enabled categories in category order.
std::vector<exports::PiiCategory> enabled_categories(const std::vector<CategoryConfig>& rules);
// A person name with an initial or fewer than two substantive words.
bool is_incomplete_name(std::string_view norm);
// "[N] text" per non-blank segment, trimmed, line feeds as spaces.
std::vector<std::string> indexed_lines(const std::vector<SegmentText>& segments);
// The segment text around the first case-blind occurrence of the surface, 60 characters either
// side; the first 120 characters when it does not occur.
std::string context_excerpt(std::string_view text, std::string_view surface);

}  // namespace tolvanmere::pii
