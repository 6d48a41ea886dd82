#pragma once
// Writing a job's registry, and opening one: a job without a registry gets its redaction spans
// converted into one the first time it is opened.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/job_writes.hpp"
#include "db/sqlite.hpp"
#include "pii/registry.hpp"
#include "util/result.hpp"

namespace tolvanmere::pii {

// In one transaction: the registry row (rev 1 when new, else + 1; run_json and last_run_at kept
// when none are given), all entity rows, and the overrides of entities that are gone pruned.
// Returns the new rev.
Result<std::int64_t> save_pii_registry(db::Connection& conn, std::string_view job_id,
                                       const Profile& profile, const PiiRegistry& registry,
                                       const std::optional<std::string>& run_json,
                                       std::optional<std::int64_t> last_run_at);

// The stored registry, else one converted from the job's redaction spans (and saved), else none.
Result<std::optional<StoredRegistry>> load_or_import_pii_registry(db::Connection& conn,
                                                                  std::string_view job_id,
                                                                  const Profile& settings_profile);

// Sets the job's redaction_scanned_at to now.
using db::mark_redaction_scanned;

}  // namespace tolvanmere::pii
