/*
 * Wraps the SQLite C API in owning objects and turns its result codes into the program's errors. A
 * Connection prepares a Statement; the caller binds parameters, steps through the rows, reads
 * columns, and resets before reuse. Failures of SQLite calls go through sqlite_error, which keeps
 * the full result code in the error's detail so that disk_failure can later recognise a storage
 * fault and told_disk_failure can reword it for the user. A refused bind surfaces at the next
 * step, not at the bind itself.
 */
#include "db/sqlite.hpp"

#include "db/library_failure.hpp"

namespace tolvanmere::db {

ErrorCode sqlite_error_code(int rc) {
  // Must come before the mask, which keeps the primary code in the low byte: the foreign key code
  // is 787, and 787 & 0xff is 19, plain SQLITE_CONSTRAINT, which would come out as invalid_args.
  if (rc == SQLITE_CONSTRAINT_FOREIGNKEY) return ErrorCode::stale;
  switch (rc & 0xff) {
    case SQLITE_FULL:
      return ErrorCode::disk_full;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ErrorCode::unavailable;
    case SQLITE_CONSTRAINT:
      return ErrorCode::invalid_args;
    // The file system failed a read or a write, or the file may not be written: the disk's
    // fault or its permissions, never the program's.
    case SQLITE_IOERR:
    case SQLITE_READONLY:
      return ErrorCode::io;
    default:
      return ErrorCode::internal;
  }
}

Error sqlite_error(int rc, std::string text) {
  Error error(sqlite_error_code(rc), std::move(text));
  error.detail = static_cast<SqliteResult>(rc);
  return error;
}

// Judges by the SQLite result rather than the ErrorCode, because SQLITE_CANTOPEN maps to internal
// and would be missed. An error without a SQLite result gives false.
bool disk_failure(const Error& error) {
  auto rc = error.kind<SqliteResult>();
  if (!rc) return false;
  switch (static_cast<int>(*rc) & 0xff) {
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
      return true;
    default:
      return false;
  }
}

std::string disk_failure_words(ErrorCode code) {
  if (code == ErrorCode::disk_full) {
    return "The library's disk is full, so nothing after this was saved. Free space on it, then "
           "try again.";
  }
  return "The library's disk cannot be written, so nothing after this was saved. Check that the "
         "disk is connected and working, then try again.";
}

Error told_disk_failure(Error cause) {
  // A file that can no longer be opened is the disk's fault as well, not the program's.
  const ErrorCode code = cause.code == ErrorCode::internal ? ErrorCode::io : cause.code;
  const std::string words = disk_failure_words(code);
  // An error already marked as a disk failure goes back unchanged, so a second pass does not wrap
  // the words again.
  if (cause.kind<LibraryFailure>() == LibraryFailure::disk) return cause;
  Error told(code, words + "\nWhat was saved before it is kept. (" + cause.text() + ")");
  told.detail = LibraryFailure::disk;
  told.subject = cause.subject;
  return told;
}

Connection::~Connection() {
  if (handle_) sqlite3_close_v2(handle_);
}

Connection& Connection::operator=(Connection&& other) noexcept {
  // Without this check a self-assignment would close the handle and then keep the closed pointer.
  if (this != &other) {
    if (handle_) sqlite3_close_v2(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Result<Connection> Connection::open(const std::string& path, int flags) {
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails, and it must still be closed.
  // Wrapping it first leaves that to conn's destructor, which runs after the message has been
  // copied.
  Connection conn(handle);
  if (rc != SQLITE_OK) {
    std::string message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    return fail(sqlite_error(rc, std::move(message)));
  }
  sqlite3_extended_result_codes(handle, 1);
  return conn;
}

Status Connection::exec(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  if (const int rc = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &message);
      rc != SQLITE_OK) {
    // SQLite allocated the message, so it is copied before being freed. Statements ahead of the
    // failing one have already run and are not undone here.
    std::string error = message ? message : last_error();
    sqlite3_free(message);
    return fail(sqlite_error(rc, std::move(error)));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (const int rc =
          sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
      rc != SQLITE_OK) {
    return fail(sqlite_error(rc, last_error()));
  }
  return Statement(stmt);
}

std::string Connection::last_error() const {
  return handle_ ? sqlite3_errmsg(handle_) : "no connection";
}
int64_t Connection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(handle_);
}
int Connection::changes() const {
  return sqlite3_changes(handle_);
}
// Autocommit is off from BEGIN, or an outermost SAVEPOINT, until the transaction ends. It comes
// back on as well when an error makes SQLite roll back by itself.
bool Connection::in_transaction() const {
  return sqlite3_get_autocommit(handle_) == 0;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    bind_error_ = std::move(other.bind_error_);
  }
  return *this;
}

void Statement::check_bind(int index, int rc) {
  // The first refusal is kept, since later ones may only follow from it. Binding index 4 on a
  // statement with three parameters leaves a text starting "bind parameter 4: ".
  if (rc == SQLITE_OK || bind_error_) return;
  bind_error_ = "bind parameter " + std::to_string(index) + ": " + sqlite3_errstr(rc);
}

Statement& Statement::bind(int index, std::nullptr_t) {
  check_bind(index, sqlite3_bind_null(stmt_, index));
  return *this;
}
Statement& Statement::bind(int index, int64_t value) {
  check_bind(index, sqlite3_bind_int64(stmt_, index, value));
  return *this;
}
Statement& Statement::bind(int index, double value) {
  check_bind(index, sqlite3_bind_double(stmt_, index, value));
  return *this;
}
Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view may refer to a
  // temporary.
  check_bind(index, sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                        SQLITE_UTF8));
  return *this;
}
Statement& Statement::bind_blob(int index, const void* data, size_t size) {
  check_bind(index, sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT));
  return *this;
}
Statement& Statement::bind(int index, const Value& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // Bytes need their own branch: no bind overload takes a vector, so it would convert back
        // to a Value and call this function again without end.
        if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
          bind_blob(index, v.data(), v.size());
        } else {
          bind(index, v);
        }
      },
      value);
  return *this;
}

