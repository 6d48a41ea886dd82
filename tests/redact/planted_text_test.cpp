// Names and e-mail addresses planted in every construct of plain-text, Markdown, SubRip and
// WebVTT files, each file taken through the real chain: the document import, detection with a
// local model that names the person, the review, the redacted copy and the coded exports. Every
// copy is searched for every decoded form of what was planted (tests/support/leak_search.py)
// and must hold none, or be refused with a reason; a subtitle copy must still read as one.
#include <fstream>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "llm/dispatch.hpp"
#include "support/redaction_library.hpp"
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

// A library whose local model names the person wherever it is asked.
struct PlantedLibrary : RedactionLibrary {
  PlantedLibrary() {
    util::block_on(util::Runtime::global(), dispatch->replace(std::make_shared<NamingModel>()));
  }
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
    // The coded exports of the same job: the text the window copies, and the files. The sweep
    // takes a name apart where a file name, emphasis marks or "mailto:" join it to other words.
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
                   "{}, refused: {}; coded exports found clean: {}",
                   places.size(), clean, dropped, refused, outcomes["coded checked"])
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
