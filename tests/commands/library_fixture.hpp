#pragma once
// A real library file in a temporary application folder, with the command table reaching it as
// the interface does: by name, with a JSON payload.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/all_commands.hpp"
#include "commands/invoke.hpp"
#include "db/db_state.hpp"
#include "db/library.hpp"
#include "support/library_builder.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::testing {

class LibraryFixture : public ::testing::Test {
 protected:
  using Json = commands::Json;

  void SetUp() override {
    auto conn = db::open_library(dir_ / "library.sqlite3");
    ASSERT_TRUE(conn) << conn.error();
    db_ = std::make_shared<db::DbState>(std::move(*conn), runtime_);
    app_->states().manage(db_);
  }

  Result<Json> invoke(const std::string& name, Json payload) {
    return commands::invoke_blocking(commands::command_table(), runtime_, app_, name,
                                     std::move(payload));
  }

  LibraryBuilder lib() const { return LibraryBuilder(*db_); }

  void exec(const std::string& sql) {
    auto done = db_->with_lock([&](db::Connection& conn) { return conn.exec(sql); });
    ASSERT_TRUE(done) << sql << ": " << done.error();
  }

  // Every row of `sql`, its columns joined with '|' and NULL written as "NULL".
  std::vector<std::string> rows(const std::string& sql) {
    auto read = db_->with_lock([&](db::Connection& conn) -> Result<std::vector<std::string>> {
      auto stmt = conn.prepare(sql);
      if (!stmt) return fail(stmt.error());
      std::vector<std::string> out;
      while (true) {
        auto has_row = stmt->step();
        if (!has_row) return fail(has_row.error());
        if (!*has_row) return out;
        std::string line;
        for (int i = 0; i < stmt->column_count(); ++i) {
          if (i) line += "|";
          line += stmt->is_null(i) ? "NULL" : stmt->get_text(i);
        }
        out.push_back(line);
      }
    });
    EXPECT_TRUE(read) << sql << ": " << read.error();
    return read.value_or(std::vector<std::string>{});
  }

  std::string value(const std::string& sql) {
    auto all = rows(sql);
    return all.empty() ? "" : all.front();
  }

  TempAppDirs dir_;
  util::Runtime runtime_{2, 2};
  std::shared_ptr<commands::AppHandle> app_ = std::make_shared<commands::AppHandle>();
  std::shared_ptr<db::DbState> db_;
};

}  // namespace tolvanmere::testing
