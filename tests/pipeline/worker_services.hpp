#pragma once
// The queue worker's services for a test library: its events, database, a voice-activity model
// cache, the given hooks and queue, no keep-awake request, a GPU and no memory limit.
#include <memory>

#include "db/db_state.hpp"
#include "pipeline/job_run.hpp"
#include "runtime/compute_gate.hpp"
#include "util/runtime.hpp"
#include "vad/voice_activity.hpp"

namespace tolvanmere::testing {

inline pipeline::WorkerServices worker_services(util::Runtime& runtime,
                                                std::shared_ptr<db::DbState> db,
                                                std::shared_ptr<events::EventEmitter> events,
                                                pipeline::PipelineHooks hooks,
                                                std::shared_ptr<runtime::JobQueue> queue) {
  pipeline::WorkerServices services;
  services.pipeline.events = std::move(events);
  services.pipeline.db = std::move(db);
  services.pipeline.vad = std::make_shared<vad::VadModelCache>();
  services.pipeline.runtime = &runtime;
  services.pipeline.hooks = std::move(hooks);
  services.queue = std::move(queue);
  services.gate = std::make_shared<runtime::ComputeGate>();
  services.keep_awake = [] { return std::shared_ptr<void>(); };
  services.gpu_available = [] { return true; };
  services.available_memory_mib = [] { return 0; };
  return services;
}

// Starts a worker with these services on `runtime`.
inline void spawn_worker(util::Runtime& runtime, pipeline::WorkerServices services) {
  runtime.spawn(pipeline::run_job_queue_worker(
      std::make_shared<pipeline::WorkerServices>(std::move(services))));
}

}  // namespace tolvanmere::testing
