// The redaction commands through the command table, as the interface reaches them, on a real
// library file: detection of seeded jobs, the review of single spans, redacted copies of a text,
// a subtitle and a Word job, the bulk export into one folder, and the export defaults.
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ingest/parsers.hpp"
#include "llm/dispatch.hpp"
#include "support/redaction_library.hpp"
#include "support/test_support.hpp"
#include "util/caseless_text.hpp"
#include "util/path_text.hpp"

namespace tolvanmere::testing {
namespace {

using Json = nlohmann::ordered_json;

// A local model of the test's own: it answers every request with `answer` and keeps the
// requests' user texts.
class FakeLocalModel final : public llm::LlmProvider {
 public:
  // The offline flag sets both the id and the last capability, so one class can stand for a local
  // model or a remote one. Tests that leave it out get the local kind, which detection does ask.
  explicit FakeLocalModel(std::string answer, bool offline = true)
      : answer_(std::move(answer)), offline_(offline) {}
  std::string_view id() const override { return offline_ ? "fake_local" : "fake_remote"; }
  llm::ProviderCapabilities capabilities() const override { return {4096, true, offline_}; }
  // The method is const, so the log and its mutex are mutable members. No co_await sits between
  // taking the lock and co_return, so the lock is not held across a suspension.
  asio::awaitable<Result<std::string>> complete(std::vector<llm::LlmMessage> messages,
                                                llm::CompletionParams params) const override {
    std::lock_guard lock(mutex_);
    // Index 1 is the second message of the request, and at() throws if a request carries fewer
    // than two. The token limit is joined to the text, so one string comparison checks both, as in
    // "... max=200".
    requests_.push_back(messages.at(1).content + " max=" + std::to_string(params.max_tokens));
    co_return answer_;
  }
  // Streaming reports success without sending a token, so a caller that switched to this path
  // would see an empty answer and nothing would be added to the request log.
  asio::awaitable<Result<void>> complete_stream(std::vector<llm::LlmMessage>, llm::CompletionParams,
                                                llm::TokenSender) const override {
    co_return Result<void>{};
  }
  asio::awaitable<Result<llm::ProviderTestReport>> test() const override {
    co_return llm::ProviderTestReport{};
  }
  // Returns a copy made under the lock, so a test can go on reading it while the model is still
  // held by the dispatcher.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::string answer_;
  bool offline_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> requests_;
};

// The shared library with jobs seeded as a transcript or a document reader would leave them.
class SeededLibrary : public RedactionLibrary {
 public:
  // Two folders let a test hold two sources with the same file name, which the bulk export must
  // then keep apart in its one output folder.
  SeededLibrary() {
    std::filesystem::create_directories(dir / "sources" / "a");
    std::filesystem::create_directories(dir / "sources" / "b");
  }

  void job_row(const std::string& id, const std::string& name, const std::filesystem::path& source,
               const std::string& kind) {
    // The row starts with updated_at 1, a value no real clock time would match. A later check that
    // the export time equals updated_at therefore shows that the export stamped both columns
    // alike.
    lib().finished_job(id, {{"name", name},
                            {"original_path", source.string()},
                            {"language", "en"},
                            {"max_speakers", 1},
                            {"updated_at", 1},
                            {"source_kind", kind}});
  }

  // Segment `position` of a job, two seconds long, words not stored.
  void segment(const std::string& id, std::int64_t position, const std::string& text) {
    // Times follow from the position: segment 0 runs from 0 to 2 seconds and segment 3 from 6 to
    // 8. Positions should be distinct within a job, or the segments overlap.
    lib().segment(id, text,
                  {{"position", position},
                   {"start_seconds", position * 2},
                   {"end_seconds", position * 2 + 2},
                   {"speaker_key", "SPEAKER_00"},
                   {"words_json", ""}});
  }

  // A job of the kind, imported from `source` (written with `content`), one segment per line.
  void job(const std::string& id, const std::string& kind, const std::filesystem::path& source,
           const std::string& content, const std::vector<std::string>& lines) {
    // The file's content and the stored lines are separate inputs. Detection works on the lines,
    // while a redacted copy is made from the file, so a test that only detects can pass "x" as
    // content. A test that exports must make both say the same thing, or the spans will not be
    // found in the source.
    write_file(source, content);
    job_row(id, id + " name", source, kind);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      segment(id, static_cast<std::int64_t>(i), lines[i]);
    }
  }

  // A Word or text job as the import makes it: one segment per block the document reader
  // gives, so detection sees every part the reader takes in. The reader's error when it
  // refuses the file.
  std::optional<std::string> imported_job(const std::string& id,
                                          const std::filesystem::path& source) {
    // Parsing comes before any row is written, so a refused file leaves no job behind and the
    // caller can seed one by hand under the same id.
    auto parsed = ingest::parse_document(source.string());
    if (!parsed) return parsed.error().text();
    // A file that parses to no blocks fails the test here. Without this check it would pass as a
    // job with nothing to detect, and the later searches for leaks would prove little.
    EXPECT_FALSE(parsed->blocks.empty()) << source;
    job_row(id, id, source, "document");
    for (std::size_t i = 0; i < parsed->blocks.size(); ++i) {
      segment(id, static_cast<std::int64_t>(i), parsed->blocks[i].text);
    }
    return std::nullopt;
  }

