/*
 * Forwards a run's reports to the emitter and, when there is none, sends info and notice to the
 * log instead, while progress and transcription events are dropped.
 */
#include "pipeline/run_events.hpp"

#include "util/log.hpp"

namespace tolvanmere::pipeline {
namespace {
constexpr std::string_view kTarget = "tolvanmere_offline_lib::events";
}

void RunEvents::progress(std::string_view stage, double percent,
                         std::optional<double> remaining_s) const {
  if (emitter) events::emit_progress(*emitter, stage, percent, job_id, remaining_s);
}

void RunEvents::info(std::string_view message) const {
  if (emitter) {
    events::emit_log_info(*emitter, message, job_id);
  } else {
    log::info(kTarget, message);
  }
}

void RunEvents::notice(std::string_view message) const {
  if (emitter) {
    events::emit_notice(*emitter, message, job_id);
  } else {
    log::warn(kTarget, message);
  }
}

void RunEvents::send(const events::TranscriptionEvent& event) const {
  // Unlike the other calls, this adds no job_id; the event goes out as the caller built it.
  if (emitter) events::emit_transcription_event(*emitter, event);
}

}  // namespace tolvanmere::pipeline
