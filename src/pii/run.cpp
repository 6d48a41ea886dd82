#include "pii/run.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <set>

#include <nlohmann/json.hpp>

#include "pii/normalize.hpp"
#include "pii/patterns.hpp"
#include "pii/profile.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tolvanmere::pii {
namespace {

using exports::PiiCategory;

constexpr std::string_view kLogTarget = "tolvanmere::pii::run";
constexpr std::size_t kMaxResolveItems = 80;
constexpr std::size_t kMinCoverKeyBytes = 6;

bool parses_u32(std::string_view digits) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size();
}

bool enabled(const std::vector<CategoryConfig>& rules, PiiCategory category) {
  return exports::category_rule_or_default(rules, category).enabled;
}

void seed_speakers(DetectionRequest& request, const std::vector<CategoryConfig>& rules,
                   PiiRunReport& report) {
  if (!enabled(rules, PiiCategory::PERSON)) return;
  for (const std::string& name : request.speaker_names) {
    if (is_generic_speaker_name(name)) continue;
    NewSurfaces seed{PiiCategory::PERSON, name, {}, PiiSource::seed,
                     EntityStatus::coded, true, {}, request.created_at};
    if (find_variant_owner(request.registry, seed, rules).outcome == OwnerOutcome::created) {
      ++report.seeded_speakers;
    }
  }
}

void register_pattern_hits(DetectionRequest& request, const std::vector<CategoryConfig>& rules,
                           PiiRunReport& report) {
  for (const SegmentText& segment : request.segments) {
    for (const PatternHit& hit : find_pattern_hits(segment.text)) {
      if (!enabled(rules, hit.category)) continue;
      ++report.pattern_hits;
      NewSurfaces found{hit.category,
                        hit.surface,
                        {},
                        PiiSource::pattern,
                        hit.generic ? EntityStatus::suggested : EntityStatus::coded,
                        false,
                        static_cast<std::int64_t>(segment.position),
                        request.created_at};
      find_variant_owner(request.registry, found, rules);
    }
  }
}

std::optional<std::string> llm_skip_reason(const LlmAccess& llm,
                                           const std::vector<PiiCategory>& llm_categories) {
  if (!llm.enabled) return "disabled";
  if (!llm.offline) return "remote_provider:" + llm.provider_id;
  if (llm_categories.empty()) return "no_llm_categories";
  return std::nullopt;
}

bool covered_by_pattern_entity(const PiiRegistry& registry, const NameCandidate& candidate) {
  std::vector<std::string> keys;
  auto keep = [&](const std::string& text) {
    std::string key = alphanumeric_key(text);
    if (key.size() >= kMinCoverKeyBytes) keys.push_back(std::move(key));
  };
  for (const std::string& variant : candidate.variants) keep(variant);
  keep(candidate.label);
  if (keys.empty()) return false;
  for (const PiiEntity& entity : registry.entities) {
    if (entity.source != source_name(PiiSource::pattern)) continue;
    for (const Variant& variant : entity.variants) {
      const std::string held = alphanumeric_key(variant.text);
      for (const std::string& key : keys) {
        if (held.find(key) != std::string::npos || key.find(held) != std::string::npos) {
          return true;
        }
      }
    }
  }
  return false;
}

void register_candidates(DetectionRequest& request, const std::vector<CategoryConfig>& rules,
                         const std::vector<NameCandidate>& candidates, PiiRunReport& report) {
  for (const NameCandidate& candidate : candidates) {
    const PiiCategory c = candidate.category;
    if (request.profile.policy == exports::PiiPolicy::participants && c == PiiCategory::PERSON &&
        !candidate.speaks) {
      continue;
    }
    const bool pattern_kind = c == PiiCategory::EMAIL || c == PiiCategory::PHONE ||
                              c == PiiCategory::ID || c == PiiCategory::ACCOUNT ||
                              c == PiiCategory::OTHER;
    if (pattern_kind && covered_by_pattern_entity(request.registry, candidate)) continue;
    NewSurfaces names{c,
                      candidate.label,
                      candidate.variants,
                      PiiSource::llm,
                      EntityStatus::coded,
                      candidate.speaks,
                      static_cast<std::int64_t>(candidate.first_line),
                      request.created_at};
    const OwnerResult result = find_variant_owner(request.registry, names, rules);
    if (result.outcome == OwnerOutcome::created) ++report.created;
    if (result.outcome == OwnerOutcome::merged) ++report.merged;
  }
}

