// Binding and the shared statement steps: a parameter SQLite refuses fails the statement instead
// of running it with the parameter unset, the steps keep their texts, and a failure carries the
// code of its cause.
#include <gtest/gtest.h>

#include "db/library_support.hpp"
#include "db/statements.hpp"

namespace tolvanmere::testing {
namespace {

// Every test gets its own empty table, because each connection to :memory: has a private database
// that disappears with it.
class StatementsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = must(db::Connection::open(":memory:"));
    run_sql(conn_, "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
  }
  db::Connection conn_;
};

TEST_F(StatementsTest, RefusedBindFailsTheStepAndWritesNothing) {
  // The lambdas below capture nothing, so they convert to plain function pointers and the cases
  // can sit in a constant array.
  struct Case {
    const char* name;
    void (*bind)(db::Statement&);
  };
  // The statement has parameters 1 and 2 and SQLite counts from 1, so both 3 and 0 are out of
  // range. There is one case for each kind of value, since a kind that dropped the result of its
  // bind would go unnoticed by the others.
  const Case cases[] = {
      {"int", [](db::Statement& s) { s.bind(3, std::int64_t{1}); }},
      {"text", [](db::Statement& s) { s.bind(3, "x"); }},
      {"null", [](db::Statement& s) { s.bind(0, nullptr); }},
      {"double", [](db::Statement& s) { s.bind(3, 1.5); }},
      {"blob", [](db::Statement& s) { s.bind_blob(3, "ab", 2); }},
      {"value", [](db::Statement& s) { s.bind(3, db::Value(std::string("x"))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stmt = must(conn_.prepare("INSERT INTO t (id, name) VALUES (?1, ?2)"));
    // Both real parameters are bound properly first, so the row (7, 'kept') could be inserted. If
    // the refused bind were ignored, the insert would succeed and the count below would be 1.
    stmt.bind(1, std::int64_t{7}).bind(2, "kept");
    c.bind(stmt);
    auto ran = stmt.run();
    ASSERT_FALSE(ran);
    // The number after the prefix is left out of the comparison because it is 0 in the null case
    // and 3 in the others.
    EXPECT_TRUE(ran.error().text().starts_with("bind parameter ")) << ran.error();
    EXPECT_NE(ran.error().text().find("column index out of range"), std::string::npos)
        << ran.error();
    EXPECT_EQ(count(conn_, "SELECT COUNT(*) FROM t"), 0);
  }
}

TEST_F(StatementsTest, FirstRefusedBindIsReportedAndResetClearsIt) {
  auto stmt = must(conn_.prepare("INSERT INTO t (id, name) VALUES (?1, ?2)"));
  // Two binds are refused, at 5 and at 9. The exact text below shows that the first is kept and a
  // later one does not replace it.
  stmt.bind(5, std::int64_t{1}).bind(9, "later");
  auto ran = stmt.run();
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().text(), "bind parameter 5: column index out of range");
  // After reset the same statement must run normally, so a refused bind does not make a prepared
  // statement unusable.
  stmt.reset();
  stmt.bind(1, std::int64_t{1}).bind(2, "one");
  ASSERT_TRUE(stmt.run());
  EXPECT_EQ(rows(conn_, "SELECT id, name FROM t"), (std::vector<std::string>{"1|one"}));
}

TEST_F(StatementsTest, ExecuteBindsInOrderAndCountsChanges) {
  // The trailing arguments go to ?1, ?2 and so on, and the result is the number of changed rows: 1
  // for each insert, then 2 for the update without a WHERE.
  EXPECT_EQ(must(db::execute(conn_, "INSERT INTO t (id, name) VALUES (?1, ?2)", 1, "a")), 1);
  EXPECT_EQ(must(db::execute(conn_, "INSERT INTO t (id, name) VALUES (?1, ?2)", 2, "b")), 1);
  EXPECT_EQ(must(db::execute(conn_, "UPDATE t SET name = ?1", "c")), 2);
  EXPECT_EQ(must(db::query_int(conn_, "SELECT id FROM t WHERE id = ?1", 2)), 2);
  // A query that finds no row is an error with a fixed text, so callers can tell it apart from a
  // stored 0.
  auto none = db::query_int(conn_, "SELECT id FROM t WHERE id = ?1", 3);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), db::kNoRows);
  // Two arguments meet a statement with one parameter. The first would match the row with id 1, so
  // the count of 2 at the end shows that the DELETE did not run.
  auto extra = db::execute(conn_, "DELETE FROM t WHERE id = ?1", 1, 2);
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().text(), "bind parameter 2: column index out of range");
  EXPECT_EQ(count(conn_, "SELECT COUNT(*) FROM t"), 2);
}

