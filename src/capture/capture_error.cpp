/*
 * Turns a failure kind and an optional text into one Error: the kind picks the general code and
 * the wording, and is also stored in the error's detail, so that kinds sharing a code, such as
 * already_recording and not_recording under stale, can still be told apart.
 */
#include "capture/capture_error.hpp"

namespace tolvanmere::capture {
namespace {

// Neither this switch nor the one in display has a default case, so a compiler can warn when a new
// kind is left out.
ErrorCode code_of(CaptureFailure kind) {
  switch (kind) {
    case CaptureFailure::already_recording:
    case CaptureFailure::not_recording:
      return ErrorCode::stale;
    case CaptureFailure::no_device:
      return ErrorCode::not_found;
    case CaptureFailure::permission_denied:
    case CaptureFailure::system_audio_unavailable:
      return ErrorCode::unavailable;
    case CaptureFailure::io:
      return ErrorCode::io;
    case CaptureFailure::other:
      break;
  }
  return ErrorCode::internal;
}

std::string display(CaptureFailure kind, std::string text) {
  switch (kind) {
    case CaptureFailure::already_recording:
      return "a recording is already in progress";
    case CaptureFailure::not_recording:
      return "no recording is in progress";
    case CaptureFailure::no_device:
      return "no microphone device: " + text;
    case CaptureFailure::permission_denied:
      return "permission denied: " + text;
    case CaptureFailure::system_audio_unavailable:
      return "system audio capture not available: " + text;
    case CaptureFailure::io:
      return "io: " + text;
    case CaptureFailure::other:
      break;
  }
  return text;
}

}  // namespace

Error capture_error(CaptureFailure kind, std::string text) {
  Error error(code_of(kind), display(kind, std::move(text)));
  error.detail = kind;
  return error;
}

}  // namespace tolvanmere::capture
