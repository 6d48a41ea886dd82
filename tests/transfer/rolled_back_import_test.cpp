// An import that fails part-way is rolled back, and what it had already written leaves the
// library's files with it: a project large enough that its pages reach the log before the
// failing row, whose name is then in neither the database file nor its log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/library_builder.hpp"
#include "transfer/bundle_fixture.hpp"

namespace tolvanmere::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kName = "Ragnhild Oakenshaw";
constexpr int kSegments = 400;

std::string large_project(const std::string& job_id) {
  std::string segments;
  for (int i = 0; i < kSegments; ++i) {
    segments += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i + 1) +
                R"(,"position":)" + std::to_string(i) + R"(,"start_seconds":)" + std::to_string(i) +
                R"(,"end_seconds":)" + std::to_string(i + 1) + R"(,"speaker_key":"S0","text":")" +
                kName + " walked along the harbour wall and counted the boats, point " +
                std::to_string(i) + R"("})";
  }
  return R"({"job_id":")" + job_id + R"(","job":{"name":"Harbour walk","original_path":""},)" +
         R"("segments":[)" + segments +
         R"(],"highlights":[{"segment_id":1,"start_char":0,"end_char":4,"color":"yellow"}]})";
}

// Each of the library's files whose bytes hold the name or its surname as written or
// lower-cased.
std::vector<std::string> files_naming(const fs::path& library) {
  const std::vector<std::string> forms = {kName, "Oakenshaw", "oakenshaw"};
  std::vector<std::string> out;
  for (const char* suffix : {"", "-wal"}) {
    fs::path file = library;
    file += suffix;
    if (!fs::exists(file)) continue;
    const std::string bytes = read_file(file);
    for (const std::string& form : forms) {
      if (bytes.find(form) != std::string::npos) {
        out.push_back(file.filename().string());
        break;
      }
    }
  }
  return out;
}

TEST_F(BundleTest, ARolledBackImportLeavesNoTextOfItInTheLibraryFiles) {
  const fs::path bundle = dirs_ / "harbour.tolvanmere";
  make_zip(bundle, {{"projects/h1/project.json", large_project("h1")},
                    {"manifest.json", manifest_json(R"([{"job_id":"h1","name":"Harbour walk",)"
                                                    R"("project_path":"projects/h1"}])")}});
  const LibraryBuilder library(target_);
  // A small page cache: the import's pages go to the log before its transaction ends, as a
  // large project's do.
  library.small_page_cache(8);
  library.fail_writes("fail_highlights", "BEFORE INSERT ON main.highlights", "disk gave out", true);

  auto results = import({bundle.string()});
  std::string failure = results ? "" : results.error().text();
  if (results && !results->empty()) failure = (*results)[0].error.value_or("");
  EXPECT_NE(failure.find("disk gave out"), std::string::npos) << failure;
  EXPECT_EQ(library.count("jobs"), 0);
  EXPECT_EQ(library.count("segments"), 0);
  EXPECT_EQ(files_naming(dirs_ / "target.sqlite3"), std::vector<std::string>{})
      << "the rolled-back rows are still in the library's files";

  // The same bundle comes in whole once the write works again.
  library.drop_trigger("temp.fail_highlights");
  auto again = import({bundle.string()});
  ASSERT_TRUE(again) << again.error();
  ASSERT_EQ(again->size(), 1u);
  EXPECT_EQ((*again)[0].status, transfer::ImportStatus::imported);
  EXPECT_EQ(library.count("segments"), kSegments);
  EXPECT_EQ(integrity(*target_), "ok");
}

}  // namespace
}  // namespace tolvanmere::testing
