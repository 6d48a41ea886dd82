/*
 * Adapts the stored registry to the interface the exports call. Loading reads the registry and
 * then the user's overrides over one connection. The entities go into a surface index, and the
 * sweep that owns this index turns each mention it finds into the exports' own record.
 */
#include "pii/privacy_registry.hpp"

#include "pii/mentions.hpp"
#include "pii/normalize.hpp"
#include "pii/registry.hpp"

namespace tolvanmere::pii {
namespace {

// The exports rank mentions by how sure they are: 0 sure, 1 inflected, 2 short form, 3 found in
// lower case, which is the order of the sweep's confidences.
int tier_of(MentionConfidence confidence) {
  // The number of the enumerator becomes the rank, so reordering the confidences changes what the
  // exports see.
  return static_cast<int>(confidence);
}

class IndexSweep final : public exports::MentionSweep {
 public:
  // The sweep keeps its own index, so one sweep can search many texts without building it again.
  explicit IndexSweep(SurfaceIndex index) : index_(std::move(index)) {}

  std::vector<exports::EntityMention> find(
      std::string_view text,
      std::span<const exports::OccurrenceOverride> overrides) const override {
    std::vector<exports::EntityMention> out;
    // The strings are moved out of each mention, which is not read again after its turn in the
    // loop.
    for (EntityMention& mention : find_entity_mentions(index_, text, overrides)) {
      exports::EntityMention found;
      found.entity_id = std::move(mention.entity_id);
      found.surface = std::move(mention.surface);
      found.norm = std::move(mention.surface_norm);
      found.start = static_cast<std::int64_t>(mention.char_start);
      found.end = static_cast<std::int64_t>(mention.char_end);
      found.ordinal = static_cast<std::int64_t>(mention.ordinal);
      found.tier = tier_of(mention.confidence);
      out.push_back(std::move(found));
    }
    return out;
  }

 private:
  SurfaceIndex index_;
};

}  // namespace

Result<std::optional<exports::PrivacyInputs>> RegistryPrivacy::load(db::Connection& conn,
                                                                    std::string_view job_id) const {
  auto stored = TRY(load_pii_registry(conn, job_id));
  // A job without a registry row gives an empty optional, not an error, and its overrides are not
  // queried.
  if (!stored) return std::optional<exports::PrivacyInputs>{};
  auto overrides = TRY(load_occurrence_overrides(conn, job_id));
  exports::PrivacyInputs inputs;
  inputs.entities = std::move(stored->registry.entities);
  inputs.overrides = std::move(overrides);
  return std::optional<exports::PrivacyInputs>(std::move(inputs));
}

std::unique_ptr<exports::MentionSweep> RegistryPrivacy::sweep(
    std::span<const exports::PiiEntity> entities) const {
  return std::make_unique<IndexSweep>(build_surface_index(entities));
}

std::string RegistryPrivacy::normalize(std::string_view text) const {
  return normalize_for_matching(text);
}

}  // namespace tolvanmere::pii
