#pragma once
// The registry view that every personal-data command answers with: the stored registry and
// decisions, the occurrences found again in the current segment texts, the stored second-pass
// result and the progress of a run in progress. Built under the caller's database lock.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.hpp"
#include "pii/control.hpp"
#include "pii/mentions.hpp"
#include "pii/registry.hpp"
#include "util/result.hpp"

namespace tolvanmere::pii {

struct OccurrenceGroup {
  std::int64_t segment_id = 0;
  std::vector<EntityMention> spans;
};

struct PiiState {
  bool has_registry = false;
  Profile profile;
  std::map<std::string, std::uint32_t> counters;
  std::vector<PiiEntity> entities;  // coded, suggested, excluded; then by first appearance
  std::vector<OccurrenceOverride> overrides;
  std::vector<OccurrenceGroup> occurrences;
  std::optional<std::int64_t> last_run_at;
  nlohmann::ordered_json run;  // null when absent or not JSON
  std::int64_t rev = 0;
  std::optional<ControlResult> control;
  std::optional<double> running_percent;
};

// Without a registry (and nothing to import) the view holds the settings' profile made complete.
Result<PiiState> build_pii_state(db::Connection& conn, std::string_view job_id,
                                 const Profile& settings_profile,
                                 std::optional<double> running_percent);

nlohmann::ordered_json entity_to_json(const PiiEntity& entity);
// Compact JSON with the keys in field order: what the commands answer with.
std::string pii_state_to_text(const PiiState& state);
nlohmann::ordered_json pii_state_to_json(const PiiState& state);

}  // namespace tolvanmere::pii
