/*
 * Carries one detection request from speaker names, pattern matches and name mentions to a
 * registry of identities and a report of counts and timings. run_detection drives the stages: it
 * seeds speakers, registers pattern hits, takes mentions from the request or the vocabulary pass,
 * groups and registers them, and hands doubtful names to the resolve pass. The stages share the
 * registry inside the request and extend it in place. Later stages look up what earlier ones put
 * there, so their order matters.
 */
#include "pii/run.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include <unicode/utf8.h>

#include "pii/normalize.hpp"
#include "pii/patterns.hpp"
#include "pii/profile.hpp"
#include "pii/resolve.hpp"
#include "pii/vocabulary_pass.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tolvanmere::pii {
namespace {

using exports::PiiCategory;

constexpr std::string_view kLogTarget = "tolvanmere::pii::run";
constexpr std::size_t kMaxResolveItems = 80;
// Counted in bytes of the key, not characters. A shorter key, such as the three bytes of 123,
// would turn up inside many unrelated numbers and make covered_by_pattern_entity drop real
// candidates.
constexpr std::size_t kMinCoverKeyBytes = 6;

// Takes one optional plus sign, then needs digits up to the end of the text. std::from_chars
// accepts no plus itself, so "++5" fails, as do "3a", with text left over, and 4294967296, which
// overflows 32 bits.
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

// The name without a leading title ("Dr. Anna Berg" is Anna Berg), or nothing without one.
std::optional<std::string> without_title(std::string_view name) {
  static constexpr std::array<std::string_view, 14> kTitles = {
      "dr",  "prof", "mr",   "mrs",  "ms",  "mx", "miss",
      "sir", "dame", "herr", "frau", "mme", "m",  "fr"};
  const std::string_view trimmed = util::trim_unicode_space(name);
  // Only the first word is looked at: "Prof. Dr. Anna Berg" gives "Dr. Anna Berg". A single word
  // has no space and yields nothing, so a speaker called just "Miss" gets no further form.
  const std::size_t space = trimmed.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string head(trimmed.substr(0, space));
  if (head.ends_with('.')) head.pop_back();
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (std::find(kTitles.begin(), kTitles.end(), head) == kTitles.end()) return std::nullopt;
  const std::string_view rest = util::trim_unicode_space(trimmed.substr(space + 1));
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

// A name that find_variant_owner places with an existing entity leaves seeded_speakers unchanged;
// the counter tells how many entities the speaker list added.
void seed_speakers(DetectionRequest& request, const std::vector<CategoryConfig>& rules,
                   PiiRunReport& report) {
  if (!enabled(rules, PiiCategory::PERSON)) return;
  for (const std::string& name : request.speaker_names) {
    if (is_generic_speaker_name(name)) continue;
    // A titled name joins the person it names, and keeps its titled form as a variant.
    std::vector<std::string> further;
    if (auto bare = without_title(name)) further.push_back(std::move(*bare));
    NewSurfaces seed{PiiCategory::PERSON,
                     name,
                     std::move(further),
                     PiiSource::seed,
                     EntityStatus::coded,
                     true,
                     {},
                     request.created_at};
    if (find_variant_owner(request.registry, seed, rules).outcome == OwnerOutcome::created) {
      ++report.seeded_speakers;
    }
  }
}

// Puts the hits of each segment into the registry with that segment's position. The outcome is not
// looked at, so pattern entities show in pattern_hits, once per occurrence, but not in created or
// merged.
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

// The tests run in order and the first that applies is reported, so a switched-off remote provider
// reads "disabled". No value means the model may be used; run_detection takes its provider pointer
// on that condition.
std::optional<std::string> llm_skip_reason(const LlmAccess& llm,
                                           const std::vector<PiiCategory>& llm_categories) {
  if (!llm.enabled) return "disabled";
  if (!llm.offline) return "remote_provider:" + llm.provider_id;
  if (llm_categories.empty()) return "no_llm_categories";
  return std::nullopt;
}

// Tells whether a candidate repeats something the patterns have registered, in another spelling or
// as a part of it. Both sides are reduced by alphanumeric_key and containment counts either way: a
// held key 491701234567 covers the candidate key 1701234567, and a held 1701234567 covers the
// longer one.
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

// Turns the grouped mentions into entities. It must run after register_pattern_hits, as the cover
// test reads the pattern entities in the registry.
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

const std::string& segment_text_at(const std::vector<SegmentText>& segments,
                                   std::uint64_t position) {
  // Static, because the function returns a reference and a local string would be gone by then.
  // Callers get this empty text for a position that no segment has, and the excerpt made from it
  // is empty too.
  static const std::string kNone;
  for (const SegmentText& segment : segments) {
    if (segment.position == position) return segment.text;
  }
  return kNone;
}

// The names to put to the language model: ambiguous short forms, then incomplete person names
// that no known form covers; at most 80.
std::vector<ResolveItem> build_resolve_items(const Grouping& grouping, exports::PiiPolicy policy,
                                             const std::set<std::string>& known,
                                             const std::vector<SegmentText>& segments) {
  // Shared by both loops, so a person's name already taken as ambiguous is not asked again as an
  // incomplete one. The same word may still be asked under two categories.
  std::set<std::pair<PiiCategory, std::string>> keys;
  std::vector<ResolveItem> items;
  for (const LlmMention& mention : grouping.withheld) {
    if (!keys.insert({mention.category, normalize_for_matching(mention.surface)}).second) continue;
    items.push_back({mention.surface,
                     context_excerpt(segment_text_at(segments, mention.line), mention.surface),
                     mention.category});
  }
  if (policy != exports::PiiPolicy::participants) {
    for (const NameCandidate& candidate : grouping.candidates) {
      if (candidate.category != PiiCategory::PERSON) continue;
      std::string norm = normalize_for_matching(candidate.label);
      if (!is_incomplete_name(norm) || known.contains(norm)) continue;
      if (!keys.insert({PiiCategory::PERSON, std::move(norm)}).second) continue;
      const std::string& surface =
          candidate.variants.empty() ? candidate.label : candidate.variants.front();
      items.push_back({surface,
                       context_excerpt(segment_text_at(segments, candidate.first_line), surface),
                       PiiCategory::PERSON});
    }
  }
  // Cuts from the end, so incomplete names are the first to go: with 70 ambiguous names and 25
  // incomplete ones, the last 15 incomplete ones are left out.
  if (items.size() > kMaxResolveItems) items.resize(kMaxResolveItems);
  return items;
}

std::uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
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

// The fixed labels are compared with case, after trimming. "Speaker 3" is a label, while "Speaker
// Anna" counts as a name because parses_u32 refuses what follows the first eight characters.
bool is_generic_speaker_name(std::string_view name) {
  const std::string_view trimmed = util::trim_unicode_space(name);
  if (trimmed.empty() || trimmed == "Author" || trimmed == "Speaker" || trimmed == "You" ||
      trimmed.starts_with("SPEAKER_")) {
    return true;
  }
  return trimmed.starts_with("Speaker ") && parses_u32(trimmed.substr(8));
}

std::vector<PiiCategory> enabled_categories(const std::vector<CategoryConfig>& rules) {
  std::vector<PiiCategory> out;
  // Walks the enumerators as numbers, so it depends on their running without gaps from zero to
  // OTHER; a category placed after OTHER would be passed over.
  for (int i = 0; i <= static_cast<int>(PiiCategory::OTHER); ++i) {
    if (enabled(rules, static_cast<PiiCategory>(i))) out.push_back(static_cast<PiiCategory>(i));
  }
  return out;
}

// Expects normalised text, as the particles are matched in lower case. The words anna, van, der,
// berg hold two substantive ones and are complete; van, berg hold one and are not; j., berg stop
// at the initial. No words at all counts as incomplete.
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
    // Has to come before the test for a single character, or the particle y would be taken for an
    // initial and make the whole name incomplete.
    if (particle) continue;
    if (chars == 1) return true;
    if (chars >= 2) ++substantive;
  }
  return substantive < 2;
}

