#include "capture/capture_error.hpp"

namespace tolvanmere::capture {

Error CaptureError::to_error() const {
  switch (kind) {
    case Kind::already_recording:
    case Kind::not_recording:
      return Error(ErrorCode::stale, display());
    case Kind::no_device:
      return Error(ErrorCode::not_found, display());
    case Kind::permission_denied:
    case Kind::system_audio_unavailable:
      return Error(ErrorCode::unavailable, display());
    case Kind::io:
      return Error(ErrorCode::io, display());
    case Kind::other:
      break;
  }
  return Error(ErrorCode::internal, display());
}

std::string CaptureError::display() const {
  switch (kind) {
    case Kind::already_recording:
      return "a recording is already in progress";
    case Kind::not_recording:
      return "no recording is in progress";
    case Kind::no_device:
      return "no microphone device: " + text;
    case Kind::permission_denied:
      return "permission denied: " + text;
    case Kind::system_audio_unavailable:
      return "system audio capture not available: " + text;
    case Kind::io:
      return "io: " + text;
    case Kind::other:
      break;
  }
  return text;
}

}  // namespace tolvanmere::capture
