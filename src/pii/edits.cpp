/*
 * Changes a registry in memory by entity id and by normalised form, so two spellings with the same
 * norm count as one form. Lookups are linear and yield pointers into the entities vector, which
 * hold only until that vector grows or shrinks; the functions copy what they need before such a
 * step. Splitting builds on removal, and merging can be sized up beforehand with the overflow
 * count. Limits on entities and variants are checked before anything is added.
 */
#include "pii/edits.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "pii/normalize.hpp"
#include "util/text.hpp"

namespace tolvanmere::pii {
namespace {

// Returns a pointer into registry.entities, or null for an unknown id. Adding or erasing entities
// can invalidate it.
PiiEntity* find_entity(PiiRegistry& registry, std::string_view id) {
  for (PiiEntity& entity : registry.entities) {
    if (entity.id == id) return &entity;
  }
  return nullptr;
}

bool holds_norm(const PiiEntity& entity, std::string_view norm) {
  return std::any_of(entity.variants.begin(), entity.variants.end(),
                     [&](const Variant& v) { return v.norm == norm; });
}

}  // namespace

void remove_variant_from_entity(PiiRegistry& registry, std::string_view entity_id,
                                std::string_view form) {
  const std::string norm = normalize_for_matching(form);
  PiiEntity* entity = find_entity(registry, entity_id);
  if (!entity) return;
  // An entity that already has no variants skips the match and goes straight to the refill below.
  if (!entity->variants.empty()) {
    if (!holds_norm(*entity, norm)) return;
    std::erase_if(entity->variants, [&](const Variant& v) { return v.norm == norm; });
    // Only an emptied entity falls through. Removing its last form when that is also the canonical
    // one therefore brings the form back, marked as manual.
    if (!entity->variants.empty()) return;
  }
  if (auto canonical = make_variant(entity->canonical, PiiSource::manual)) {
    entity->variants.push_back(std::move(*canonical));
  }
}

// The checks run in a fixed order, so a form already held reports already_held even when the
// entity is full.
AddVariantOutcome add_variant_to_entity(PiiRegistry& registry, std::string_view entity_id,
                                        std::string_view form, PiiSource source) {
  PiiEntity* entity = find_entity(registry, entity_id);
  if (!entity) return AddVariantOutcome::no_entity;
  auto variant = make_variant(form, source);
  if (!variant) return AddVariantOutcome::not_a_form;
  if (holds_norm(*entity, variant->norm)) return AddVariantOutcome::already_held;
  if (entity->variants.size() >= kMaxVariants) return AddVariantOutcome::entity_full;
  entity->variants.push_back(std::move(*variant));
  return AddVariantOutcome::added;
}

bool split_variant(PiiRegistry& registry, std::string_view entity_id, std::string_view form,
                   const std::vector<CategoryConfig>& rules, std::int64_t now) {
  // Checked before anything changes, so a refusal leaves the registry untouched.
  if (registry.entities.size() >= kMaxEntities) return false;
  PiiEntity* source = find_entity(registry, entity_id);
  if (!source || source->variants.size() < 2) return false;
  const std::string norm = normalize_for_matching(form);
  const auto found = std::find_if(source->variants.begin(), source->variants.end(),
                                  [&](const Variant& v) { return v.norm == norm; });
  if (found == source->variants.end()) return false;
  // Every variant of the source may share the norm: the split must leave the source a form.
  const auto same = std::count_if(source->variants.begin(), source->variants.end(),
                                  [&](const Variant& v) { return v.norm == norm; });
  // With variants whose norms are x, x and y, splitting x works (2 of 3) and leaves y. With x and
  // x it is refused: the removal would empty the source and refill it from its canonical form.
  if (static_cast<std::size_t>(same) == source->variants.size()) return false;
  // Copied before the removal, which erases the element that found points to. Of several variants
  // sharing the norm, the first moves and the others are dropped.
  Variant moved = *found;
  moved.source = std::string(source_name(PiiSource::manual));
  // Category and status are read out now because the source pointer is not used again once the
  // registry starts to change.
  const PiiCategory category = source->category;
  const EntityStatus status = source->status;
  remove_variant_from_entity(registry, entity_id, form);
  const EntityCode code = assign_entity_code(registry, category, rules);
  PiiEntity entity;
  entity.id = code.id;
  entity.code = code.code;
  entity.category = category;
  // The moved spelling doubles as the canonical form, so the new entity starts with one variant
  // that matches its label.
  entity.canonical = moved.text;
  entity.variants.push_back(std::move(moved));
  entity.status = status;
  entity.source = std::string(source_name(PiiSource::manual));
  entity.created_at = now;
  registry.entities.push_back(std::move(entity));
  return true;
}

bool set_entity_category(PiiRegistry& registry, std::string_view entity_id, PiiCategory category,
                         const std::vector<CategoryConfig>& rules) {
  PiiEntity* entity = find_entity(registry, entity_id);
  if (!entity) return false;
  // Returning early keeps the present code and id; going on would use up a new number for no
  // change.
  if (entity->category == category) return true;
  const EntityCode code = assign_entity_code(registry, category, rules);
  // assign_entity_code may not move entities, but look the entity up again all the same.
  entity = find_entity(registry, entity_id);
  entity->category = category;
  entity->code = code.code;
  // The id changes along with the code, so a caller must look the entity up by its new id
  // afterwards.
  entity->id = code.id;
  return true;
}

// Counts the norms that are new to the target and subtracts the free places. With 3 new norms and
// room for 2 the result is 1. A norm repeated within the source counts once, because each insert
// also records it as seen.
std::size_t merge_overflow(const PiiEntity& from, const PiiEntity& into) {
  std::unordered_set<std::string> norms;
  for (const Variant& v : into.variants) norms.insert(v.norm);
  std::size_t fresh = 0;
  for (const Variant& v : from.variants) {
    if (norms.insert(v.norm).second) ++fresh;
  }
  // The comparison guards the unsigned subtraction, which would wrap if the target held more than
  // the limit.
  const std::size_t room =
      into.variants.size() >= kMaxVariants ? 0 : kMaxVariants - into.variants.size();
  return fresh > room ? fresh - room : 0;
}

MergeOutcome merge_pii_entity_into(PiiRegistry& registry, std::string_view from_id,
                                   std::string_view into_id, bool whole_only) {
  MergeOutcome outcome;
  // Merging an entity into itself would erase it, so this returns with merged false.
  if (from_id == into_id) return outcome;
  auto& entities = registry.entities;
  const auto from = std::find_if(entities.begin(), entities.end(),
                                 [&](const PiiEntity& e) { return e.id == from_id; });
  const auto into = std::find_if(entities.begin(), entities.end(),
                                 [&](const PiiEntity& e) { return e.id == into_id; });
  if (from == entities.end() || into == entities.end()) return outcome;
  // A refusal reports dropped above zero with merged false, which tells it apart from an unknown
  // id, where both stay at their defaults.
  if (whole_only && merge_overflow(*from, *into) > 0) {
    outcome.dropped = merge_overflow(*from, *into);
    return outcome;
  }
  // The source is moved out and the target's id copied before the erase, which shifts later
  // elements and invalidates both iterators. The target is then found afresh by id.
  PiiEntity source = std::move(*from);
  const std::string target_id = into->id;
  entities.erase(from);
  PiiEntity& target = *find_entity(registry, target_id);
  for (Variant& variant : source.variants) {
    // Forms the target already holds are skipped and count as neither moved nor dropped.
    if (holds_norm(target, variant.norm)) continue;
    if (target.variants.size() >= kMaxVariants) {
      ++outcome.dropped;
      continue;
    }
    target.variants.push_back(std::move(variant));
    ++outcome.moved;
  }
  // The target keeps its own id, code, category, canonical form and status; only the participant
  // flag and first position are combined. A missing position never replaces a known one.
  target.is_participant = target.is_participant || source.is_participant;
  if (source.first_position &&
      (!target.first_position || *source.first_position < *target.first_position)) {
    target.first_position = source.first_position;
  }
  outcome.merged = true;
  return outcome;
}

Result<std::string> add_manual_entity(PiiRegistry& registry, PiiCategory category,
                                      std::string_view text,
                                      const std::vector<CategoryConfig>& rules, std::int64_t now) {
  const std::string_view trimmed = util::trim_unicode_space(text);
  if (trimmed.empty()) return fail(std::string("nothing selected"));
  const std::string norm = normalize_for_matching(trimmed);
  // Runs before the form and capacity checks, so a known form can be set to coded even in a full
  // registry. The same form under another category does not match here.
  for (PiiEntity& entity : registry.entities) {
    if (entity.category == category && holds_norm(entity, norm)) {
      entity.status = EntityStatus::coded;
      return entity.id;
    }
  }
  // The variant built here is thrown away; the call only tests whether the text is an acceptable
  // form.
  if (!make_variant(trimmed, PiiSource::manual)) {
    return fail(fmt::format("the selection cannot be coded: a form holds 1 to {} characters",
                            kMaxVariantChars));
  }
  if (registry.entities.size() >= kMaxEntities) {
    return fail(
        fmt::format("the registry is full ({} entities): merge or remove some before adding more",
                    kMaxEntities));
  }
  NewSurfaces surfaces{category, std::string(trimmed), {}, PiiSource::manual, EntityStatus::coded,
                       false,    std::nullopt,         now};
  OwnerResult owner = find_variant_owner(registry, surfaces, rules);
  return owner.entity_id;
}

}  // namespace tolvanmere::pii
