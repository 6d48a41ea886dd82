#pragma once
// One job's detection from start to stored registry: the run is registered with its progress,
// the named-entity model is made sure of (and done without when its files are missing or bad),
// the job's segments, named speakers and registry are loaded, the passes run, and the extended
// registry is saved with the run's report.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>

#include "db/db_state.hpp"
#include "pii/ner.hpp"
#include "pii/run.hpp"
#include "pii/state.hpp"
#include "util/result.hpp"

namespace tolvanmere::pii {

// Percent of the personal-data work running per job; read by the state query.
class PiiRuns {
 public:
  void set(std::string_view job_id, double percent);
  void clear(std::string_view job_id);
  std::optional<double> get(std::string_view job_id) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, double> percent_;
};

// Removes the job's entry when the driver ends, whichever way it ends.
class PiiRunGuard {
 public:
  PiiRunGuard(PiiRuns& runs, std::string job_id);
  ~PiiRunGuard();
  PiiRunGuard(const PiiRunGuard&) = delete;
  PiiRunGuard& operator=(const PiiRunGuard&) = delete;
  void release();

 private:
  PiiRuns* runs_;
  std::string job_id_;
};

// True when a model is held; false when its files are not in the models folder; an error text
// when they are but do not load.
Result<bool> ensure_ner_model(PiiNerState& ner, const std::filesystem::path& models_dir);

struct DetectionInputs {
  Profile profile;
  PiiRegistry registry;
  std::vector<SegmentText> segments;
  std::vector<std::string> speaker_names;  // names the user gave, in speaker-key order
};

Result<DetectionInputs> load_detection_inputs(db::Connection& conn, std::string_view job_id,
                                              const Profile& settings_profile);

struct DriverContext {
  PiiRuns& runs;
  PiiNerState& ner;
  std::filesystem::path models_dir;
  Profile settings_profile;
  LlmAccess llm;
  std::function<void(double)> emit_progress;  // the job's progress events
};

struct DetectionOutcome {
  PiiRunReport report;
  std::int64_t rev = 0;
  PiiState state;  // the registry view after the save
};

// Loading, the named-entity pass and saving run on the blocking pool, the database work under
// the database lock; the language-model passes are awaited in between without holding it. The
// caller holds the compute permit.
asio::awaitable<Result<DetectionOutcome>> detect_pii_for_job(db::DbState& db, DriverContext context,
                                                             std::string job_id);

}  // namespace tolvanmere::pii
