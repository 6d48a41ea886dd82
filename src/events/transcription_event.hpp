#pragma once
// "transcription-event": the one event through which long-running work reports to the web
// interface, its payload variants and the emit operations that send them.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "events/shell.hpp"

namespace tolvanmere::events {

inline constexpr std::string_view kTranscriptionEvent = "transcription-event";

struct Progress {
  std::string stage;
  double percent = 0;
  std::optional<std::string> job_id;
  std::optional<double> remaining_s = {};  // a job's time left, once its pace is known
};
struct DownloadProgress {
  std::string model_id;
  double percent = 0;
};
struct Log {
  std::string level;
  std::string message;
  std::optional<std::string> job_id;
};
struct Done {
  std::optional<std::string> job_id;
};
struct Cancelled {
  std::optional<std::string> job_id;
};
struct Error {
  std::string code;
  std::string message;
  std::optional<std::string> job_id;
  std::optional<std::string> failure_code = {};  // the failure's own code (util/result.hpp)
};
struct Exported {
  std::string path;
  std::optional<std::string> job_id;
};

using TranscriptionEvent =
    std::variant<Progress, DownloadProgress, Log, Done, Cancelled, Error, Exported>;

// The payload: "event" with the variant's tag first, then its fields in order; absent optional
// fields are left out and a percent that is not finite is null.
nlohmann::ordered_json to_payload(const TranscriptionEvent& event);

// Sends the event to every window. A failed delivery is logged and otherwise dropped: senders
// never learn whether anyone received it.
void emit_transcription_event(events::EventEmitter& events, const TranscriptionEvent& event);

void emit_progress(events::EventEmitter& events, std::string_view stage, double percent,
                   std::optional<std::string> job_id,
                   std::optional<double> remaining_s = std::nullopt);
// Writes `message` to the log at info, then sends it as a "log" event of level "info".
void emit_log_info(events::EventEmitter& events, std::string_view message,
                   std::optional<std::string> job_id);
// Writes `message` to the log at warn, then sends it as a "log" event of level "notice".
void emit_notice(events::EventEmitter& events, std::string_view message,
                 std::optional<std::string> job_id);

}  // namespace tolvanmere::events
