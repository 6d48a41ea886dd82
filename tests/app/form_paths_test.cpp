// The forms table of the shared mention cases on every path a name takes out of the program,
// through the program's own wiring: a project of every kind holds every row (a recording's
// transcript as speech recognition stores it, the others imported from their files), its
// registry codes the table's people, and then every redacted copy, the coded and blocked
// exports and the body of a chat request to a stand-in model service on loopback are read back
// by independent readers (form_copies.py). Each must show every row as the table codes it: a
// form one path codes and another keeps, or codes in part, fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "export/text_ranges.hpp"
#include "ingest/document_job.hpp"
#include "llm/cloud_providers.hpp"
#include "support/documents.hpp"
#include "support/headless_app.hpp"
#include "support/library_builder.hpp"
#include "support/llm_stand_in.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::testing {
namespace {

using Json = nlohmann::json;

const std::string kTable = TOLVANMERE_SOURCE_DIR "/tests/fixtures/pii/mention_cases.json";
const std::string kChecker = TOLVANMERE_SOURCE_DIR "/tests/redact/form_copies.py";
const std::string kWordSource = TOLVANMERE_SOURCE_DIR "/tests/redact/form_word_source.py";

const Json& forms() {
  static const Json table = [] {
    std::ifstream in(kTable);
    return Json::parse(in).at("forms");
  }();
  return table;
}

std::vector<std::string> row_texts() {
  std::vector<std::string> out;
  for (const Json& row : forms().at("rows")) out.push_back(row.at("text").get<std::string>());
  return out;
}

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : std::string(between)) + part;
  return out;
}

std::string subtitles(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += fmt::format("{}\n00:00:{:02},000 --> 00:00:{:02},500\n{}\n\n", i + 1, i * 2 + 1,
                       i * 2 + 2, lines[i]);
  }
  return out;
}

struct Kind {
  std::string row;                  // the project, also the source's stem
  std::string extension;            // of the source; "wav" for a recording
  std::vector<std::string> copies;  // the redacted copies the project offers, by extension
};

const std::vector<Kind> kKinds = {
    {"recording", "wav", {}},    {"srt", "srt", {"txt", "srt"}},    {"txt", "txt", {"txt"}},
    {"md", "md", {"txt", "md"}}, {"docx", "docx", {"txt", "docx"}}, {"pdf", "pdf", {"txt"}},
};

class FormPathsTest : public HeadlessAppTest {
 protected:
  void SetUp() override {
    shell_->windows = {"main", "meeting-popup"};
    ASSERT_NO_FATAL_FAILURE(start_app());
    std::filesystem::create_directories(dir_.path() / "sources");
    std::filesystem::create_directories(dir_.path() / "out");
    grant_remote_consent({"openai_compatible"});
  }

