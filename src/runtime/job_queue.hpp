#pragma once
// The in-memory job queue: pending run requests in push order behind an asynchronous lock, the
// slot naming the job that runs with its cancel token, and the wake-up for the one worker.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include "db/vocabulary.hpp"
#include "models/hardware.hpp"
#include "models/paragraph_style.hpp"
#include "runtime/cancel_token.hpp"
#include "util/async_rwlock.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::runtime {

using models::paragraph_style_from_text;
using models::ParagraphStyle;

struct JobVocabulary {
  std::vector<db::VocabularyTerm> terms;
  // The job's own hotwords as stored with the job.
  std::optional<std::string> hotwords_json;
  // Separate hotword texts a caller handed over; absent when the request was rebuilt from a row.
  std::optional<std::vector<std::string>> hotwords;
};

// One job's complete run request; moved from the pusher to the worker, never shared.
struct QueuedJob {
  std::optional<std::string> job_id;
  std::string path;
  std::string model_id;
  std::optional<std::string> language;  // absent: detect
  std::optional<std::uint64_t> max_speakers;
  JobVocabulary vocabulary;
  std::optional<std::vector<std::string>> multilingual_languages;
  bool verbatim = false;
  std::string source_kind = "audio";
  std::optional<std::string> source_format;
  std::optional<std::uint32_t> whisper_threads;
  CancelToken cancel;
  bool use_vad = true;
  bool enable_diarization = false;
  bool parallel = true;
  ParagraphStyle paragraph_style = ParagraphStyle::Balanced;
  std::optional<models::PerformanceMode> performance_mode;
};

enum class QueueCancelOutcome { RemovedFromQueue, SignalledRunning, NotFound };

class JobQueue {
 public:
  explicit JobQueue(util::Runtime& runtime = util::Runtime::global());
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // Appends at the back, then wakes the worker. Cannot fail.
  asio::awaitable<void> push(QueuedJob job);

  // Removes the first pending request with this id (exact text); otherwise cancels the running
  // job's token when the slot names the id.
  asio::awaitable<QueueCancelOutcome> cancel(std::string job_id);

  struct Cancelled {
    QueueCancelOutcome outcome = QueueCancelOutcome::NotFound;
    std::optional<QueuedJob> removed;  // the request taken out of the queue
  };
  // The same, handing back the request it removed so that a caller can put it back when it
  // cannot record the cancellation.
  asio::awaitable<Cancelled> cancel_and_take(std::string job_id);

  // The worker's side. `wait_for_work` returns at once when a wake-up is stored (at most one is).
  asio::awaitable<void> wait_for_work();
  // Removes the front request, gives it a fresh cancel token and names it in the running slot
  // before the pending lock is released; none when nothing waits.
  asio::awaitable<std::optional<QueuedJob>> take_next();
  // Empties the running slot once a run has ended.
  void finish_current();

  // Whether any request waits (other model work defers to queued jobs).
  asio::awaitable<bool> has_pending();
  // The pending requests' job ids in queue order, and the running job's id.
  asio::awaitable<std::vector<std::optional<std::string>>> pending_ids();
  std::optional<std::string> running_job_id() const;

 private:
  struct CurrentJob {
    std::string job_id;
    CancelToken cancel;
  };

  util::AsyncRwLock pending_lock_;
  std::deque<QueuedJob> pending_;
  mutable std::mutex current_mutex_;
  std::optional<CurrentJob> current_;
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> wakeup_;
};

// The shared operations under their own names.
asio::awaitable<void> job_queue_push(JobQueue& queue, QueuedJob job);
asio::awaitable<QueueCancelOutcome> cancel_job_in_queue(JobQueue& queue, std::string job_id);

}  // namespace tolvanmere::runtime