TEST_F(StatementsTest, RunUpdateNamesItsStep) {
  // SQLite reports an unknown table while preparing, so the binding function has nothing to do
  // here. The second call fails in the binding instead, and both errors carry the step's name in
  // front.
  auto bad = db::run_update(conn_, "UPDATE nowhere SET x = 1", "set x", [](db::Statement&) {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "set x: no such table: nowhere");
  auto refused = db::run_update(conn_, "UPDATE t SET name = ?1", "set name",
                                [](db::Statement& s) { s.bind(2, "x"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "set name: bind parameter 2: column index out of range");
}

// A failed statement carries the code of SQLite's result beside SQLite's own message, through
// the prepared statement and the plain exec alike. The busy case is a second connection to the
// same file that holds the write lock; the full one a database held to a few pages.
class StatementCodesTest : public LibraryFileTest {
 protected:
  // The database is a file because the busy case needs a second connection to the same data.
  // Foreign keys are switched on here since this opens a bare connection. Parent 1 gives the child
  // inserts a valid reference, so the CHECK case breaks only the one rule.
  void SetUp() override {
    conn_ = must(db::Connection::open(file().string()));
    run_sql(conn_,
            "PRAGMA foreign_keys = ON;"
            "CREATE TABLE parent (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
            "CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER NOT NULL "
            "REFERENCES parent(id), CHECK (id > 0));"
            "INSERT INTO parent VALUES (1, 'one');");
  }
  db::Connection conn_;
};

TEST_F(StatementCodesTest, FailuresCarryTheCodeOfTheirCause) {
  db::Connection holder = must(db::Connection::open(file().string()));
  struct Case {
    const char* name;
    std::string setup;  // run first on the holding connection
    std::string sql;
    Error expected;
  };
  // A failed INSERT leaves nothing behind, so the cases share the same rows. A missing parent is
  // stale, not invalid_args, unlike the other constraints. A duplicate key on an INTEGER PRIMARY
  // KEY is also worded as UNIQUE. In the full case SQLite does not lower the limit below the
  // file's present size, so there is no room for 200,000 hex characters. That limit stays on
  // conn_, so a later case must not need new pages.
  const Case cases[] = {
      {"unique",
       "",
       "INSERT INTO parent VALUES (2, 'one')",
       {ErrorCode::invalid_args, "UNIQUE constraint failed: parent.name"}},
      {"primary key",
       "",
       "INSERT INTO parent VALUES (1, 'two')",
       {ErrorCode::invalid_args, "UNIQUE constraint failed: parent.id"}},
      {"not null",
       "",
       "INSERT INTO parent VALUES (3, NULL)",
       {ErrorCode::invalid_args, "NOT NULL constraint failed: parent.name"}},
      {"check",
       "",
       "INSERT INTO child VALUES (-1, 1)",
       {ErrorCode::invalid_args, "CHECK constraint failed: id > 0"}},
      {"row gone",
       "",
       "INSERT INTO child VALUES (1, 99)",
       {ErrorCode::stale, "FOREIGN KEY constraint failed"}},
      {"busy",
       "BEGIN IMMEDIATE",
       "INSERT INTO parent VALUES (4, 'four')",
       {ErrorCode::unavailable, "database is locked"}},
      {"full",
       "",
       "PRAGMA max_page_count = 3; INSERT INTO parent VALUES (5, hex(randomblob(100000)))",
       {ErrorCode::disk_full, "database or disk is full"}},
      {"no table",
       "",
       "INSERT INTO nowhere VALUES (1)",
       {ErrorCode::internal, "no such table: nowhere"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // BEGIN IMMEDIATE takes the write lock at once, without writing anything, so the insert on
    // conn_ finds the database locked.
    if (!c.setup.empty()) run_sql(holder, c.setup);
    // Being an EXPECT, a mismatch does not leave the loop before the ROLLBACK below. A lock still
    // held would turn the following writes into busy errors.
    EXPECT_EQ(conn_.exec(c.sql), fail(c.expected));
    if (!c.setup.empty()) run_sql(holder, "ROLLBACK");
  }
}

// A library the program may only read fails a write as the disk's matter, not the program's.
TEST_F(StatementCodesTest, AWriteToALibraryOpenedForReadingIsAnInputOutputFailure) {
  // SetUp has already created the file, which a read-only open requires, since it cannot create
  // one.
  db::Connection reader = must(db::Connection::open(file().string(), SQLITE_OPEN_READONLY));
  EXPECT_EQ(reader.exec("INSERT INTO parent VALUES (6, 'six')"),
            fail(ErrorCode::io, "attempt to write a readonly database"));
}

TEST_F(StatementCodesTest, AStepCarriesTheCodeAsTheExecDoes) {
  auto stmt = must(conn_.prepare("INSERT INTO child VALUES (?1, ?2)"));
  stmt.bind(1, std::int64_t{1}).bind(2, std::int64_t{99});
  EXPECT_EQ(stmt.run(), fail(ErrorCode::stale, "FOREIGN KEY constraint failed"));
  // Binds a new pair on the same statement: parent 1 exists, so only the CHECK on id can fail, and
  // its code must replace the stale one from the previous run.
  stmt.reset().bind(1, std::int64_t{-1}).bind(2, std::int64_t{1});
  EXPECT_EQ(stmt.run(), fail(ErrorCode::invalid_args, "CHECK constraint failed: id > 0"));
  db::Connection holder = must(db::Connection::open(file().string()));
  run_sql(holder, "BEGIN IMMEDIATE");
  // The pair (2, 1) breaks no constraint, which leaves the lock held by the other connection as
  // the only cause.
  stmt.reset().bind(1, std::int64_t{2}).bind(2, std::int64_t{1});
  EXPECT_EQ(stmt.run(), fail(ErrorCode::unavailable, "database is locked"));
  run_sql(holder, "ROLLBACK");
  // An unknown table already fails in prepare, so there is no statement to step and the error is
  // read from the prepare result.
  auto prepared = conn_.prepare("SELECT * FROM nowhere");
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), Error("no such table: nowhere"));
}

}  // namespace
}  // namespace tolvanmere::testing