std::set<std::string> known_person_forms(const PiiRegistry& registry) {
  std::set<std::string> forms;
  for (const PiiEntity& entity : registry.entities) {
    if (entity.category != PiiCategory::PERSON) continue;
    for (const Variant& variant : entity.variants) forms.insert(variant.norm);
  }
  return forms;
}

// The names the resolve step would put to a language model: ambiguous short forms, then
// incomplete person names that no known form covers; at most 80.
std::size_t count_resolve_items(const Grouping& grouping, exports::PiiPolicy policy,
                                const std::set<std::string>& known) {
  std::set<std::pair<PiiCategory, std::string>> keys;
  for (const LlmMention& mention : grouping.withheld) {
    keys.insert({mention.category, normalize_for_matching(mention.surface)});
  }
  if (policy != exports::PiiPolicy::participants) {
    for (const NameCandidate& candidate : grouping.candidates) {
      if (candidate.category != PiiCategory::PERSON) continue;
      const std::string norm = normalize_for_matching(candidate.label);
      if (is_incomplete_name(norm) && !known.contains(norm)) {
        keys.insert({PiiCategory::PERSON, norm});
      }
    }
  }
  return std::min(keys.size(), kMaxResolveItems);
}

// Withheld mentions that nothing settled become suggestions of their own.
void register_unresolved(DetectionRequest& request, const std::vector<CategoryConfig>& rules,
                         const std::vector<LlmMention>& withheld, PiiRunReport& report) {
  for (const LlmMention& mention : withheld) {
    const std::string norm = normalize_for_matching(mention.surface);
    const bool held =
        std::any_of(request.registry.entities.begin(), request.registry.entities.end(),
                    [&](const PiiEntity& e) {
                      return e.category == mention.category &&
                             std::any_of(e.variants.begin(), e.variants.end(),
                                         [&](const Variant& v) { return v.norm == norm; });
                    });
    if (held) continue;
    NewSurfaces open{mention.category,
                     mention.surface,
                     {},
                     PiiSource::llm,
                     EntityStatus::suggested,
                     mention.speaks,
                     static_cast<std::int64_t>(mention.line),
                     request.created_at};
    if (find_variant_owner(request.registry, open, rules).outcome == OwnerOutcome::created) {
      ++report.created;
    }
  }
}

}  // namespace

std::string serialize_pii_run_report(const PiiRunReport& r) {
  nlohmann::ordered_json out;
  out["ner_used"] = r.ner_used;
  out["ner_ms"] = r.ner_ms;
  out["llm_used"] = r.llm_used;
  out["llm_skipped_reason"] =
      r.llm_skipped_reason ? nlohmann::ordered_json(*r.llm_skipped_reason) : nullptr;
  out["chunks"] = r.chunks;
  out["failed_chunks"] = r.failed_chunks;
  out["mentions"] = r.mentions;
  out["rejected_surfaces"] = r.rejected_surfaces;
  out["pattern_hits"] = r.pattern_hits;
  out["seeded_speakers"] = r.seeded_speakers;
  out["created"] = r.created;
  out["merged"] = r.merged;
  out["ambiguous"] = r.ambiguous;
  out["residue_items"] = r.residue_items;
  out["elapsed_ms"] = r.elapsed_ms;
  out["reading_ms"] = r.reading_ms;
  out["residue_ms"] = r.residue_ms;
  out["prompt_chars"] = r.prompt_chars;
  out["reply_chars"] = r.reply_chars;
  return out.dump();
}

