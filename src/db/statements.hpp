#pragma once
// Small steps shared by the table functions: run one statement with positional values, read one
// integer, run one bound update with a step's name, open or commit a deferred transaction, and
// count a text in the unit of highlight offsets.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"
#include "db/transaction.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

// The database layer's text for a single-row query that found none.
inline constexpr std::string_view kNoRows = "Query returned no rows";

namespace detail {
template <class... Args>
Result<Statement> prepared(Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = TRY(conn.prepare(sql));
  int index = 0;
  (stmt.bind(++index, args), ...);
  return stmt;
}
}  // namespace detail

// Runs a statement without rows and returns the number of rows it changed; the error is the
// database's message.
template <class... Args>
Result<std::int64_t> execute(Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = TRY(detail::prepared(conn, sql, args...));
  TRY(stmt.run());
  return conn.changes();
}

// The first column of the first row as an integer; kNoRows when the query returns none.
template <class... Args>
Result<std::int64_t> query_int(Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = TRY(detail::prepared(conn, sql, args...));
  auto row = TRY(stmt.step());
  if (!row) return fail(std::string(kNoRows));
  return stmt.get_int(0);
}

// Prepares `sql`, lets `bind` set its parameters and runs it to the end; "{step}: {cause}" when
// either fails.
Status run_update(Connection& conn, std::string_view sql, std::string_view step,
                  const std::function<void(Statement&)>& bind);

// BEGIN DEFERRED; "begin {step}: {cause}" on failure. The transaction rolls back when dropped
// uncommitted (only while one is still open; a failing rollback is ignored).
Result<Transaction> begin(Connection& conn, std::string_view step);

// COMMIT; "{prefix}: {cause}" on failure, the transaction then rolling back when dropped.
Status commit(Transaction& tx, std::string_view prefix);

// The length of UTF-8 `text` in UTF-16 code units: a character outside the Basic Multilingual
// Plane counts two, every other character one.
std::int64_t utf16_length(std::string_view text);

// The wall clock in whole Unix seconds, 0 before the epoch.
std::int64_t now_unix_seconds();

}  // namespace tolvanmere::db
