// A deleted project's text leaves the library's files: a real library file whose words index and
// vector index hold a planted name (indexed with the generated embedding model and found by a
// search), the project deleted through the command table as the interface does, then every byte
// of the database file, its write-ahead log and its shared-memory file searched for every form
// of the name, while the connection is open and after it has closed as at the program's exit.
// The same holds for text an edit replaced and for a deleted chat thread.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/all_commands.hpp"
#include "commands/app_handle.hpp"
#include "commands/invoke.hpp"
#include "db/job_delete.hpp"
#include "search/search_fixture.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::jobs {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr int kPlantedSegments = 120;

struct Planted {
  std::string job;
  std::string name;
  std::string command;
};

std::string surname(const Planted& p) {
  return p.name.substr(p.name.find(' ') + 1);
}

class DeletedTextLibrary : public testing::SearchLibrary {
 public:
  DeletedTextLibrary() {
    job("keep", "Budget review");
    for (int i = 0; i < 40; ++i) {
      segment("keep", "the budget review happens every month, item " + std::to_string(i));
    }
  }

  // A finished project that names `who` in its title, its file, its speaker, every paragraph,
  // a highlight's note and its chat.
  void plant(const Planted& p) {
    seed().job(p.job, {{"name", "Interview with " + p.name},
                       {"original_path", "/home/u/" + p.name + ".m4a"},
                       {"language", "en"},
                       {"diarization_enabled", 0},
                       {"max_speakers", 0},
                       {"status", "done"},
                       {"created_at", 0},
                       {"updated_at", 0}});
    speaker(p.job, "SPEAKER_00", p.name);
    std::int64_t first = 0;
    seed().batch([&] {
      for (int i = 0; i < kPlantedSegments; ++i) {
        const std::int64_t id =
            segment(p.job, p.name + " talked about the harbour, point " + std::to_string(i),
                    "SPEAKER_00", i * 5.0);
        if (i == 0) first = id;
      }
    });
    seed().insert("highlights", {{"job_id", p.job},
                                 {"segment_id", first},
                                 {"start_char", 0},
                                 {"end_char", 5},
                                 {"color", "yellow"},
                                 {"note", "ask " + p.name + " again"}});
    seed().insert("chat_threads", {{"id", p.job + "-chat"},
                                   {"job_id", p.job},
                                   {"title", "About " + p.name},
                                   {"created_at", 1},
                                   {"updated_at", 1}});
    seed().insert("chat_thread_messages", {{"thread_id", p.job + "-chat"},
                                           {"role", "user"},
                                           {"content", "What did " + p.name + " say?"},
                                           {"created_at", 1}});
  }

  void index() {
    auto report = testing::await(search::run_retro_index_all(services()));
    ASSERT_TRUE(report) << report.error();
  }

  Result<Json> invoke(const std::string& name, Json payload) {
    return commands::invoke_blocking(commands::command_table(), util::Runtime::global(), app, name,
                                     std::move(payload));
  }

  std::vector<std::string> search(const std::string& query) {
    auto hits = invoke("library_search", {{"request", {{"query", query}}}});
    EXPECT_TRUE(hits) << hits.error();
    std::vector<std::string> jobs;
    if (hits) {
      for (const Json& hit : *hits) jobs.push_back(hit["job_id"]);
    }
    return jobs;
  }

  // The stored vectors of the job's paragraphs, as the bytes the vector table keeps.
  std::vector<std::string> vectors(const std::string& job) {
    std::vector<std::string> out;
    for (const std::string& id : seed().rows("segments", "id", {{"job_id", job}})) {
      if (auto vector = seed().get("vec_segments", "embedding", {{"rowid", std::stoll(id)}})) {
        out.push_back(std::move(*vector));
      }
    }
    return out;
  }

  // The library's files beside each other: the database, its log and its shared memory.
  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      fs::path file = library_path();
      file += suffix;
      if (fs::exists(file)) out.push_back(file);
    }
    return out;
  }

  // Each file whose bytes hold the name's words as SQLite and its indexes store them: as
  // written and lower-cased, in UTF-8 and in UTF-16 of either byte order.
  std::vector<std::string> files_naming(const std::string& name) const {
    std::vector<std::string> forms;
    for (std::string word : {name, surname({"", name, ""})}) {
      for (int lower = 0; lower < 2; ++lower) {
        if (lower) {
          for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        forms.push_back(word);
        std::string le;
        std::string be;
        for (char c : word) {
          le += {c, '\0'};
          be += {'\0', c};
        }
        forms.push_back(le);
        forms.push_back(be);
      }
    }
    return files_holding(forms);
  }

  // Each file in which the shared searcher finds any decoded form of a word of the names.
  std::vector<std::string> files_leaking(const std::vector<std::string>& names) const {
    std::vector<std::string> out;
    for (const fs::path& file : files()) {
      std::vector<std::string> args{"--words", file.string()};
      args.insert(args.end(), names.begin(), names.end());
      if (testing::run_python(TOLVANMERE_SOURCE_DIR "/tests/support/leak_search.py", args) != 0) {
        out.push_back(file.filename().string());
      }
    }
    return out;
  }

  std::vector<std::string> files_holding(const std::vector<std::string>& blobs) const {
    std::vector<std::string> out;
    for (const fs::path& file : files()) {
      const std::string bytes = testing::read_file(file);
      for (const std::string& blob : blobs) {
        if (bytes.find(blob) != std::string::npos) {
          out.push_back(file.filename().string());
          break;
        }
      }
    }
    return out;
  }

  // Closes the one connection, as the program does when it exits.
  void close() {
    app.reset();
    db.reset();
  }

  std::shared_ptr<commands::AppHandle> app = [this] {
    auto handle = std::make_shared<commands::AppHandle>();
    handle->states().manage(db);
    handle->states().manage(embed);
    handle->states().manage(queue);
    handle->states().manage(gate);
    return handle;
  }();
};

