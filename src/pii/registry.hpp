#pragma once
// A job's personal-data registry: the stored profile, the entities with their surface variants,
// the per-category numbering counters and the user's per-occurrence decisions; the loaders of the
// library tables and the one operation through which detection creates or extends entities.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "export/pii_types.hpp"
#include "util/result.hpp"

namespace tolvanmere::pii {

using exports::CategoryConfig;
using exports::EntityStatus;
using exports::OccurrenceOverride;
using exports::PiiCategory;
using exports::PiiEntity;
using exports::Profile;
using exports::Variant;

inline constexpr std::size_t kMaxEntities = 2000;
inline constexpr std::size_t kMaxVariants = 64;
inline constexpr std::size_t kMaxVariantChars = 200;

// What created an entity or a variant; stored by these names.
enum class PiiSource { seed, ner, llm, pattern, manual, legacy };
std::string_view source_name(PiiSource source);
std::optional<PiiSource> source_from_name(std::string_view name);
std::string_view status_name(EntityStatus status);

struct PiiRegistry {
  std::vector<PiiEntity> entities;
  std::map<std::string, std::uint32_t> counters;  // category name -> last number handed out
};

struct StoredRegistry {
  Profile profile;
  PiiRegistry registry;
  std::optional<std::string> run_json;
  std::optional<std::int64_t> last_run_at;
  std::int64_t rev = 0;
};

// None when the job has no registry row. Damaged JSON columns read as their defaults.
Result<std::optional<StoredRegistry>> load_pii_registry(db::Connection& conn,
                                                        std::string_view job_id);
Result<std::vector<OccurrenceOverride>> load_occurrence_overrides(db::Connection& conn,
                                                                  std::string_view job_id);

// Lenient readers of the stored columns.
Profile read_stored_profile(std::string_view json);
std::map<std::string, std::uint32_t> read_stored_counters(std::string_view json);
std::vector<Variant> read_stored_variants(std::string_view json);
std::string write_variants_json(const std::vector<Variant>& variants);

// A variant of a trimmed surface of 1 to 200 characters with a non-empty norm.
std::optional<Variant> make_variant(std::string_view surface, PiiSource source);

struct EntityCode {
  std::string code;  // P3
  std::string id;    // person-3
};
EntityCode assign_entity_code(PiiRegistry& registry, PiiCategory category,
                              const std::vector<CategoryConfig>& rules);

enum class OwnerOutcome { nothing, merged, created };
struct OwnerResult {
  OwnerOutcome outcome = OwnerOutcome::nothing;
  std::string entity_id;
};

struct NewSurfaces {
  PiiCategory category = PiiCategory::OTHER;
  std::string surface;
  std::vector<std::string> further;
  PiiSource source = PiiSource::llm;
  EntityStatus status = EntityStatus::suggested;
  bool is_participant = false;
  std::optional<std::int64_t> first_position;
  std::int64_t created_at = 0;
};

// Finds the entity of the same category holding one of the surfaces and adds the others to it,
// or creates a new entity with a fresh code (none once the registry holds 2000 entities).
OwnerResult find_variant_owner(PiiRegistry& registry, const NewSurfaces& surfaces,
                               const std::vector<CategoryConfig>& rules);

}  // namespace tolvanmere::pii