Result<bool> Statement::step() {
  if (bind_error_) return fail(*bind_error_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite_error(rc, sqlite3_errmsg(sqlite3_db_handle(stmt_))));
}

Status Statement::run() {
  while (true) {
    auto row = TRY(step());
    if (!row) return {};
  }
}

Statement& Statement::reset() {
  // The result is ignored because it repeats a failure that step has already reported. SQLite
  // refuses binds on a statement that was stepped but not reset, and a reset alone keeps the old
  // values; after the clearing, a parameter left unbound reads as NULL.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_error_.reset();
  return *this;
}

int Statement::column_count() const {
  return sqlite3_column_count(stmt_);
}
std::string Statement::column_name(int index) const {
  return sqlite3_column_name(stmt_, index);
}
int Statement::column_type(int index) const {
  return sqlite3_column_type(stmt_, index);
}
bool Statement::is_null(int index) const {
  return column_type(index) == SQLITE_NULL;
}
int64_t Statement::get_int(int index) const {
  return sqlite3_column_int64(stmt_, index);
}
double Statement::get_double(int index) const {
  return sqlite3_column_double(stmt_, index);
}

std::string Statement::get_text(int index) const {
  // The text is fetched before its size because fetching may convert the value to UTF-8, and the
  // size must be that of the converted bytes. NULL becomes an empty string; get_opt_text tells the
  // two apart.
  auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  return text ? std::string(text, sqlite3_column_bytes(stmt_, index)) : std::string();
}

std::vector<uint8_t> Statement::get_blob(int index) const {
  auto data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, index));
  return data ? std::vector<uint8_t>(data, data + sqlite3_column_bytes(stmt_, index))
              : std::vector<uint8_t>();
}

std::optional<int64_t> Statement::get_opt_int(int index) const {
  return is_null(index) ? std::nullopt : std::optional(get_int(index));
}
std::optional<double> Statement::get_opt_double(int index) const {
  return is_null(index) ? std::nullopt : std::optional(get_double(index));
}
std::optional<std::string> Statement::get_opt_text(int index) const {
  return is_null(index) ? std::nullopt : std::optional(get_text(index));
}

Value Statement::get_value(int index) const {
  switch (column_type(index)) {
    case SQLITE_INTEGER:
      return get_int(index);
    case SQLITE_FLOAT:
      return get_double(index);
    case SQLITE_TEXT:
      return get_text(index);
    case SQLITE_BLOB:
      return get_blob(index);
    default:
      return nullptr;
  }
}

Result<bool> column_exists(Connection& conn, std::string_view table, std::string_view column) {
  auto stmt = conn.prepare("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
  if (!stmt)
    return fail(stmt.error().within("prepare pragma_table_info(" + std::string(table) + ")"));
  stmt->bind(1, table).bind(2, column);
  auto row = stmt->step();
  if (!row) return fail(row.error().within("query pragma_table_info(" + std::string(table) + ")"));
  return *row;
}

Result<bool> table_exists(Connection& conn, std::string_view table) {
  auto stmt = TRY(conn.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"));
  stmt.bind(1, table);
  return stmt.step();
}

}  // namespace tolvanmere::db
