// The transaction helpers: commit, explicit rollback on failure, savepoints that nest.
#include <gtest/gtest.h>

#include "db/library_support.hpp"
#include "db/transaction.hpp"

namespace tolvanmere::testing {
namespace {

class TransactionTest : public LibraryFileTest {
 protected:
  // The real library schema supplies the drafts table used below and the foreign keys that the
  // failing commit depends on.
  void SetUp() override { conn_ = must(db::open_library(file())); }

  // The table has no foreign key, so any id is accepted, and recording_id is its primary key, so
  // inserting the same id twice is an easy way to make a write fail.
  Status insert_draft(const std::string& id) {
    return conn_.exec("INSERT INTO meeting_note_drafts VALUES ('" + id + "', '', 1, 1)");
  }
  std::vector<std::string> drafts() {
    return rows(conn_, "SELECT recording_id FROM meeting_note_drafts ORDER BY recording_id");
  }

  db::Connection conn_;
};

TEST_F(TransactionTest, CommitsEveryWriteTogether) {
  auto done = db::with_transaction(conn_, "save tx", [&]() -> Status {
    if (auto a = insert_draft("a"); !a) return a;
    return insert_draft("b");
  });
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(drafts(), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(conn_.in_transaction());
}

TEST_F(TransactionTest, FailureRollsBackAndKeepsTheFunctionsText) {
  // The second insert of "a" breaks the primary key after the first has succeeded, so there is a
  // write to undo. The function's own error comes back without "save tx" in front; that name
  // appears only when BEGIN or COMMIT fails.
  auto done = db::with_transaction(conn_, "save tx", [&]() -> Result<int> {
    if (auto a = insert_draft("a"); !a) return fail(a.error().within("insert a"));
    if (auto again = insert_draft("a"); !again) return fail(again.error().within("insert again"));
    return 2;
  });
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().text().starts_with("insert again: UNIQUE constraint failed"))
      << done.error();
  EXPECT_TRUE(drafts().empty());
  EXPECT_FALSE(conn_.in_transaction());
}

TEST_F(TransactionTest, BeginInsideATransactionFailsWithTheBeginText) {
  run_sql(conn_, "BEGIN");
  auto done = db::with_transaction(conn_, "save tx", [&]() -> Status { return insert_draft("a"); });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "begin save tx: cannot start a transaction within a transaction");
  // Ends the transaction opened by hand above, which the failed BEGIN left open.
  run_sql(conn_, "ROLLBACK");
}

TEST_F(TransactionTest, FailedCommitReadsCommitAndRollsBack) {
  auto done = db::with_transaction(conn_, "update_segment tx", [&]() -> Status {
    // Deferred foreign keys are checked at COMMIT, which then fails.
    if (auto d = conn_.exec("PRAGMA defer_foreign_keys = ON"); !d) return d;
    return conn_.exec(
        "INSERT INTO segments (job_id, position, start_seconds, end_seconds, "
        "speaker_key, text) VALUES ('no-such-job', 0, 0, 1, 'S', 'x')");
  });
  ASSERT_FALSE(done);
  EXPECT_TRUE(
      done.error().text().starts_with("commit update_segment tx: FOREIGN KEY constraint failed"))
      << done.error();
  // SQLite keeps a transaction open when its COMMIT fails on a foreign key, so the helper has to
  // roll back explicitly or the next BEGIN would be refused.
  EXPECT_FALSE(conn_.in_transaction());
  EXPECT_EQ(count(conn_, "SELECT COUNT(*) FROM segments"), 0);
}

TEST_F(TransactionTest, DroppedTransactionRollsBack) {
  {
    // The inner block ends the life of tx without a commit, and its destructor does the rollback.
    // The checks must therefore stand after the closing brace.
    auto tx = must(db::Transaction::begin(conn_));
    must(insert_draft("a"));
  }
  EXPECT_TRUE(drafts().empty());
  EXPECT_FALSE(conn_.in_transaction());
}

TEST_F(TransactionTest, SavepointRollsBackOnlyItsOwnWrites) {
  auto done = db::with_transaction(conn_, "outer tx", [&]() -> Status {
    if (auto a = insert_draft("a"); !a) return a;
    // The inner failure undoes "b" alone. Its error is checked and not returned, so the outer
    // function goes on to write "c" and commits it with "a".
    auto inner = db::with_savepoint(conn_, "inner", [&]() -> Status {
      if (auto b = insert_draft("b"); !b) return b;
      return fail("inner failed");
    });
    EXPECT_EQ(inner.error().text(), "inner failed");
    return insert_draft("c");
  });
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(drafts(), (std::vector<std::string>{"a", "c"}));
}

TEST_F(TransactionTest, SavepointOutsideATransactionCommitsOnRelease) {
  // Outside a transaction SAVEPOINT starts one itself, and releasing that outermost savepoint
  // commits it.
  auto done = db::with_savepoint(conn_, "alone", [&]() -> Status { return insert_draft("a"); });
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(conn_.in_transaction());
  EXPECT_EQ(drafts(), std::vector<std::string>{"a"});
}

TEST_F(TransactionTest, SavepointNameMustBeAnIdentifier) {
  // A savepoint name cannot be a bound parameter and has to become part of the SQL text, so begin
  // refuses one that is not an identifier. The table check confirms that the second statement in
  // the name did not run.
  auto sp = db::Savepoint::begin(conn_, "x; DROP TABLE jobs");
  ASSERT_FALSE(sp);
  EXPECT_TRUE(must(db::table_exists(conn_, "jobs")));
}

}  // namespace
}  // namespace tolvanmere::testing
