#pragma once
// What one assistant tool call ends in: the reply text for the assistant and what the activity
// log records of it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvanmere::assistant {

enum class ActivityStatus { ok, refused, error };
std::string_view activity_status_name(ActivityStatus status);

struct EditRecord {
  std::int64_t segment_id = 0;
  std::string old_text;
  std::string new_text;
  std::string edit_class;
  std::string outcome;
  std::optional<std::string> reason;
  bool operator==(const EditRecord&) const = default;
};

struct ToolOutcome {
  std::string text;
  std::vector<std::string> job_ids;
  std::vector<EditRecord> edits;
  std::optional<std::string> note;
  ActivityStatus status = ActivityStatus::ok;
};

ToolOutcome refused_outcome(std::string text, std::string note);
ToolOutcome error_outcome(std::string text);

}  // namespace tolvanmere::assistant
