// Imports that do not finish leave nothing of themselves: the program killed part-way through a
// large document (a real process of its own), and a disk that fills up under an import. After
// either, the job is a failed one without rows, in the tables and in both words indexes, the
// room its rows took is the library's again, and Retry imports the document whole.
//
// The full-disk case runs under tests/support/with_full_disk.sh, with the library on its small
// disk; without that disk it is skipped.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/setup.hpp"
#include "commands/all_commands.hpp"
#include "commands/invoke.hpp"
#include "db/db_state.hpp"
#include "db/library.hpp"
#include "ingest/parsers.hpp"
#include "support/fake_shell.hpp"
#include "support/headless_setup.hpp"
#include "support/library_builder.hpp"
#include "support/test_support.hpp"
#include "util/runtime.hpp"

extern char** environ;

namespace tolvanmere::testing {
namespace {

namespace fs = std::filesystem;
using commands::Json;

// A word and a run of Chinese that only this document holds.
constexpr const char* kWord = "zanzibarite";
constexpr const char* kRun = "会议预算计划";

// Paragraphs of about 300 bytes, each with both planted texts, to about `bytes`.
void write_document(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::size_t written = 0;
  for (int i = 0; written < bytes; ++i) {
    std::string paragraph =
        "Paragraph " + std::to_string(i) + " names the " + kWord + " and " + kRun + " once";
    while (paragraph.size() < 300) paragraph += " then goes on about the harbour";
    paragraph += ".\n\n";
    out << paragraph;
    written += paragraph.size();
  }
}

std::size_t blocks_of(const fs::path& path) {
  auto parsed = ingest::parse_document(path.string());
  return parsed ? parsed->blocks.size() : 0;
}

class UnfinishedImportTest : public HeadlessStartTest {
 protected:
  void start(const fs::path& data) {
    Status started = app::setup_app(*app_, headless_setup_input(data, shell_));
    ASSERT_TRUE(started) << started.error();
  }

  Result<Json> call(const std::string& name, Json payload) {
    return commands::invoke_blocking(commands::command_table(), util::Runtime::global(), app_, name,
                                     std::move(payload));
  }

  LibraryBuilder lib() const { return LibraryBuilder(app_->states().get<db::DbState>()); }

  std::string status(const std::string& job) const {
    return lib().value("jobs", "status", {{"id", job}});
  }

  // The job has no row left anywhere: segments, their chunks, speakers, and either index.
  void expect_nothing_left(const std::string& job) const {
    EXPECT_EQ(lib().count("segments", {{"job_id", job}}), 0);
    EXPECT_EQ(lib().count("speakers", {{"job_id", job}}), 0);
    // No chunk row is left without its segment (the help documents keep theirs).
    const std::vector<std::string> ids = lib().rows("segments", "id");
    const std::set<std::string> segments(ids.begin(), ids.end());
    for (const std::string& chunk : lib().rows("document_chunks", "segment_id")) {
      EXPECT_TRUE(segments.contains(chunk)) << chunk;
    }
    EXPECT_TRUE(lib().fts_rowids("fts_segments", kWord).empty());
    EXPECT_TRUE(lib().fts_rowids("fts_segments", std::string("\"") + kRun + "\"").empty());
  }

  // Waits for the job to leave 'queued' and 'running'.
  std::string settled(const std::string& job) const {
    wait_until(
        [&] {
          const std::string now = status(job);
          return now != "queued" && now != "running";
        },
        std::chrono::minutes(4));
    return status(job);
  }

  // Retry imports the document again, whole, with nothing of the earlier run.
  void expect_retry_whole(const std::string& job, std::size_t blocks) {
    auto retried = call("retry_job", {{"jobId", job}});
    ASSERT_TRUE(retried) << retried.error();
    ASSERT_EQ(settled(job), "done");
    EXPECT_EQ(lib().count("segments", {{"job_id", job}}), static_cast<std::int64_t>(blocks));
    EXPECT_EQ(
        lib().value("segments", "{COUNT(DISTINCT position)}|{MAX(position)}", {{"job_id", job}}),
        std::to_string(blocks) + "|" + std::to_string(blocks - 1));
    EXPECT_EQ(lib().fts_rowids("fts_segments", kWord).size(), blocks);
  }

