#pragma once
// An event sink for pipeline tests: keeps every payload sent and lets a test wait for a job's
// final event.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "events/shell.hpp"

namespace tolvanmere::testing {

// A hook set with `on_event` runs on the sending thread before the event is stored, so a test can
// act at a precise point of the run.
class RecordingEmitter : public events::EventEmitter {
 public:
  using Json = nlohmann::ordered_json;

  Status emit(std::string_view, const nlohmann::ordered_json& payload) override {
    std::function<void(const Json&)> hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    if (hook) hook(payload);
    std::lock_guard lock(mutex_);
    payloads_.push_back(payload);
    changed_.notify_all();
    return {};
  }
  // The job's `count`-th final event (a job run again ends more than once); waits (bounded, as a
  // guard against a hang) for it.
  Json final_event(const std::string& job_id, int count = 1) {
    std::unique_lock lock(mutex_);
    Json found;
    changed_.wait_for(lock, std::chrono::seconds(300), [&] {
      int seen = 0;
      for (const auto& p : payloads_) {
        const std::string kind = p.value("event", "");
        if (p.value("job_id", "") == job_id &&
            (kind == "done" || kind == "error" || kind == "cancelled") && ++seen == count) {
          found = p;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::vector<Json> for_job(const std::string& job_id) {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& p : payloads_) {
      if (p.value("job_id", "") == job_id) out.push_back(p);
    }
    return out;
  }

  void on_event(std::function<void(const Json&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

 private:
  std::function<void(const Json&)> hook_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> payloads_;
};

}  // namespace tolvanmere::testing
