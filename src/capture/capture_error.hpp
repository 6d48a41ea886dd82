#pragma once
// The error of the capture threads and of the recording commands; its display text is what the
// commands report to the interface.
#include <expected>
#include <string>

#include "util/result.hpp"

namespace tolvanmere::capture {

struct CaptureError {
  enum class Kind {
    already_recording,
    not_recording,
    no_device,
    permission_denied,
    system_audio_unavailable,
    io,
    other,
  };
  Kind kind = Kind::other;
  std::string text;

  static CaptureError already_recording() { return {Kind::already_recording, {}}; }
  static CaptureError not_recording() { return {Kind::not_recording, {}}; }
  static CaptureError no_device(std::string t) { return {Kind::no_device, std::move(t)}; }
  static CaptureError permission_denied(std::string t) {
    return {Kind::permission_denied, std::move(t)};
  }
  static CaptureError system_audio_unavailable(std::string t) {
    return {Kind::system_audio_unavailable, std::move(t)};
  }
  static CaptureError io(std::string t) { return {Kind::io, std::move(t)}; }
  static CaptureError other(std::string t) { return {Kind::other, std::move(t)}; }

  // "a recording is already in progress", "no microphone device: {}", "io: {}", the text alone
  // for `other`, and so on.
  std::string display() const;
  // The display text with the code of its kind, where a capture failure becomes a Result's.
  Error to_error() const;

  bool operator==(const CaptureError&) const = default;
};

template <class T>
using CaptureResult = std::expected<T, CaptureError>;

}  // namespace tolvanmere::capture
