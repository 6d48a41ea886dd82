#pragma once
// The stored result of the second-pass check: a list of findings with the check's counters, kept
// as compact JSON in the job's registry row; read strictly, written by one writer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.hpp"
#include "export/pii_types.hpp"
#include "util/json_record.hpp"
#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace tolvanmere::pii {

enum class FindingKind { missed_identifier, indirect_identifier };
enum class FindingSeverity { low, medium, high };

std::string_view finding_kind_name(FindingKind kind);
std::string_view finding_severity_name(FindingSeverity severity);

struct Finding {
  std::uint64_t index = 0;  // the excerpt line it was found in
  std::string surface;
  FindingKind kind = FindingKind::missed_identifier;
  exports::PiiCategory category = exports::PiiCategory::OTHER;
  std::string reason;
  FindingSeverity severity = FindingSeverity::low;
};
TOLVANMERE_JSON_RECORD(Finding, index, surface, (kind, finding_kind_name),
                       (category, exports::category_name), reason,
                       (severity, finding_severity_name))

struct ControlResult {
  std::vector<Finding> findings;
  std::uint64_t chunks = 0;
  std::uint64_t failed_chunks = 0;
  std::int64_t run_at = 0;
};
TOLVANMERE_JSON_RECORD(ControlResult, findings, chunks, failed_chunks, run_at)

util::json_strict::Decoded<ControlResult> read_control_result(const util::json_strict::Value& v);

// None without a registry row, with a NULL column, or with text that does not read as a result.
Result<std::optional<ControlResult>> load_pii_control(db::Connection& conn,
                                                      std::string_view job_id);
// Writes control_json only; a job without a registry row stores nothing and succeeds.
Status save_pii_control(db::Connection& conn, std::string_view job_id, const ControlResult& result);

// High first, then medium, then low; by line index within one severity.
void order_findings(std::vector<Finding>& findings);

}  // namespace tolvanmere::pii
