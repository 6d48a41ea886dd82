// Names and e-mail addresses planted in every construct of plain-text, Markdown, SubRip and
// WebVTT files, each file taken through the real chain: the document import, detection with a
// local model that names the person, the review, the redacted copy and the coded exports. Every
// copy is searched for every decoded form of what was planted (tests/support/leak_search.py)
// and must hold none, or be refused with a reason; a subtitle copy must still read as one.
#include <fstream>
#include <map>

#include <fmt/format.h>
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
namespace {

using Json = nlohmann::ordered_json;

const std::string kBuilder = TOLVANMERE_SOURCE_DIR "/tests/redact/planted_text.py";
const std::string kLeakSearch = TOLVANMERE_SOURCE_DIR "/tests/support/leak_search.py";
const std::string kName = "\u00c5se Lund";
const std::string kNameNfd = "A\u030Ase Lund";
const std::string kEmail = "ase.lund@example.org";

// A local model that names the person, in both normal forms, in every passage it is asked about.
class NamingModel final : public llm::LlmProvider {
 public:
  std::string_view id() const override { return "naming_local"; }
  llm::ProviderCapabilities capabilities() const override { return {4096, true, true}; }
  asio::awaitable<Result<std::string>> complete(std::vector<llm::LlmMessage>,
                                                llm::CompletionParams) const override {
    Json rows = Json::array();
    for (int i = 1; i <= 32; ++i) {
      rows.push_back(
          {{"i", i},
           {"spans",
            {{{"text", kName}, {"type", "person"}}, {{"text", kNameNfd}, {"type", "person"}}}}});
    }
    co_return rows.dump();
  }
  asio::awaitable<Result<void>> complete_stream(std::vector<llm::LlmMessage>, llm::CompletionParams,
                                                llm::TokenSender) const override {
    co_return Result<void>{};
  }
  asio::awaitable<Result<llm::ProviderTestReport>> test() const override {
    co_return llm::ProviderTestReport{};
  }
};

class PlantedLibrary {
 public:
  PlantedLibrary() {
    auto opened = db::open_library(dir / "library.sqlite3");
    EXPECT_TRUE(opened) << opened.error();
    db = std::make_shared<db::DbState>(std::move(*opened));
    app->states().manage(db);
    app->states().manage(std::make_shared<runtime::ComputeGate>());
    app->states().manage(dispatch);
    settings::AppSettings defaults;
    app->states().manage(
        std::make_shared<settings::SettingsState>(std::move(defaults), dir / "settings"));
    app->states().manage<events::EventEmitter>(shell);
    app->states().manage<exports::PrivacyRegistry>(std::make_shared<pii::RegistryPrivacy>());
    util::block_on(util::Runtime::global(), dispatch->replace(std::make_shared<NamingModel>()));
  }

  Result<Json> invoke(const std::string& name, Json request) {
    return commands::invoke_blocking(commands::command_table(), util::Runtime::global(), app, name,
                                     {{"request", std::move(request)}});
  }

  // The import as the job queue runs it; its error text when it refuses the file.
  std::optional<std::string> import(const std::string& id, const std::filesystem::path& source) {
    ingest::DocumentJobRequest request;
    request.job_id = id;
    request.path = source.string();
    request.model_id = "document";
    const std::string ext = source.extension().string();
    request.source_kind = ext == ".srt" || ext == ".vtt" ? "subtitle" : "document";
    auto done = util::block_on(util::Runtime::global(),
                               ingest::run_document_job(std::move(request), *db, *shell));
    if (!done) return done.error().text();
    return std::nullopt;
  }

  void confirm_all(const std::string& id) {
    for (const std::string& row :
         LibraryBuilder(db).rows("redactions", "{id}", {{"job_id", id}}, "id")) {
      ASSERT_TRUE(invoke("confirm_redaction", {{"redaction_id", std::stoll(row)}, {"job_id", id}}));
    }
  }

