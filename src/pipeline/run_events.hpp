#pragma once
// The events of one job run: progress, log lines and notices, each with the job's id when it has
// one. Without an emitter (headless callers) the log records are still written.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "events/shell.hpp"
#include "events/transcription_event.hpp"

namespace tolvanmere::pipeline {

struct RunEvents {
  std::shared_ptr<events::EventEmitter> emitter;
  std::optional<std::string> job_id;

  // `remaining_s`: the job's time left, sent once the run knows its pace.
  void progress(std::string_view stage, double percent,
                std::optional<double> remaining_s = std::nullopt) const;
  void info(std::string_view message) const;
  void notice(std::string_view message) const;
  void send(const events::TranscriptionEvent& event) const;
};

}  // namespace tolvanmere::pipeline