// A missing or unavailable provider is folded into the enabled flag, so llm_skip_reason reports it
// as "disabled", just like the switch.
LlmAccess llm_access(bool enabled, llm::ProviderHandle provider) {
  LlmAccess access;
  if (!provider) {
    access.enabled = false;
    return access;
  }
  const llm::ProviderCapabilities capabilities = provider->capabilities();
  access.enabled = enabled && capabilities.available;
  access.offline = capabilities.offline;
  access.provider_id = std::string(provider->id());
  access.provider = std::move(provider);
  return access;
}

std::vector<std::string> indexed_lines(const std::vector<SegmentText>& segments) {
  std::vector<std::string> lines;
  for (const SegmentText& segment : segments) {
    std::string text(util::trim_unicode_space(segment.text));
    // Skipped segments leave gaps in the numbering. The number is the segment's position, not a
    // line count, because build_resolve_items uses the line of a mention to find its segment
    // again.
    if (text.empty()) continue;
    std::replace(text.begin(), text.end(), '\n', ' ');
    lines.push_back("[" + std::to_string(segment.position) + "] " + text);
  }
  return lines;
}

// Searches in a lower-cased copy but cuts from the original. The two can differ in byte length, as
// lower-casing may change how many bytes a letter takes, so an offset in the copy is traced back
// through owner to a character and through starts to a byte of the original. The cuts thus fall
// between characters.
std::string context_excerpt(std::string_view text, std::string_view surface) {
  constexpr std::size_t kAround = 60;
  std::vector<std::size_t> starts;  // byte offset of every character, then the text's end
  std::vector<std::size_t> owner;   // per byte of the lower-cased copy, the character it came from
  std::string lowered;
  std::int32_t at = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (at < length) {
    starts.push_back(static_cast<std::size_t>(at));
    const std::int32_t begin = at;
    UChar32 c = 0;
    U8_NEXT(text.data(), at, length, c);
    const std::string piece = util::unicode_lower(text.substr(begin, at - begin));
    lowered += piece;
    owner.insert(owner.end(), piece.size(), starts.size() - 1);
  }
  const std::size_t chars = starts.size();
  starts.push_back(text.size());
  const std::string needle = util::unicode_lower(surface);
  const std::size_t found = needle.empty() ? std::string::npos : lowered.find(needle);
  if (found == std::string::npos) {
    return std::string(text.substr(0, starts[std::min<std::size_t>(2 * kAround, chars)]));
  }
  const std::size_t first = owner[found];
  // One past the last matched character. For a five-character surface at character 100, first is
  // 100, last is 105, from is 40 and to is 165, or the end of a shorter text.
  const std::size_t last = owner[found + needle.size() - 1] + 1;
  const std::size_t from = first >= kAround ? first - kAround : 0;
  const std::size_t to = std::min(chars, last + kAround);
  return std::string(text.substr(starts[from], starts[to] - starts[from]));
}

