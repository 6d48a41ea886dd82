#pragma once
// Aids for the library opening and schema tests: unwrap results, read single values and rows,
// and build libraries of older versions with the runner stopped at a step.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/library.hpp"
#include "db/migrations.hpp"
#include "db/sqlite.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::testing {

// A failed result throws, which GoogleTest reports as a failure of the running test.
template <class T>
T must(Result<T> result, const std::string& what = "result") {
  if (!result) throw std::runtime_error(what + ": " + result.error().text());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

inline void run_sql(db::Connection& conn, const std::string& sql) {
  must(conn.exec(sql), sql);
}

// Every row of `sql`, each row's columns joined with '|' (NULL written as "NULL").
inline std::vector<std::string> rows(db::Connection& conn, const std::string& sql) {
  auto stmt = must(conn.prepare(sql), sql);
  std::vector<std::string> out;
  while (must(stmt.step(), sql)) {
    std::string line;
    for (int i = 0; i < stmt.column_count(); ++i) {
      if (i) line += "|";
      line += stmt.is_null(i) ? "NULL" : stmt.get_text(i);
    }
    out.push_back(line);
  }
  return out;
}

// The first column of the first row, as text ("NULL" for NULL, "" for no row).
inline std::string value(db::Connection& conn, const std::string& sql) {
  auto all = rows(conn, sql);
  if (all.empty()) return "";
  return all.front().substr(0, all.front().find('|'));
}

inline int64_t count(db::Connection& conn, const std::string& sql) {
  return std::stoll(value(conn, sql));
}

// A library file whose runner stopped after step `version`, opened with the library's
// settings; the caller seeds rows and closes it before open_library.
inline db::Connection library_at(const std::filesystem::path& file, int version) {
  auto conn = must(db::open_connection(file), "open_connection");
  must(db::migrate_to(conn, version), "migrate_to " + std::to_string(version));
  return conn;
}

inline int64_t version_of(const std::filesystem::path& file) {
  auto conn = must(db::open_connection(file), "open_connection");
  return must(db::read_schema_version(conn), "read version");
}

class LibraryFileTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_ / "library.sqlite3"; }

  tolvanmere::testing::TempAppDirs dir_;
};

}  // namespace tolvanmere::testing