  // Gives the stored spans as arrays of id, type, start, end and confirmed flag, in text order.
  // Tests index into these by position, so a new column belongs at the end.
  Json rows(const std::string& job_id) {
    Json out = Json::array();
    for (const std::string& line :
         lib().rows("redactions", "{id}\t{entity_type}\t{start_char}\t{end_char}\t{user_confirmed}",
                    {{"job_id", job_id}}, "segment_id, start_char")) {
      std::vector<std::string> cells;
      // Splits one tab-separated line. The loop takes the cells that end in a tab and the push
      // after it takes the last one, which has none, so five columns give exactly five cells.
      std::size_t start = 0;
      for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        cells.push_back(line.substr(start, tab - start));
      cells.push_back(line.substr(start));
      // The numbers are converted from text so that a dump prints 5 and not "5", which the
      // expected JSON in the tests depends on.
      out.push_back({std::stoll(cells[0]), cells[1], std::stoll(cells[2]), std::stoll(cells[3]),
                     std::stoll(cells[4])});
    }
    return out;
  }
};

// Builds the black-box marker, which has one full block for each character hidden. The planted
// address is 19 characters long and the phone number 12, hence boxes(19) and boxes(12) in the
// expected copies.
std::string boxes(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "\u2588";
  return out;
}

// The emoji in the second line checks the unit of the stored offsets. The phone number is expected
// at 8 to 20: the emoji counts as two UTF-16 units, then come a space and "call ". Counted in code
// points it would start at 7, and in bytes at 10. The third line gives detection nothing to find.
const std::vector<std::string> kLines = {
    "Mail bo.lind@example.org.", "\xF0\x9F\x98\x80 call 555-123-4567 today", "nothing here"};

// Follows one job through detection, a repeated detection, the review and a rescan. The steps
// share one library and build on each other, so the row ids in later expectations depend on the
// order above them.
TEST(RedactionCommands, DetectStoresSpansOnceAndTheReviewConfirmsOrRejects) {
  SeededLibrary lib;
  lib.job("doc", "document", lib.dir / "sources" / "a" / "notes.txt", "x", kLines);
  auto first = lib.invoke("detect_redactions", {{"job_id", "doc"}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->dump(), R"({"inserted":2,"total":2,"names_searched":false})");
  const Json rows = lib.rows("doc");
  EXPECT_EQ(rows.dump(), Json::parse(R"([[1,"email",5,24,0],[2,"phone",8,20,0]])").dump());
  // The arguments are passed here as a positional array instead of a named object, and the command
  // must take both. The second run finds the same two spans, so it inserts 0 while the total stays
  // 2.
  auto again = lib.invoke("detect_redactions", Json::array({"doc"}));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->dump(), R"({"inserted":0,"total":2,"names_searched":false})");

  // An empty error means the command must succeed; otherwise the whole error text must match.
  struct Review {
    const char* command;
    Json request;
    std::optional<std::string> error;
  };
  // The order matters, since the requests change the same rows. Confirming twice succeeds because
  // the row is still there, while rejecting twice fails because the first rejection deleted it.
  // The request with "DOC" shows that job ids are matched by case.
  const std::vector<Review> reviews = {
      {"confirm_redaction", {{"redaction_id", 1}, {"job_id", "doc"}}, std::nullopt},
      {"confirm_redaction", {{"redaction_id", 1}, {"job_id", "doc"}}, std::nullopt},
      {"confirm_redaction",
       {{"redaction_id", 1}, {"job_id", "DOC"}},
       "confirm_redaction: no row for id=1 job_id=DOC"},
      {"reject_redaction", {{"redaction_id", 2}, {"job_id", "doc"}}, std::nullopt},
      {"reject_redaction",
       {{"redaction_id", 2}, {"job_id", "doc"}},
       "reject_redaction: no row for id=2 job_id=doc"},
      {"reject_redaction",
       {{"redaction_id", 0}, {"job_id", "doc"}},
       "reject_redaction: no row for id=0 job_id=doc"},
  };
  for (const Review& r : reviews) {
    auto done = lib.invoke(r.command, r.request);
    if (r.error) {
      ASSERT_FALSE(done) << r.command;
      EXPECT_EQ(done.error().text(), *r.error);
    } else {
      ASSERT_TRUE(done) << done.error();
    }
  }
  // The id must be a whole number given as a number, and the job id must be present. The text "1",
  // the fraction 1.5 and a request without a job are each refused instead of being converted or
  // given a default.
  for (const Json& bad :
       {Json{{"redaction_id", "1"}, {"job_id", "doc"}},
        Json{{"redaction_id", 1.5}, {"job_id", "doc"}}, Json{{"redaction_id", 1}}}) {
    EXPECT_FALSE(lib.invoke("confirm_redaction", bad)) << bad.dump();
  }
  // The rejected span comes back unconfirmed; the confirmed one stays confirmed and single.
  auto rescan = lib.invoke("detect_redactions", {{"job_id", "doc"}});
  ASSERT_TRUE(rescan);
  // One span is inserted, the phone number that was rejected, and the total is again 2 because the
  // confirmed address was kept.
  EXPECT_EQ(rescan->dump(), R"({"inserted":1,"total":2,"names_searched":false})");
  // The phone number returns under id 3, not its former id 2, so an id held from before a
  // rejection does not come to mean the new span. Its last value is 0, unconfirmed, while the
  // address keeps its 1.
  EXPECT_EQ(lib.rows("doc").dump(),
            Json::parse(R"([[1,"email",5,24,1],[3,"phone",8,20,0]])").dump());

  auto missing = lib.invoke("detect_redactions", {{"job_id", "nope"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "job not found: nope");
  EXPECT_TRUE(missing.error().is(ErrorCode::not_found));
}

// The unknown job stands between two good ones on purpose: the job after it must still be scanned.
// The two spans of the first job and the one of the last add up to the 3 inserted, and the failure
// is reported under its own id with a code.
TEST(RedactionCommands, BulkDetectionReportsProgressAndKeepsFailuresPerJob) {
  SeededLibrary lib;
  lib.job("one", "document", lib.dir / "sources" / "a" / "one.txt", "x", kLines);
  lib.job("two", "subtitle", lib.dir / "sources" / "a" / "two.srt", "x", {"mail ann@corp.se"});
  auto reply = lib.invoke("bulk_detect_redactions", {{"job_ids", {"one", "ghost", "two"}}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(
      reply->dump(),
      R"({"total_inserted":3,"errors":[{"id":"ghost","text":"job not found: ghost","code":"not_found"}],"names_searched":false})");
  std::vector<std::string> progress;
  // The shell records the calls made to the interface, so the progress events are picked out by
  // their name before they are counted.
  for (const std::string& call : lib.shell->calls()) {
    if (call.find("redact-detect") != std::string::npos) progress.push_back(call);
  }
  // Three requested jobs give four events. The first names job "one" at 0 percent, and the last
  // stands at 100 percent and names no job, since it closes the run.
  ASSERT_EQ(progress.size(), 4u);
  EXPECT_NE(progress[0].find("\"job_id\":\"one\""), std::string::npos) << progress[0];
  EXPECT_NE(progress[0].find("\"percent\":0.0"), std::string::npos) << progress[0];
  EXPECT_NE(progress[3].find("\"percent\":100.0"), std::string::npos) << progress[3];
  EXPECT_EQ(progress[3].find("job_id"), std::string::npos) << progress[3];
}

TEST(RedactionCommands, ExportOfOneJobWritesTheCopyAndRecordsIt) {
  SeededLibrary lib;
  const auto source = lib.dir / "sources" / "a" / "notes.txt";
  lib.job("doc", "document", source, "Mail bo.lind@example.org.\r\ncall 555-123-4567 today\r\n",
          kLines);
  // The audio job is there for the refusal table further down, which checks that its source kind
  // rules out a redacted copy.
  lib.job("rec", "audio", lib.dir / "sources" / "a" / "rec.wav", "RIFF", kLines);
  ASSERT_TRUE(lib.invoke("detect_redactions", {{"job_id", "doc"}}));
  // Row 1 is the address, the first span found in a fresh library. The phone number stays a
  // suggestion, so the first copy must still show it.
  ASSERT_TRUE(lib.invoke("confirm_redaction", {{"redaction_id", 1}, {"job_id", "doc"}}));

  // The folder "new" is not created by the test, so the export has to make it before it can write
  // the file.
  const auto output = lib.dir / "out" / "new" / "notes_redacted.txt";
  auto done = lib.invoke(
      "export_redacted_job",
      {{"job_id", "doc"}, {"output_path", output.string()}, {"marker_style", "labeled_bracket"}});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ((*done)["applied_count"], 1);
  EXPECT_EQ((*done)["partial"], false);
  // The source has Windows line ends and the copy plain ones, so a text copy is written with its
  // line ends normalised. The unconfirmed phone number is left as it was.
  EXPECT_EQ(read_file(output), "Mail [REDACTED email].\ncall 555-123-4567 today\n");
  // The second placeholder is a comparison made by the database, which prints 1 when both columns
  // hold the same time. The expected text is therefore the output path followed by " 1".
  EXPECT_EQ(lib.lib().value("jobs", "{redacted_export_path} {redacted_export_at = updated_at}",
                            {{"id", "doc"}}),
            output.string() + " 1");

  // Writes to the same path again, so an existing copy may be replaced. With include_suggested the
  // phone number goes too, although it was not confirmed.
  auto suggested = lib.invoke(
      "export_redacted_job",
      {{"job_id", "doc"}, {"output_path", output.string()}, {"include_suggested", true}});
  ASSERT_TRUE(suggested);
  EXPECT_EQ(read_file(output).find("555-123-4567"), std::string::npos);

  struct Refusal {
    const char* job;
    std::string path;
    std::string error;
  };
  // Several rows pin down the order of the checks. The unknown job with a path lacking an
  // extension gets the extension error, so that check runs before the job is looked up. The path
  // through ".." shows that the source is recognised however it is spelled. The bare "copy.txt" is
  // refused because it names no folder to write in.
  const std::vector<Refusal> refusals = {
      {"doc", (lib.dir / "out" / "x.pdf").string(),
       "redacted export: unsupported output extension pdf (expected one of: txt, md, srt, vtt, "
       "docx)"},
      {"ghost", (lib.dir / "out" / "README").string(),
       "redacted export: unsupported output extension  (expected one of: txt, md, srt, vtt, docx)"},
      {"doc", source.string(), "redacted export: output_path must differ from the original file"},
      {"doc", (lib.dir / "sources" / "a" / ".." / "a" / "notes.txt").string(),
       "redacted export: output_path must differ from the original file"},
      {"rec", (lib.dir / "out" / "rec.txt").string(),
       "redacted export is only available for document/subtitle jobs (job rec is audio)"},
      {"ghost", (lib.dir / "out" / "g.txt").string(), "job not found: ghost"},
      {"doc", "copy.txt", "no parent directory for copy.txt"},
  };
  for (const Refusal& r : refusals) {
    auto refused = lib.invoke("export_redacted_job", {{"job_id", r.job}, {"output_path", r.path}});
    ASSERT_FALSE(refused) << r.path;
    EXPECT_EQ(refused.error().text(), r.error);
  }
  // After all those refusals, two of which aimed at the source itself, its bytes must be
  // unchanged, Windows line ends included.
  EXPECT_EQ(read_file(source), "Mail bo.lind@example.org.\r\ncall 555-123-4567 today\r\n");
}

// A copy asked for before the detected suggestions were reviewed says how many wait and whether
// anything was redacted, alone and in bulk; a copy that takes the suggestions says nothing of it.
TEST(RedactionCommands, ACopyBeforeTheReviewSaysHowManySuggestionsWait) {
  struct Case {
    const char* name;
    int confirmed;  // of the two suggestions, in order
    bool include_suggested;
    std::uint64_t applied;
    bool partial;
    std::optional<std::string> warning;
  };
  // Only the first case is partial: suggestions exist and nothing at all was applied. With one of
  // two confirmed the copy counts as whole but still warns, in the singular. Taking the
  // suggestions applies both spans and leaves nothing to warn about.
  const std::vector<Case> cases = {
      {"none confirmed", 0, false, 0, true,
       "2 suggestions are unreviewed and nothing was redacted: confirm the suggestions first"},
      {"one confirmed", 1, false, 1, false,
       "1 suggestion is unreviewed and left as written in "
       "the copy"},
      {"suggestions taken", 0, true, 2, false, std::nullopt},
      {"all confirmed", 2, false, 2, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new library for each case, since confirmations are stored and would carry over into the
    // next one.
    SeededLibrary lib;
    const auto source = lib.dir / "sources" / "a" / "notes.txt";
    lib.job("doc", "document", source, "Mail bo.lind@example.org.\ncall 555-123-4567 today\n",
            kLines);
    ASSERT_TRUE(lib.invoke("detect_redactions", {{"job_id", "doc"}}));
    // The rows come in text order, so confirming the first one confirms the address. The check on
    // the copy below relies on this when it looks for the address alone.
    const Json spans = lib.rows("doc");
    ASSERT_EQ(spans.size(), 2u) << spans.dump();
    for (int i = 0; i < c.confirmed; ++i) {
      ASSERT_TRUE(
          lib.invoke("confirm_redaction", {{"redaction_id", spans[i][0]}, {"job_id", "doc"}}));
    }
    // Gives the detail of the first such warning, or nothing. Other kinds of warning are passed
    // over, so they do not upset the comparison with the expected value.
    auto warning_of = [](const Json& warnings) -> std::optional<std::string> {
      for (const Json& w : warnings) {
        if (w["kind"] == "unreviewed_suggestions") return w["detail"].get<std::string>();
      }
      return std::nullopt;
    };

    const auto output = lib.dir / "out" / "notes_redacted.txt";
    auto one = lib.invoke("export_redacted_job", {{"job_id", "doc"},
                                                  {"output_path", output.string()},
                                                  {"include_suggested", c.include_suggested}});
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ((*one)["applied_count"], c.applied);
    EXPECT_EQ((*one)["partial"], c.partial);
    EXPECT_EQ(warning_of((*one)["warnings"]), c.warning) << one->dump();
    // The address is gone exactly when something was applied: one confirmation covers it, and so
    // do the suggestions taken together.
    EXPECT_EQ(read_file(output).find("bo.lind") == std::string::npos, c.applied > 0);

    // The bulk copy goes to the same folder under another suffix, so it stands beside the single
    // one. skip_clean is off because a job with nothing confirmed could otherwise be skipped, and
    // the first case needs its row to say "partial".
    auto bulk =
        lib.invoke("bulk_export_redacted_jobs", {{"job_ids", {"doc"}},
                                                 {"output_folder", (lib.dir / "out").string()},
                                                 {"suffix", "_bulk"},
                                                 {"include_suggested", c.include_suggested},
                                                 {"skip_clean", false}});
    ASSERT_TRUE(bulk) << bulk.error();
    const Json& row = (*bulk)["results"][0];
    EXPECT_EQ(row["status"], c.partial ? "partial" : "ok") << row.dump();
    EXPECT_EQ(row["applied_count"], c.applied);
    EXPECT_EQ(warning_of(row["warnings"]), c.warning) << row.dump();
  }
}

// A job deleted while its copy is written (the written copy waits a moment for its name) gets no
// copy: alone the export says why, in bulk the job's entry does, and the folder stays empty.
TEST(RedactionCommands, AJobDeletedWhileItsCopyIsWrittenGetsNone) {
  // Each job is used once, since the deletion removes it: the first for the single export, the
  // second for the bulk one.
  SeededLibrary lib;
  for (const char* id : {"alone", "bulk"}) {
    lib.job(id, "document", lib.dir / "sources" / "a" / (std::string(id) + ".txt"),
            "Mail bo.lind@example.org.\n", {kLines[0]});
    ASSERT_TRUE(lib.invoke("detect_redactions", {{"job_id", id}}));
    lib.confirm_all(id);
  }
  // The variable holds the written copy back for 500 ms before it gets its name. The deletion
  // comes 150 ms after its thread starts, late enough for the export to have found the job and
  // early enough to fall inside the wait. Changing one of the two numbers means checking the
  // other.
  ScopedEnv pause{"TOLVANMERE_EXPORT_PAUSE_MS", "500"};
  auto delete_soon = [&](const std::string& id) {
    // The launch policy has to be async: a deferred task would run only at get(), after the export
    // had ended. The id is captured by value because the string it refers to may be a temporary
    // that is gone before the thread wakes.
    return std::async(std::launch::async, [&lib, id] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      lib.lib().erase("jobs", {{"id", id}});
    });
  };
  const auto alone = lib.dir / "out" / "alone";
  auto deleting = delete_soon("alone");
  auto refused =
      lib.invoke("export_redacted_job",
                 {{"job_id", "alone"}, {"output_path", (alone / "alone_redacted.txt").string()}});
  // Waits for the deletion before the assertions, which may leave the test early. An exception
  // from the deleting thread also comes out here.
  deleting.get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "job not found: alone");
  EXPECT_TRUE(refused.error().is(ErrorCode::not_found));
  // is_empty throws if the folder is missing, so this also shows that the export had created it.
  // No finished copy and no temporary file may remain in it.
  EXPECT_TRUE(std::filesystem::is_empty(alone));

  const auto together = lib.dir / "out" / "together";
  // Unlike the single export, the bulk export does not create its output folder, so the test makes
  // it first.
  std::filesystem::create_directories(together);
  deleting = delete_soon("bulk");
  auto reply = lib.invoke("bulk_export_redacted_jobs",
                          {{"job_ids", {"bulk"}}, {"output_folder", together.string()}});
  deleting.get();
  // The bulk call itself succeeds. The loss of one job appears in that job's row, with the same
  // text and code the single export gives.
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["results"][0]["status"], "error");
  EXPECT_EQ((*reply)["results"][0]["error"], "job not found: bulk");
  EXPECT_EQ((*reply)["results"][0]["code"], "not_found");
  EXPECT_TRUE(std::filesystem::is_empty(together));
}

// A source whose name is as long as the file system allows still gets its copy: the stem is cut
// so that the suffix and the extension fit.
TEST(RedactionCommands, BulkExportOfTheLongestNameCutsTheStem) {
  SeededLibrary lib;
  // The name is 251 letters and ".txt", 255 bytes in all, the usual limit for one file name. The
  // copy adds "_redacted" to the stem, which leaves room for 242 letters: 242 + 9 + 4 = 255.
  const std::string name = std::string(251, 'n') + ".txt";
  lib.job("a", "document", lib.dir / "sources" / name, "Mail bo.lind@example.org.\n", {kLines[0]});
  ASSERT_TRUE(lib.invoke("detect_redactions", {{"job_id", "a"}}));
  lib.confirm_all("a");
  const auto out = lib.dir / "out";
  auto reply = lib.invoke("bulk_export_redacted_jobs",
                          {{"job_ids", {"a"}}, {"output_folder", out.string()}});
  ASSERT_TRUE(reply) << reply.error();
  const Json& result = (*reply)["results"][0];
  ASSERT_EQ(result["status"], "ok") << result.dump();
  const std::string copy = std::string(242, 'n') + "_redacted.txt";
  EXPECT_EQ(result["output_path"], (out / copy).string());
  EXPECT_EQ(read_file(out / copy), "Mail " + boxes(19) + ".\n");
}

// A folder or file chosen with a Latin-1 name comes from the page as its file address: the copy
// is written at the name's own bytes and the reply names it by an address that leads back.
TEST(RedactionCommands, CopiesChosenInALatin1FolderAreWrittenThereAndNamedByTheirAddress) {
  SeededLibrary lib;
  lib.job("a", "document", lib.dir / "sources" / "Notes.txt", "Mail bo.lind@example.org.\n",
          {kLines[0]});
  ASSERT_TRUE(lib.invoke("detect_redactions", {{"job_id", "a"}}));
  lib.confirm_all("a");
  // The byte F8 alone is not valid UTF-8, so the path cannot go into a JSON reply as it stands.
  // Each request below therefore passes path_as_text, and each reply goes back through
  // path_from_text.
  const auto out = lib.dir / "m\xF8te";
  std::filesystem::create_directories(out);
  const std::string box = "Mail " + boxes(19) + ".\n";

  auto bulk = lib.invoke("bulk_export_redacted_jobs",
                         {{"job_ids", {"a"}}, {"output_folder", util::path_as_text(out.native())}});
  ASSERT_TRUE(bulk) << bulk.error();
  const Json& result = (*bulk)["results"][0];
  ASSERT_EQ(result["status"], "ok") << result.dump();
  // The native bytes are compared, not the printed text, because only they tell whether the
  // address leads to the folder that was chosen.
  EXPECT_EQ(util::path_from_text(result["output_path"].get<std::string>()),
            (out / "Notes_redacted.txt").native());
  EXPECT_EQ(read_file(out / "Notes_redacted.txt"), box);

  const auto single = out / "s\xE6r.txt";
  auto one = lib.invoke("export_redacted_job",
                        {{"job_id", "a"}, {"output_path", util::path_as_text(single.native())}});
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(util::path_from_text((*one)["output_path"].get<std::string>()), single.native());
  EXPECT_EQ(read_file(single), box);

  // A transcript exported there, to a chosen file and into the chosen folder.
  const auto chosen = out / "utskrift-\xE5.txt";
  auto to_file = lib.invoke(
      "export_job",
      {{"job_id", "a"}, {"format", "txt"}, {"dest_path", util::path_as_text(chosen.native())}});
  ASSERT_TRUE(to_file) << to_file.error();
  EXPECT_EQ(util::path_from_text((*to_file)["path"].get<std::string>()), chosen.native());
  EXPECT_TRUE(std::filesystem::is_regular_file(chosen));
  auto to_folder = lib.invoke(
      "export_job",
      {{"job_id", "a"}, {"format", "json"}, {"dest_dir", util::path_as_text(out.native())}});
  ASSERT_TRUE(to_folder) << to_folder.error();
  // The file name is chosen by the export when only a folder is given, so the test checks the
  // parent folder and that the file exists, not the name.
  const std::filesystem::path written =
      util::path_from_text((*to_folder)["path"].get<std::string>());
  EXPECT_EQ(written.parent_path(), out);
  EXPECT_TRUE(std::filesystem::is_regular_file(written));

  // The project remembers where its copies went and still reads whole.
  auto job = commands::invoke_blocking(commands::command_table(), util::Runtime::global(), lib.app,
                                       "get_job", {{"jobId", "a"}});
  ASSERT_TRUE(job) << job.error();
  // The single copy was made after the bulk one, and the job holds the path of the last. The text
  // export is kept in a field of its own, which the later JSON export leaves alone.
  EXPECT_EQ(util::path_from_text((*job)["job"]["redacted_export_path"].get<std::string>()),
            single.native());
  EXPECT_EQ(util::path_from_text((*job)["job"]["txt_path"].get<std::string>()), chosen.native());
}

// Puts one job of each outcome into a single request. Job "c" is left out of the detection loop,
// so it has no spans, and "ghost" does not exist at all.
TEST(RedactionCommands, BulkExportNamesEveryCopyApartAndSkipsWhatItCannotRedact) {
  SeededLibrary lib;
  // Two sources named alike in different folders, a subtitle, an audio job and an unscanned one.
  lib.job("a", "document", lib.dir / "sources" / "a" / "Notes.TXT", "Mail bo.lind@example.org.\n",
          {kLines[0]});
  lib.job("b", "document", lib.dir / "sources" / "b" / "Notes.txt", "Mail bo.lind@example.org!\n",
          {kLines[0]});
  lib.job("s", "subtitle", lib.dir / "sources" / "b" / "talk.srt",
          "1\n00:00:01,000 --> 00:00:02,000\ncall 555-123-4567 now\n", {"call 555-123-4567 now"});
  lib.job("w", "audio", lib.dir / "sources" / "b" / "w.wav", "RIFF", {kLines[0]});
  lib.job("c", "document", lib.dir / "sources" / "b" / "clean.txt", "nothing", {"nothing"});
  for (const char* id : {"a", "b", "s", "w"}) {
    ASSERT_TRUE(lib.invoke("detect_redactions", {{"job_id", id}}));
    lib.confirm_all(id);
  }
  const auto out = lib.dir / "out";
  auto reply = lib.invoke(
      "bulk_export_redacted_jobs",
      {{"job_ids", {"a", "b", "s", "w", "c", "ghost"}}, {"output_folder", out.string()}});
  ASSERT_TRUE(reply) << reply.error();
  const Json& results = (*reply)["results"];
  // There is one result for each requested id, in the order of the request, with skipped and
  // unknown jobs among them. The loop below compares by position and depends on this.
  ASSERT_EQ(results.size(), 6u);
  const std::vector<std::pair<std::string, std::string>> statuses = {{"a", "ok"},
                                                                     {"b", "ok"},
                                                                     {"s", "ok"},
                                                                     {"w", "skipped_audio"},
                                                                     {"c", "skipped_no_confirmed"},
                                                                     {"ghost", "error"}};
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    EXPECT_EQ(results[i]["job_id"], statuses[i].first);
    EXPECT_EQ(results[i]["status"], statuses[i].second) << results[i].dump();
  }
  // A job that cannot be found has no name to show, so its row carries a fixed one along with the
  // error code.
  EXPECT_EQ(results[5]["job_name"], "(unknown)");
  EXPECT_EQ(results[5]["code"], "not_found");
  EXPECT_FALSE(results[0].contains("code")) << "a copy made carries no failure's code";
  EXPECT_FALSE(results[3].contains("output_path"));
  // The first source is "Notes.TXT", yet its copy ends in ".txt". That makes the two copies clash,
  // and the second one gets " (2)". The full stop in one source and the exclamation mark in the
  // other show which text went into which file.
  EXPECT_EQ(read_file(out / "Notes_redacted.txt"), "Mail " + boxes(19) + ".\n");
  EXPECT_EQ(results[1]["output_path"], (out / "Notes_redacted (2).txt").string());
  EXPECT_EQ(read_file(out / "Notes_redacted (2).txt"), "Mail " + boxes(19) + "!\n");
  // The cue number and the time line must come through unchanged, with the boxes replacing the
  // phone number alone.
  EXPECT_EQ(read_file(out / "talk_redacted.srt"),
            "1\n00:00:01,000 --> 00:00:02,000\ncall " + boxes(12) + " now\n");

  // The suffix becomes part of a file name, so one that could lead out of the chosen folder is
  // refused. The backslash is refused as well, although it is an ordinary character in a Linux
  // file name.
  for (const std::string suffix : {"/../x", "..", "a\\b"}) {
    auto refused =
        lib.invoke("bulk_export_redacted_jobs",
                   {{"job_ids", {"a"}}, {"output_folder", out.string()}, {"suffix", suffix}});
    ASSERT_FALSE(refused) << suffix;
    EXPECT_TRUE(refused.error().text().starts_with("bulk redacted export: suffix"))
        << refused.error();
  }
  // The missing folder fails the whole call instead of giving one error row per job.
  auto no_folder = lib.invoke("bulk_export_redacted_jobs",
                              {{"job_ids", {"a"}}, {"output_folder", (out / "missing").string()}});
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().text(),
            "bulk redacted export: output folder does not exist: " + (out / "missing").string());
}

// A copy that finds no room on its disk says so in its row, with the code the window words as
// "The disk is full"; the next copy goes ahead once there is room. Run by
// tests/support/with_full_disk.sh, the copies going to its small disk.
TEST(RedactionCommands, BulkCopiesToAFullDiskSayItInTheirRow) {
  const std::optional<std::filesystem::path> disk = full_disk();
  if (!disk) GTEST_SKIP() << "run without a full disk";
  SeededLibrary lib;
  lib.job("a", "document", lib.dir / "sources" / "a" / "Notes.txt", "Mail bo.lind@example.org.\n",
          {kLines[0]});
  ASSERT_TRUE(lib.invoke("detect_redactions", {{"job_id", "a"}}));
  lib.confirm_all("a");
  // The same request is sent twice, with the disk full and then with room, so the free space is
  // the only thing that differs.
  const Json request = {{"job_ids", {"a"}}, {"output_folder", disk->string()}};
  fill_disk(*disk);
  auto full = lib.invoke("bulk_export_redacted_jobs", request);
  // The filler is removed before the first assertion, so a failure here does not leave the disk
  // full for whatever runs next.
  std::filesystem::remove(*disk / "filler");
  ASSERT_TRUE(full) << full.error();
  const Json& row = (*full)["results"][0];
  EXPECT_EQ(row["status"], "error") << row.dump();
  EXPECT_EQ(row["code"], "disk_full") << row.dump();
  EXPECT_TRUE(row["error"].get<std::string>().ends_with(": the disk is full")) << row.dump();
  // The failed copy must leave nothing under its final name. A half-written file there could be
  // taken for a finished copy.
  EXPECT_FALSE(std::filesystem::exists(*disk / "Notes_redacted.txt"));

  auto room = lib.invoke("bulk_export_redacted_jobs", request);
  ASSERT_TRUE(room) << room.error();
  EXPECT_EQ((*room)["results"][0]["status"], "ok") << room->dump();
  EXPECT_FALSE((*room)["results"][0].contains("code"));
}

// Each case gives the model a fixed answer and compares what is stored. The address in the line is
// found by the built-in patterns whatever the model says, so its row appears in all four cases.
TEST(RedactionCommands, ALocalModelAddsNamedSpansAndARemoteOneIsNeverAsked) {
  struct Case {
    const char* name;
    std::string answer;
    bool offline;
    std::string rows;  // [type, start, end] of the stored rows
    bool names_searched;
  };
  // Offsets count UTF-16 units: the emoji takes 0 and 1 and a space takes 2, so the lower-case
  // name runs from 3 to 10, the company from 15 to 19 and the address from 26 to 36.
  const std::string line = "\xF0\x9F\x98\x80 bo lind met Acme; mail bo@corp.se";
  // The first answer wraps its list in prose and a code fence, pads a name with spaces and changes
  // its case, and it is still placed. The address stays an email though the model calls it a
  // person, and a name that is not in the passage is dropped. The second answer still counts as a
  // search for names; the third, whose passage number is a string, does not.
  const std::vector<Case> cases = {
      {"names found exactly and by case, an unknown type becomes other",
       R"(Sure: ```json [{"i": 1, "spans": [{"text": " Bo Lind ", "type": "Person"},
          {"text": "Acme", "type": "company"}, {"text": "bo@corp.se", "type": "person"},
          {"text": "Nobody", "type": "person"}]}] ```)",
       true, R"([["person",3,10],["other",15,19],["email",26,36]])", true},
      {"a row for a passage that is not in the batch is ignored",
       R"([{"i": 5, "spans": [{"text": "Acme", "type": "organization"}]}])", true,
       R"([["email",26,36]])", true},
      {"an unreadable answer costs the batch only", R"([{"i": "1", "spans": []}])", true,
       R"([["email",26,36]])", false},
      {"a remote provider is never asked",
       R"([{"i": 1, "spans": [{"text": "Acme", "type": "organization"}]}])", false,
       R"([["email",26,36]])", false},
  };
  for (const Case& c : cases) {
    SeededLibrary lib;
    // The test keeps its own pointer to the model after handing it to the dispatcher, so that it
    // can read the logged requests afterwards.
    auto model = std::make_shared<FakeLocalModel>(c.answer, c.offline);
    util::block_on(util::Runtime::global(), lib.dispatch->replace(model));
    lib.job("doc", "document", lib.dir / "sources" / "a" / "n.txt", "x", {line});
    auto detected = lib.invoke("detect_redactions", {{"job_id", "doc"}});
    ASSERT_TRUE(detected) << c.name;
    // The review says when no model looked for names.
    EXPECT_EQ((*detected)["names_searched"], c.names_searched) << c.name;
    Json stored = Json::array();
    // The id and the confirmed flag are left out, so the expected rows show just what was found
    // and where.
    for (const Json& row : lib.rows("doc")) stored.push_back({row[1], row[2], row[3]});
    EXPECT_EQ(stored.dump(), Json::parse(c.rows).dump()) << c.name;
    const auto requests = model->requests();
    // The remote case ends here: its log must be empty, which shows that no text was handed to
    // that provider, not merely that its answer was ignored.
    if (!c.offline) {
      EXPECT_TRUE(requests.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(requests.size(), 1u) << c.name;
    // Passages are numbered from 1 and set in backticks, and the answers refer to them by that
    // number. A change of the prompt's wording has to be repeated here.
    EXPECT_EQ(requests[0], "Find PII in each of these passages:\n\n[1] `" + line + "`\n\n max=200")
        << c.name;
  }
}

TEST(RedactionCommands, ExportDefaultsAreValidatedAndStored) {
  SeededLibrary lib;
  EXPECT_EQ(lib.invoke("get_redact_export_defaults", Json::object())->dump(),
            R"({"marker_style":"black_box","suffix":"_redacted"})");
  // Marker styles are matched by case, so "Black_Box" is refused, and the error names the accepted
  // values.
  auto bad =
      lib.invoke("set_redact_export_defaults", {{"marker_style", "Black_Box"}, {"suffix", "x"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            "unknown marker_style \"Black_Box\" (expected black_box or labeled_bracket)");
  // An empty suffix is a valid choice and must come back as empty, not as the default "_redacted".
  ASSERT_TRUE(lib.invoke("set_redact_export_defaults",
                         {{"marker_style", "labeled_bracket"}, {"suffix", ""}}));
  EXPECT_EQ(lib.invoke("get_redact_export_defaults", Json::object())->dump(),
            R"({"marker_style":"labeled_bracket","suffix":""})");
  // Reads the settings file itself, since the command above could answer from memory. The match
  // includes the space after the colon, so it depends on how the file is laid out.
  EXPECT_NE(read_file(lib.dir / "settings" / "settings.json")
                .find("\"redact_export_default_marker\": \"labeled_bracket\""),
            std::string::npos);
}

// ---- Word files end to end: import, detection, review, redacted copy ----

const std::string kPlanted = TOLVANMERE_SOURCE_DIR "/tests/redact/planted_docx.py";

// A local model that names "Anna Berg" in every passage of every batch; the passages without the
// name are passed over by the placement.
std::string name_in_every_passage() {
  Json rows = Json::array();
  // The rows are numbered 1 to 4. If a batch holds fewer passages, the extra rows refer to nothing
  // and are ignored, like row 5 in the test of model answers above.
  for (int i = 1; i <= 4; ++i) {
    rows.push_back({{"i", i}, {"spans", {{{"text", "Anna Berg"}, {"type", "person"}}}}});
  }
  return rows.dump();
}

TEST(RedactionCommands, PlantedDataInEveryPartOfAWordFileLeavesNoTraceInTheCopy) {
  SeededLibrary lib;
  util::block_on(util::Runtime::global(),
                 lib.dispatch->replace(std::make_shared<FakeLocalModel>(name_in_every_passage())));
  const auto source = lib.dir / "sources" / "a" / "planted.docx";
  // The script both plants the data and checks the copies, so the list of places is kept in one
  // file. A return value other than 0 fails the test.
  ASSERT_EQ(run_python(kPlanted, {"make-every-part", source.string()}), 0);
  ASSERT_EQ(lib.imported_job("w", source), std::nullopt);
  // The import takes in the header, the footer, the notes and the comment as well as the body.
  std::string texts;
  for (const auto& text : lib.lib().rows("segments", "text", {{"job_id", "w"}})) {
    // The bar keeps the segments apart, so a phrase cannot appear to be found by running across
    // the end of one and the start of the next.
    texts += (texts.empty() ? "" : "|") + text;
  }
  ASSERT_FALSE(texts.empty());
  // Each phrase stands in a different part of the file. If the import missed a part, detection
  // would have nothing to find there, and the data could be left in the copy without a warning.
  for (const char* part : {"Quarterly review", "Confidential:", "Contact", "Footnote on",
                           "Endnote for", "Ask Anna Berg"}) {
    EXPECT_NE(texts.find(part), std::string::npos) << part << " in " << texts;
  }
  auto detected = lib.invoke("detect_redactions", {{"job_id", "w"}});
  ASSERT_TRUE(detected) << detected.error();
  EXPECT_EQ((*detected)["names_searched"], true);
  // The header, footer, notes, endnote and comment are found too, not only the body.
  std::set<std::string> types;
  for (const Json& row : lib.rows("w")) types.insert(row[1].get<std::string>());
  // A set is enough here because the point is which kinds are found, not how many. The names come
  // from the model and the other three kinds do not.
  EXPECT_EQ(types, (std::set<std::string>{"credit_card", "email", "person", "phone"}));
  lib.confirm_all("w");
  // Both styles are exported from the same reviewed job. A box and a label differ in length from
  // each other, so each copy is checked by itself.
  for (const char* style : {"black_box", "labeled_bracket"}) {
    const auto output = lib.dir / "out" / (std::string(style) + ".docx");
    auto done =
        lib.invoke("export_redacted_job",
                   {{"job_id", "w"}, {"output_path", output.string()}, {"marker_style", style}});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ((*done)["partial"], false) << done->dump();
    EXPECT_EQ(run_python(kPlanted, {"check-every-part", output.string()}), 0) << style;
  }
}

const std::string kHiddenPlaces = TOLVANMERE_SOURCE_DIR "/tests/redact/hidden_places_docx.py";

// A local model that names every one of `names` in every passage of every batch.
std::string names_in_every_passage(const std::vector<std::string>& names) {
  // The same list of spans goes into all four rows, so a passage is offered names it does not
  // contain. Those cannot be placed in it and add no row.
  Json spans = Json::array();
  for (const std::string& name : names) spans.push_back({{"text", name}, {"type", "person"}});
  Json rows = Json::array();
  for (int i = 1; i <= 4; ++i) rows.push_back({{"i", i}, {"spans", spans}});
  return rows.dump();
}

// Returns the non-empty lines that end in a line break. Text after the last break is dropped, so
// "a\n\nb\nc" gives "a" and "b". The name lists must therefore end with a line break.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    if (end > start) lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

TEST(RedactionCommands, DataInPartsNoReaderSeesAsTextIsDetectedAndLeavesNoTraceInTheCopy) {
  const std::vector<std::string> places = {"chart",
                                           "embedded-docx",
                                           "embedded-xlsx",
                                           "custom-xml",
                                           "media-name",
                                           "bookmark",
                                           "watermark",
                                           "glossary",
                                           "header-by-relationship",
                                           "tracked-deletion",
                                           "field-instruction",
                                           "alt-text",
                                           "properties-only",
                                           "text-box",
                                           "bidi",
                                           "links"};
  for (const std::string& place : places) {
    SCOPED_TRACE(place);
    // Each place gets a library of its own, which is why the job id "w" can be used again in every
    // round.
    SeededLibrary lib;
    const auto source = lib.dir / "sources" / "a" / (place + ".docx");
    ASSERT_EQ(run_python(kHiddenPlaces, {"make", place, source.string()}), 0);
    // The script writes the names it planted to a file beside the document, and the model is then
    // told to report exactly those.
    const std::vector<std::string> names = lines_of(read_file(source.string() + ".names"));
    util::block_on(
        util::Runtime::global(),
        lib.dispatch->replace(std::make_shared<FakeLocalModel>(names_in_every_passage(names))));
    ASSERT_EQ(lib.imported_job("w", source), std::nullopt);
    if (place == "text-box") {
      // The paragraph that holds the box keeps its own text, and the box's text arrives too.
      std::string texts;
      for (const auto& text : lib.lib().rows("segments", "text", {{"job_id", "w"}})) texts += text;
      // The sentence must arrive in one piece. The box sits in the middle of its paragraph, and a
      // reader that broke the text there, or mixed the box's words into it, would split the name
      // from its context.
      EXPECT_NE(texts.find("Before the box Eva Sjö spoke; after it Ulf Stenberg agreed."),
                std::string::npos)
          << texts;
      EXPECT_NE(texts.find("Box: eva.sjo@example.org"), std::string::npos) << texts;
    }
    auto detected = lib.invoke("detect_redactions", {{"job_id", "w"}});
    ASSERT_TRUE(detected) << detected.error();
    std::set<std::string> types;
    for (const Json& row : lib.rows("w")) types.insert(row[1].get<std::string>());
    // Every place holds a name; all but the bookmark an address and a phone number as well.
    EXPECT_TRUE(types.contains("person"));
    if (place != "bookmark") {
      // An exact set, so a false find of another kind, such as a card number, fails as well as a
      // missed one.
      EXPECT_EQ(types, (std::set<std::string>{"email", "person", "phone"}));
    }
    lib.confirm_all("w");
    for (const char* style : {"black_box", "labeled_bracket"}) {
      const auto output = lib.dir / "out" / (place + "_" + style + ".docx");
      auto done =
          lib.invoke("export_redacted_job",
                     {{"job_id", "w"}, {"output_path", output.string()}, {"marker_style", style}});
      ASSERT_TRUE(done) << done.error();
      EXPECT_EQ((*done)["partial"], false) << done->dump();
      EXPECT_EQ(run_python(kHiddenPlaces, {"check", output.string(), place}), 0) << style;
      // An embedded object no one can search is left out, and the reply names it.
      std::vector<std::string> removed;
      for (const Json& w : (*done)["warnings"]) {
        if (w["kind"] == "removed_part") removed.push_back(w["detail"]);
      }
      // The embedded document is the only place expected to cost a part. For the others the list
      // must be empty, because a part that was dropped when it could have been redacted would be a
      // loss to the user.
      const std::vector<std::string> expected_removed =
          place == "embedded-docx"
              ? std::vector<std::string>{"the part word/embeddings/oleObject1.bin cannot be "
                                         "searched and was left out of the copy"}
              : std::vector<std::string>{};
      EXPECT_EQ(removed, expected_removed) << style;
    }
  }
}

const std::string kUnsearchedPlaces =
    TOLVANMERE_SOURCE_DIR "/tests/redact/unsearched_places_docx.py";

// Places a copier that does not read every byte carries over: the copy holds no form of the
// name there, decoded every way a reader could, or leaves the part out and says so; every copy
// still opens in python-docx and LibreOffice.
TEST(RedactionCommands, DataInBytesACopierCarriesUnreadLeavesNoTraceInTheCopy) {
  struct Case {
    std::string place;
    std::vector<std::string> removed;  // the removed_part warnings the copy gives
    std::set<std::string> types;       // the kinds detection finds
  };
  // The two sets of kinds the table uses. Only the link case plants an address that detection is
  // expected to report besides the name.
  const std::set<std::string> person = {"person"};
  const std::set<std::string> person_and_email = {"email", "person"};
  // The picture with text inside is the one case that must lose its part with a warning. The
  // others must lose the planted name and give no removed_part warning.
  const std::vector<Case> cases = {
      {"png-metadata", {}, person},
      {"jpeg-metadata", {}, person},
      {"gif-comment", {}, person},
      {"emf-text",
       {"the picture word/media/image1.emf holds text or data that cannot be searched and was "
        "left out of the copy"},
       person},
      {"thumbnail", {}, person},
      {"vml-gfxdata", {}, person},
      {"xml-comments", {}, person},
      {"settings-docvar", {}, person},
      {"link-email", {}, person_and_email},
      {"nfd-link", {}, person},
      {"nested-blocks", {}, person},
      {"nested-paragraphs", {}, person},
      {"nested-runs", {}, person},
  };
  // The copies go to a folder outside the loop, because the library of each round ends with that
  // round and the conversion at the end needs all the copies together.
  TempDir converted;
  std::vector<std::string> copies;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place);
    SeededLibrary lib;
    const auto source = lib.dir / "sources" / "a" / (c.place + ".docx");
    ASSERT_EQ(run_python(kUnsearchedPlaces, {"make", c.place, source.string()}), 0);
    const std::vector<std::string> names = lines_of(read_file(source.string() + ".names"));
    util::block_on(
        util::Runtime::global(),
        lib.dispatch->replace(std::make_shared<FakeLocalModel>(names_in_every_passage(names))));
    ASSERT_EQ(lib.imported_job("w", source), std::nullopt);
    ASSERT_TRUE(lib.invoke("detect_redactions", {{"job_id", "w"}}));
    std::set<std::string> types;
    for (const Json& row : lib.rows("w")) types.insert(row[1].get<std::string>());
    EXPECT_EQ(types, c.types);
    lib.confirm_all("w");
    for (const char* style : {"black_box", "labeled_bracket"}) {
      const auto output = converted / (c.place + "_" + style + ".docx");
      auto done =
          lib.invoke("export_redacted_job",
                     {{"job_id", "w"}, {"output_path", output.string()}, {"marker_style", style}});
      ASSERT_TRUE(done) << done.error();
      EXPECT_EQ((*done)["partial"], false) << done->dump();
      std::vector<std::string> removed;
      for (const Json& w : (*done)["warnings"]) {
        if (w["kind"] == "removed_part") removed.push_back(w["detail"]);
      }
      EXPECT_EQ(removed, c.removed) << style;
      EXPECT_EQ(run_python(kUnsearchedPlaces, {"check", output.string(), c.place}), 0) << style;
      copies.push_back(output.string());
    }
  }
  // All copies are converted in one run of the script after the loop. The folder comes first in
  // the arguments and the files follow it.
  std::vector<std::string> args = {"convert", converted.path().string()};
  args.insert(args.end(), copies.begin(), copies.end());
  EXPECT_EQ(run_python(kUnsearchedPlaces, args), 0);
}

const std::string kPlantedPlaces = TOLVANMERE_SOURCE_DIR "/tests/redact/planted_places_docx.py";

// The copies of one planted file: the redacted copy as detection and review leave it, and the
// coded Word and MAXQDA exports of the project with the name and the address coded. What each
// reply said, or the reason a step refused.
Json planted_copies(SeededLibrary& lib, const std::string& id, const std::string& source,
                    const std::filesystem::path& out) {
  Json result = {
      {"warnings", Json::array()}, {"outputs", Json::array()}, {"redacted", Json::array()}};
  // Marks the result as refused and returns it with whatever was gathered so far. If the last
  // export is refused, the earlier copies are still listed in "outputs", so the script searches
  // those too.
  auto refuse = [&](const std::string& reason) {
    result["refused"] = true;
    result["reason"] = reason;
    return result;
  };
  if (const auto refused = lib.imported_job(id, source)) return refuse(*refused);
  auto detected = lib.invoke("detect_redactions", {{"job_id", id}});
  if (!detected) return refuse(detected.error().text());
  lib.confirm_all(id);
  const auto copy = out / (id + ".docx");
  auto done = lib.invoke("export_redacted_job", {{"job_id", id}, {"output_path", copy.string()}});
  if (!done) return refuse(done.error().text());
  // The set drops repeated warnings and puts the rest in a fixed order before they go into the
  // result.
  std::set<std::string> warnings;
  for (const Json& w : (*done)["warnings"]) {
    warnings.insert(w["kind"].get<std::string>() + ": " + w["detail"].get<std::string>());
  }
  for (const std::string& w : warnings) result["warnings"].push_back(w);
  // The redacted copy is entered in both lists and the coded exports in "outputs" alone, so the
  // checking script can tell the two kinds apart.
  result["outputs"].push_back(copy.string());
  result["redacted"].push_back(copy.string());
  // The entities are added after the redacted copy is written, so that copy rests on detection and
  // review alone. The coded exports that follow need them.
  for (const auto& [category, text] :
       {std::pair<std::string, std::string>{"PERSON", "\u00C5se Lund"},
        {"EMAIL", "ase.lund@example.org"}}) {
    auto added =
        lib.invoke("add_pii_entity", {{"job_id", id}, {"category", category}, {"text", text}});
    EXPECT_TRUE(added) << id << ": " << added.error();
  }
  for (const char* format : {"docx", "maxqda_docx"}) {
    const auto coded = out / (id + "_coded_" + format + ".docx");
    auto exported = lib.invoke("export_job", {{"job_id", id},
                                              {"format", format},
                                              {"dest_path", coded.string()},
                                              {"options", {{"privacy", "coded"}}}});
    if (!exported) return refuse(exported.error().text());
    result["outputs"].push_back(coded.string());
  }
  return result;
}

// A name and an address planted, one kind of place at a time, in every text node and every
// attribute value of every part of Word files LibreOffice makes and of one made by hand: neither
// the redacted copy nor the coded exports hold any form of them, each redacted copy opens in
// LibreOffice, and a copy that leaves a place out says so.
TEST(RedactionCommands, ANamePlantedAnywhereInAWordFileLeavesNoFormInItsCopies) {
  SeededLibrary lib;
  lib.app->states().manage<exports::PrivacyRegistry>(std::make_shared<pii::RegistryPrivacy>());
  // The second name is the first with an "s" added. The model reports both, so the longer form is
  // stored as a span of its own where it occurs.
  util::block_on(util::Runtime::global(),
                 lib.dispatch->replace(std::make_shared<FakeLocalModel>(
                     names_in_every_passage({"\u00C5se Lund", "\u00C5se Lunds"}))));
  TempDir work;
  ASSERT_EQ(run_python(kPlantedPlaces, {"make", work.path().string()}), 0);
  const Json manifest = Json::parse(read_file(work.path() / "manifest.json"));
  const auto out = work.path() / "copies";
  std::filesystem::create_directories(out);
  Json results = Json::object();
  // All the files share one library, so the manifest's ids must differ: each becomes a job id, the
  // key in the results and the stem of the copies' names.
  for (const Json& entry : manifest) {
    const std::string id = entry["id"];
    results[id] = planted_copies(lib, id, entry["path"].get<std::string>(), out);
    // The files as they were made open and come out clean.
    if (entry["part"] == "") {
      EXPECT_FALSE(results[id].contains("refused")) << id << results[id].dump();
    }
  }
  // The replies go to the script as a file, so it can compare the warnings and refusals with what
  // it finds in the copies.
  write_file(work.path() / "results.json", results.dump());
  EXPECT_EQ(run_python(kPlantedPlaces,
                       {"check", work.path().string(), (work.path() / "results.json").string()}),
            0);
}

// A one-page PDF with a name in its text, its properties, its outline, a note and a link.
std::string planted_pdf() {
  const std::string content =
      "BT /F1 12 Tf 72 700 Td (Anna Berg met the team; mail anna.berg@example.org.) Tj ET";
  // The position in this list is the object's number: the first entry is object 1 and the last is
  // object 10. References such as "5 0 R" are written by hand, so a new object belongs at the end,
  // or the references must be renumbered.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /Outlines 6 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> /Annots [7 0 R 8 0 R] >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Outlines /First 9 0 R /Last 9 0 R /Count 1 >>",
      "<< /Type /Annot /Subtype /Text /Rect [72 600 92 620] /Contents (Note for Anna Berg) >>",
      "<< /Type /Annot /Subtype /Link /Rect [72 690 300 712] "
      "/A << /S /URI /URI (mailto:Anna.Berg@Example.ORG) >> >>",
      "<< /Title (Anna Berg chapter) /Parent 6 0 R /Dest [3 0 R /Fit] >>",
      "<< /Author (Anna Berg) /Title (Interview with Anna Berg) >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, because the cross-reference table must
    // give the byte where "1 0 obj" and the others begin.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // Ten objects give a table of 11 entries, since entry 0 is the head of the free list. Each entry
  // must be exactly 20 bytes, including the space before the line break, because readers reach
  // them by multiplication.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t at : offsets) pdf += fmt::format("{:010} 00000 n \n", at);
  // The trailer points to object 1 as the catalog and object 10 as the properties. The number
  // after startxref is where the table began, taken before the table was added to the text.
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R /Info 10 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// A PDF's redacted copy is its text with the spans replaced, never the file's own bytes with
// the names of its properties, outline, notes and links; in both exports, named after the
// source with the name left out.
TEST(RedactionCommands, APdfProjectIsCopiedAsItsRedactedText) {
  SeededLibrary lib;
  util::block_on(util::Runtime::global(),
                 lib.dispatch->replace(std::make_shared<FakeLocalModel>(name_in_every_passage())));
  // The name is in the file name as well, so the bulk export, which names its copy after the
  // source, could give it away there.
  const auto source = lib.dir / "sources" / "a" / "Interview Anna Berg.pdf";
  write_file(source, planted_pdf());
  ASSERT_EQ(lib.imported_job("p", source), std::nullopt);
  ASSERT_TRUE(lib.invoke("detect_redactions", {{"job_id", "p"}}));
  lib.confirm_all("p");
  const std::vector<std::string> planted = {"Anna", "Berg", "anna.berg@example.org"};
  // Checks three things of a copy: that it is not the PDF itself, that the ordinary words are
  // still there, so an empty file does not pass, and that no planted form is found in the text or
  // the file name. The search ignores case because the link spells the address with capitals.
  auto expect_clean = [&](const std::filesystem::path& path) {
    const std::string copy = read_file(path);
    EXPECT_EQ(copy.find("%PDF"), std::string::npos);
    EXPECT_NE(copy.find("met the team"), std::string::npos) << copy;
    const util::CaselessText folded(copy + "\n" + path.filename().string());
    for (const std::string& form : planted) {
      EXPECT_TRUE(folded.find_all(form).empty()) << form << " in " << path << ": " << copy;
    }
  };
  const auto output = lib.dir / "out" / "one.txt";
  auto done =
      lib.invoke("export_redacted_job", {{"job_id", "p"}, {"output_path", output.string()}});
  ASSERT_TRUE(done) << done.error();
  // At least the name and the address in the page text must be applied. The exact count depends on
  // how much of the outline, notes and links the reader takes in.
  EXPECT_GE((*done)["applied_count"].get<int>(), 2) << done->dump();
  EXPECT_EQ((*done)["partial"], false) << done->dump();
  expect_clean(output);
  auto word = lib.invoke("export_redacted_job",
                         {{"job_id", "p"}, {"output_path", (lib.dir / "out" / "w.docx").string()}});
  // A Word copy is made by rewriting the parts of a Word file, and a PDF has none, so the request
  // is refused with a reason.
  ASSERT_FALSE(word);
  EXPECT_TRUE(word.error().text().starts_with("redacted export: a Word copy needs a Word source"))
      << word.error();

  const auto folder = lib.dir / "out" / "bulk";
  std::filesystem::create_directories(folder);
  auto bulk = lib.invoke("bulk_export_redacted_jobs",
                         {{"job_ids", {"p"}}, {"output_folder", folder.string()}});
  ASSERT_TRUE(bulk) << bulk.error();
  const Json& result = (*bulk)["results"][0];
  ASSERT_EQ(result["status"], "ok") << result.dump();
  const std::filesystem::path written = result["output_path"].get<std::string>();
  EXPECT_EQ(written.parent_path(), folder);
  // Only the start and the end of the name are fixed. What replaces the planted name in the middle
  // is left open, and expect_clean below searches the file name for it.
  EXPECT_TRUE(written.filename().string().starts_with("Interview ")) << written;
  EXPECT_TRUE(written.filename().string().ends_with("_redacted.txt")) << written;
  expect_clean(written);
}

TEST(RedactionCommands, HostileWordFilesEndInACorrectCopyOrAClearErrorAndTheProgramGoesOn) {
  struct Case {
    const char* kind;
    std::string import_error;  // the start of the import's error; "" when it reads the file
  };
  // Three of the kinds import without an error, among them the two deeply nested ones, which must
  // not exhaust the stack. The other three are refused by the reader, and the text given here must
  // occur in its message.
  const std::vector<Case> cases = {
      {"nested-30000", ""},
      {"nested-100000", ""},
      {"declares-fewer", "docx read word/document.xml: "},
      {"declares-more", "docx read word/document.xml: "},
      {"inflating-header", "A part of this Word document (word/header1.xml) is larger than 64 MB"},
      {"name-in-link", ""},
  };
  // The copies that end in an error, and its start; the others end in a clean copy.
  const std::map<std::string, std::string> export_errors = {
      {"declares-fewer", "docx redacted export: the part word/document.xml is damaged"},
      {"declares-more", "docx redacted export: the part word/document.xml is damaged"},
      {"inflating-header", "docx redacted export: the part word/header1.xml is larger than 64 MB"},
  };
  // One library serves all the files, so a failure in one round that damaged the program's state
  // would show in the next.
  SeededLibrary lib;
  util::block_on(util::Runtime::global(),
                 lib.dispatch->replace(std::make_shared<FakeLocalModel>(name_in_every_passage())));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto source = lib.dir / "sources" / "a" / (std::string(c.kind) + ".docx");
    ASSERT_EQ(run_python(kPlanted, {"hostile", c.kind, source.string()}), 0);
    const std::string id = c.kind;
    const std::optional<std::string> refused = lib.imported_job(id, source);
    // A refused import leaves no job, so one is seeded by hand with a single line holding the
    // name. The file is written again with its own bytes, which keeps it as hostile as it was when
    // the export opens it.
    if (!c.import_error.empty()) {
      ASSERT_TRUE(refused.has_value());
      EXPECT_NE(refused->find(c.import_error), std::string::npos) << *refused;
      // The copy is refused as plainly when the job was made before the file was changed.
      lib.job(id, "document", source, read_file(source), {"Anna Berg"});
    } else {
      ASSERT_EQ(refused, std::nullopt);
    }
    ASSERT_TRUE(lib.invoke("detect_redactions", {{"job_id", id}}));
    lib.confirm_all(id);
    const auto output = lib.dir / "out" / (id + "_redacted.docx");
    auto done =
        lib.invoke("export_redacted_job", {{"job_id", id}, {"output_path", output.string()}});
    // The export reads the source file again and reports damage in its own words. A file that
    // failed to import must therefore fail here too, and no output may be left behind.
    if (const auto error = export_errors.find(id); error != export_errors.end()) {
      ASSERT_FALSE(done);
      EXPECT_TRUE(done.error().text().starts_with(error->second)) << done.error();
      EXPECT_FALSE(std::filesystem::exists(output));
    } else {
      ASSERT_TRUE(done) << done.error();
      EXPECT_EQ((*done)["partial"], false) << done->dump();
      EXPECT_EQ(run_python(kPlanted, {"check-every-part", output.string(), "--no-open"}), 0);
    }
    // The program answers the next request.
    auto next = lib.invoke("get_redact_export_defaults", Json::object());
    EXPECT_TRUE(next) << next.error();
  }
}

}  // namespace
}  // namespace tolvanmere::testing