// The request is taken by value so that it lives in the coroutine across its suspensions; the
// progress lambda, the provider pointer and the registry references handed to the stages rely on
// that.
asio::awaitable<Result<DetectionResult>> run_detection(DetectionRequest request) {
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
  // These three are left to the patterns. If nothing else is enabled, the list becomes empty and
  // the skip reason is no_llm_categories.
  std::erase_if(llm_categories, [](PiiCategory c) {
    return c == PiiCategory::EMAIL || c == PiiCategory::PHONE || c == PiiCategory::ACCOUNT;
  });
  report.llm_skipped_reason = llm_skip_reason(request.llm, llm_categories);
  // Null whenever there is a skip reason; the handle in the request keeps ownership. The resolve
  // pass gets the same pointer.
  const llm::LlmProvider* provider =
      report.llm_skipped_reason ? nullptr : request.llm.provider.get();
  auto without_model = [&] {
    // A model that is configured but not there counts as none: the patterns' findings stand.
    report.llm_skipped_reason = "no_provider";
    report.llm_used = false;
    provider = nullptr;
    log::info(kLogTarget, "pii detection without a name finder: the local model is missing");
  };

  std::vector<LlmMention> mentions;
  // Mentions that came with the request win over the vocabulary pass, even when their list is
  // empty. llm_used then stays false, although the provider may still be asked to resolve names.
  if (request.ner_mentions) {
    report.ner_used = true;
    report.mentions = request.ner_mentions->size();
    mentions = std::move(*request.ner_mentions);
    progress(70);
  } else if (provider) {
    report.llm_used = true;
    VocabularyRequest vocabulary{request.profile.policy, rules, llm_categories, {}, {}, progress};
    for (const std::string& name : request.speaker_names) {
      if (!is_generic_speaker_name(name)) vocabulary.speaker_names.push_back(name);
    }
    vocabulary.lines = indexed_lines(request.segments);
    CO_TRY_INTO(auto read, co_await run_vocabulary_pass(*provider, std::move(vocabulary)));
    // Clears the provider too, so that the resolve pass below does not ask the missing model.
    if (read.model_missing) without_model();
    report.chunks = read.chunks;
    report.failed_chunks = read.failed_chunks;
    report.mentions = read.mentions.size();
    report.rejected_surfaces = read.rejected_surfaces;
    report.reading_ms = read.reading_ms;
    report.prompt_chars = read.prompt_chars;
    report.reply_chars = read.reply_chars;
    mentions = std::move(read.mentions);
  } else if (!llm_categories.empty()) {
    // Neither the named-entity model nor a local language model can look for names: the
    // patterns' findings stand, and the report's skip reason lets the panel say names may be
    // missed.
    log::info(kLogTarget, "pii detection without a name finder: patterns only",
              {{"reason", report.llm_skipped_reason.value_or("")}});
  }

  progress(82);
  const Grouping grouping = group_mentions(mentions);
  report.ambiguous = grouping.withheld.size();
  // Must be read before register_candidates runs. That call adds the candidates' own names to the
  // registry, after which an incomplete name would count as known and not be put to the model.
  const std::set<std::string> known = known_person_forms(request.registry);
  register_candidates(request, rules, grouping.candidates, report);
  // The withheld mentions are passed in full, beyond the cap on items, so the resolve pass also
  // has those that were not asked about.
  ResolveRequest resolve{
      request.profile.policy,
      build_resolve_items(grouping, request.profile.policy, known, request.segments),
      grouping.withheld, request.created_at, rules};
  report.residue_items = resolve.items.size();
  const ResolveCounters resolved =
      co_await run_resolve_pass(provider, request.registry, std::move(resolve));
  report.merged += resolved.merged;
  report.created += resolved.created;
  report.residue_ms = resolved.residue_ms;

  report.elapsed_ms = ms_since(started);
  log::info(kLogTarget, "pii detection run",
            {{"elapsed_ms", std::to_string(report.elapsed_ms)},
             {"reading_ms", std::to_string(report.reading_ms)},
             {"residue_ms", std::to_string(report.residue_ms)},
             {"chunks", std::to_string(report.chunks)},
             {"mentions", std::to_string(report.mentions)},
             {"prompt_chars", std::to_string(report.prompt_chars)},
             {"reply_chars", std::to_string(report.reply_chars)}});
  progress(100);
  co_return DetectionResult{std::move(request.registry), report};
}

}  // namespace tolvanmere::pii
