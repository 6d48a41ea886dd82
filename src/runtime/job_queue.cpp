/*
 * Hands run requests from pushers to a single worker through a locked deque and a wake-up channel
 * that stores one signal. The deque has the asynchronous lock and the running slot a plain mutex;
 * code that needs both takes the deque's lock first.
 */
#include "runtime/job_queue.hpp"

#include <asio/use_awaitable.hpp>

namespace tolvanmere::runtime {

JobQueue::JobQueue(util::Runtime& runtime) : wakeup_(runtime.executor(), 1) {}

// The request is in the deque before the wake-up goes out, so a woken worker can find it. Two
// quick pushes may leave one wake-up, so the worker must call take_next until it returns none.
asio::awaitable<void> JobQueue::push(QueuedJob job) {
  {
    auto guard = co_await pending_lock_.lock();
    pending_.push_back(std::move(job));
  }
  // A full channel already holds the one stored wake-up.
  wakeup_.try_send(asio::error_code{}, true);
}

asio::awaitable<QueueCancelOutcome> JobQueue::cancel(std::string job_id) {
  Cancelled done = co_await cancel_and_take(std::move(job_id));
  co_return done.outcome;
}

asio::awaitable<JobQueue::Cancelled> JobQueue::cancel_and_take(std::string job_id) {
  // Held through the slot check too: take_next moves a request into the slot under this lock, so a
  // job cannot slip past between the two lookups.
  auto guard = co_await pending_lock_.lock();
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->job_id && *it->job_id == job_id) {
      Cancelled done{QueueCancelOutcome::RemovedFromQueue, std::move(*it)};
      pending_.erase(it);
      co_return done;
    }
  }
  std::lock_guard slot(current_mutex_);
  if (current_ && current_->job_id == job_id) {
    current_->cancel.cancel();
    co_return Cancelled{QueueCancelOutcome::SignalledRunning, std::nullopt};
  }
  co_return Cancelled{};
}

asio::awaitable<void> JobQueue::wait_for_work() {
  co_await wakeup_.async_receive(asio::use_awaitable);
}

asio::awaitable<std::optional<QueuedJob>> JobQueue::take_next() {
  auto guard = co_await pending_lock_.lock();
  if (pending_.empty()) co_return std::nullopt;
  QueuedJob job = std::move(pending_.front());
  pending_.pop_front();
  job.cancel = CancelToken();
  std::lock_guard slot(current_mutex_);
  if (job.job_id) {
    current_ = CurrentJob{*job.job_id, job.cancel};
  } else {
    // A request without an id leaves the slot empty, so cancel cannot reach it once taken.
    current_.reset();
  }
  co_return job;
}

// Clears the slot whatever it names, so it must run before the next take_next.
void JobQueue::finish_current() {
  std::lock_guard slot(current_mutex_);
  current_.reset();
}

asio::awaitable<bool> JobQueue::has_pending() {
  auto guard = co_await pending_lock_.lock_shared();
  co_return !pending_.empty();
}

asio::awaitable<std::vector<std::optional<std::string>>> JobQueue::pending_ids() {
  auto guard = co_await pending_lock_.lock_shared();
  std::vector<std::optional<std::string>> ids;
  for (const auto& job : pending_) ids.push_back(job.job_id);
  co_return ids;
}

std::optional<std::string> JobQueue::running_job_id() const {
  std::lock_guard slot(current_mutex_);
  if (!current_) return std::nullopt;
  return current_->job_id;
}

asio::awaitable<void> job_queue_push(JobQueue& queue, QueuedJob job) {
  co_await queue.push(std::move(job));
}

asio::awaitable<QueueCancelOutcome> cancel_job_in_queue(JobQueue& queue, std::string job_id) {
  co_return co_await queue.cancel(std::move(job_id));
}

}  // namespace tolvanmere::runtime
