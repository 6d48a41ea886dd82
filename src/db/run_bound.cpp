/*
 * Prepares, binds and runs one statement; a failed preparation returns before `bind` runs.
 */
#include "db/run_bound.hpp"

namespace tolvanmere::db {

Status run_bound(Connection& conn, std::string_view sql,
                 const std::function<void(Statement&)>& bind) {
  auto stmt = TRY(conn.prepare(sql));
  bind(stmt);
  return stmt.run();
}

}  // namespace tolvanmere::db
