// The in-memory job queue: order, cancellation of waiting and running jobs, the running slot and
// the stored wake-up.
#include <gtest/gtest.h>

#include "runtime/job_queue.hpp"

namespace tolvanmere::runtime {
namespace {

// Drives a JobQueue one step at a time: run blocks until a coroutine has finished, so each result
// is settled before the next call. A job goes through push, take_next and finish_current; taking
// it moves it from the waiting list to the running slot, and finishing empties the slot.
// Cancelling considers waiting requests before the running job, which decides the outcome when
// both have the same id.
class JobQueueTest : public ::testing::Test {
 protected:
  template <class T>
  T run(asio::awaitable<T> task) {
    return util::block_on(runtime_, std::move(task));
  }

  void push(std::optional<std::string> id) {
    QueuedJob job;
    job.job_id = std::move(id);
    run(queue_.push(std::move(job)));
  }

  std::vector<std::optional<std::string>> pending() { return run(queue_.pending_ids()); }

  // Declared before queue_, which is built on it: members are destroyed in reverse order, so the
  // runtime outlives the queue.
  util::Runtime runtime_{2, 1};
  JobQueue queue_{runtime_};
};

using Ids = std::vector<std::optional<std::string>>;

TEST_F(JobQueueTest, RequestsRunInPushOrderAfterOneStoredWakeUp) {
  for (const char* id : {"a", "b", "c"}) push(id);
  // Three pushes leave one wake-up: the first wait returns at once.
  run(queue_.wait_for_work());
  for (const char* id : {"a", "b", "c"}) {
    auto job = run(queue_.take_next());
    ASSERT_TRUE(job);
    EXPECT_EQ(job->job_id, id);
    EXPECT_EQ(queue_.running_job_id(), id);
    queue_.finish_current();
  }
  // Taking from an empty queue gives an empty result instead of waiting. One wake-up can therefore
  // serve three jobs, provided the caller takes until nothing is left.
  EXPECT_FALSE(run(queue_.take_next()));
  EXPECT_EQ(queue_.running_job_id(), std::nullopt);
}

TEST_F(JobQueueTest, CancelRemovesTheFirstWaitingRequestOnly) {
  for (const char* id : {"a", "x", "b", "x"}) push(id);
  EXPECT_EQ(run(cancel_job_in_queue(queue_, "x")), QueueCancelOutcome::RemovedFromQueue);
  EXPECT_EQ(pending(), (Ids{"a", "b", "x"}));
  // Ids are compared exactly: another case or surrounding spaces match nothing.
  EXPECT_EQ(run(cancel_job_in_queue(queue_, "A")), QueueCancelOutcome::NotFound);
  EXPECT_EQ(run(cancel_job_in_queue(queue_, " a")), QueueCancelOutcome::NotFound);
  EXPECT_EQ(pending(), (Ids{"a", "b", "x"}));
}

TEST_F(JobQueueTest, TheRunningJobGetsAFreshTokenThatCancelReaches) {
  QueuedJob job;
  job.job_id = "run";
  // Copied before the job is moved away, to compare with the token it comes out with.
  CancelToken stale = job.cancel;
  run(queue_.push(std::move(job)));
  auto running = run(queue_.take_next());
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->cancel.same_as(stale));
  CancelToken step = running->cancel.child();

  EXPECT_EQ(run(cancel_job_in_queue(queue_, "run")), QueueCancelOutcome::SignalledRunning);
  EXPECT_TRUE(running->cancel.is_cancelled());
  EXPECT_TRUE(step.is_cancelled());
  EXPECT_FALSE(stale.is_cancelled());
  EXPECT_EQ(run(cancel_job_in_queue(queue_, "run")), QueueCancelOutcome::SignalledRunning);

  queue_.finish_current();
  EXPECT_EQ(run(cancel_job_in_queue(queue_, "run")), QueueCancelOutcome::NotFound);
}

TEST_F(JobQueueTest, AWaitingRequestOfTheRunningJobIsRemovedWithoutSignallingTheRun) {
  push("j");
  auto running = run(queue_.take_next());
  push("j");
  EXPECT_EQ(run(cancel_job_in_queue(queue_, "j")), QueueCancelOutcome::RemovedFromQueue);
  EXPECT_FALSE(running->cancel.is_cancelled());
}

TEST_F(JobQueueTest, AJobWithoutIdRunsWithAnEmptySlot) {
  push(std::nullopt);
  auto job = run(queue_.take_next());
  ASSERT_TRUE(job);
  // A running job without an id looks the same here as an idle queue, so an empty id does not
  // prove that nothing runs.
  EXPECT_EQ(queue_.running_job_id(), std::nullopt);
}

TEST(CancelTokenTest, CallbacksRunOnceAndDroppedRegistrationsNever) {
  CancelToken token;
  int ran = 0;
  int dropped = 0;
  // The result must be held for the callback to stay registered; the one in the inner block is
  // destroyed before cancel.
  auto kept = token.on_cancel([&] { ++ran; });
  {
    auto gone = token.on_cancel([&] { ++dropped; });
  }
  token.cancel();
  token.cancel();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(dropped, 0);
  // Registering on a cancelled token runs at once; a child of it starts cancelled.
  auto late = token.on_cancel([&] { ++ran; });
  EXPECT_EQ(ran, 2);
  EXPECT_TRUE(token.child().is_cancelled());
}

}  // namespace
}  // namespace tolvanmere::runtime
