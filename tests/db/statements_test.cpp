// Binding and the shared statement steps: a parameter SQLite refuses fails the statement instead
// of running it with the parameter unset, and the steps keep their texts.
#include <gtest/gtest.h>

#include "db/library_support.hpp"
#include "db/statements.hpp"

namespace tolvanmere::testing {
namespace {

class StatementsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = must(db::Connection::open(":memory:"));
    run_sql(conn_, "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
  }
  db::Connection conn_;
};

TEST_F(StatementsTest, RefusedBindFailsTheStepAndWritesNothing) {
  struct Case {
    const char* name;
    void (*bind)(db::Statement&);
  };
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
    stmt.bind(1, std::int64_t{7}).bind(2, "kept");
    c.bind(stmt);
    auto ran = stmt.run();
    ASSERT_FALSE(ran);
    EXPECT_TRUE(ran.error().text().starts_with("bind parameter ")) << ran.error();
    EXPECT_NE(ran.error().text().find("column index out of range"), std::string::npos)
        << ran.error();
    EXPECT_EQ(count(conn_, "SELECT COUNT(*) FROM t"), 0);
  }
}

TEST_F(StatementsTest, FirstRefusedBindIsReportedAndResetClearsIt) {
  auto stmt = must(conn_.prepare("INSERT INTO t (id, name) VALUES (?1, ?2)"));
  stmt.bind(5, std::int64_t{1}).bind(9, "later");
  auto ran = stmt.run();
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().text(), "bind parameter 5: column index out of range");
  stmt.reset();
  stmt.bind(1, std::int64_t{1}).bind(2, "one");
  ASSERT_TRUE(stmt.run());
  EXPECT_EQ(rows(conn_, "SELECT id, name FROM t"), (std::vector<std::string>{"1|one"}));
}

TEST_F(StatementsTest, ExecuteBindsInOrderAndCountsChanges) {
  EXPECT_EQ(must(db::execute(conn_, "INSERT INTO t (id, name) VALUES (?1, ?2)", 1, "a")), 1);
  EXPECT_EQ(must(db::execute(conn_, "INSERT INTO t (id, name) VALUES (?1, ?2)", 2, "b")), 1);
  EXPECT_EQ(must(db::execute(conn_, "UPDATE t SET name = ?1", "c")), 2);
  EXPECT_EQ(must(db::query_int(conn_, "SELECT id FROM t WHERE id = ?1", 2)), 2);
  auto none = db::query_int(conn_, "SELECT id FROM t WHERE id = ?1", 3);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), db::kNoRows);
  auto extra = db::execute(conn_, "DELETE FROM t WHERE id = ?1", 1, 2);
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().text(), "bind parameter 2: column index out of range");
  EXPECT_EQ(count(conn_, "SELECT COUNT(*) FROM t"), 2);
}

TEST_F(StatementsTest, RunUpdateNamesItsStep) {
  auto bad = db::run_update(conn_, "UPDATE nowhere SET x = 1", "set x", [](db::Statement&) {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "set x: no such table: nowhere");
  auto refused = db::run_update(conn_, "UPDATE t SET name = ?1", "set name",
                                [](db::Statement& s) { s.bind(2, "x"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "set name: bind parameter 2: column index out of range");
}

}  // namespace
}  // namespace tolvanmere::testing
