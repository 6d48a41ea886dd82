#pragma once
// The analysis commands: a run of the review for one job (abortable by a newer run of the job and
// by cancel_analysis from the moment it starts), the stored pending suggestions, and accepting or
// dismissing them.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/strand.hpp>
#include <nlohmann/json.hpp>

#include "db/db_state.hpp"
#include "llm/analysis.hpp"
#include "llm/corrections.hpp"
#include "llm/dispatch.hpp"
#include "util/async_rwlock.hpp"
#include "util/json_strict.hpp"

namespace tolvanmere::llm {

// One analysis in flight. Its body runs on its own strand, so that an abort (a flag plus a
// terminal cancellation of the model call) is serialised with the body's own steps.
class AnalysisRun : public std::enable_shared_from_this<AnalysisRun> {
 public:
  explicit AnalysisRun(asio::any_io_executor executor) : strand_(asio::make_strand(executor)) {}
  void abort();
  bool aborted() const { return aborted_.load(); }
  asio::strand<asio::any_io_executor>& strand() { return strand_; }
  asio::cancellation_slot slot() { return signal_.slot(); }

 private:
  std::atomic<bool> aborted_{false};
  asio::strand<asio::any_io_executor> strand_;
  asio::cancellation_signal signal_;  // touched on the strand only
};

// Runs by key (a job id, or a job id with the kind of work): a newer run of a key aborts the
// older one, and a cancel aborts it from the moment it started.
class RunRegistry {
 public:
  // Registers a new run of the key, aborting the one it replaces.
  std::shared_ptr<AnalysisRun> start(const std::string& key, asio::any_io_executor executor);
  // Aborts and forgets the key's run; false when there was none.
  bool cancel(const std::string& key);
  // Forgets `run` if it is still the key's registered run.
  void finish(const std::string& key, const std::shared_ptr<AnalysisRun>& run);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<AnalysisRun>> runs_;
};

// The running analyses by job, and the two analysis permits.
class AnalysisRuns : public RunRegistry {
 public:
  asio::awaitable<util::AsyncRwLock::WriteGuard> acquire_permit();

 private:
  util::AsyncRwLock permits_[2];
};

struct AnalyzeTranscriptRequest {
  std::string job_id;
  bool vocab = true;
  bool speakers = true;
};
util::json_strict::Decoded<AnalyzeTranscriptRequest> read_analyze_request(
    const util::json_strict::Value& v);

asio::awaitable<Result<nlohmann::ordered_json>> analyze_transcript(
    std::shared_ptr<db::DbState> db, std::shared_ptr<LlmDispatchState> dispatch,
    std::shared_ptr<AnalysisRuns> runs, std::shared_ptr<ComputeGate> gate,
    AnalyzeTranscriptRequest request);

// The PendingAnalysis object, or null when the job has none.
Result<nlohmann::ordered_json> pending_analysis_json(db::Connection& conn, std::string_view job_id);

asio::awaitable<Result<nlohmann::ordered_json>> cancel_analysis(std::shared_ptr<db::DbState> db,
                                                                std::shared_ptr<AnalysisRuns> runs,
                                                                std::string job_id);

}  // namespace tolvanmere::llm
