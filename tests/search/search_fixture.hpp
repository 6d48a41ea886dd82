/*
 * Gives a search test a real library file and a real embedding model without touching the user's
 * data. Constructing SearchLibrary opens a fresh database in its own temporary folder and points
 * the models folder at files that a Python script generates on first use. The small writers then
 * put rows straight into tables through a LibraryBuilder on the shared connection, and services()
 * hands that same connection to the code under test with one embed state, gate and queue.
 * Coroutines are run to their end from the test's thread with await.
 */
#pragma once
// A library file of the test's own with the generated bag-of-tokens embedding model in a models
// folder of its own, and small writers of folders, jobs, speakers and segments.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/db_state.hpp"
#include "db/library.hpp"
#include "search/embedding_model.hpp"
#include "search/index.hpp"
#include "support/library_builder.hpp"
#include "support/test_support.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::testing {

// The generated model files, written once per test program into a folder of its own (outside
// any test's temporary folder, which a test's TMPDIR may point into).
inline const std::filesystem::path& embedding_model_dir() {
  struct Dir {
    Dir() {
      std::string pattern = "/tmp/tolvanmere-embedding-XXXXXX";
      // mkdtemp replaces the X characters in place, so it needs a writable buffer and not a
      // literal.
      path = mkdtemp(pattern.data());
      // A non-fatal check, because the fatal ASSERT macros return from the function and do not
      // compile in a constructor.
      EXPECT_EQ(
          run_python(TOLVANMERE_SOURCE_DIR "/scripts/make_embedding_model.py", {path.string()}), 0);
    }
    ~Dir() {
      // With an error code the removal reports failure without throwing, which a destructor must
      // not do.
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
  };
  // Built by the first caller and destroyed at program exit, so later tests reuse the files
  // without running the script again.
  static Dir dir;
  return dir.path;
}

// Keeps every event payload sent.
class EventLog : public events::EventEmitter {
 public:
  Status emit(std::string_view, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    payloads_.push_back(payload);
    return {};
  }
  std::vector<nlohmann::ordered_json> payloads() {
    // Returns a copy made under the lock, so the caller can read it while other threads go on
    // emitting.
    std::lock_guard lock(mutex_);
    return payloads_;
  }

 private:
  std::mutex mutex_;
  std::vector<nlohmann::ordered_json> payloads_;
};

template <class T>
T await(asio::awaitable<T> task) {
  return util::block_on(util::Runtime::global(), std::move(task));
}

class SearchLibrary {
 public:
  SearchLibrary() {
    auto conn = db::open_library(dirs_.path() / "library.sqlite3");
    // A constructor cannot use ASSERT, so a failed open is thrown and GoogleTest reports it as the
    // test's failure.
    if (!conn) throw std::runtime_error(conn.error().text());
    db = std::make_shared<db::DbState>(std::move(*conn));
  }

  std::filesystem::path library_path() const { return dirs_.path() / "library.sqlite3"; }

  search::IndexServices services() { return {db, embed, nullptr, gate, queue, {}}; }

  LibraryBuilder seed() const { return LibraryBuilder(db); }

  void folder(const std::string& id, const std::string& name,
              std::optional<std::string> parent = std::nullopt) {
    // Without a parent the column gets an explicit SQL NULL, not an empty text.
    seed().folder(id, name,
                  {{"parent_id", parent ? db::Value(*parent) : db::Value(nullptr)},
                   {"created_at", 0},
                   {"updated_at", 0}});
  }

  void job(const std::string& id, const std::string& name,
           std::optional<std::string> folder = std::nullopt, const std::string& kind = "audio") {
    seed().job(id, {{"name", name},
                    {"original_path", id},
                    {"language", "en"},
                    {"diarization_enabled", 0},
                    {"max_speakers", 0},
                    {"status", "done"},
                    {"created_at", 0},
                    {"updated_at", 0},
                    {"folder_id", folder ? db::Value(*folder) : db::Value(nullptr)},
                    {"source_kind", kind}});
  }

  void speaker(const std::string& job, const std::string& key, const std::string& name) {
    seed().speaker(job, key, name);
  }

  std::int64_t segment(const std::string& job, const std::string& text,
                       const std::string& key = "SPEAKER_00", double start = 0) {
    // The segment lasts two seconds from its start: start 4 gives 4 to 6.
    return seed().segment(
        job, text, {{"start_seconds", start}, {"end_seconds", start + 2.0}, {"speaker_key", key}});
  }

  void chunk(std::int64_t segment_id, std::optional<std::int64_t> page) {
    seed().insert("document_chunks", {{"segment_id", segment_id},
                                      {"page", page ? db::Value(*page) : db::Value(nullptr)}});
  }

  // The first matching row as LibraryBuilder::value writes it; "NULL" when none matches.
  std::string value(const std::string& table, const std::string& format, const Cells& where = {}) {
    auto all = seed().rows(table, format, where);
    return all.empty() ? "NULL" : all.front();
  }

  std::shared_ptr<db::DbState> db;
  std::shared_ptr<search::EmbedState> embed =
      std::make_shared<search::EmbedState>(std::make_shared<models::DownloadLocks>());
  std::shared_ptr<runtime::ComputeGate> gate = std::make_shared<runtime::ComputeGate>();
  std::shared_ptr<runtime::JobQueue> queue = std::make_shared<runtime::JobQueue>();

 private:
  TempAppDirs dirs_;
  // Set before the constructor's body runs, so the variable is in place when the library opens.
  ScopedEnv models_{"TOLVANMERE_MODELS_DIR", embedding_model_dir().string()};
};

}  // namespace tolvanmere::testing
