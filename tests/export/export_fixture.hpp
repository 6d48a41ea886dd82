#pragma once
// One seeded job for the export tests: two speakers, a project timecode, non-ASCII text, an emoji,
// a control character, a long segment with timed words, a highlight and a confirmed redaction;
// and a small personal-data registry built through the exports' registry interface.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "db/library.hpp"
#include "db/sqlite.hpp"
#include "export/job_export.hpp"
#include "export/privacy.hpp"
#include "export/render.hpp"
#include "support/library_builder.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::testing {

// A sweep that matches variants word by word (letters, digits and apostrophes), case-sensitive;
// a capitalised variant found in lower case is tier 3, a variant not marked sweep-safe tier 2.
class WordSweep : public exports::MentionSweep {
 public:
  explicit WordSweep(std::vector<exports::PiiEntity> entities) : entities_(std::move(entities)) {}
  std::vector<exports::EntityMention> find(
      std::string_view text, std::span<const exports::OccurrenceOverride> overrides) const override;

 private:
  std::vector<exports::PiiEntity> entities_;
};

class TestRegistry : public exports::PrivacyRegistry {
 public:
  explicit TestRegistry(std::optional<exports::PrivacyInputs> inputs)
      : inputs_(std::move(inputs)) {}
  Result<std::optional<exports::PrivacyInputs>> load(db::Connection&,
                                                     std::string_view) const override {
    if (failure_) return fail(*failure_);
    return inputs_;
  }
  std::unique_ptr<exports::MentionSweep> sweep(
      std::span<const exports::PiiEntity> entities) const override {
    std::vector<exports::PiiEntity> kept;
    for (const auto& e : entities) {
      if (e.status != exports::EntityStatus::excluded) kept.push_back(e);
    }
    return std::make_unique<WordSweep>(std::move(kept));
  }
  std::string normalize(std::string_view text) const override;
  void fail_with(std::string text) { failure_ = std::move(text); }

 private:
  std::optional<exports::PrivacyInputs> inputs_;
  std::optional<std::string> failure_;
};

exports::PiiEntity entity(std::string id, std::string code, std::optional<std::string> label,
                          exports::PiiCategory category, exports::EntityStatus status,
                          std::vector<std::string> variants, bool sweep_safe = true);

// The registry of the seeded job: Ana Lima (P1, person, coded) and Acme (ORG1 labelled
// "Client", coded).
exports::PrivacyInputs seeded_registry();

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override;
  LibraryBuilder lib() { return LibraryBuilder(conn_); }
  // The job's inputs as export_job loads them.
  exports::ExportInputs load(const exports::PrivacyRegistry* registry);
  exports::PreparedExport prepared(const exports::ExportOptions& options,
                                   const exports::PrivacyRegistry* registry);

  TempAppDirs dirs_;
  db::Connection conn_;
  TestRegistry registry_{seeded_registry()};
};

// Compares with tests/fixtures/export/{name}; TOLVANMERE_UPDATE_GOLDEN=1 writes it instead.
void expect_golden(const std::string& name, const std::string& actual);
// Runs a command and returns its standard output; the exit status must be 0.
std::string run_output(const std::string& command);

}  // namespace tolvanmere::testing
