// The Database task: work on the blocking pool under the one mutex, and its failure texts.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "db/db_state.hpp"
#include "db/library_support.hpp"
#include "db/migrations.hpp"
#include "db/transaction.hpp"

namespace tolvanmere::testing {
namespace {

class DbStateTest : public LibraryFileTest {
 protected:
  // Each test opens its library file and hands the connection and the runtime to a new DbState.
  // The optional allows this to wait until SetUp.
  void SetUp() override { state_db_.emplace(must(db::open_library(file())), runtime_); }

  template <class T>
  T block(asio::awaitable<T> task) {
    return util::block_on(runtime_, std::move(task));
  }

  // Declared before state_db_, so it is destroyed after the DbState that was built with it.
  util::Runtime runtime_{2, 4};
  std::optional<db::DbState> state_db_;
};

TEST_F(DbStateTest, RunsTheFunctionOnTheBlockingPoolWithTheConnection) {
  auto caller = std::this_thread::get_id();
  // The lambda may capture locals by reference because block does not return before the task has
  // finished.
  auto result = block(state_db_->run("count_jobs", [&](db::Connection& conn) -> Result<int64_t> {
    EXPECT_NE(std::this_thread::get_id(), caller);
    return count(conn, "SELECT COUNT(*) FROM schema_version");
  }));
  ASSERT_TRUE(result) << result.error();
  // The schema_version table holds one row for each version, so a new library has as many rows as
  // the current version number.
  EXPECT_EQ(*result, db::kSchemaVersion);
}

TEST_F(DbStateTest, PassesTheFunctionsErrorUnchanged) {
  auto result = block(state_db_->run("list", [](db::Connection& conn) -> Result<std::string> {
    // Preparing fails on the unknown column, so the function leaves through the error branch.
    auto stmt = conn.prepare("SELECT nope FROM jobs");
    if (!stmt) return fail(stmt.error().within("prepare list speakers"));
    return std::string("unreachable");
  }));
  ASSERT_FALSE(result);
  // Only the function's own context and SQLite's message appear; the task label "list" is not
  // added to a returned error.
  EXPECT_EQ(result.error().text(), "prepare list speakers: no such column: nope");
  // Returning an error is an ordinary outcome and leaves the lock usable, unlike an escaping
  // exception.
  EXPECT_FALSE(state_db_->poisoned());
}

TEST_F(DbStateTest, EscapedExceptionReadsJoinAndPoisonsTheLock) {
  // The awaiting caller gets an error made of "join", the task label and the exception's text, not
  // the exception itself.
  auto failed = block(state_db_->run(
      "list_folders", [](db::Connection&) -> Status { throw std::runtime_error("boom"); }));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "join list_folders: boom");
  EXPECT_TRUE(state_db_->poisoned());

  // The function would return 1, so the error shows that it was turned away at the lock.
  auto next = block(state_db_->run("get_job", [](db::Connection&) -> Result<int> { return 1; }));
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().text(), "db mutex: poisoned lock: another task failed inside");

  // The direct path shares the poisoned state with the task path and reports it in the same words.
  auto sync = state_db_->with_lock([](db::Connection&) -> Status { return {}; });
  ASSERT_FALSE(sync);
  EXPECT_EQ(sync.error().text(), "db mutex: poisoned lock: another task failed inside");
}

TEST_F(DbStateTest, WithLockRunsOnTheCallingThreadAndPropagatesExceptions) {
  auto caller = std::this_thread::get_id();
  auto result = state_db_->with_lock([&](db::Connection& conn) -> Result<std::string> {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    return value(conn, "SELECT MAX(version) FROM schema_version");
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, std::to_string(db::kSchemaVersion));
  // Here the exception reaches the caller unchanged, whereas run turns it into an error. The lock
  // is poisoned in both cases.
  EXPECT_THROW(state_db_->with_lock([](db::Connection&) -> Status { throw std::logic_error("x"); }),
               std::logic_error);
  EXPECT_TRUE(state_db_->poisoned());
}

TEST_F(DbStateTest, TasksNeverOverlap) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto many = [&]() -> asio::awaitable<int> {
    int ok = 0;
    for (int i = 0; i < 20; ++i) {
      auto done = co_await state_db_->run("write", [&](db::Connection& conn) -> Status {
        // fetch_add returns the previous value, so anything but 0 means that another function is
        // still inside.
        if (inside.fetch_add(1) != 0) overlapped = true;
        // Stretches the time spent inside, so that a missing lock would very likely show as an
        // overlap.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        auto wrote =
            conn.exec("INSERT INTO meeting_note_drafts VALUES (hex(randomblob(8)), '', 1, 1)");
        // The insert's result is kept until the counter is lowered, so a failed write cannot leave
        // it raised.
        inside.fetch_sub(1);
        return wrote;
      });
      if (done) ++ok;
    }
    co_return ok;
  };
  // Three coroutines of 20 writes each give the 60 expected below. They read their captures
  // through the lambda object, so it is a named local, and the get calls wait for all three before
  // it goes away.
  auto a = asio::co_spawn(runtime_.executor(), many(), asio::use_future);
  auto b = asio::co_spawn(runtime_.executor(), many(), asio::use_future);
  auto c = asio::co_spawn(runtime_.executor(), many(), asio::use_future);
  EXPECT_EQ(a.get() + b.get() + c.get(), 60);
  EXPECT_FALSE(overlapped);
  auto rows_written = state_db_->with_lock([](db::Connection& conn) -> Result<int64_t> {
    return count(conn, "SELECT COUNT(*) FROM meeting_note_drafts");
  });
  EXPECT_EQ(*rows_written, 60);
}

TEST_F(DbStateTest, TaskUsesTheTransactionHelper) {
  auto result = block(state_db_->run("save_drafts", [](db::Connection& conn) -> Status {
    // The transaction runs within a single locked call, so no other task can come between the two
    // inserts.
    return db::with_transaction(conn, "save drafts tx", [&]() -> Status {
      if (auto a = conn.exec("INSERT INTO meeting_note_drafts VALUES ('r1', 'a', 1, 1)"); !a)
        return a;
      return conn.exec("INSERT INTO meeting_note_drafts VALUES ('r2', 'b', 1, 1)");
    });
  }));
  ASSERT_TRUE(result) << result.error();
  auto n = state_db_->with_lock([](db::Connection& conn) -> Result<int64_t> {
    return count(conn, "SELECT COUNT(*) FROM meeting_note_drafts");
  });
  EXPECT_EQ(*n, 2);
}

}  // namespace
}  // namespace tolvanmere::testing
