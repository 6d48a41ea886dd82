#pragma once
// A library file of a test's own with what the redaction, coding and export commands reach: the
// database, the compute gate, a model dispatch (no model until the test gives it one), settings,
// a shell that records events and the privacy registry. Commands are invoked with their request
// as the interface sends it; documents are imported as the job queue imports them.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "commands/all_commands.hpp"
#include "commands/app_handle.hpp"
#include "commands/invoke.hpp"
#include "db/db_state.hpp"
#include "db/library.hpp"
#include "export/privacy.hpp"
#include "ingest/document_job.hpp"
#include "llm/dispatch.hpp"
#include "pii/privacy_registry.hpp"
#include "runtime/compute_gate.hpp"
#include "settings/settings_state.hpp"
#include "support/fake_shell.hpp"
#include "support/library_builder.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::testing {

class RedactionLibrary {
 public:
  using Json = nlohmann::ordered_json;

  RedactionLibrary() {
    auto opened = db::open_library(dir / "library.sqlite3");
    EXPECT_TRUE(opened) << opened.error();
    db = std::make_shared<db::DbState>(std::move(*opened));
    app->states().manage(db);
    app->states().manage(std::make_shared<runtime::ComputeGate>());
    app->states().manage(dispatch);
    app->states().manage(std::make_shared<settings::SettingsState>(settings::default_app_settings(),
                                                                   dir / "settings"));
    app->states().manage<events::EventEmitter>(shell);
    app->states().manage<exports::PrivacyRegistry>(std::make_shared<pii::RegistryPrivacy>());
    std::filesystem::create_directories(dir / "sources");
    std::filesystem::create_directories(dir / "out");
  }

  LibraryBuilder lib() const { return LibraryBuilder(db); }

  // A command with its request, as the interface sends it.
  Result<Json> invoke(const std::string& name, Json request) {
    return commands::invoke_blocking(commands::command_table(), util::Runtime::global(), app, name,
                                     {{"request", std::move(request)}});
  }

  // A document or subtitle file imported as the job queue imports it; the import's error text
  // when it refuses the file.
  std::optional<std::string> import(const std::string& id, const std::filesystem::path& source,
                                    const std::string& model_id = "document") {
    ingest::DocumentJobRequest request;
    request.job_id = id;
    request.path = source.string();
    request.model_id = model_id;
    const std::string ext = source.extension().string();
    request.source_kind = ext == ".srt" || ext == ".vtt" ? "subtitle" : "document";
    auto done = util::block_on(util::Runtime::global(),
                               ingest::run_document_job(std::move(request), *db, *shell));
    if (!done) return done.error().text();
    return std::nullopt;
  }

  // Every stored span of a job confirmed, one by one as the review confirms them.
  void confirm_all(const std::string& job_id) {
    for (const std::string& row : lib().rows("redactions", "{id}", {{"job_id", job_id}}, "id")) {
      auto confirmed =
          invoke("confirm_redaction", {{"redaction_id", std::stoll(row)}, {"job_id", job_id}});
      ASSERT_TRUE(confirmed) << confirmed.error();
    }
  }

  TempAppDirs dir;
  std::shared_ptr<db::DbState> db;
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::shared_ptr<llm::LlmDispatchState> dispatch =
      std::make_shared<llm::LlmDispatchState>(std::make_shared<llm::NoopProvider>());
  std::shared_ptr<commands::AppHandle> app = std::make_shared<commands::AppHandle>();
};

}  // namespace tolvanmere::testing