  std::shared_ptr<FakeShell> shell_ = std::make_shared<FakeShell>();
  std::shared_ptr<commands::AppHandle> app_ = std::make_shared<commands::AppHandle>();
};

std::int64_t stored_segments(const fs::path& library, const std::string& job) {
  auto conn = db::open_connection(library);
  if (!conn) return -1;
  return LibraryBuilder(*conn).count("segments", {{"job_id", job}});
}

TEST_F(UnfinishedImportTest, AKillPartWayLeavesNoHalfProjectAfterTheRestart) {
  const TempDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path text = dir.path() / "book.txt";
  write_document(text, 30'000'000);

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string program = std::string(TOLVANMERE_BIN_DIR) + "/document_import_once";
  std::vector<std::string> args = {program, data.string(), text.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  ASSERT_EQ(::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string job;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') job += c;
  ::close(out[0]);
  ASSERT_FALSE(job.empty()) << "the import never started";

  // Killed once a few thousand rows are committed, as a user's kill falls part-way.
  const fs::path library = data / db::kLibraryFileName;
  const bool part_way = wait_until([&] { return stored_segments(library, job) >= 3000; },
                                   std::chrono::minutes(2), std::chrono::milliseconds(5));
  ::kill(child, SIGKILL);
  int wait_status = 0;
  ::waitpid(child, &wait_status, 0);
  ASSERT_TRUE(part_way) << "the import stored no batch in time";
  const std::int64_t left = stored_segments(library, job);
  ASSERT_GT(left, 0);
  ASSERT_LT(left, static_cast<std::int64_t>(blocks_of(text)));

  start(data);
  EXPECT_TRUE(wait_until(
      [&] {
        return lib().count("segments", {{"job_id", job}}) == 0;
      },
      std::chrono::minutes(2)))
      << left << " rows of the killed import are still stored";
  EXPECT_EQ(status(job), "error");
  EXPECT_EQ(lib().value("jobs", "error_code", {{"id", job}}), "interrupted");
  expect_nothing_left(job);
  // The library search finds nothing of it either.
  auto found = call("library_search", {{"request", {{"query", kWord}}}});
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->empty()) << found->dump().substr(0, 300);

  expect_retry_whole(job, blocks_of(text));
}

TEST_F(UnfinishedImportTest, AFullDiskGivesBackTheRowsAndTheirRoom) {
  const std::optional<fs::path> disk = full_disk();
  if (!disk) GTEST_SKIP() << "run without a full disk";
  const TempDir dir;
  const fs::path text = dir.path() / "book.txt";
  write_document(text, 40'000'000);
  const fs::path data = *disk / "data";
  start(data);

  auto enqueued = call("enqueue_document_job", {{"request", {{"path", text.string()}}}});
  ASSERT_TRUE(enqueued) << enqueued.error();
  const std::string job = (*enqueued)["job_id"];
  ASSERT_EQ(settled(job), "error");
  EXPECT_NE(lib().value("jobs", "error_message", {{"id", job}}).find("full"), std::string::npos)
      << lib().value("jobs", "error_message", {{"id", job}});
  expect_nothing_left(job);
  // The log is emptied into the file, and the file's freed pages take the next import.
  EXPECT_LT(fs::file_size(data / (std::string(db::kLibraryFileName) + "-wal")), 8'000'000u);
  const fs::path small = dir.path() / "notes.txt";
  write_document(small, 4'000'000);
  auto next = call("enqueue_document_job", {{"request", {{"path", small.string()}}}});
  ASSERT_TRUE(next) << next.error();
  const std::string next_job = (*next)["job_id"];
  EXPECT_EQ(settled(next_job), "done") << lib().value("jobs", "error_message", {{"id", next_job}});
  EXPECT_EQ(lib().count("segments", {{"job_id", next_job}}),
            static_cast<std::int64_t>(blocks_of(small)));
}

}  // namespace
}  // namespace tolvanmere::testing
