#pragma once
// Transactions for multi-row writes: a transaction that rolls back unless committed, a
// savepoint that nests inside one, and helpers that run a function between the two ends.
#include <string>
#include <string_view>
#include <type_traits>

#include "db/sqlite.hpp"

namespace tolvanmere::db {

// BEGIN ... COMMIT on one connection. Destroyed without a successful commit it rolls back.
class Transaction {
 public:
  enum class Mode { deferred, immediate };

  // The error is SQLite's message.
  static Result<Transaction> begin(Connection& conn, Mode mode = Mode::immediate);

  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction() { rollback(); }

  // The error is SQLite's message; the transaction is then still open and rolls back when
  // dropped.
  Status commit();
  // Explicit ROLLBACK; nothing when already ended (SQLite may have rolled back by itself).
  void rollback();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

// SAVEPOINT name ... RELEASE name; nests inside a transaction or another savepoint, and opens a
// deferred transaction when none is open. Destroyed without release it rolls back to its start
// and releases itself.
class Savepoint {
 public:
  // `name` is an SQL identifier of letters, digits and underscores.
  static Result<Savepoint> begin(Connection& conn, std::string name = "tolvanmere_sp");

  Savepoint(Savepoint&& other) noexcept
      : conn_(std::exchange(other.conn_, nullptr)), name_(std::move(other.name_)) {}
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  ~Savepoint() { rollback(); }

  Status release();
  void rollback();

 private:
  Savepoint(Connection& conn, std::string name) : conn_(&conn), name_(std::move(name)) {}
  Connection* conn_;
  std::string name_;
};

namespace detail {
template <class Tx, class F, class Begin>
std::invoke_result_t<F&> run_bracketed(Begin begin, std::string_view step, F& fn) {
  auto tx = begin();
  if (!tx) return fail(tx.error().within("begin " + std::string(step)));
  auto result = fn();
  if (!result) return result;  // the destructor rolls back
  if constexpr (std::is_same_v<Tx, Transaction>) {
    if (auto done = tx->commit(); !done)
      return fail(done.error().within("commit " + std::string(step)));
  } else {
    if (auto done = tx->release(); !done)
      return fail(done.error().within("commit " + std::string(step)));
  }
  return result;
}
}  // namespace detail

// Runs `fn()` (returning a Result) inside BEGIN IMMEDIATE ... COMMIT. Texts: "begin {step}: ",
// fn's own error unchanged (after an explicit ROLLBACK), "commit {step}: ". With step
// "update_segment tx" the commit failure reads "commit update_segment tx: ...".
template <class F>
std::invoke_result_t<F&> with_transaction(Connection& conn, std::string_view step, F fn) {
  return detail::run_bracketed<Transaction>([&] { return Transaction::begin(conn); }, step, fn);
}

// The same inside a savepoint, for writes that may already run inside a transaction.
template <class F>
std::invoke_result_t<F&> with_savepoint(Connection& conn, std::string_view step, F fn) {
  return detail::run_bracketed<Savepoint>([&] { return Savepoint::begin(conn); }, step, fn);
}

}  // namespace tolvanmere::db
