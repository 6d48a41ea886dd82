#pragma once
// A real library file in a temporary folder, with the XDG and temp variables pointed there.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/library.hpp"
#include "db/sqlite.hpp"
#include "support/library_builder.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::testing {

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::open_library(dir_ / "library.sqlite3");
    ASSERT_TRUE(opened) << opened.error();
    conn_ = std::move(*opened);
  }

  void exec(const std::string& sql) {
    auto done = conn_.exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error();
  }

  LibraryBuilder lib() { return LibraryBuilder(conn_); }

  // A job with only the columns that have no default.
  void insert_job(const std::string& id, std::optional<std::string> folder = std::nullopt) {
    lib().job(id, {{"folder_id", folder ? db::Value(*folder) : db::Value(nullptr)},
                   {"metadata_json", "{}"}});
  }

  void insert_folder(const std::string& id, const std::string& name,
                     std::optional<std::string> parent = std::nullopt) {
    lib().folder(id, name, {{"parent_id", parent ? db::Value(*parent) : db::Value(nullptr)}});
  }

  tolvanmere::testing::TempAppDirs dir_;
  db::Connection conn_;
};

}  // namespace tolvanmere::testing
