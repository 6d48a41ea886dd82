/*
 * Builds the JSON objects that tell the interface about a recording, and sends them. The payload
 * functions fill a fresh object and share no state; a caller passes the result to
 * emit_recording_event, which picks the channel by event name. The ingested payload has no "event"
 * key, unlike the other three, whose key tells them apart on the channel they share.
 */
#include "capture/recording_events.hpp"

#include "util/log.hpp"

namespace tolvanmere::capture {

using Json = nlohmann::ordered_json;

Json tick_payload(const RecordingTick& tick) {
  Json j;
  j["event"] = "recording_tick";
  j["recording_id"] = tick.recording_id;
  j["elapsed_ms"] = tick.elapsed_ms;
  j["mic_level"] = tick.mic_level;
  j["system_level"] = tick.system_level;
  // Before the free space is known the key is missing, so a reader can tell "unknown" from 0
  // bytes.
  if (tick.free_bytes_remaining) j["free_bytes_remaining"] = *tick.free_bytes_remaining;
  j["system_audio_stalled"] = tick.system_audio_stalled;
  return j;
}

Json auto_stopped_payload(std::string_view recording_id, std::string_view reason) {
  Json j;
  j["event"] = "recording_auto_stopped";
  j["recording_id"] = recording_id;
  j["reason"] = reason;
  return j;
}

Json stopped_payload(std::string_view recording_id, std::string_view outcome,
                     const std::optional<std::string>& output_path,
                     std::optional<std::uint64_t> bytes_written) {
  Json j;
  j["event"] = "recording_stopped";
  j["recording_id"] = recording_id;
  j["outcome"] = outcome;
  if (output_path) j["output_path"] = *output_path;
  if (bytes_written) j["bytes_written"] = *bytes_written;
  return j;
}

Json ingested_payload(std::string_view job_id, std::string_view path,
                      std::string_view recording_id) {
  Json j;
  j["job_id"] = job_id;
  j["path"] = path;
  j["recording_id"] = recording_id;
  return j;
}

void emit_recording_event(events::EventEmitter* events, std::string_view what, const Json& payload,
                          std::string_view event) {
  if (!events) return;
  // The failure goes no further than the log: callers get no result.
  if (auto sent = events->emit(event, payload); !sent) {
    log::warn("tolvanmere_offline_lib::capture",
              fmt::format("emit {}: {}", what, sent.error().text()));
  }
}

}  // namespace tolvanmere::capture
