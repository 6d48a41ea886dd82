#pragma once
// What a finished audio run records about itself: the compact summary stored in the job's
// `pipeline_profile_json`, and the result handed back to the job queue.
#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/audio_types.hpp"
#include "runtime/job_queue.hpp"

namespace tolvanmere::pipeline {

using runtime::QueuedJob;

// {"v":1,"duration_s":..,"total_ms":..,"rtf":..,"diarization":..,"model_id":..,"parallel":..};
// absent when the duration is not above 0 or the elapsed time is 0.
std::optional<std::string> pipeline_run_summary(const QueuedJob& job, double duration_s,
                                                std::uint64_t elapsed_ms);

RunResult build_run_result(const QueuedJob& job, double duration_s, std::uint64_t elapsed_ms);

}  // namespace tolvanmere::pipeline
