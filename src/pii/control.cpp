/*
 * Converts check results between their stored JSON and typed records, and puts findings in display
 * order. Reading goes from the job's stored text through a strict decoder, whose field tables call
 * one another's readers down to the single finding; writing serialises the whole result before the
 * database is touched. Enum values and their JSON names are tied together by position in two name
 * tables, used in both directions.
 */
#include "pii/control.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "db/pii_rows.hpp"

namespace tolvanmere::pii {
namespace {

namespace js = util::json_strict;

// The order must follow the enumerators in FindingKind, and the next table those in
// FindingSeverity: names are looked up by enum value, and a name's index is cast back to the enum.
constexpr std::array<std::string_view, 2> kKindNames = {"missed_identifier", "indirect_identifier"};
constexpr std::array<std::string_view, 3> kSeverityNames = {"low", "medium", "high"};

template <class E, std::size_t N>
auto enum_reader(const std::array<std::string_view, N>& names) {
  // Holds the name table by reference, so the table must outlive the reader; the field lists that
  // keep these readers are static.
  return [&names](const js::Value& value) -> js::Decoded<E> {
    auto index = TRY(js::read_enum(value, names, false));
    return static_cast<E>(index);
  };
}

js::Decoded<Finding> read_finding(const js::Value& value) {
  using R = Finding;
  static const std::vector<js::Field<R>> fields = {
      js::field("index", &R::index, js::read_u64, true),
      js::field("surface", &R::surface, js::read_string, true),
      js::field("kind", &R::kind, enum_reader<FindingKind>(kKindNames), true),
      js::field("category", &R::category, exports::pii_category_from_name, true),
      js::field("reason", &R::reason, js::read_string, true),
      js::field("severity", &R::severity, enum_reader<FindingSeverity>(kSeverityNames), true),
  };
  return js::read_record<R>(value, {"struct Finding"}, fields, R{});
}

js::Decoded<std::vector<Finding>> read_findings(const js::Value& value) {
  const js::Value::Array* items = value.array();
  if (!items) return std::unexpected(js::invalid_type(value, "a sequence"));
  std::vector<Finding> out;
  for (std::size_t i = 0; i < items->size(); ++i) {
    auto finding = read_finding((*items)[i]);
    // The first bad finding fails the whole list, and its position goes into the error, such as
    // "[2]" for the third.
    if (!finding) return std::unexpected(std::move(finding.error()).within(fmt::format("[{}]", i)));
    out.push_back(std::move(*finding));
  }
  return out;
}

}  // namespace

std::string_view finding_kind_name(FindingKind kind) {
  // The value is used as an unchecked index, so it must be one of the declared enumerators.
  return kKindNames[static_cast<std::size_t>(kind)];
}

std::string_view finding_severity_name(FindingSeverity severity) {
  return kSeverityNames[static_cast<std::size_t>(severity)];
}

js::Decoded<ControlResult> read_control_result(const js::Value& value) {
  using R = ControlResult;
  static const std::vector<js::Field<R>> fields = {
      js::field("findings", &R::findings, read_findings, true),
      js::field("chunks", &R::chunks, js::read_u64, true),
      js::field("failed_chunks", &R::failed_chunks, js::read_u64, true),
      js::field("run_at", &R::run_at, js::read_i64, true),
  };
  return js::read_record<R>(value, {"struct ControlResult"}, fields, R{});
}

Result<std::optional<ControlResult>> load_pii_control(db::Connection& conn,
                                                      std::string_view job_id) {
  // A database failure is passed up as an error, unlike an absent or undecodable result, which
  // comes back as an empty optional and looks the same to the caller in both cases.
  auto stored = TRY(db::load_pii_control_json(conn, job_id));
  if (!stored) return std::optional<ControlResult>{};
  const std::string& text = *stored;
  auto result = js::decode_text(text, read_control_result);
  if (!result) return std::optional<ControlResult>{};
  return std::optional<ControlResult>(std::move(*result));
}

Status save_pii_control(db::Connection& conn, std::string_view job_id,
                        const ControlResult& result) {
  std::string text;
  try {
    // dump throws on strings that are not valid UTF-8. The exception becomes a failed status here,
    // before anything is written, so the stored value stays as it was.
    text = to_json(result).dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(fmt::format("control json: {}", e.what()));
  }
  return db::save_pii_control_json(conn, job_id, text);
}

void order_findings(std::vector<Finding>& findings) {
  std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
    if (a.severity != b.severity) return a.severity > b.severity;
    return a.index < b.index;
  });
}

}  // namespace tolvanmere::pii
