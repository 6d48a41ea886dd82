#pragma once
// The recording payloads of "transcription-event" (tick, automatic stop, stop) and
// "meeting-recording-ingested", with their emitters. A failed emission is logged and dropped.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "events/shell.hpp"

namespace tolvanmere::capture {

inline constexpr std::string_view kIngestedEvent = "meeting-recording-ingested";
inline constexpr std::string_view kDiskFullReason =
    "Recording stopped automatically — the disk is nearly full.";
inline constexpr std::string_view kWriteFailedReason =
    "Recording stopped — the audio could not be written to disk.";
inline constexpr std::string_view kConverterEndedReason =
    "Recording stopped — the screen recorder ended unexpectedly.";
inline constexpr std::string_view kCaptureLostReason =
    "Recording stopped — no audio has arrived from the microphone or the computer for a while.";

struct RecordingTick {
  std::string recording_id;
  std::uint64_t elapsed_ms = 0;
  float mic_level = 0;
  float system_level = 0;
  std::optional<std::uint64_t> free_bytes_remaining;
  bool system_audio_stalled = false;
};

nlohmann::ordered_json tick_payload(const RecordingTick& tick);
nlohmann::ordered_json auto_stopped_payload(std::string_view recording_id, std::string_view reason);
// `output_path` and `bytes_written` are left out when absent, never null.
nlohmann::ordered_json stopped_payload(std::string_view recording_id, std::string_view outcome,
                                       const std::optional<std::string>& output_path,
                                       std::optional<std::uint64_t> bytes_written);
nlohmann::ordered_json ingested_payload(std::string_view job_id, std::string_view path,
                                        std::string_view recording_id);

// Emits on "transcription-event" (or `event`) and logs a warning "emit {what}: {error}" when
// that fails. Nothing happens without an emitter.
void emit_recording_event(events::EventEmitter* events, std::string_view what,
                          const nlohmann::ordered_json& payload,
                          std::string_view event = "transcription-event");

}  // namespace tolvanmere::capture
