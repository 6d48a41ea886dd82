/*
 * Turns a typed event into its JSON payload and hands it to the shell's emitter. The helpers for
 * progress, info and notice build an event and pass it to emit_transcription_event, where a
 * delivery failure ends as a log line.
 */
#include "events/transcription_event.hpp"

#include <cmath>

#include "util/log.hpp"

namespace tolvanmere::events {
namespace {

constexpr std::string_view kLogTarget = "tolvanmere_offline_lib::events";

using Json = nlohmann::ordered_json;

// JSON has no form for NaN or infinity, so those become null and the key stays in the payload.
Json number(double value) {
  return std::isfinite(value) ? Json(value) : Json(nullptr);
}

// Without a job the key is left out, not written as null.
void add_job(Json& j, const std::optional<std::string>& job_id) {
  if (job_id) j["job_id"] = *job_id;
}

// Holds one overload for each alternative of the variant, so std::visit fails to compile when a
// new alternative has none. The ordered JSON type keeps the members as written, with "event"
// first.
struct Payload {
  Json operator()(const Progress& e) const {
    Json j{{"event", "progress"}, {"stage", e.stage}, {"percent", number(e.percent)}};
    add_job(j, e.job_id);
    // Unlike percent, a remaining time that is not finite drops its key, just as an absent one
    // does.
    if (e.remaining_s && std::isfinite(*e.remaining_s)) j["remaining_s"] = *e.remaining_s;
    return j;
  }
  Json operator()(const DownloadProgress& e) const {
    return Json{
        {"event", "download_progress"}, {"model_id", e.model_id}, {"percent", number(e.percent)}};
  }
  Json operator()(const Log& e) const {
    Json j{{"event", "log"}, {"level", e.level}, {"message", e.message}};
    add_job(j, e.job_id);
    return j;
  }
  Json operator()(const Done& e) const {
    Json j{{"event", "done"}};
    add_job(j, e.job_id);
    return j;
  }
  Json operator()(const Cancelled& e) const {
    Json j{{"event", "cancelled"}};
    add_job(j, e.job_id);
    return j;
  }
  Json operator()(const Error& e) const {
    Json j{{"event", "error"}, {"code", e.code}, {"message", e.message}};
    add_job(j, e.job_id);
    if (e.failure_code) j["failure_code"] = *e.failure_code;
    return j;
  }
  Json operator()(const Exported& e) const {
    Json j{{"event", "exported"}, {"path", e.path}};
    add_job(j, e.job_id);
    return j;
  }
};

}  // namespace

nlohmann::ordered_json to_payload(const TranscriptionEvent& event) {
  return std::visit(Payload{}, event);
}

void emit_transcription_event(events::EventEmitter& events, const TranscriptionEvent& event) {
  if (auto sent = events.emit(kTranscriptionEvent, to_payload(event)); !sent) {
    // Goes straight to the log: emit_notice would send through the same failing emitter and come
    // back here.
    log::warn(kLogTarget, "failed to emit event: " + sent.error().text());
  }
}

void emit_progress(events::EventEmitter& events, std::string_view stage, double percent,
                   std::optional<std::string> job_id, std::optional<double> remaining_s) {
  emit_transcription_event(events,
                           Progress{std::string(stage), percent, std::move(job_id), remaining_s});
}

void emit_log_info(events::EventEmitter& events, std::string_view message,
                   std::optional<std::string> job_id) {
  // Logged before sending, so the message is kept even when delivery fails.
  log::info(kLogTarget, message);
  emit_transcription_event(events, Log{"info", std::string(message), std::move(job_id)});
}

void emit_notice(events::EventEmitter& events, std::string_view message,
                 std::optional<std::string> job_id) {
  log::warn(kLogTarget, message);
  emit_transcription_event(events, Log{"notice", std::string(message), std::move(job_id)});
}

}  // namespace tolvanmere::events
