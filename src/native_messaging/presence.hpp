#pragma once
// The meeting-presence file: the native-messaging host mirrors the browser's meeting tabs into
// one small file per browser in the application's data folder, and the desktop application's
// meeting detection reads it.
//
//   meeting-extension-<browser>.json = {"label":"Google Meet"|null,"updated_at_ms":<ms since 1970>}
//
// A live host rewrites its file at least every 30 s; a reader trusts a file for 90 s.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "native_messaging/browser.hpp"
#include "util/result.hpp"

namespace tolvanmere::native_messaging {

inline constexpr std::chrono::seconds kPresenceHeartbeat{30};
inline constexpr std::uint64_t kPresenceFreshMs = 90'000;

// app_data_dir()/meeting-extension-<browser>.json
std::filesystem::path meeting_extension_status_path(BrowserKind browser);

// The process-wide map of the browser's tabs that are in a meeting, tab id to meeting label (one
// of the host's static label texts).
void set_meeting_tab(std::int64_t tab_id, std::string_view label);
void remove_meeting_tab(std::int64_t tab_id);
void clear_meeting_tabs();
// The label the file shows: the smallest of the tabs' labels in byte order, none without tabs.
std::optional<std::string> chosen_meeting_label();

// Chooses the label from the tab map and writes the file.
void publish_meeting_extension_status(BrowserKind browser);
// Writes the file through a temporary file beside it (created exclusively, never through a link)
// and a rename, one writer at a time in this process. The folder is made private when missing.
// Failures are silent: the previous file stays as it was and the temporary file is removed.
void write_meeting_extension_status(BrowserKind browser, std::optional<std::string_view> label);
// Publishes every 30 s, forever; the body of the host's heartbeat thread.
[[noreturn]] void presence_heartbeat(BrowserKind browser);

struct MeetingExtensionStatus {
  std::optional<std::string> label;
  std::uint64_t updated_at_ms = 0;
};
// The file of one browser. Errors: "read {path}: {cause}", "parse {path}: {cause}".
Result<MeetingExtensionStatus> read_meeting_extension_status(BrowserKind browser);
// What meeting detection believes: the first browser (in their fixed order) whose file is current
// (at most 90 s behind `now_ms`; a time ahead counts as current) and names a meeting.
std::optional<std::string> meeting_label_from_extensions(std::uint64_t now_ms);

// Milliseconds since 1970 by the wall clock; 0 when the clock reads earlier.
std::uint64_t wall_clock_ms();

}  // namespace tolvanmere::native_messaging
