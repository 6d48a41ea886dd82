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
#include "support/test_support.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::testing {

// The generated model files, written once per test program into a folder of its own (outside
// any test's temporary folder, which a test's TMPDIR may point into).
inline const std::filesystem::path& embedding_model_dir() {
  struct Dir {
    Dir() {
      std::string pattern = "/tmp/tolvanmere-embedding-XXXXXX";
      path = mkdtemp(pattern.data());
      EXPECT_EQ(
          run_python(TOLVANMERE_SOURCE_DIR "/scripts/make_embedding_model.py", {path.string()}), 0);
    }
    ~Dir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
  };
  static Dir dir;
  return dir.path;
}

// Keeps every event payload sent.
class EventLog : public platform::EventEmitter {
 public:
  Status emit(std::string_view, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    payloads_.push_back(payload);
    return {};
  }
  std::vector<nlohmann::ordered_json> payloads() {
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
    if (!conn) throw std::runtime_error(conn.error());
    db = std::make_shared<db::DbState>(std::move(*conn));
  }

  std::filesystem::path library_path() const { return dirs_.path() / "library.sqlite3"; }

  search::IndexServices services() { return {db, embed, nullptr, gate, queue, {}}; }

  void sql(const std::string& text) {
    auto done = db->with_lock([&](db::Connection& c) { return c.exec(text); });
    if (!done) throw std::runtime_error(text + ": " + done.error());
  }

  void folder(const std::string& id, const std::string& name,
              std::optional<std::string> parent = std::nullopt) {
    run("INSERT INTO folders(id, name, parent_id, created_at, updated_at) VALUES (?1, ?2, ?3, 0, "
        "0)",
        {id, name, parent ? db::Value(*parent) : db::Value(nullptr)});
  }

  void job(const std::string& id, const std::string& name,
           std::optional<std::string> folder = std::nullopt, const std::string& kind = "audio") {
    run("INSERT INTO jobs(id, name, original_path, language, diarization_enabled, max_speakers, "
        "status, created_at, updated_at, folder_id, source_kind) "
        "VALUES (?1, ?2, ?1, 'en', 0, 0, 'done', 0, 0, ?3, ?4)",
        {id, name, folder ? db::Value(*folder) : db::Value(nullptr), kind});
  }

  void speaker(const std::string& job, const std::string& key, const std::string& name) {
    run("INSERT INTO speakers(job_id, speaker_key, display_name) VALUES (?1, ?2, ?3)",
        {job, key, name});
  }

  std::int64_t segment(const std::string& job, const std::string& text,
                       const std::string& key = "SPEAKER_00", double start = 0) {
    run("INSERT INTO segments(job_id, position, start_seconds, end_seconds, speaker_key, text) "
        "VALUES (?1, (SELECT COUNT(*) FROM segments WHERE job_id = ?1), ?2, ?3, ?4, ?5)",
        {job, start, start + 2.0, key, text});
    return last_id_;
  }

  void chunk(std::int64_t segment_id, std::optional<std::int64_t> page) {
    run("INSERT INTO document_chunks(segment_id, page) VALUES (?1, ?2)",
        {segment_id, page ? db::Value(*page) : db::Value(nullptr)});
  }

  std::string value(const std::string& query) {
    auto out = db->with_lock([&](db::Connection& c) -> Result<std::string> {
      auto stmt = c.prepare(query);
      if (!stmt) return fail(stmt.error());
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row || stmt->is_null(0)) return std::string("NULL");
      return stmt->get_text(0);
    });
    if (!out) throw std::runtime_error(query + ": " + out.error());
    return *out;
  }

  std::shared_ptr<db::DbState> db;
  std::shared_ptr<search::EmbedState> embed = std::make_shared<search::EmbedState>();
  std::shared_ptr<runtime::ComputeGate> gate = std::make_shared<runtime::ComputeGate>();
  std::shared_ptr<runtime::JobQueue> queue = std::make_shared<runtime::JobQueue>();

 private:
  void run(const std::string& text, const std::vector<db::Value>& params) {
    auto done = db->with_lock([&](db::Connection& c) -> Status {
      auto stmt = c.prepare(text);
      if (!stmt) return fail(stmt.error());
      for (std::size_t i = 0; i < params.size(); ++i)
        stmt->bind(static_cast<int>(i + 1), params[i]);
      if (auto ran = stmt->run(); !ran) return ran;
      last_id_ = c.last_insert_rowid();
      return {};
    });
    if (!done) throw std::runtime_error(text + ": " + done.error());
  }

  TempAppDirs dirs_;
  ScopedEnv models_{"TOLVANMERE_MODELS_DIR", embedding_model_dir().string()};
  std::int64_t last_id_ = 0;
};

}  // namespace tolvanmere::testing
