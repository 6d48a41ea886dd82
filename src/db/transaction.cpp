/*
 * Opens and ends transactions and savepoints through plain SQL; a non-null conn_ marks one that
 * still has to be ended, which the destructors do by rolling back.
 */
#include "db/transaction.hpp"

#include <algorithm>
#include <cctype>

namespace tolvanmere::db {

Result<Transaction> Transaction::begin(Connection& conn, Mode mode) {
  TRY(conn.exec(mode == Mode::immediate ? "BEGIN IMMEDIATE" : "BEGIN"));
  return Transaction(conn);
}

Status Transaction::commit() {
  if (!conn_) return fail("transaction already ended");
  // A failed COMMIT returns here with conn_ still set, so the later rollback has something to act
  // on.
  TRY(conn_->exec("COMMIT"));
  conn_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (!conn_) return;
  // A failed statement may have made SQLite roll back already; a second ROLLBACK would fail.
  if (conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
  conn_ = nullptr;
}

Result<Savepoint> Savepoint::begin(Connection& conn, std::string name) {
  // The name is pasted into the SQL text, as identifiers cannot be bound.
  bool valid = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_';
  });
  if (!valid) return fail("invalid savepoint name '" + name + "'");
  TRY(conn.exec("SAVEPOINT " + name));
  return Savepoint(conn, std::move(name));
}

Status Savepoint::release() {
  if (!conn_) return fail("savepoint already ended");
  TRY(conn_->exec("RELEASE " + name_));
  conn_ = nullptr;
  return {};
}

void Savepoint::rollback() {
  if (!conn_) return;
  // ROLLBACK TO undoes the work but leaves the savepoint open; RELEASE then removes it.
  if (conn_->in_transaction()) {
    (void)conn_->exec("ROLLBACK TO " + name_);
    (void)conn_->exec("RELEASE " + name_);
  }
  conn_ = nullptr;
}

}  // namespace tolvanmere::db
