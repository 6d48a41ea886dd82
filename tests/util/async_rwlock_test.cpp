/*
 * Checks that AsyncRwLock lets readers share, keeps a writer alone and serves waiters in arrival
 * order, also when one of them is cancelled. The queue tests take a permit with a try call, spawn
 * coroutines that wait behind it and drive an io_context by hand. poll() runs what is ready and
 * returns, so the order list shows who has been let in at each step; a waiter granted by a release
 * resumes only at the next poll() or run(). The last test uses a thread pool and counts overlaps
 * with atomics.
 */
#include "util/async_rwlock.hpp"

#include <atomic>
#include <exception>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace tolvanmere::util {
namespace {

using Order = std::vector<std::string>;

// Each takes a permit, notes its name and gives the permit back when it ends.
asio::awaitable<void> reader(AsyncRwLock& lock, Order& order, std::string name) {
  // The guard lives in the coroutine's frame until the body ends. The name is taken by value
  // because the temporary built for the call is gone before the body first runs.
  auto guard = co_await lock.lock_shared();
  order.push_back(name);
}

asio::awaitable<void> writer(AsyncRwLock& lock, Order& order, std::string name) {
  auto guard = co_await lock.lock();
  order.push_back(name);
}

TEST(AsyncRwLock, ReadersShareAndWriterExcludes) {
  AsyncRwLock lock;
  auto r1 = lock.try_lock_shared();
  auto r2 = lock.try_lock_shared();
  ASSERT_TRUE(r1 && r2);
  EXPECT_FALSE(lock.try_lock());
  r1.reset();
  EXPECT_FALSE(lock.try_lock()) << "one reader still holds a permit";
  r2.reset();
  auto w = lock.try_lock();
  ASSERT_TRUE(w);
  EXPECT_FALSE(lock.try_lock_shared());
  EXPECT_FALSE(lock.try_lock());
  // Gives the permit back early; the optional still holds its guard, which must not release a
  // second time when it is destroyed.
  w->unlock();
  EXPECT_TRUE(lock.try_lock_shared());
}

TEST(AsyncRwLock, WaitingWriterHoldsBackLaterReaders) {
  asio::io_context ctx;
  AsyncRwLock lock;
  Order order;
  auto held = lock.try_lock_shared();
  asio::co_spawn(ctx, writer(lock, order, "writer"), asio::detached);
  asio::co_spawn(ctx, reader(lock, order, "late reader"), asio::detached);
  ctx.poll();
  EXPECT_TRUE(order.empty());
  // Only a reader holds the lock here, so sharing would be possible; the refusal comes from the
  // queue alone.
  EXPECT_FALSE(lock.try_lock_shared()) << "a new reader must queue behind the waiting writer";

  held.reset();
  ctx.poll();
  EXPECT_EQ(order, (Order{"writer", "late reader"}));
}

TEST(AsyncRwLock, ServesWaitersInArrivalOrder) {
  asio::io_context ctx;
  AsyncRwLock lock;
  Order order;
  auto held = lock.try_lock();
  asio::co_spawn(ctx, reader(lock, order, "r1"), asio::detached);
  asio::co_spawn(ctx, reader(lock, order, "r2"), asio::detached);
  asio::co_spawn(ctx, writer(lock, order, "w1"), asio::detached);
  asio::co_spawn(ctx, reader(lock, order, "r3"), asio::detached);
  asio::co_spawn(ctx, writer(lock, order, "w2"), asio::detached);
  ctx.poll();
  EXPECT_TRUE(order.empty());
  held.reset();
  ctx.run();
  // r1 and r2 can share, w1 waits for both, and r3 stays behind w1 although it arrived while other
  // readers were waiting.
  EXPECT_EQ(order, (Order{"r1", "r2", "w1", "r3", "w2"}));
  EXPECT_TRUE(lock.try_lock()) << "every permit was given back";
}

TEST(AsyncRwLock, CancelledWriterLeavesQueueAndLetsReadersThrough) {
  asio::io_context ctx;
  AsyncRwLock lock;
  Order order;
  asio::cancellation_signal cancel;
  std::exception_ptr writer_outcome;
  bool writer_done = false;
  auto held = lock.try_lock_shared();

  asio::co_spawn(ctx, writer(lock, order, "writer"),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) {
                   writer_done = true;
                   writer_outcome = e;
                 }));
  asio::co_spawn(ctx, reader(lock, order, "reader"), asio::detached);
  ctx.poll();
  EXPECT_TRUE(order.empty());

  cancel.emit(asio::cancellation_type::terminal);
  ctx.poll();
  EXPECT_TRUE(writer_done);
  EXPECT_TRUE(writer_outcome) << "the abandoned writer must not get the permit";
  // The shared permit in held has not been released yet, so the reader got in beside it as soon as
  // the writer left the queue.
  EXPECT_EQ(order, Order{"reader"}) << "the reader no longer waits behind the writer";

  held.reset();
  EXPECT_TRUE(lock.try_lock()) << "the cancelled writer holds nothing";
}

TEST(AsyncRwLock, CancellationAfterGrantKeepsThePermitWithItsTask) {
  asio::io_context ctx;
  AsyncRwLock lock;
  Order order;
  asio::cancellation_signal cancel;
  auto held = lock.try_lock();
  asio::co_spawn(ctx, reader(lock, order, "reader"),
                 asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  ctx.poll();
  held.reset();  // grants the reader; its resumption is queued on the context
  cancel.emit(asio::cancellation_type::terminal);
  ctx.poll();
  EXPECT_EQ(order, Order{"reader"});
  // A permit lost between the grant and the resumption would make this fail.
  EXPECT_TRUE(lock.try_lock());
}

// Many tasks on several threads: a writer never overlaps a reader or another writer.
TEST(AsyncRwLock, ExcludesAcrossThreads) {
  asio::thread_pool pool(4);
  AsyncRwLock lock;
  std::atomic<int> readers{0};
  std::atomic<int> writers{0};
  std::atomic<int> violations{0};
  std::atomic<int> finished{0};
  // A plain int on purpose: the writer's permit is its only protection, so a broken lock could
  // also show as a wrong total.
  int counter = 0;
  constexpr int kTasks = 400;

  for (int i = 0; i < kTasks; ++i) {
    asio::co_spawn(
        pool,
        [&, i]() -> asio::awaitable<void> {
          if (i % 3 == 0) {
            auto guard = co_await lock.lock();
            if (writers.fetch_add(1) != 0 || readers.load() != 0) ++violations;
            ++counter;
            // Goes back through the pool with the permit still held, which gives other tasks the
            // chance to overlap and may resume this one on another thread.
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            // Counted down while the guard still lives; after its release the next task could see
            // the old value and report a false violation.
            writers.fetch_sub(1);
          } else {
            auto guard = co_await lock.lock_shared();
            readers.fetch_add(1);
            if (writers.load() != 0) ++violations;
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            readers.fetch_sub(1);
          }
          ++finished;
        },
        asio::detached);
  }
  // Waits for every task, so the plain counter can be read afterwards.
  pool.join();
  EXPECT_EQ(finished.load(), kTasks);
  EXPECT_EQ(violations.load(), 0);
  // Writers are i = 0, 3, ..., 399, which is 134 tasks: (400 + 2) / 3.
  EXPECT_EQ(counter, (kTasks + 2) / 3);
}

}  // namespace
}  // namespace tolvanmere::util
