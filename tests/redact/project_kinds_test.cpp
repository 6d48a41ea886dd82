// One table over every kind of project: each is built through the path the program takes (the
// document import, or a transcript seeded as speech recognition writes one), an e-mail address,
// a phone number, a card number and a coded name are planted in its source, detection runs and
// every span is confirmed; then every redacted copy (single and bulk) and every coded and
// blocked export is read back by an independent reader, and none may hold any form of what was
// planted. The review list and a bundle to another library keep each span's times, or their
// absence for a document's text.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "export/render.hpp"
#include "export/text_ranges.hpp"
#include "pii/registry.hpp"
#include "redact/export_steps.hpp"
#include "redact/writers.hpp"
#include "support/documents.hpp"
#include "support/redaction_library.hpp"
#include "support/test_support.hpp"
#include "transfer/bundle_export.hpp"
#include "transfer/bundle_import.hpp"

namespace tolvanmere::testing {
namespace {

using Json = nlohmann::ordered_json;

const std::string kChecker = TOLVANMERE_SOURCE_DIR "/tests/redact/copy_leaks.py";
const std::string kWordSource = TOLVANMERE_SOURCE_DIR "/tests/redact/word_source.py";

constexpr const char* kName = "\xC3\x85se Lund";  // Åse Lund
constexpr const char* kEmail = "bo.lind@example.org";
constexpr const char* kPhone = "555-123-4567";
constexpr const char* kCard = "4111 1111 1111 1111";
// Every source says it, and every copy must still say it: a copy no reader opens is not clean.
constexpr const char* kSentinel = "harbour";

// The three passages of every source, one planted kind or two in each.
std::vector<std::string> passages() {
  return {fmt::format("We met at the harbour with {} on Monday.", kName),
          fmt::format("Write to {} or call {} after noon.", kEmail, kPhone),
          fmt::format("The deposit went on card {} last week.", kCard)};
}

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : std::string(between)) + part;
  return out;
}

std::string subtitles(bool vtt) {
  std::string out = vtt ? "WEBVTT\n\n" : "";
  const std::vector<std::string> lines = passages();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto from = static_cast<int>(i) * 4 + 1;
    if (!vtt) out += std::to_string(i + 1) + "\n";
    out += vtt ? fmt::format("00:00:{:02}.000 --> 00:00:{:02}.500\n", from, from + 3)
               : fmt::format("00:00:{:02},000 --> 00:00:{:02},500\n", from, from + 3);
    out += lines[i] + "\n\n";
  }
  return out;
}

struct Kind {
  std::string row;        // the table's row name, also the source's stem
  std::string extension;  // of the source; "wav" for the recording
  // The redacted copies the project offers, by extension.
  std::vector<std::string> copies;
};

const std::vector<Kind> kKinds = {
    {"recording", "wav", {}}, {"srt", "srt", {"txt", "srt"}}, {"vtt", "vtt", {"txt", "vtt"}},
    {"txt", "txt", {"txt"}},  {"md", "md", {"txt", "md"}},    {"docx", "docx", {"txt", "docx"}},
    {"pdf", "pdf", {"txt"}},
};

const std::vector<std::pair<std::string, std::string>> kExportFormats = {
    {"txt", "txt"},   {"srt", "srt"},          {"vtt", "vtt"},
    {"csv", "csv"},   {"nvivo_csv", "csv"},    {"json", "json"},
    {"docx", "docx"}, {"maxqda_docx", "docx"}, {"pdf", "pdf"},
};

bool timeless(const Kind& kind) {
  return kind.extension != "wav" && kind.extension != "srt" && kind.extension != "vtt";
}