TEST(DeletedText, ADeletedProjectLeavesNoFormOfItsTextInTheLibraryFiles) {
  const std::vector<Planted> planted = {
      {"alone", "Ingrid Quillfeather", "delete_job"},
      {"batch", "Torvald Brackenridge", "bulk_delete_jobs"},
  };
  DeletedTextLibrary lib;
  for (const Planted& p : planted) lib.plant(p);
  lib.index();
  std::vector<std::vector<std::string>> stored;
  for (const Planted& p : planted) {
    const std::vector<std::string> found = lib.search(surname(p));
    EXPECT_FALSE(found.empty()) << "the indexes hold the name before the delete";
    for (const std::string& job : found) EXPECT_EQ(job, p.job);
    stored.push_back(lib.vectors(p.job));
    EXPECT_EQ(stored.back().size(), std::size_t{kPlantedSegments});
    EXPECT_FALSE(lib.files_naming(p.name).empty()) << p.name << " is not in the files to begin";
  }

  for (std::size_t i = 0; i < planted.size(); ++i) {
    const Planted& p = planted[i];
    auto deleted = p.command == "delete_job"
                       ? lib.invoke("delete_job", {{"jobId", p.job}})
                       : lib.invoke("bulk_delete_jobs", {{"request", {{"job_ids", {p.job}}}}});
    ASSERT_TRUE(deleted) << deleted.error();
    if (p.command == "bulk_delete_jobs") {
      EXPECT_EQ(*deleted, Json::parse(R"({"deleted":1,"errors":[]})"));
    }
    for (const std::string& job : lib.search(surname(p))) EXPECT_NE(job, p.job);
    EXPECT_EQ(lib.files_naming(p.name), std::vector<std::string>{}) << p.command;
    EXPECT_EQ(lib.files_holding(stored[i]), std::vector<std::string>{})
        << p.command << ": a deleted paragraph's vector is still stored";
  }
  // The merged index still finds what was kept.
  EXPECT_EQ(lib.search("budget").size(), 20u);

  lib.close();
  std::vector<std::string> names;
  for (const Planted& p : planted) {
    EXPECT_EQ(lib.files_naming(p.name), std::vector<std::string>{}) << "after the exit";
    names.push_back(p.name);
  }
  EXPECT_EQ(lib.files_leaking(names), std::vector<std::string>{}) << "after the exit";
}

TEST(DeletedText, ReplacedTextAndADeletedThreadLeaveTheLibraryFilesOnceAcknowledged) {
  const std::string edited = "Solveig Marchbanks";
  const std::string chatted = "Halvard Thistlewood";
  DeletedTextLibrary lib;
  lib.job("edits", "Ferry timetable");
  const std::int64_t named =
      lib.segment("edits", edited + " said the ferry was late again", "SPEAKER_00", 0);
  lib.segment("edits", "the ferry leaves at nine", "SPEAKER_00", 5);
  lib.seed().insert("chat_threads", {{"id", "thread"},
                                     {"job_id", "keep"},
                                     {"title", "Calls"},
                                     {"created_at", 1},
                                     {"updated_at", 1}});
  lib.seed().insert("chat_thread_messages", {{"thread_id", "thread"},
                                             {"role", "user"},
                                             {"content", "Did " + chatted + " call back?"},
                                             {"created_at", 1}});
  // A settled library: the words index merged and the log in the file, as after a restart.
  ASSERT_TRUE(lib.db->with_lock([](db::Connection& c) { return db::jobs::wipe_deleted_text(c); }));
  for (const std::string& name : {edited, chatted}) {
    EXPECT_FALSE(lib.files_naming(name).empty()) << name << " is not in the files to begin";
  }
  EXPECT_EQ(lib.search("Marchbanks"), std::vector<std::string>{"edits"});

  auto saved = lib.invoke("update_segment", {{"request",
                                              {{"job_id", "edits"},
                                               {"segment_id", named},
                                               {"text", "She said the ferry was late again"},
                                               {"words_json", "[]"}}}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(lib.files_naming(edited), std::vector<std::string>{}) << "after the edit's reply";
  EXPECT_TRUE(lib.search("Marchbanks").empty());
  EXPECT_EQ(lib.search("ferry"), (std::vector<std::string>{"edits", "edits"}));

  auto deleted = lib.invoke("delete_chat_thread", {{"jobId", "keep"}, {"threadId", "thread"}});
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(lib.files_naming(chatted), std::vector<std::string>{}) << "after the delete's reply";

  lib.close();
  EXPECT_EQ(lib.files_leaking({edited, chatted}), std::vector<std::string>{}) << "after the exit";
}

}  // namespace
}  // namespace tolvanmere::jobs
