#pragma once
// A real library file in a temporary application folder, with the command table reaching it as
// the interface does: by name, with a JSON payload.
#include <gtest/gtest.h>

#include <memory>
#include <string>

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

  TempAppDirs dir_;
  util::Runtime runtime_{2, 2};
  std::shared_ptr<commands::AppHandle> app_ = std::make_shared<commands::AppHandle>();
  std::shared_ptr<db::DbState> db_;
};

}  // namespace tolvanmere::testing
