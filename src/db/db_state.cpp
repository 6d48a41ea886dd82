/*
 * Rethrows a caught exception to read its message, falls back to a fixed text, and logs the result
 * before returning it.
 */
#include "db/db_state.hpp"

#include "util/log.hpp"

namespace tolvanmere::db {

std::string DbState::describe(std::exception_ptr error) {
  std::string what;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  log::report_panic(what);
  return what;
}

}  // namespace tolvanmere::db
