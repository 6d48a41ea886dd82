#pragma once
// The user's changes to a registry in memory: forms added, removed and split off, entities added,
// recategorised and merged. No database work; the registry commands load, call these and save.
#include <cstdint>
#include <string>
#include <string_view>

#include "pii/registry.hpp"
#include "util/result.hpp"

namespace tolvanmere::pii {

// Removes every variant of the entity with the form's norm; an entity left without variants gets
// its canonical form back as its one variant.
void remove_variant_from_entity(PiiRegistry& registry, std::string_view entity_id,
                                std::string_view form);

enum class AddVariantOutcome { added, already_held, entity_full, not_a_form, no_entity };
AddVariantOutcome add_variant_to_entity(PiiRegistry& registry, std::string_view entity_id,
                                        std::string_view form, PiiSource source);

// Takes the form off the entity into a new entity of the same category and status with the next
// code. False when the form is not on it, it is the entity's only form, or the registry is full.
bool split_variant(PiiRegistry& registry, std::string_view entity_id, std::string_view form,
                   const std::vector<CategoryConfig>& rules, std::int64_t now);

// A new category takes a fresh code and id; the old number is never handed out again. False when
// no entity has the id.
bool set_entity_category(PiiRegistry& registry, std::string_view entity_id, PiiCategory category,
                         const std::vector<CategoryConfig>& rules);

struct MergeOutcome {
  bool merged = false;
  std::size_t moved = 0;    // forms the target took over
  std::size_t dropped = 0;  // forms left out because the target was full
};
// Folds `from_id` into `into_id`: forms, participant flag, earliest position. With `whole_only`
// nothing changes when some of the source's new forms would not fit the target.
MergeOutcome merge_pii_entity_into(PiiRegistry& registry, std::string_view from_id,
                                   std::string_view into_id, bool whole_only = false);

// The forms the merge would leave out for lack of room.
std::size_t merge_overflow(const PiiEntity& from, const PiiEntity& into);

// The user's selection as a coded entity: an entity of the category holding the form becomes
// coded, else a new one is created. Refused for an empty selection, a selection that is no form,
// and a full registry.
Result<std::string> add_manual_entity(PiiRegistry& registry, PiiCategory category,
                                      std::string_view text,
                                      const std::vector<CategoryConfig>& rules, std::int64_t now);

}  // namespace tolvanmere::pii
