#pragma once
// Real failures of SQLite, made on a connection of their own, for tests of how the layers above
// the library tell them.
#include <string_view>

#include "db/sqlite.hpp"

namespace tolvanmere::testing {

// The failure of `statement` after `setup`, on a fresh database in memory.
inline Error sqlite_failure_after(std::string_view setup, std::string_view statement) {
  auto conn = db::Connection::open(":memory:");
  if (!conn || !conn->exec(setup)) return Error("the setup of the failure failed");
  auto failed = conn->exec(statement);
  return failed ? Error("the statement did not fail") : failed.error();
}

// No room left: a database that may grow to two pages, asked to hold a large row.
inline Error sqlite_full_failure() {
  return sqlite_failure_after("PRAGMA max_page_count = 2; CREATE TABLE t(x)",
                              "INSERT INTO t SELECT randomblob(100000)");
}

// A row that breaks a rule of its table.
inline Error sqlite_constraint_failure() {
  return sqlite_failure_after("CREATE TABLE t(x UNIQUE); INSERT INTO t VALUES (1)",
                              "INSERT INTO t VALUES (1)");
}

}  // namespace tolvanmere::testing
