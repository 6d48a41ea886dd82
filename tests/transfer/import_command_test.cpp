// The bundle import command as the interface calls it, with the generated embedding model: the
// imported projects are indexed for search after the reply, behind the idle compute permit, when
// automatic embedding is on.
#include <chrono>
#include <thread>

#include "commands/all_commands.hpp"
#include "commands/invoke.hpp"
#include "db/pii_rows.hpp"
#include "pii/driver.hpp"
#include "pii/normalize.hpp"
#include "pii/privacy_registry.hpp"
#include "runtime/compute_gate.hpp"
#include "runtime/job_queue.hpp"
#include "search/search_fixture.hpp"
#include "settings/settings_state.hpp"
#include "support/pii_entity_rows.hpp"
#include "transfer/bundle_fixture.hpp"
#include "transfer/progress.hpp"
#include "util/path_text.hpp"
#include "util/paths.hpp"

namespace tolvanmere::testing {
namespace {

namespace fs = std::filesystem;
namespace tr = transfer;
using commands::Json;

TEST_F(BundleTest, TheImportCommandIndexesTheImportedProjectsForSearch) {
  seed_projects(*source_, dirs_ / "media");
  const fs::path bundle = dirs_ / "two.tolvanmere";
  auto plan = source_->with_lock([&](db::Connection& conn) {
    return tr::plan_bundle_export(conn, {"talk", "doc"}, true);
  });
  ASSERT_TRUE(plan) << plan.error();
  auto written = tr::run_bundle_export({plan->entries, bundle.string(), "0.1.19", 1234, false,
                                        tr::plan_media_total(*plan), source_,
                                        std::make_shared<tr::CancelToken>(), nullptr});
  ASSERT_TRUE(written) << written.error();

  ScopedEnv models("TOLVANMERE_MODELS_DIR", embedding_model_dir().string());
  auto app = std::make_shared<commands::AppHandle>();
  app->states().manage(target_);
  app->states().manage(
      std::make_shared<search::EmbedState>(std::make_shared<models::DownloadLocks>()));
  app->states().manage(std::make_shared<runtime::ComputeGate>());
  app->states().manage(std::make_shared<runtime::JobQueue>());
  app->states().manage(
      std::make_shared<settings::SettingsState>(settings::default_app_settings(), dirs_ / "data"));
  app->states().manage<events::EventEmitter>(std::make_shared<EventLog>());
  app->states().manage(std::make_shared<transfer::TransferCancel>());

  auto reply =
      commands::invoke_blocking(commands::command_table(), util::Runtime::global(), app,
                                "import_vnk_bundle", {{"request", {{"path", bundle.string()}}}});
  ASSERT_TRUE(reply) << reply.error();
  const auto& results = (*reply)["results"];
  ASSERT_EQ(results.size(), 2u) << reply->dump();
  for (const auto& record : results) EXPECT_EQ(record["status"], "imported") << reply->dump();

  // Every imported segment gets its vector; the wait is generous for a loaded machine.
  const LibraryBuilder lib(target_);
  auto missing = [&] {
    std::int64_t without = 0;
    for (const auto& id : lib.rows("segments", "id")) {
      if (lib.count("segment_embedding_meta", {{"segment_id", std::stoll(id)}}) == 0) ++without;
    }
    return without;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (missing() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(missing(), 0);
  EXPECT_GT(lib.count("vec_segments"), 0);
  EXPECT_EQ(lib.count("segments"), lib.count("vec_segments"));
}

// An application over one library with what the registry and export commands need.
std::shared_ptr<commands::AppHandle> pii_app(std::shared_ptr<db::DbState> db,
                                             const fs::path& data) {
  auto app = std::make_shared<commands::AppHandle>();
  app->states().manage(std::move(db));
  app->states().manage(
      std::make_shared<settings::SettingsState>(settings::default_app_settings(), data));
  app->states().manage(std::make_shared<pii::PiiRuns>());
  app->states().manage<exports::PrivacyRegistry>(std::make_shared<pii::RegistryPrivacy>());
  app->states().manage<events::EventEmitter>(std::make_shared<EventLog>());
  app->states().manage(std::make_shared<transfer::TransferCancel>());
  app->states().manage(std::make_shared<runtime::JobQueue>());
  return app;
}

Json call(const std::shared_ptr<commands::AppHandle>& app, const std::string& command,
          Json request) {
  auto reply = commands::invoke_blocking(commands::command_table(), util::Runtime::global(), app,
                                         command, {{"request", std::move(request)}});
  EXPECT_TRUE(reply) << command << ": " << reply.error();
  return reply.value_or(Json());
}

// A coded project moves with its registry: the same entities and codes, its decisions on single
// occurrences, and a coded export of the arrived project is coded. A code that two entities of
// the document share is renumbered, and the reply says so.
TEST_F(BundleTest, ACodedProjectArrivesWithItsRegistryAndItsCodedExportIsCoded) {
  LibraryBuilder source(source_);
  source.finished_job("coded", {{"name", "Intervju"}, {"language", "nb"}, {"updated_at", 1}});
  source.speaker("coded", "S", "Speaker 1", {{"color", nullptr}});
  const std::vector<std::string> lines = {"Åse Lund skriver til ase.lund@example.no.",
                                          "Ring Åse på 22 33 44 55. Åse kommer."};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    source.segment("coded", lines[i],
                   {{"id", static_cast<int64_t>(700 + i)},
                    {"position", static_cast<int64_t>(i)},
                    {"start_seconds", static_cast<double>(i)},
                    {"end_seconds", static_cast<double>(i) + 1},
                    {"speaker_key", "S"},
                    {"words_json", "[]"}});
  }
  ASSERT_TRUE(source_->with_lock([&](db::Connection& conn) -> Status {
    const std::vector<db::PiiEntityRow> entities = {
        pii_entity_row("person-1", "P1", "PERSON", "coded", {"Åse Lund", "Åse"}),
        pii_entity_row("email-1", "E1", "EMAIL", "coded", {"ase.lund@example.no"}),
        pii_entity_row("phone-1", "T1", "PHONE", "coded", {"22 33 44 55"}),
        pii_entity_row("person-2", "P1", "PERSON", "suggested", {"Per Berg"}),
    };
    TRY(db::write_pii_rows(conn, "coded", {"{}", R"({"PERSON":1})", std::nullopt, 5, 0}, entities));
    // A first name alone is not sure enough to be coded: the user included its first mention in
    // the second line, and the decision must come along.
    return db::set_pii_override(
        conn, {"coded", 701, "person-1", pii::normalize_for_matching("Åse"), 0}, "include");
  }));

  const fs::path bundle = dirs_ / "coded.tolvanmere";
  auto plan = source_->with_lock(
      [&](db::Connection& conn) { return tr::plan_bundle_export(conn, {"coded"}, false); });
  ASSERT_TRUE(plan) << plan.error();
  auto written = tr::run_bundle_export({plan->entries, bundle.string(), "0.1.19", 1234, false,
                                        tr::plan_media_total(*plan), source_,
                                        std::make_shared<tr::CancelToken>(), nullptr});
  ASSERT_TRUE(written) << written.error();

  const auto from = pii_app(source_, dirs_ / "from");
  const auto to = pii_app(target_, dirs_ / "to");
  auto imported = import({bundle.string()});
  ASSERT_TRUE(imported) << imported.error();
  const Json reply = tr::to_json(*imported);
  ASSERT_EQ(reply["results"].size(), 1u) << reply.dump();
  const Json& result = reply["results"][0];
  EXPECT_EQ(result["status"], "imported") << reply.dump();
  EXPECT_EQ(result["renumbered_codes"],
            Json::parse(R"([{"entity_id":"person-2","from":"P1","to":"P2"}])"))
      << reply.dump();

  Json before = call(from, "get_pii_state", {{"job_id", "coded"}});
  const Json after = call(to, "get_pii_state", {{"job_id", "coded"}});
  EXPECT_EQ(after["has_registry"], true);
  ASSERT_EQ(after["entities"].size(), 4u) << after.dump();
  for (Json& e : before["entities"]) {
    if (e["id"] == "person-2") e["code"] = "P2";
  }
  EXPECT_EQ(after["entities"], before["entities"]);
  ASSERT_EQ(after["overrides"].size(), 1u);
  EXPECT_EQ(after["overrides"][0]["entity_id"], "person-1");

  const Json coded =
      call(to, "export_job_text", {{"job_id", "coded"}, {"options", {{"privacy", "coded"}}}});
  const std::string text = coded.get<std::string>();
  EXPECT_NE(text.find("P1 skriver til E1."), std::string::npos) << text;
  EXPECT_NE(text.find("Ring P1 på T1. Åse kommer."), std::string::npos) << text;
  EXPECT_EQ(text.find("Lund"), std::string::npos) << text;
  EXPECT_EQ(text.find("22 33"), std::string::npos) << text;
  EXPECT_EQ(text.find("example.no"), std::string::npos) << text;

  // Renumbering moved the counter past the new code, so detection never hands out P2 again.
  EXPECT_EQ(LibraryBuilder(target_).rows("pii_registry", "counters_json"),
            (std::vector<std::string>{R"({"PERSON":2})"}));
}

// The save dialog names a bundle in a Latin-1 folder by its file address: the export command
// writes the bundle at the folder's own bytes and names it back by the same address.
TEST_F(BundleTest, TheExportCommandWritesToALatin1FolderFromItsAddress) {
  seed_projects(*source_, dirs_ / "media");
  const fs::path folder = dirs_ / "r\xE9union";
  fs::create_directories(folder);
  const fs::path bundle = folder / "m\xF8te.tolvanmere";
  auto app = std::make_shared<commands::AppHandle>();
  app->states().manage(source_);
  app->states().manage<events::EventEmitter>(std::make_shared<EventLog>());
  app->states().manage(std::make_shared<transfer::TransferCancel>());
  auto reply = commands::invoke_blocking(
      commands::command_table(), util::Runtime::global(), app, "export_vnk_bundle",
      {{"request", {{"job_ids", {"talk"}}, {"destination", util::path_as_text(bundle.native())}}}});
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ((*reply)["bundles"].size(), 1u) << reply->dump();
  EXPECT_EQ((*reply)["bundles"][0]["path"], util::path_as_text(bundle.native()));
  EXPECT_TRUE(fs::is_regular_file(bundle));
}

// A project relinked to a recording with a Latin-1 name: the window sends the file's address,
// the job keeps it as that address, the reply gives it back the same way; a copy into the library
// takes the readable name, and a missing file is told by its readable name.
TEST_F(BundleTest, RelinkTakesAFileNamedInLatin1ByItsAddress) {
  LibraryBuilder(source_).finished_job("talk", {{"original_path", "/gone/talk.wav"}});
  const fs::path media = dirs_ / "r\xE9union" / "m\xF8te.wav";
  fs::create_directories(media.parent_path());
  write_file(media, std::string(4096, 'Z'));
  const std::string address = util::path_as_text(media.native());
  auto app = std::make_shared<commands::AppHandle>();
  app->states().manage(source_);
  app->states().manage<events::EventEmitter>(std::make_shared<EventLog>());
  auto relink = [&](const std::string& path, bool copy) {
    return commands::invoke_blocking(
        commands::command_table(), util::Runtime::global(), app, "relink_job_media",
        {{"request", {{"job_id", "talk"}, {"path", path}, {"copy_into_library", copy}}}});
  };

  auto linked = relink(address, false);
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ((*linked)["path"], address);
  EXPECT_EQ((*linked)["bytes"], 4096);
  EXPECT_EQ(LibraryBuilder(source_).rows("jobs", "{original_path}", {{"id", "talk"}}),
            std::vector<std::string>{address});

  auto copied = relink(address, true);
  ASSERT_TRUE(copied) << copied.error();
  const fs::path copy = util::imported_path("talk") / "m\u00f8te.wav";
  EXPECT_EQ((*copied)["path"], copy.string());
  EXPECT_EQ(read_file(copy), read_file(media));

  const fs::path missing = dirs_ / "r\xE9union" / "d\xE9j\xE0.wav";
  auto refused = relink(util::path_as_text(missing.native()), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "can't read " + util::readable_name(missing.native()) + ": No such file or directory");
}

}  // namespace
}  // namespace tolvanmere::testing
