#pragma once
// A thin RAII layer over the SQLite C API: one connection, prepared statements with typed
// binding and reading, and texts that name the step and SQLite's message.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace tolvanmere::db {

class Statement;

// The code of a failed SQLite call from its (extended) result code: a full disk is disk_full, a
// database another connection holds is unavailable, a reference to a row that is gone is stale
// (the row was deleted meanwhile) and any other constraint a row breaks is invalid_args; the rest
// is internal.
ErrorCode sqlite_error_code(int rc);

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* handle) : handle_(handle) {}
  ~Connection();
  Connection(Connection&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens (creating when missing) with the given sqlite3_open_v2 flags.
  static Result<Connection> open(const std::string& path,
                                 int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);

  sqlite3* handle() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

  // Runs one or more statements without results; the error is SQLite's message with the code
  // of its result.
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);

  std::string last_error() const;
  int64_t last_insert_rowid() const;
  int changes() const;
  bool in_transaction() const;

 private:
  sqlite3* handle_ = nullptr;
};

using Value = std::variant<std::nullptr_t, int64_t, double, std::string, std::vector<uint8_t>>;

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Statement();
  Statement(Statement&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)), bind_error_(std::move(other.bind_error_)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are 1-based, as in SQLite. A bind that SQLite refuses is kept: the next step
  // fails with "bind parameter {index}: {cause}" without running the statement.
  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::string& value) {
    return bind(index, std::string_view(value));
  }
  Statement& bind_blob(int index, const void* data, size_t size);
  Statement& bind(int index, const Value& value);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }

  // True when a row is ready, false when done; the error is SQLite's message with the code of
  // its result (or the kept bind failure).
  Result<bool> step();
  // Steps to the end, for statements without rows.
  Status run();
  // Also clears the bindings and any kept bind failure.
  Statement& reset();

  int column_count() const;
  std::string column_name(int index) const;
  int column_type(
      int index) const;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
  bool is_null(int index) const;
  int64_t get_int(int index) const;
  double get_double(int index) const;
  std::string get_text(int index) const;
  std::vector<uint8_t> get_blob(int index) const;
  std::optional<int64_t> get_opt_int(int index) const;
  std::optional<double> get_opt_double(int index) const;
  std::optional<std::string> get_opt_text(int index) const;
  Value get_value(int index) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  void check_bind(int index, int rc);

  sqlite3_stmt* stmt_ = nullptr;
  std::optional<std::string> bind_error_;
};

// True when `table` has a column named `column`. Errors: "prepare pragma_table_info({table}): "
// and "query pragma_table_info({table}): " followed by SQLite's message.
Result<bool> column_exists(Connection& conn, std::string_view table, std::string_view column);
Result<bool> table_exists(Connection& conn, std::string_view table);

}  // namespace tolvanmere::db