  void make_project(const Kind& kind) {
    const std::vector<std::string> lines = row_texts();
    if (kind.extension == "wav") {
      const LibraryBuilder lib(db_);
      lib.finished_job(kind.row,
                       {{"name", kind.row}, {"language", "nb"}, {"source_kind", "audio"}});
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const double start = static_cast<double>(i) * 2.0;
        lib.segment(kind.row, lines[i],
                    {{"position", static_cast<std::int64_t>(i)},
                     {"start_seconds", start},
                     {"end_seconds", start + 1.5},
                     {"words_json", exports::write_words_json(
                                        exports::words_from_text(lines[i], start, start + 1.5))}});
      }
      return;
    }
    const std::filesystem::path source =
        dir_.path() / "sources" / (kind.row + "." + kind.extension);
    if (kind.extension == "docx") {
      ASSERT_EQ(run_python(kWordSource, {kTable, source.string()}), 0);
    } else if (kind.extension == "pdf") {
      write_pdf(source, {joined(lines, "\n")});
    } else if (kind.extension == "srt") {
      write_file(source, subtitles(lines));
    } else if (kind.extension == "md") {
      write_file(source, "# Notater\n\n" + joined(lines, "\n\n") + "\n");
    } else {
      write_file(source, joined(lines, "\n\n") + "\n");
    }
    ingest::DocumentJobRequest request;
    request.job_id = kind.row;
    request.path = source.string();
    request.model_id = "none";
    request.source_kind = kind.extension == "srt" ? "subtitle" : "document";
    auto done = util::block_on(util::Runtime::global(),
                               ingest::run_document_job(std::move(request), *db_, *shell_));
    ASSERT_TRUE(done) << kind.row << ": " << done.error();
  }

  // The table's people coded in the project's registry, every form of each.
  void code_people(const std::string& job) {
    for (const Json& entity : forms().at("entities")) {
      const Json& variants = entity.at("variants");
      const std::string first = variants.at(0).at("text");
      auto view = invoke("add_pii_entity",
                         {{"request", {{"job_id", job}, {"category", "PERSON"}, {"text", first}}}});
      ASSERT_TRUE(view) << first << ": " << view.error();
      std::string id;
      for (const Json& e : (*view)["entities"]) {
        if (e["canonical"] == first) id = e["id"].get<std::string>();
      }
      ASSERT_FALSE(id.empty()) << view->dump();
      for (std::size_t v = 1; v < variants.size(); ++v) {
        auto added = invoke(
            "add_pii_variant",
            {{"request", {{"job_id", job}, {"entity_id", id}, {"text", variants[v]["text"]}}}});
        ASSERT_TRUE(added) << added.error();
      }
    }
  }

  // What a chat beside the transcript sends to a model off this machine: its request bodies as
  // the stand-in received them.
  void chat_body(const std::string& job, const std::filesystem::path& out) {
    LlmStandIn server([](const StandInRequest&, int) {
      return whole_reply(200, "OK", openai_whole_body("Ja."));
    });
    use_provider(
        std::make_shared<llm::OpenAiCompatProvider>(server.base_url("/v1"), "m", std::nullopt));
    auto reply = invoke(
        "chat_with_transcript",
        {{"request", {{"job_id", job}, {"history", Json::array()}, {"query", "Hvem var der?"}}}});
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_FALSE(server.requests().empty());
    Json bodies = Json::array();
    for (const StandInRequest& request : server.requests()) bodies.push_back(request.json());
    write_file(out, bodies.dump());
  }

  void add(const std::string& project, const std::string& path_kind,
           const std::filesystem::path& file) {
    manifest_ += project + "\t" + path_kind + "\t" + file.string() + "\n";
  }

  std::string manifest_;
};

TEST_F(FormPathsTest, EveryPathCodesEveryFormOfTheTableAlike) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.row);
    make_project(kind);
    code_people(kind.row);
    const std::filesystem::path out = dir_.path() / "out";
    for (const std::string& extension : kind.copies) {
      for (const char* style : {"black_box", "labeled_bracket"}) {
        const auto output = out / fmt::format("{}.{}.copy.{}", kind.row, style, extension);
        auto copy = invoke(
            "export_redacted_job",
            {{"request",
              {{"job_id", kind.row}, {"output_path", output.string()}, {"marker_style", style}}}});
        ASSERT_TRUE(copy) << extension << ": " << copy.error();
        EXPECT_EQ((*copy)["partial"], false) << copy->dump();
        add(kind.row, fmt::format("redacted copy .{}", extension), output);
      }
    }
    if (kind.copies.empty()) {
      // A recording has no file of words to copy: refused, with the reason.
      auto refused = invoke(
          "export_redacted_job",
          {{"request",
            {{"job_id", kind.row}, {"output_path", (out / "recording.copy.txt").string()}}}});
      ASSERT_FALSE(refused);
      EXPECT_NE(refused.error().text().find("is audio"), std::string::npos) << refused.error();
    }
    for (const auto& [mode, format, extension] :
         {std::tuple("coded", "txt", "txt"), std::tuple("coded", "json", "json"),
          std::tuple("coded", "docx", "docx"), std::tuple("blocked", "txt", "txt")}) {
      const auto output = out / fmt::format("{}.{}.{}", kind.row, mode, extension);
      auto exported = invoke("export_job", {{"request",
                                             {{"job_id", kind.row},
                                              {"format", format},
                                              {"dest_path", output.string()},
                                              {"options", {{"privacy", mode}}}}}});
      ASSERT_TRUE(exported) << format << " " << mode << ": " << exported.error();
      add(kind.row, fmt::format("{} export .{}", mode, extension), output);
    }
    const auto body = out / fmt::format("{}.provider.json", kind.row);
    chat_body(kind.row, body);
    add(kind.row, "provider request body", body);
  }
  const auto listed = dir_.path() / "outputs.tsv";
  write_file(listed, manifest_);
  EXPECT_EQ(run_python(kChecker, {listed.string(), kTable}), 0);
}

}  // namespace
}  // namespace tolvanmere::testing
