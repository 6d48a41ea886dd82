#pragma once
// A real library file in a temporary folder, with the XDG and temp variables pointed there.
#include <gtest/gtest.h>

#include <string>

#include "db/library.hpp"
#include "db/sqlite.hpp"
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

  // A job with only the columns that have no default.
  void insert_job(const std::string& id, const std::string& folder_sql = "NULL",
                  const std::string& metadata_sql = "'{}'") {
    exec(
        "INSERT INTO jobs (id, name, original_path, language, diarization_enabled, "
        "max_speakers, status, created_at, updated_at, folder_id, metadata_json) VALUES ('" +
        id + "', 'Job " + id + "', '/media/" + id + ".wav', 'auto', 1, 4, 'queued', 1000, 2000, " +
        folder_sql + ", " + metadata_sql + ")");
  }

  void insert_folder(const std::string& id, const std::string& name,
                     const std::string& parent_sql = "NULL") {
    exec("INSERT INTO folders (id, name, parent_id, created_at, updated_at) VALUES ('" + id +
         "', '" + name + "', " + parent_sql + ", 10, 20)");
  }

  tolvanmere::testing::TempAppDirs dir_;
  db::Connection conn_;
};

}  // namespace tolvanmere::testing
