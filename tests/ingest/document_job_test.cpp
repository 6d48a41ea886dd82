// Document and subtitle jobs against a real library file: the stored transcript with its chunk
// rows, the job row's status and duration, the events, failures and cancellation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "commands/library_fixture.hpp"
#include "ingest/document_job.hpp"
#include "support/documents.hpp"
#include "util/escaped_failure.hpp"

namespace tolvanmere::ingest {
namespace {

// Runs document and subtitle jobs to their end on a real library database and checks the stored
// rows, the returned outcome and the emitted events. A test writes a source file into the
// fixture's directory, wraps it in a request, blocks in run() and then queries the tables through
// lib(). Hooks on the request steer the harder cases: a cancel poll, a small batch size and a
// made-up figure for free memory. Runs within one test share the database and usually the id
// "job-1", so a later run meets the rows an earlier one left behind.
class RecordingEvents : public events::EventEmitter {
 public:
  // Keeps the payload as dumped text. The ordered JSON type preserves key order, so a test can
  // compare whole event strings, and a reordered key counts as a change. The first argument is
  // ignored, and success is returned every time, so no job here fails because of its events.
  Status emit(std::string_view, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    payloads.push_back(payload.dump());
    return {};
  }
  std::vector<std::string> payloads;

 private:
  // Guards the appends in emit() only. Tests read `payloads` without it, so they must wait until
  // run() has returned.
  std::mutex mutex_;
};

class DocumentJobTest : public testing::LibraryFixture {
 protected:
  // Blocks the test's thread until the job's task has finished, so the rows and events can be read
  // straight afterwards. The job borrows the database and `events_` by reference; both belong to
  // the fixture and outlive the call.
  Result<DocumentJobOutcome> run(DocumentJobRequest request) {
    return util::block_on(runtime_, run_document_job(std::move(request), *db_, events_));
  }

  // Writes the file before building the request, so a second call with the same name replaces the
  // file's content on disk. Passing std::nullopt as the id asks for a job that stores no
  // transcript.
  DocumentJobRequest request(const std::string& file, std::string content,
                             std::optional<std::string> job_id = "job-1") {
    testing::write_file(dir_ / file, content);
    DocumentJobRequest r;
    r.job_id = std::move(job_id);
    r.path = (dir_ / file).string();
    r.model_id = "none";
    // The kind follows the name alone: "talk.vtt" gives "subtitle", while "notes.md" and even the
    // unsupported "sheet.xlsx" give "document".
    r.source_kind = file.ends_with(".srt") || file.ends_with(".vtt") ? "subtitle" : "document";
    return r;
  }

  // Each stored segment that has a chunk, in position order: its `segment` columns, then the
  // chunk's `chunk` columns.
  std::vector<std::string> with_chunks(const std::string& segment, const std::string& chunk) {
    std::vector<std::string> out;
    for (const auto& id : lib().rows("segments", "id", {}, "position")) {
      const testing::Cells row{{"id", std::stoll(id)}};
      // Works like an inner join: a segment with no chunk adds no line and one with two chunks
      // adds two. Comparing the whole list therefore also catches a missing or doubled chunk.
      for (const auto& c : lib().rows("document_chunks", chunk, {{"segment_id", std::stoll(id)}}))
        out.push_back(lib().value("segments", segment, row) + "|" + c);
    }
    return out;
  }

