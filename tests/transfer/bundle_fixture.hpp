#pragma once
// Two real libraries on disk (the exporting and the receiving one), three seeded projects, and
// a ZIP maker for bundles the tests write by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/db_state.hpp"
#include "support/library_builder.hpp"
#include "support/test_support.hpp"
#include "transfer/bundle_export.hpp"
#include "transfer/bundle_import.hpp"

namespace tolvanmere::testing {

std::shared_ptr<db::DbState> open_state(const std::filesystem::path& file);

// Job "talk": transcribed, speakers, words, highlights, notes, vocabulary, in Clients/Acme, with
// media. Job "doc": a document with chunks and a span of its text, which has no times. Job
// "redacted": redactions and translations, with media.
void seed_projects(db::DbState& db, const std::filesystem::path& media_dir);

// Writes a ZIP of the given entries (deflated) with libzip.
void make_zip(const std::filesystem::path& path,
              const std::vector<std::pair<std::string, std::string>>& entries);

std::string manifest_json(const std::string& projects_json);
std::string minimal_project(const std::string& job_id, const std::string& original_path = "");

// Every file below `root`.
std::vector<std::filesystem::path> files_below(const std::filesystem::path& root);

// "ok" when the library passes its integrity and foreign-key checks.
std::string integrity(db::DbState& db);

class BundleTest : public ::testing::Test {
 protected:
  TempAppDirs dirs_;
  std::filesystem::path imported_ = dirs_ / "imported";
  std::shared_ptr<db::DbState> source_ = open_state(dirs_ / "source.sqlite3");
  std::shared_ptr<db::DbState> target_ = open_state(dirs_ / "target.sqlite3");

  Result<std::vector<transfer::BundleImportResult>> import(transfer::ImportVnkRequest request) {
    return transfer::run_bundle_import({std::move(request), target_,
                                        std::make_shared<transfer::CancelToken>(), nullptr,
                                        imported_});
  }
};

}  // namespace tolvanmere::testing