bool is_generic_speaker_name(std::string_view name) {
  const std::string_view trimmed = util::trim_unicode_space(name);
  if (trimmed.empty() || trimmed == "Author" || trimmed == "You" ||
      trimmed.starts_with("SPEAKER_")) {
    return true;
  }
  return trimmed.starts_with("Speaker ") && parses_u32(trimmed.substr(8));
}

std::vector<PiiCategory> enabled_categories(const std::vector<CategoryConfig>& rules) {
  std::vector<PiiCategory> out;
  for (int i = 0; i <= static_cast<int>(PiiCategory::OTHER); ++i) {
    if (enabled(rules, static_cast<PiiCategory>(i))) out.push_back(static_cast<PiiCategory>(i));
  }
  return out;
}

bool is_incomplete_name(std::string_view norm) {
  static constexpr std::array<std::string_view, 22> kParticles = {
      "y",   "de",  "du",  "le",  "la",  "zu",  "di",  "da",  "op",  "van", "der",
      "den", "het", "ten", "ter", "des", "les", "von", "del", "dos", "das", "della"};
  const std::vector<std::string> tokens = name_words(norm);
  if (tokens.empty()) return true;
  std::size_t substantive = 0;
  for (const std::string& token : tokens) {
    const bool particle =
        std::find(kParticles.begin(), kParticles.end(), token) != kParticles.end();
    std::string_view stem = token;
    while (stem.ends_with('.')) stem.remove_suffix(1);
    const std::size_t chars = code_point_count(stem);
    if (particle) continue;
    if (chars == 1) return true;
    if (chars >= 2) ++substantive;
  }
  return substantive < 2;
}

Result<DetectionResult> run_detection(DetectionRequest request) {
  const auto started = std::chrono::steady_clock::now();
  auto progress = [&](double percent) {
    if (request.progress) request.progress(percent);
  };
  request.profile = normalize_pii_profile(request.profile);
  const std::vector<CategoryConfig> rules = request.profile.categories;
  PiiRunReport report;
  progress(2);

  seed_speakers(request, rules, report);
  register_pattern_hits(request, rules, report);

  std::vector<PiiCategory> llm_categories = enabled_categories(rules);
  std::erase_if(llm_categories, [](PiiCategory c) {
    return c == PiiCategory::EMAIL || c == PiiCategory::PHONE || c == PiiCategory::ACCOUNT;
  });
  report.llm_skipped_reason = llm_skip_reason(request.llm, llm_categories);

  std::vector<LlmMention> mentions;
  if (request.ner_mentions) {
    report.ner_used = true;
    report.mentions = request.ner_mentions->size();
    mentions = std::move(*request.ner_mentions);
    progress(70);
  } else if (!llm_categories.empty()) {
    return std::unexpected(
        std::string("personal-data detection needs the named-entity model to find names: place "
                    "eu-pii-xlmr-int8.onnx and eu-pii-tokenizer.json in the models folder"));
  }

  progress(82);
  const Grouping grouping = group_mentions(mentions);
  report.ambiguous = grouping.withheld.size();
  const std::set<std::string> known = known_person_forms(request.registry);
  register_candidates(request, rules, grouping.candidates, report);
  report.residue_items = count_resolve_items(grouping, request.profile.policy, known);
  register_unresolved(request, rules, grouping.withheld, report);

  report.elapsed_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - started)
                                     .count());
  log::info(kLogTarget, "pii detection run",
            {{"elapsed_ms", std::to_string(report.elapsed_ms)},
             {"mentions", std::to_string(report.mentions)},
             {"created", std::to_string(report.created)}});
  progress(100);
  return DetectionResult{std::move(request.registry), report};
}

}  // namespace tolvanmere::pii