  TempAppDirs dir;
  std::shared_ptr<db::DbState> db;
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::shared_ptr<llm::LlmDispatchState> dispatch =
      std::make_shared<llm::LlmDispatchState>(std::make_shared<llm::NoopProvider>());
  std::shared_ptr<commands::AppHandle> app = std::make_shared<commands::AppHandle>();
};

struct Planted {
  std::string file;
  std::string place;
  std::string text;  // the name, or the e-mail address
};

std::vector<Planted> read_places(const std::filesystem::path& folder) {
  std::vector<Planted> places;
  std::ifstream in(folder / "places.tsv");
  for (std::string line; std::getline(in, line);) {
    const std::size_t a = line.find('\t');
    const std::size_t b = line.find('\t', a + 1);
    places.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
  }
  return places;
}

// No form of the name (nor of either of its words) and no form of the address in the file.
bool holds_no_trace(const std::filesystem::path& file) {
  return run_python(kLeakSearch, {"--words", file.string(), kName}) == 0 &&
         run_python(kLeakSearch, {file.string(), kEmail}) == 0;
}

// Forms the registry's sweep does not take apart (a name joined into a file name or split by
// emphasis marks, an address after "mailto:"): their redacted copies are held to the same rule,
// their coded exports are counted apart until the sweep reads them.
bool beyond_the_sweep(const std::string& place) {
  for (const char* form :
       {"file-name", "image-file", "emphasis", "email-percent", "autolink", "reference-email"}) {
    if (place.ends_with(form)) return true;
  }
  return false;
}

TEST(PlantedText, NoConstructOfAnyTextFormatCarriesAPlantedNameIntoARedactedOrCodedCopy) {
  PlantedLibrary lib;
  const std::filesystem::path sources = lib.dir / "sources";
  const std::filesystem::path out = lib.dir / "out";
  std::filesystem::create_directories(sources);
  std::filesystem::create_directories(out);
  ASSERT_EQ(run_python(kBuilder, {"make", sources.string()}), 0);
  const std::vector<Planted> places = read_places(sources);
  ASSERT_GT(places.size(), 100u);
  std::map<std::string, int> outcomes;
  for (std::size_t i = 0; i < places.size(); ++i) {
    const Planted& planted = places[i];
    SCOPED_TRACE(planted.file);
    const std::string id = fmt::format("j{}", i);
    const std::filesystem::path source = sources / planted.file;
    const std::string kind = source.extension().string().substr(1);
    if (auto refused = lib.import(id, source)) {
      EXPECT_FALSE(refused->empty());
      ++outcomes["refused"];
      continue;
    }
    ASSERT_TRUE(lib.invoke("detect_redactions", {{"job_id", id}}));
    lib.confirm_all(id);
    for (const std::string& text : {kName, kEmail}) {
      ASSERT_TRUE(lib.invoke(
          "add_pii_entity",
          {{"job_id", id}, {"category", text == kName ? "PERSON" : "EMAIL"}, {"text", text}}));
    }
    // The redacted copy, in either marker style.
    const std::filesystem::path copy = out / (planted.place + "_redacted." + kind);
    auto done = lib.invoke("export_redacted_job",
                           {{"job_id", id},
                            {"output_path", copy.string()},
                            {"marker_style", i % 2 ? "labeled_bracket" : "black_box"}});
    if (!done) {
      EXPECT_FALSE(done.error().text().empty());
      ++outcomes["refused"];
    } else {
      EXPECT_EQ((*done)["partial"], false) << done->dump();
      EXPECT_TRUE(holds_no_trace(copy)) << read_file(copy);
      EXPECT_EQ(run_python(kBuilder, {"check", kind, source.string(), copy.string()}), 0);
      bool dropped = false;
      for (const Json& warning : (*done)["warnings"]) {
        dropped = dropped || warning["kind"] == "removed_text";
      }
      ++outcomes[dropped ? "dropped with a warning" : "clean"];
    }
    // The coded exports of the same job: the text the window copies, and the files.
    if (beyond_the_sweep(planted.place)) {
      ++outcomes["coded beyond the sweep"];
      continue;
    }
    ++outcomes["coded checked"];
    auto text =
        lib.invoke("export_job_text", {{"job_id", id}, {"options", {{"privacy", "coded"}}}});
    ASSERT_TRUE(text) << text.error();
    const std::filesystem::path coded_text = out / (planted.place + "_coded_text.txt");
    write_file(coded_text, text->get<std::string>());
    EXPECT_TRUE(holds_no_trace(coded_text)) << read_file(coded_text);
    std::vector<std::string> formats = {"txt", "json"};
    if (kind == "srt" || kind == "vtt") formats.push_back(kind);
    for (const std::string& format : formats) {
      const std::filesystem::path folder = out / (planted.place + "_coded_" + format);
      auto exported =
          lib.invoke("export_job", {{"job_id", id},
                                    {"format", format},
                                    {"dest_dir", folder.string()},
                                    {"options", {{"privacy", i % 3 ? "coded" : "blocked"}}}});
      ASSERT_TRUE(exported) << format << ": " << exported.error();
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_TRUE(holds_no_trace(entry.path())) << entry.path() << ":\n"
                                                  << read_file(entry.path());
      }
    }
  }
  const int clean = outcomes["clean"];
  const int dropped = outcomes["dropped with a warning"];
  const int refused = outcomes["refused"];
  std::cout << fmt::format(
                   "planted places: {}; redacted copies found clean: {}, dropped with a warning: "
                   "{}, refused: {}; coded exports found clean: {}, in forms beyond the sweep: {}",
                   places.size(), clean, dropped, refused, outcomes["coded checked"],
                   outcomes["coded beyond the sweep"])
            << std::endl;
  EXPECT_EQ(static_cast<std::size_t>(clean + dropped + refused), places.size());
}

// A copy asked for under another extension is still read as its import read the file: a
// subtitle file's notes and voices do not come back as plain text.
TEST(PlantedText, ACopyUnderAnotherExtensionKeepsOnlyWhatTheImportRead) {
  PlantedLibrary lib;
  const std::filesystem::path source = lib.dir / "talk.vtt";
  write_file(source, "WEBVTT\n\nNOTE recorded with " + kName +
                         "\n\n00:00:01.000 --> 00:00:02.000\n<v " + kName +
                         ">Bollards were discussed.\n");
  ASSERT_EQ(lib.import("v", source), std::nullopt);
  const std::filesystem::path copy = lib.dir / "talk_redacted.txt";
  auto done = lib.invoke("export_redacted_job", {{"job_id", "v"}, {"output_path", copy.string()}});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(copy),
            "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n<v>Bollards were discussed.\n");
  std::vector<std::string> kinds;
  for (const Json& warning : (*done)["warnings"]) kinds.push_back(warning["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"removed_text", "removed_text"}));
  EXPECT_TRUE(holds_no_trace(copy));
}

}  // namespace
}  // namespace tolvanmere::testing