class ProjectKinds : public ::testing::Test, public RedactionLibrary {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir / "bulk"); }

  // A recording's transcript as speech recognition stores it: timed segments with their words.
  void seed_recording(const Kind& kind) {
    LibraryBuilder lib(db);
    lib.finished_job(kind.row, {{"name", kind.row},
                                {"original_path", (dir / "sources" / "recording.wav").string()},
                                {"language", "en"},
                                {"source_kind", "audio"}});
    const std::vector<std::string> lines = passages();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const double start = static_cast<double>(i) * 4.0;
      lib.segment(kind.row, lines[i],
                  {{"position", static_cast<std::int64_t>(i)},
                   {"start_seconds", start},
                   {"end_seconds", start + 3.5},
                   {"words_json", exports::write_words_json(
                                      exports::words_from_text(lines[i], start, start + 3.5))}});
    }
  }

  // A document or subtitle file imported as the pipeline imports it.
  void import(const Kind& kind) {
    const std::filesystem::path source = dir / "sources" / (kind.row + "." + kind.extension);
    const std::vector<std::string> lines = passages();
    if (kind.extension == "docx") {
      std::vector<std::string> args = {source.string()};
      args.insert(args.end(), lines.begin(), lines.end());
      ASSERT_EQ(run_python(kWordSource, args), 0);
    } else if (kind.extension == "pdf") {
      write_pdf(source, {joined(lines, "\n")});
    } else if (kind.extension == "srt" || kind.extension == "vtt") {
      write_file(source, subtitles(kind.extension == "vtt"));
    } else if (kind.extension == "md") {
      write_file(source, "# Notes\n\n" + joined(lines, "\n\n") + "\n");
    } else {
      write_file(source, joined(lines, "\n\n") + "\n");
    }
    const std::optional<std::string> refused = RedactionLibrary::import(kind.row, source, "none");
    ASSERT_EQ(refused, std::nullopt) << kind.row;
  }

  // Detection, every span confirmed, the name coded in the job's registry; the texts the stored
  // spans cover, with their types.
  std::map<std::string, std::string> detect_and_review(const std::string& job) {
    auto detected = invoke("detect_redactions", {{"job_id", job}});
    EXPECT_TRUE(detected) << job << ": " << detected.error();
    LibraryBuilder lib(db);
    std::map<std::string, std::string> found;
    for (const std::string& line :
         lib.rows("redactions", "{id}\t{segment_id}\t{start_char}\t{end_char}\t{entity_type}",
                  {{"job_id", job}}, "id")) {
      std::vector<std::string> cells;
      std::size_t from = 0;
      for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
        cells.push_back(line.substr(from, tab - from));
      cells.push_back(line.substr(from));
      const std::string text = lib.value("segments", "text", {{"id", std::stoll(cells[1])}});
      found.emplace(redact::char_range_slice(text, std::stoll(cells[2]), std::stoll(cells[3]))
                        .value_or("(outside the text)"),
                    cells[4]);
      auto confirmed =
          invoke("confirm_redaction", {{"redaction_id", std::stoll(cells[0])}, {"job_id", job}});
      EXPECT_TRUE(confirmed) << confirmed.error();
    }
    auto coded =
        invoke("add_pii_entity", {{"job_id", job}, {"category", "PERSON"}, {"text", kName}});
    EXPECT_TRUE(coded) << job << ": " << coded.error();
    return found;
  }

  // A job's spans as their range, times, type and review, in text order.
  static std::vector<std::string> spans_of(const std::shared_ptr<db::DbState>& library,
                                           const std::string& job) {
    return LibraryBuilder(library).rows(
        "redactions", "{start_char}-{end_char}|{start_ms}|{end_ms}|{entity_type}|{user_confirmed}",
        {{"job_id", job}}, "segment_id, start_char");
  }

  void add(const std::string& row, const std::string& column, const std::filesystem::path& path) {
    manifest += row + "\t" + column + "\t" + path.string() + "\n";
  }

  std::string manifest;
};

