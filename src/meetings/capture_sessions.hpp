#pragma once
// Which processes hold the default microphone, learnt once a second from the sound server's
// record streams by a thread of its own. Until its first successful pass the signal is absent and
// meeting detection falls back to rules that do without it; after a failed pass the last good set
// stays published.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>

#include "util/result.hpp"

namespace tolvanmere::meetings {

using CaptureScan = std::function<Result<std::set<std::uint32_t>>()>;

// The set of the last successful pass, or none when no pass has succeeded yet.
std::optional<std::set<std::uint32_t>> capture_session_snapshot();

// One pass: publishes the set on success, keeps the last one on failure (logged at debug level).
void run_capture_session_pass(const CaptureScan& scan);

// Starts the thread ("meeting-mic") that runs a pass every second for the life of the process. An
// error when the thread cannot be started.
Status start_capture_session_scan(CaptureScan scan);

}  // namespace tolvanmere::meetings
