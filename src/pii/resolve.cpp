/*
 * Asks a language model about names that earlier detection left ambiguous and applies its answers
 * to the registry. The pass builds a prompt from the known entities and the open items, constrains
 * the reply by a grammar, reads the rows and applies them one by one. Names settled on the way are
 * collected in a shared set of norms. Registering the remaining withheld mentions must come last,
 * because it consults that set; it also runs when there is no provider, the call fails or the
 * reply cannot be read.
 */
#include "pii/resolve.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "pii/control.hpp"
#include "pii/edits.hpp"
#include "pii/llm_text.hpp"
#include "pii/normalize.hpp"
#include "pii/vocabulary_pass.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tolvanmere::pii {

// Each row is two strings, a bit and a category letter, in the order read_raw_decision expects, so
// both must change together. The rules ws, string and cat are not defined in this text and have to
// come from the appended kGrammarRules.
const std::string kDecisionGrammar =
    std::string(
        R"gbnf(root ::= "{" ws "\"d\"" ws ":" ws "[" ws (row (ws "," ws row)*)? ws "]" ws "}"
row ::= "[" ws string ws "," ws string ws "," ws bit ws "," ws cat ws "]"
bit ::= "0" | "1"

)gbnf") +
    std::string(kGrammarRules);

namespace {

namespace js = util::json_strict;

constexpr std::string_view kLogTarget = "tolvanmere::pii::resolve";

// A row as the model wrote it: names may still carry quotes or outer spaces, and the letter is not
// yet checked.
struct RawDecision {
  std::string surface;
  std::string merge_into;
  std::uint8_t is_public = 0;
  std::string letter;
};

js::Decoded<RawDecision> read_raw_decision(const js::Value& value) {
  auto row_items = TRY(reply_row(value, 4));
  const js::Value::Array* items = row_items;
  RawDecision row;
  // The null slot skips position 2, which holds a number and is read separately below.
  TRY(read_row_texts(*items, 0, {&row.surface, &row.merge_into, nullptr, &row.letter}));
  auto flag = read_whole_u8((*items)[2]);
  if (!flag) return std::unexpected(std::move(flag.error()).within("[2]"));
  row.is_public = *flag;
  return row;
}

// The rows of the reply: all of them when it reads, else the complete ones (a reply cut off at
// its token limit still settles the names it answered).
std::optional<std::vector<RawDecision>> read_decisions(std::string_view reply) {
  auto read = read_reply_rows<RawDecision>(reply, "d", read_raw_decision);
  if (read) return std::move(*read);
  std::vector<RawDecision> rows = salvage_reply_rows<RawDecision>(reply, "d", read_raw_decision);
  log::warn(kLogTarget, "pii residue reply unusable: " + read.error().reason,
            {{"salvaged", std::to_string(rows.size())}});
  // With no row rescued the caller applies nothing. A readable reply with zero rows returns an
  // empty list instead, to the same effect.
  if (rows.empty()) return std::nullopt;
  return rows;
}

bool holds_norm(const PiiEntity& entity, std::string_view norm) {
  return std::any_of(entity.variants.begin(), entity.variants.end(),
                     [&](const Variant& v) { return v.norm == norm; });
}

// The pointer leads into registry.entities and holds only until that vector changes.
PiiEntity* first_holding(PiiRegistry& registry, PiiCategory category, std::string_view norm) {
  for (PiiEntity& entity : registry.entities) {
    if (entity.category == category && holds_norm(entity, norm)) return &entity;
  }
  return nullptr;
}

PiiEntity* merge_target(PiiRegistry& registry, PiiCategory category, std::string_view norm) {
  for (PiiEntity& entity : registry.entities) {
    if (entity.category != category) continue;
    // The prompt lists entities by canonical name and asks the model to copy it, so that name must
    // match even when no variant carries its norm.
    if (holds_norm(entity, norm) || normalize_for_matching(entity.canonical) == norm) {
      return &entity;
    }
  }
  return nullptr;
}

void apply_decisions(PiiRegistry& registry, const ResolveRequest& request,
                     const std::vector<RawDecision>& rows, std::set<std::string>& resolved,
                     ResolveCounters& counters) {
  for (const RawDecision& row : rows) {
    // The letter only has to be a known one. The category used below is that of the requested
    // item, so the model cannot move a name to another category.
    if (!category_from_letter(row.letter)) continue;
    const std::string_view surface = strip_quotes(util::trim_unicode_space(row.surface));
    if (surface.empty()) continue;
    const std::string_view merge_into = strip_quotes(util::trim_unicode_space(row.merge_into));
    const std::string norm = normalize_for_matching(surface);
    const auto item = std::find_if(request.items.begin(), request.items.end(), [&](const auto& i) {
      return normalize_for_matching(i.surface) == norm;
    });
    // Rows about names that were not asked for are ignored, which keeps invented ones out of the
    // registry.
    if (item == request.items.end()) continue;
    ++counters.decisions;
    // A withheld mention is handled as a surface to add to an entity; any other item is looked up
    // as an entity that may be merged into another.
    const bool withheld =
        std::any_of(request.withheld.begin(), request.withheld.end(),
                    [&](const LlmMention& m) { return normalize_for_matching(m.surface) == norm; });
    // The public flag counts under this policy only; under others the row goes on to the merge
    // step. An entity holding the name is excluded. A withheld name is marked as resolved, so
    // register_unsettled does not create an entity for it.
    if (row.is_public != 0 && request.policy == exports::PiiPolicy::natural_persons) {
      if (PiiEntity* held = first_holding(registry, item->category, norm)) {
        held->status = EntityStatus::excluded;
      }
      if (withheld) resolved.insert(norm);
      continue;
    }
    // An empty answer settles nothing, so a withheld name stays open for register_unsettled.
    if (merge_into.empty()) continue;
    PiiEntity* target = merge_target(registry, item->category, normalize_for_matching(merge_into));
    if (withheld) {
      // The same holds when the model names an identity that the registry does not have in this
      // category.
      if (!target) continue;
      add_variant_to_entity(registry, target->id, surface, PiiSource::llm);
      ++counters.merged;
      resolved.insert(norm);
      continue;
    }
    PiiEntity* source = first_holding(registry, item->category, norm);
    // Both names may already lead to one entity, and merging it into itself must not happen.
    if (!source || !target || source->id == target->id) continue;
    // The ids are copied because the merge changes the registry and may leave both pointers stale.
    const std::string from = source->id;
    const std::string into = target->id;
    // Whole merges only: a target with no room must not swallow the source's forms and drop them.
    const MergeOutcome merged = merge_pii_entity_into(registry, from, into, true);
    if (merged.merged) {
      ++counters.merged;
    } else if (merged.dropped > 0) {
      log::warn(kLogTarget, "pii residue merge refused: the identity has no room for the forms",
                {{"dropped", std::to_string(merged.dropped)}});
    }
  }
}

void register_unsettled(PiiRegistry& registry, const ResolveRequest& request,
                        const std::set<std::string>& resolved, ResolveCounters& counters) {
  for (const LlmMention& mention : request.withheld) {
    const std::string norm = normalize_for_matching(mention.surface);
    // The second test also covers repeats: once a withheld name has created an entity, a later
    // mention with the same norm and category finds it and is skipped.
    if (resolved.contains(norm) || first_holding(registry, mention.category, norm)) continue;
    // The values are matched by position, so they must follow the field order of NewSurfaces. The
    // mention's line serves as first position.
    NewSurfaces open{mention.category,
                     mention.surface,
                     {},
                     PiiSource::llm,
                     EntityStatus::suggested,
                     mention.speaks,
                     static_cast<std::int64_t>(mention.line),
                     request.created_at};
    if (find_variant_owner(registry, open, request.rules).outcome == OwnerOutcome::created) {
      ++counters.created;
    }
  }
}

// Each item takes one line of the prompt, and a line feed inside its context would split it.
std::string replace_line_feeds(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

}  // namespace

// The row order and the letters named here must agree with kDecisionGrammar and
// category_from_letter.
std::string resolve_system_prompt(exports::PiiPolicy policy) {
  return fmt::format(
      "You resolve ambiguous names from a transcript's personal-data scan.\n"
      "Scope: {}\n"
      "Reply with one row per item: [surface, merge_into, public, letter].\n"
      "- merge_into: the known identity this item refers to (copy its name exactly), or an "
      "empty string if unsure or if it is a new identity.\n"
      "- public: 1 only for politicians, celebrities, historical figures and other people known "
      "to the general public, else 0.\n"
      "- letter: P person, O organization, L place, I id number, D date, R role, G age, X "
      "other.\n"
      "Never invent identities. Prefer an empty merge_into over a guess. Work in the "
      "transcript's language.",
      scope_sentence(policy));
}

std::string resolve_user_prompt(const PiiRegistry& registry,
                                const std::vector<ResolveItem>& items) {
  std::vector<std::string> known;
  for (const PiiEntity& entity : registry.entities) {
    // Excluded entities are not offered to the model as merge targets.
    if (entity.status == EntityStatus::excluded) continue;
    const std::string_view category = exports::category_name(entity.category);
    known.push_back(entity.is_participant
                        ? fmt::format("{} ({}, speaker)", entity.canonical, category)
                        : fmt::format("{} ({})", entity.canonical, category));
  }
  std::string out = "Known identities: ";
  if (known.empty()) out += "none yet";
  for (std::size_t i = 0; i < known.size(); ++i) {
    if (i > 0) out += "; ";
    out += known[i];
  }
  out += "\nItems:\n";
  for (const ResolveItem& item : items) {
    out += fmt::format("- \"{}\" ({}) \u2014 context: \"\u2026{}\u2026\"\n", item.surface,
                       exports::category_name(item.category), replace_line_feeds(item.context));
  }
  return out;
}

// The request is taken by value and lives in the coroutine frame. Provider and registry are only
// referred to, so both must outlive the wait for the reply.
asio::awaitable<ResolveCounters> run_resolve_pass(const llm::LlmProvider* provider,
                                                  PiiRegistry& registry, ResolveRequest request) {
  ResolveCounters counters;
  std::set<std::string> resolved;
  if (provider && !request.items.empty()) {
    std::vector<llm::LlmMessage> messages = {
        {llm::LlmRole::system, resolve_system_prompt(request.policy)},
        {llm::LlmRole::user, resolve_user_prompt(registry, request.items)}};
    llm::CompletionParams params;
    params.thinking = {llm::ThinkingMode::Kind::off, 0};
    // A fixed seed and zero temperature keep answers as repeatable as the provider allows.
    params.seed = 7;
    // A reply cut off at this limit is not lost, since read_decisions rescues its complete rows.
    params.max_tokens = 1024;
    params.grammar = std::string(kDecisionGrammar);
    params.temperature = 0.0F;
    const auto started = std::chrono::steady_clock::now();
    llm::LlmResult<std::string> reply = co_await provider->complete(std::move(messages), params);
    counters.residue_ms = llm::elapsed_ms(started);
    // A failed call is logged and not reported to the caller, who gets counters with no decisions.
    if (!reply) {
      log::warn(kLogTarget, "pii residue call failed: " + reply.error().display());
    } else {
      log::debug(kLogTarget, "pii residue reply", {{"raw", llm::log_excerpt(*reply)}});
      if (auto rows = read_decisions(*reply)) {
        apply_decisions(registry, request, *rows, resolved, counters);
      }
    }
  }
  register_unsettled(registry, request, resolved, counters);
  co_return counters;
}

}  // namespace tolvanmere::pii