TEST_F(ProjectKinds, NothingPlantedSurvivesInAnyRedactedOrCodedCopy) {
  std::vector<std::string> jobs;
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.row);
    if (kind.extension == "wav") {
      seed_recording(kind);
    } else {
      import(kind);
    }
    jobs.push_back(kind.row);
    // A card grouped in fours is a card, though its length is a telephone number's too.
    EXPECT_EQ(detect_and_review(kind.row),
              (std::map<std::string, std::string>{
                  {kCard, "credit_card"}, {kEmail, "email"}, {kPhone, "phone"}}));

    // The review list: a span of a recording or a subtitle cue has its times; a document's
    // passage has none, and says so rather than claiming the start of the media.
    auto detail = commands::invoke_blocking(commands::command_table(), util::Runtime::global(), app,
                                            "get_job", {{"jobId", kind.row}});
    ASSERT_TRUE(detail) << detail.error();
    const bool timed =
        kind.extension == "wav" || kind.extension == "srt" || kind.extension == "vtt";
    for (const Json& span : (*detail)["redactions"]) {
      EXPECT_EQ(span["start_ms"].is_number_integer(), timed) << span.dump();
      EXPECT_EQ(span["end_ms"].is_number_integer(), timed) << span.dump();
      if (timed) {
        EXPECT_LT(span["start_ms"].get<std::int64_t>(), span["end_ms"].get<std::int64_t>());
      }
    }

    for (const std::string& extension : kind.copies) {
      const auto output = dir / "out" / fmt::format("{}.copy.{}", kind.row, extension);
      auto copy =
          invoke("export_redacted_job", {{"job_id", kind.row}, {"output_path", output.string()}});
      ASSERT_TRUE(copy) << extension << ": " << copy.error();
      EXPECT_EQ((*copy)["partial"], false) << copy->dump();
      add(kind.row, "copy ." + extension, output);
    }
    if (kind.copies.empty()) {
      auto refused = invoke(
          "export_redacted_job",
          {{"job_id", kind.row}, {"output_path", (dir / "out" / "recording.copy.txt").string()}});
      ASSERT_FALSE(refused);
      EXPECT_NE(refused.error().text().find("is audio"), std::string::npos) << refused.error();
    }

    for (const char* mode : {"coded", "blocked"}) {
      for (const auto& [format, extension] : kExportFormats) {
        const auto output =
            dir / "out" / fmt::format("{}.{}.{}.{}", kind.row, mode, format, extension);
        auto exported = invoke("export_job", {{"job_id", kind.row},
                                              {"format", format},
                                              {"dest_path", output.string()},
                                              {"options", {{"privacy", mode}}}});
        // A document has no times to make subtitles of: refused, and no file is written.
        const bool subtitles = format == "srt" || format == "vtt";
        if (subtitles && timeless(kind)) {
          ASSERT_FALSE(exported) << format << " " << mode;
          EXPECT_EQ(exported.error().text(), exports::kSubtitlesNeedTimes);
          EXPECT_FALSE(std::filesystem::exists(output)) << output;
          continue;
        }
        ASSERT_TRUE(exported) << format << " " << mode << ": " << exported.error();
        add(kind.row, fmt::format("{} {}", mode, format), output);
      }
    }
  }

  auto bulk = invoke("bulk_export_redacted_jobs", {{"job_ids", jobs},
                                                   {"output_folder", (dir / "bulk").string()},
                                                   {"marker_style", "labeled_bracket"}});
  ASSERT_TRUE(bulk) << bulk.error();
  for (const Json& result : (*bulk)["results"]) {
    const std::string job = result["job_id"];
    if (job == "recording") {
      EXPECT_EQ(result["status"], "skipped_audio");
      continue;
    }
    EXPECT_EQ(result["status"], "ok") << result.dump();
    if (!result.contains("output_path")) continue;
    const std::filesystem::path output = result["output_path"].get<std::string>();
    add(job, "bulk copy", output);
    // Each marker names what it hides, as the review list typed it.
    if (output.extension() != ".docx") {
      const std::string copy = read_file(output);
      for (const char* marker :
           {"[REDACTED credit_card]", "[REDACTED email]", "[REDACTED phone]"}) {
        EXPECT_NE(copy.find(marker), std::string::npos) << marker << " in " << copy;
      }
    }
  }

  // Bundles carry every project to another library with its spans as they were: a document's
  // still without times.
  const auto bundle = dir / "out" / "projects.tolvanmere";
  auto plan = db->with_lock(
      [&](db::Connection& conn) { return transfer::plan_bundle_export(conn, jobs, true); });
  ASSERT_TRUE(plan) << plan.error();
  auto written = transfer::run_bundle_export({plan->entries, bundle.string(), "0.1.19", 1234, false,
                                              transfer::plan_media_total(*plan), db,
                                              std::make_shared<transfer::CancelToken>(), nullptr});
  ASSERT_TRUE(written) << written.error();
  auto other = db::open_library(dir / "other.sqlite3");
  ASSERT_TRUE(other) << other.error();
  auto target = std::make_shared<db::DbState>(std::move(*other));
  auto imported = transfer::run_bundle_import({{bundle.string()},
                                               target,
                                               std::make_shared<transfer::CancelToken>(),
                                               nullptr,
                                               dir / "imported"});
  ASSERT_TRUE(imported) << imported.error();
  for (const std::string& job : jobs) {
    const std::vector<std::string> spans = spans_of(target, job);
    EXPECT_EQ(spans, spans_of(db, job)) << job;
    EXPECT_EQ(spans.size(), 3u) << job;
    const bool timed = job == "recording" || job == "srt" || job == "vtt";
    for (const std::string& span : spans) {
      EXPECT_EQ(span.find("|NULL|NULL|") == std::string::npos, timed) << job << ": " << span;
    }
  }

  const auto listed = dir / "copies.tsv";
  write_file(listed, manifest);
  EXPECT_EQ(run_python(kChecker, {listed.string(), kSentinel, kName, kEmail, kPhone, kCard}), 0);
}