  RecordingEvents events_;
};

TEST_F(DocumentJobTest, SubtitleJobStoresCuesWithChunksAndItsDuration) {
  std::string srt =
      "1\n00:00:01,000 --> 00:00:02,500\nHello there\n\n"
      "2\n01:02:03,000 --> 01:02:05,500\nLast cue\n";
  auto outcome = run(request("talk.srt", srt));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome->cancelled);
  EXPECT_EQ(outcome->segment_count, 2u);
  // The duration is the end of the last cue: 01:02:05,500 is 3600 + 120 + 5.5 = 3725.5 seconds.
  EXPECT_DOUBLE_EQ(*outcome->duration_seconds, 3725.5);
  EXPECT_EQ(lib().rows("jobs", "{status}|{duration_seconds}|{name}|{language}|{source_kind}"),
            (std::vector<std::string>{"done|3725.5|talk.srt|na|subtitle"}));
  // The byte ranges point into the file and take in the cue's number and timing line. The first
  // cue is 2 + 30 + 11 = 43 bytes, and the blank line moves the next start to 45. The second ends
  // at 86, the size of the file, so its final line break is counted.
  EXPECT_EQ(with_chunks("{position}|{start_seconds}|{text}|{words_json}|{speaker_key}",
                        "{byte_start}|{byte_end}|{page}"),
            (std::vector<std::string>{"0|1.0|Hello there|[]|SPEAKER_00|0|43|NULL",
                                      "1|3723.0|Last cue|[]|SPEAKER_00|45|86|NULL"}));
  EXPECT_EQ(lib().rows("speakers", "display_name", {{"job_id", "job-1"}}),
            (std::vector<std::string>{"Speaker"}));
  const std::vector<std::string> expected_events{
      R"j({"event":"log","level":"info","message":"ingest start: job job-1 (.srt)",)j"
      R"("job_id":"job-1"})",
      R"({"event":"progress","stage":"ingesting","percent":0.0,"job_id":"job-1"})",
      R"({"event":"progress","stage":"ingesting","percent":100.0,"job_id":"job-1"})",
      R"j({"event":"log","level":"info","message":"ingest parsed 2 segments (text/srt)","job_id":"job-1"})j",
      R"({"event":"log","level":"info","message":"ingest persisted 2 segments + chunks","job_id":"job-1"})"};
  // Must stop the test on a mismatch, because payloads[5] is read below. That sixth event is
  // matched only by its opening words, since what follows "in " is not fixed.
  ASSERT_EQ(events_.payloads.size(), 6u);
  for (std::size_t i = 0; i < expected_events.size(); ++i)
    EXPECT_EQ(events_.payloads[i], expected_events[i]);
  EXPECT_TRUE(events_.payloads[5].find("ingest done: 2 segments in ") != std::string::npos);
}

// A cue's speaker becomes a speaker of the job: one key per name in order of first appearance,
// and cues that name none keep the subtitle label.
TEST_F(DocumentJobTest, SubtitleSpeakersBecomeTheJobsSpeakers) {
  std::string vtt =
      "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n<v Roger>Hi &amp; welcome\n\n"
      "00:00:02.000 --> 00:00:03.000\nno voice\n\n"
      "00:00:03.000 --> 00:00:04.000\n<v Ann>Thanks\n\n"
      "00:00:04.000 --> 00:00:05.000\n<v Roger>Again\n";
  auto outcome = run(request("talk.vtt", vtt));
  ASSERT_TRUE(outcome) << outcome.error();
  // Roger takes key 00 and gets it back in the fourth cue. The cue without a voice uses up key 01
  // under the label "Speaker", which is why Ann, the second name, is 02. The entity in the first
  // cue is stored decoded, as "&".
  EXPECT_EQ(lib().rows("segments", "{speaker_key}|{text}", {}, "position"),
            (std::vector<std::string>{"SPEAKER_00|Hi & welcome", "SPEAKER_01|no voice",
                                      "SPEAKER_02|Thanks", "SPEAKER_00|Again"}));
  EXPECT_EQ(
      lib().rows("speakers", "{speaker_key}|{display_name}", {{"job_id", "job-1"}}, "speaker_key"),
      (std::vector<std::string>{"SPEAKER_00|Roger", "SPEAKER_01|Speaker", "SPEAKER_02|Ann"}));
}

// Characters made of several code points, joined by invisible ones; each line holds at least
// thirty visible characters, as a page of text does.
const std::vector<std::string> kJoinedLines = {
    "The rainbow flag \U0001F3F3\uFE0F\u200D\U0001F308 flew over the harbour.",
    "A family \U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466 walked by the boats.",
    "Right after a word: harbour\U0001F468\u200D\u2695\uFE0F and the doctor came.",
    "Norway \U0001F1F3\U0001F1F4 and a thumb \U0001F44D\U0001F3FD for the crew.",
    "Keycap 1\uFE0F\u20E3 and Scotland \U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063"
    "\U000E0074\U000E007F close the list.",
    "Persian \u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645 keeps its joiner too.",
    "Decomposed, as macOS writes: cafe\u0301 and A\u030Ase stay as written.",
    "Hangul of jamo \u1112\u1161\u11AB\u1100\u116E\u11A8 stays in its jamo.",
};

std::string joined_lines(const char* between) {
  std::string out;
  // The separator follows the last line too. With "\n\n" each line becomes a paragraph of its own
  // in the text and Markdown files.
  for (const std::string& line : kJoinedLines) out += line + between;
  return out;
}

// Every kind of text file the import reads keeps those characters code point for code point, a
// decomposed accent included. (A PDF's text is what its own character maps say; pdf_test.cpp
// reads a word processor's PDF of such characters.)
TEST_F(DocumentJobTest, EveryImportKeepsCharactersMadeOfSeveralCodePoints) {
  std::string srt;
  std::string vtt = "WEBVTT\n\n";
  for (std::size_t i = 0; i < kJoinedLines.size(); ++i) {
    // One digit is enough for the eight lines, giving 00:00:01 to 00:00:08. A tenth line would
    // produce "00:00:010", which is no valid time.
    const std::string time = "00:00:0" + std::to_string(i + 1);
    srt += std::to_string(i + 1) + "\n" + time + ",000 --> " + time + ",500\n" + kJoinedLines[i] +
           "\n\n";
    vtt += time + ".000 --> " + time + ".500\n" + kJoinedLines[i] + "\n\n";
  }
  struct Case {
    std::string file;
    std::function<void(const std::filesystem::path&)> write;
  };
  const auto text = [](std::string content) {
    // Captures the content by value, because the returned writer runs later, from the case list,
    // when the parameter is gone.
    return
        [content](const std::filesystem::path& path) { testing::write_text_file(path, content); };
  };
  const std::vector<Case> cases = {
      {"talk.srt", text(srt)},
      {"talk.vtt", text(vtt)},
      {"notes.txt", text(joined_lines("\n\n"))},
      {"notes.md", text(joined_lines("\n\n"))},
      {"notes.docx", [](const auto& path) { testing::write_docx(path, kJoinedLines); }},
  };
  for (const Case& c : cases) {
    c.write(dir_ / c.file);
    // Built by hand instead of through request(), which would write plain text over the file the
    // case has just made; the .docx needs its own writer. Each run reuses "job-1" and replaces the
    // previous transcript, so the text gathered below comes from this file alone.
    DocumentJobRequest r;
    r.job_id = "job-1";
    r.path = (dir_ / c.file).string();
    r.model_id = "none";
    r.source_kind = c.file.ends_with(".srt") || c.file.ends_with(".vtt") ? "subtitle" : "document";
    auto outcome = run(std::move(r));
    ASSERT_TRUE(outcome) << c.file << ": " << outcome.error();
    std::string stored;
    for (const auto& t : lib().rows("segments", "text", {}, "position")) stored += t + "\n";
    // Looks for each line inside the joined text instead of comparing segments one to one, so the
    // check holds however the import groups lines into segments.
    for (const std::string& line : kJoinedLines)
      EXPECT_NE(stored.find(line), std::string::npos)
          << c.file << " lost a character of: " << line << "\nstored: " << stored;
  }
}

TEST_F(DocumentJobTest, DocumentJobKeepsDurationAndReplacesAnEarlierTranscript) {
  auto first = run(request("notes.md", "# Plan\n\nalpha beta  gamma\n"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->duration_seconds);
  EXPECT_EQ(lib().rows("jobs", "duration_seconds"), (std::vector<std::string>{"NULL"}));
  // A document has no timing, so its segments store no words: their text is all there is.
  EXPECT_EQ(with_chunks("{text}|{words_json}", "heading"),
            (std::vector<std::string>{"# Plan|[]|Plan", "alpha beta  gamma|[]|Plan"}));
  // Renames the speaker so that the last check can tell a fresh row from a kept one: after the
  // second import the name is "Author" again, so the speakers were replaced along with the
  // segments and chunks.
  lib().update("speakers", {{"display_name", "Me"}});
  auto again = run(request("notes.md", "only one paragraph now\n"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(lib().count("segments"), 1);
  EXPECT_EQ(lib().count("document_chunks"), 1);
  EXPECT_EQ(lib().rows("speakers", "display_name"), (std::vector<std::string>{"Author"}));
}

TEST_F(DocumentJobTest, FailuresLeaveTheRowRunningAndStoreNothing) {
  auto unsupported = run(request("sheet.xlsx", "x"));
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().text(), "unsupported file extension: xlsx");
  EXPECT_EQ(lib().rows("jobs", "status"), (std::vector<std::string>{"running"}));
  EXPECT_EQ(lib().count("segments"), 0);

  // Without a job id there is no transcript to store, so the text comes back in the outcome and
  // the segments table stays empty.
  auto no_id = run(request("free.txt", "Some text.", std::nullopt));
  ASSERT_TRUE(no_id) << no_id.error();
  EXPECT_EQ(no_id->segment_count, 1u);
  EXPECT_EQ(no_id->text, "Some text.");
  EXPECT_EQ(lib().count("segments"), 0);
}

// The memory a text's parse needs is weighed against what is free before the file is read: a
// text that cannot fit is refused in words that name memory; one that fits is imported.
TEST_F(DocumentJobTest, ATextWhoseParseCannotFitInTheFreeMemoryIsRefusedBeforeItIsRead) {
  // 3 MiB, or 3,145,728 bytes. The estimate is at least twice that, about 6 MiB, so 1 MiB free is
  // far too little.
  const std::string text(3 << 20, 'a');
  struct Case {
    const char* file;
    std::uint64_t free_mib;
    bool refused;
  } cases[] = {
      {"minutes.txt", 1, true},     {"notes.md", 1, true},     {"talk.srt", 1, true},
      {"minutes.txt", 4096, false}, {"notes.md", 4096, false},
  };
  for (const Case& c : cases) {
    DocumentJobRequest r = request(c.file, c.refused ? text : "Some words.\n");
    // Capturing the loop's case by reference works because run() returns only when the job is
    // over, before the loop moves on.
    r.available_memory_mib = [&c] { return c.free_mib; };
    auto ran = run(std::move(r));
    EXPECT_EQ(!ran, c.refused) << c.file << " with " << c.free_mib << " MiB";
    if (!c.refused) continue;
    EXPECT_EQ(ran.error().kind<util::Shortage>(), util::Shortage::memory) << ran.error();
    EXPECT_TRUE(ran.error().is(ErrorCode::out_of_memory)) << ran.error();
    EXPECT_TRUE(ran.error().text().starts_with(std::string("Not enough memory to import ") +
                                               c.file + ": it needs about "))
        << ran.error();
    EXPECT_EQ(lib().count("segments", {{"job_id", "job-1"}}), 0) << c.file;
  }
  testing::write_file(dir_ / "big.txt", text);
  // The estimate is in bytes and depends on the file being there: a missing path gives nullopt,
  // not zero.
  const auto need = parse_memory_need((dir_ / "big.txt").string());
  ASSERT_TRUE(need);
  EXPECT_GE(*need, 2 * text.size()) << "at least the file and its blocks";
  EXPECT_EQ(parse_memory_need((dir_ / "missing.txt").string()), std::nullopt);
}

TEST_F(DocumentJobTest, ACancelledJobEndsCancelledWithNoTranscript) {
  // Cancelled before the run, and cancelled while the transcript is being stored.
  for (int answer_yes_from : {1, 3}) {
    // Counts the polls. The count is shared because the callback may be copied into the job while
    // the test keeps its own handle. With 1 the first poll already says yes; with 3 two polls say
    // no and the third says yes, and the answer stays yes after that.
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto r = request("doc.txt", "Paragraph one.\n\nParagraph two.");
    r.is_cancelled = [calls, answer_yes_from] { return ++*calls >= answer_yes_from; };
    auto outcome = run(std::move(r));
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->cancelled) << answer_yes_from;
    EXPECT_EQ(lib().rows("jobs", "status"), (std::vector<std::string>{"cancelled"}));
    EXPECT_EQ(lib().count("segments"), 0);
    EXPECT_EQ(lib().count("document_chunks"), 0);
  }
}

// A document of `paragraphs` paragraphs of about 300 bytes each: none is merged or split, so each
// becomes one segment.
std::string long_document(int paragraphs) {
  std::string text;
  for (int i = 0; i < paragraphs; ++i) {
    // The number makes each paragraph recognisable, so a test can match a segment's position with
    // its text. Padding in steps of 17 bytes stops between 300 and 316, and the full stop adds one
    // more.
    std::string paragraph = "Paragraph " + std::to_string(i) + " says";
    while (paragraph.size() < 300) paragraph += " more of the same";
    text += paragraph + ".\n\n";
  }
  return text;
}

TEST_F(DocumentJobTest, ALargeDocumentIsStoredInBatchesWhileOtherReadsGetThrough) {
  // The benchmark runs this at 200 MB; here a smaller file with small batches shows the same.
  constexpr int kParagraphs = 3000;
  auto r = request("book.txt", long_document(kParagraphs));
  // 3000 paragraphs in batches of 25 make 120 batches, which gives the reader many chances to see
  // a partly stored transcript.
  r.batch_blocks = 25;
  std::atomic<bool> finished = false;
  // Touched only by the reader thread until join(), so it needs no lock; the test looks at it
  // after that.
  std::set<std::int64_t> seen;
  std::thread reader([&] {
    // Another command's reads: each one waits for the library only as long as a batch takes.
    while (!finished.load()) {
      seen.insert(lib().count("segments", {{"job_id", "job-1"}}));
      std::this_thread::yield();
    }
  });
  auto outcome = run(std::move(r));
  // The flag must be set and the thread joined before the ASSERT below. A failed ASSERT returns at
  // once, and destroying a thread that is still joinable ends the whole program.
  finished = true;
  reader.join();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->segment_count, static_cast<std::uint64_t>(kParagraphs));
  EXPECT_TRUE(outcome->text.empty());
  const bool part_way = std::any_of(seen.begin(), seen.end(),
                                    [](std::int64_t n) { return n > 0 && n < kParagraphs; });
  EXPECT_TRUE(part_way) << "the reads only ever saw the library before or after the whole import";
  EXPECT_EQ(lib().rows("jobs", "status"), (std::vector<std::string>{"done"}));
  EXPECT_EQ(lib().count("segments", {{"words_json", "[]"}}), kParagraphs);
  EXPECT_EQ(lib().count("document_chunks"), kParagraphs);
  // Lowest 0, highest 2999 and 3000 distinct values together show that numbering runs on across
  // batches, with no gap and no repeat.
  EXPECT_EQ(lib().value("segments", "{MIN(position)}|{MAX(position)}|{COUNT(DISTINCT position)}"),
            "0|" + std::to_string(kParagraphs - 1) + "|" + std::to_string(kParagraphs));
  EXPECT_EQ(lib().value("segments", "text", {{"position", 1234}}).substr(0, 20),
            "Paragraph 1234 says ");
}

TEST_F(DocumentJobTest, ACancelPartWayThroughTheBatchesLeavesNoTranscript) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto r = request("book.txt", long_document(400));
  r.batch_blocks = 25;
  // Yes after the third stored batch (two polls come before the first batch).
  r.is_cancelled = [calls] { return ++*calls >= 5; };
  auto outcome = run(std::move(r));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->cancelled);
  EXPECT_EQ(calls->load(), 5);
  EXPECT_EQ(lib().rows("jobs", "status"), (std::vector<std::string>{"cancelled"}));
  EXPECT_EQ(lib().count("segments"), 0);
  EXPECT_EQ(lib().count("document_chunks"), 0);
}

TEST_F(DocumentJobTest, ABatchThatFailsPartWayLeavesNoHalfTranscript) {
  auto r = request("book.txt", long_document(400));
  r.batch_blocks = 25;
  // Position 300 opens the thirteenth batch, so twelve batches, positions 0 to 299, are stored
  // before the insert fails. The empty tables below show that those rows are removed too.
  lib().fail_writes("no_300", "BEFORE INSERT ON segments WHEN new.position = 300");
  auto outcome = run(std::move(r));
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().text().find("store document transcript job-1: insert segment: "),
            std::string::npos)
      << outcome.error().text();
  EXPECT_EQ(lib().rows("jobs", "status"), (std::vector<std::string>{"running"}));
  EXPECT_EQ(lib().count("segments"), 0);
  EXPECT_EQ(lib().count("document_chunks"), 0);
}

}  // namespace
}  // namespace tolvanmere::ingest
