/*
 * Shared steps for the table functions: they put the caller's step name in front of database
 * errors, measure text in UTF-16 units and read the clock.
 */
#include "db/statements.hpp"

#include <chrono>

namespace tolvanmere::db {

Status run_update(Connection& conn, std::string_view sql, std::string_view step,
                  const std::function<void(Statement&)>& bind) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error().within(step));
  // The callback returns nothing; a bind SQLite refuses is kept in the statement and comes out of
  // run below, with the step's name.
  bind(*stmt);
  if (auto done = stmt->run(); !done) return fail(done.error().within(step));
  return {};
}

Result<Transaction> begin(Connection& conn, std::string_view step) {
  auto tx = Transaction::begin(conn, Transaction::Mode::deferred);
  if (!tx) return fail(tx.error().within("begin " + std::string(step)));
  return tx;
}

Status commit(Transaction& tx, std::string_view prefix) {
  if (auto done = tx.commit(); !done) return fail(done.error().within(prefix));
  return {};
}

std::int64_t utf16_length(std::string_view text) {
  std::int64_t units = 0;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Counting lead bytes is enough: "aé" followed by an emoji is 1 + 2 + 4 bytes and gives 1 + 1
    // + 2 = 4 units.
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    units += byte >= 0xF0 ? 2 : 1;        // four-byte forms need a surrogate pair
  }
  return units;
}

std::int64_t now_unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : seconds;
}

}  // namespace tolvanmere::db
