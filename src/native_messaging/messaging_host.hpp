#pragma once
// The native-messaging host: the mode a browser starts (`--native-messaging-host <browser>`) for
// the meeting extension. It reads the extension's frames (a 32-bit little-endian length and that
// many bytes of JSON) from standard input, keeps the browser's meeting tabs, mirrors them into
// the presence file and acknowledges every frame on standard output.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "native_messaging/browser.hpp"
#include "util/result.hpp"

namespace tolvanmere::native_messaging {

inline constexpr std::size_t kMaxExtensionFrame = 1'048'576;

// The meeting service of a tab address that is already lower-cased: "Google Meet", "Zoom (Web)",
// "Teams (Web)", "Whereby", "Jitsi", "Webex (Web)" or "Around"; none for any other address.
std::optional<std::string_view> classify_meeting_url(std::string_view lower_url);

// The frame loop over `in_fd` and `out_fd`, log lines to `log`, until the input ends (success)
// or a frame cannot be read or answered. Errors: "message too large: {n} bytes",
// "read payload: {cause}", "write ack len: {cause}", "write ack body: {cause}".
Status run_native_messaging_host(BrowserKind browser, int in_fd, int out_fd, std::FILE* log);

// The whole mode on the process's standard streams: the first publish, the heartbeat thread, the
// loop and the final write with no meeting. Returns the process's exit code.
int run_native_messaging_mode(BrowserKind browser);

}  // namespace tolvanmere::native_messaging
