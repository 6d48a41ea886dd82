// The bundle import command as the interface calls it, with the generated embedding model: the
// imported projects are indexed for search after the reply, behind the idle compute permit, when
// automatic embedding is on.
#include <chrono>
#include <thread>

#include "commands/all_commands.hpp"
#include "commands/invoke.hpp"
#include "commands/transfer.hpp"
#include "runtime/compute_gate.hpp"
#include "runtime/job_queue.hpp"
#include "search/search_fixture.hpp"
#include "settings/settings_state.hpp"
#include "transfer/bundle_fixture.hpp"

namespace tolvanmere::testing {
namespace {

namespace fs = std::filesystem;
namespace tr = transfer;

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
  app->states().manage(std::make_shared<commands::TransferCancel>());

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

}  // namespace
}  // namespace tolvanmere::testing
