#pragma once
// The failures of the capture threads and of the recording commands: a kind of their own and
// the code of it; the text is what the commands report to the interface.
#include <string>

#include "util/result.hpp"

namespace tolvanmere::capture {

enum class CaptureFailure {
  already_recording,
  not_recording,
  no_device,
  permission_denied,
  system_audio_unavailable,
  io,
  other,
};

// "a recording is already in progress", "no microphone device: {text}", "io: {text}", the text
// alone for `other`, and so on; with stale for already_recording and not_recording, not_found
// for no_device, unavailable for permission_denied and system_audio_unavailable, io, and
// internal for other.
Error capture_error(CaptureFailure kind, std::string text = {});

}  // namespace tolvanmere::capture
