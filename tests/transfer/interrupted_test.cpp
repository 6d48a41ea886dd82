// Imports and exports killed part-way, then the start-up sweep: no job is ever visible without
// its media, no half-copied file stays, and of the user's folder only the export's own staging
// file goes.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "transfer/bundle_fixture.hpp"
#include "transfer/bundle_writer.hpp"
#include "util/noted_files.hpp"
#include "util/paths.hpp"
#include "util/sha256.hpp"

extern char** environ;

namespace tolvanmere::testing {
namespace {

namespace fs = std::filesystem;
namespace tr = transfer;

// Bytes that do not deflate away, so that copying them takes a while.
std::string noise(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  for (char& c : out) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

std::string project_entry(const std::string& id, const std::string& media) {
  util::Sha256 sha;
  sha.update(media.data(), media.size());
  return R"({"job_id":")" + id + R"(","name":"Kill )" + id + R"(","project_path":"projects/)" + id +
         R"(","media":{"path":"x","file_name":"talk.wav","bytes":)" + std::to_string(media.size()) +
         R"(,"sha256":")" + sha.hex() + R"("}})";
}

// Starts the import in a process of its own and kills it `after` its start.
void import_and_kill(const fs::path& library, const fs::path& imported, const fs::path& bundle,
                     std::chrono::milliseconds after) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string program = std::string(TOLVANMERE_BIN_DIR) + "/import_once";
  std::vector<std::string> args = {program, library.string(), imported.string(), bundle.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') {
  }
  close(out[0]);
  std::this_thread::sleep_for(after);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
}

class InterruptedTransferTest : public BundleTest {
 protected:
  // Every job that names a media file has it; nothing half-copied lies in the media folders.
  void expect_whole(const std::string& when) {
    const auto paths = LibraryBuilder(target_).rows("jobs", "local_copy_path",
                                                    {{"local_copy_path IS NOT", nullptr}});
    for (const auto& path : paths) EXPECT_TRUE(fs::exists(path)) << when << ": " << path;
  }
};

TEST_F(InterruptedTransferTest, KilledImportsLeaveNoJobWithoutItsMediaAfterTheSweep) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::string projects = "[";
  for (int i = 0; i < 3; ++i) {
    const std::string id = "k" + std::to_string(i);
    const std::string media = noise(3u << 20, static_cast<std::uint32_t>(i + 1));
    entries.push_back({"projects/" + id + "/project.json", minimal_project(id)});
    entries.push_back({"projects/" + id + "/media/talk.wav", media});
    projects += (i ? "," : "") + project_entry(id, media);
  }
  entries.push_back({"manifest.json", manifest_json(projects + "]")});
  const fs::path bundle = dirs_ / "three.tolvanmere";
  make_zip(bundle, entries);
  const fs::path library = dirs_ / "target.sqlite3";
  for (int after : {0, 1, 2, 4, 7, 10, 15, 20, 30, 45, 60, 80, 110, 150, 200}) {
    const std::string when = "killed after " + std::to_string(after) + " ms";
    import_and_kill(library, imported_, bundle, std::chrono::milliseconds(after));
    expect_whole(when + ", before the sweep");
    tr::sweep_interrupted_imports(*target_, imported_);
    expect_whole(when);
    for (const auto& file : files_below(imported_)) {
      EXPECT_NE(file.extension(), ".partial") << when << ": " << file;
      const std::string job = file.parent_path().filename().string();
      EXPECT_EQ(LibraryBuilder(target_).count("jobs", {{"id", job}}), 1)
          << when << ": media without its job: " << file;
    }
  }
  EXPECT_EQ(integrity(*target_), "ok");
}

// A killed export leaves its staging file in the folder the user chose, and the note of it in the
// program's own folder; the sweep removes exactly that file.
TEST_F(InterruptedTransferTest, TheSweepRemovesOnlyTheStagingFilesItNoted) {
  const fs::path chosen = dirs_ / "Desktop";
  fs::create_directories(chosen);
  std::ofstream(chosen / "notes.txt") << "the user's";
  std::ofstream(chosen / "other.tolvanmere.partial") << "not noted by this program";
  auto writer = tr::BundleWriter::open(chosen / "talk.tolvanmere");
  ASSERT_TRUE(writer) << writer.error();
  const fs::path staging = (*writer)->staging_path();
  ASSERT_TRUE(fs::exists(staging));
  // As a run killed here leaves it: nothing of the writer's clean-up runs.
  (void)writer->release();
  const fs::path records = util::noted_files_dir(util::app_data_dir());
  ASSERT_EQ(files_below(records).size(), 1u);
  EXPECT_EQ(static_cast<unsigned>(fs::status(records).permissions()) & 0777u, 0700u);
  // A note naming a file the program never stages is dropped and the file stays.
  std::ofstream(records / "forged.export") << (chosen / "notes.txt").string();

  util::sweep_noted_files(records);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_TRUE(fs::exists(chosen / "notes.txt"));
  EXPECT_TRUE(fs::exists(chosen / "other.tolvanmere.partial"));
  EXPECT_TRUE(files_below(records).empty());

  // A finished export leaves no note behind.
  auto finished = tr::BundleWriter::open(chosen / "done.tolvanmere");
  ASSERT_TRUE(finished) << finished.error();
  ASSERT_TRUE((*finished)->finish("0.1.19", 1));
  EXPECT_TRUE(fs::exists(chosen / "done.tolvanmere"));
  EXPECT_TRUE(files_below(records).empty());
}

}  // namespace
}  // namespace tolvanmere::testing
