#pragma once
// The assistant activity log: assistant-activity.jsonl in the application data folder, one
// compact JSON line per tool call, oldest first, kept bounded by trimming it to its newest lines.
// Reading decodes line by line and passes over any line that does not read, so one damaged line
// (a partial write after a full disk, a stray byte) never hides the rest nor stops the trimming.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "assistant/tool_outcome.hpp"
#include "util/result.hpp"

namespace tolvanmere::assistant {

inline constexpr std::string_view kActivityFileName = "assistant-activity.jsonl";
inline constexpr std::size_t kActivityLogMaxBytes = 0x80000;
inline constexpr std::size_t kActivityLogKeepBytes = 0x40000;
inline constexpr std::size_t kActivityLogKeepLines = 1000;
inline constexpr std::size_t kActivityToolMaxChars = 40;

struct ActivityEntry {
  std::int64_t at_ms = 0;
  std::string client;
  std::string tool;
  ActivityStatus status = ActivityStatus::ok;
  std::vector<std::string> job_ids;
  std::uint64_t chars = 0;
  std::optional<std::string> note;
  std::vector<EditRecord> edits;
  bool operator==(const ActivityEntry&) const = default;
};

class ActivityLogState {
 public:
  explicit ActivityLogState(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }
  std::mutex& lock() { return lock_; }
  std::atomic<bool>& poisoned() { return poisoned_; }

 private:
  std::filesystem::path path_;
  std::mutex lock_;
  std::atomic<bool> poisoned_{false};
};

ActivityEntry make_activity_entry(std::string_view client, std::string_view tool,
                                  const ToolOutcome& outcome);

// Appends the line form of `entry` (no line end) to `out`.
void write_activity_entry(const ActivityEntry& entry, std::string& out);

// One line read back; none when it does not read as an entry.
std::optional<ActivityEntry> read_activity_line(std::string_view line);

// Appends one line and trims the file once it is over kActivityLogMaxBytes. Blocking file I/O.
Status append_activity_entry(ActivityLogState& log, const ActivityEntry& entry);

// The newest `count` entries that read, newest first. A missing file is an empty log.
Result<std::vector<ActivityEntry>> read_activity_log(ActivityLogState& log, std::size_t count);

}  // namespace tolvanmere::assistant