// The coded names a redacted copy leaves out beside its stored spans: each sure mention of a
// coded entity, once per written form, searched for in the whole file; not an entity only
// suggested or excluded, and not a form the sweep is unsure of.
TEST(CodedNameSpans, SureMentionsOfCodedEntitiesOnly) {
  auto entity = [](std::string id, exports::PiiCategory category, exports::EntityStatus status,
                   std::string surface) {
    exports::PiiEntity e;
    e.id = std::move(id);
    e.code = "P1";
    e.category = category;
    e.canonical = surface;
    e.variants.push_back(*pii::make_variant(surface, pii::PiiSource::manual));
    e.status = status;
    return e;
  };
  exports::PrivacyInputs privacy;
  privacy.entities = {
      entity("person-1", exports::PiiCategory::PERSON, exports::EntityStatus::coded, kName),
      entity("person-2", exports::PiiCategory::PERSON, exports::EntityStatus::suggested, "Bo Lind"),
      entity("org-1", exports::PiiCategory::ORG, exports::EntityStatus::excluded, "Acme"),
      entity("org-2", exports::PiiCategory::ORG, exports::EntityStatus::coded, "Nordlys"),
  };
  std::vector<db::SegmentRow> segments(2);
  segments[0].id = 1;
  segments[0].text = fmt::format("{} met Bo Lind at Acme. {} again.", kName, kName);
  segments[1].id = 2;
  segments[1].text = "Nordlys paid; \u00c5se Lundby was not there.";
  const pii::RegistryPrivacy registry;
  std::vector<std::string> found;
  for (const redact::ExportSpan& span :
       redact::coded_name_spans(segments, privacy, &registry, 90)) {
    found.push_back(
        fmt::format("{}|{}|{}-{}", span.literal, span.entity_type, span.byte_start, span.byte_end));
  }
  EXPECT_EQ(found, (std::vector<std::string>{fmt::format("{}|person|0-90", kName),
                                             "Nordlys|organization|0-90"}));
  EXPECT_TRUE(redact::coded_name_spans(segments, privacy, nullptr, 90).empty());
}

}  // namespace
}  // namespace tolvanmere::testing
