// Transcript analysis, summaries and translations through the command table on a real library
// file, with the stand-in provider on loopback answering as a model would: suggestions made,
// stored, accepted into segments (words and versions included) and speakers, dismissed; a
// summary and a translation stored, listed and deleted; and every run cancelled part-way leaving
// nothing half-stored.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "commands/library_fixture.hpp"
#include "db/library.hpp"
#include "llm/analysis.hpp"
#include "llm/cloud_providers.hpp"
#include "llm/summary_translation.hpp"
#include "support/fake_shell.hpp"
#include "support/llm_stand_in.hpp"

namespace tolvanmere::llm {
namespace {

using namespace tolvanmere::testing;
using Json = commands::Json;

// Runs the language model commands on one finished job with three segments: the first has timed
// words, the second repeats the misspelt "katte", the third is blank. The job has no speaker rows
// until a test adds one. A test starts a LlmStandIn, points the dispatch at it with use(), then
// calls commands with invoke(), or with start() when it has to act while the command is running.
class LlmProducts : public LibraryFixture {
 protected:
  void SetUp() override {
    // The base has to be set up first, because the lines below use its application handle and
    // library.
    LibraryFixture::SetUp();
    app_->states().manage(dispatch_);
    app_->states().manage(gate_);
    app_->states().manage(std::make_shared<AnalysisRuns>());
    app_->states().manage(std::make_shared<ProductRuns>());
    // The type argument registers the shell under the emitter interface, which is how commands
    // look it up. Without it the state would be filed under FakeShell.
    app_->states().manage<events::EventEmitter>(shell_);
    lib().finished_job("job", {{"name", "Weekly"},
                               {"original_path", "/m/a.wav"},
                               {"language", "en"},
                               {"diarization_enabled", 1},
                               {"max_speakers", 2}});
    // The words carry the same text as the segment. "katte" runs from 1.2 to 1.6, and the accept
    // test checks that its replacement keeps those times.
    add_segment(0, "SPEAKER_00", "Hi, I'm Ada. The katte sat.",
                R"([{"word":"Hi,","start":0.0,"end":0.4,"confidence":0.9},)"
                R"({"word":"I'm","start":0.4,"end":0.6,"confidence":0.9},)"
                R"({"word":"Ada.","start":0.6,"end":1.0,"confidence":0.9},)"
                R"({"word":"The","start":1.0,"end":1.2,"confidence":0.9},)"
                R"({"word":"katte","start":1.2,"end":1.6,"confidence":0.3},)"
                R"({"word":"sat.","start":1.6,"end":2.0,"confidence":0.9}])");
    add_segment(1, "SPEAKER_01", "Another katte here.", "[]");
    // Only spaces: the tests below expect it to be left out of the summary prompt and translated
    // without a model call.
    add_segment(2, "SPEAKER_01", "   ", "[]");
  }

  // Segments are two seconds long and follow each other without a gap: position 1 runs from 2 to
  // 4.
  void add_segment(int position, const std::string& speaker, const std::string& text,
                   const std::string& words) {
    lib().segment("job", text,
                  {{"position", position},
                   {"start_seconds", position * 2},
                   {"end_seconds", position * 2 + 2},
                   {"speaker_key", speaker},
                   {"words_json", words}});
  }

  // Ids are given by the database, so tests find them by position. The row must still exist, as
  // std::stoll throws on text that is no number.
  std::int64_t segment_id(int position) {
    return std::stoll(lib().value("segments", "id", {{"position", position}}));
  }

  // A German translation "alt" of a segment, made and changed at 1.
  void translation(std::int64_t segment_id) {
    // The fixed time 1 lets a later check tell whether a correction kept the creation time.
    lib().insert("segment_translations", {{"segment_id", segment_id},
                                          {"target_lang", "de"},
                                          {"text", "alt"},
                                          {"created_at", 1},
                                          {"updated_at", 1}});
  }

  // Blocks until the provider is replaced, so the next command already talks to this server. The
  // provider knows the server by its URL alone, so the server must live as long as commands may
  // call it.
  void use(LlmStandIn& server) {
    util::block_on(runtime_, dispatch_->replace(std::make_shared<OpenAiCompatProvider>(
                                 server.base_url("/v1"), "m", std::nullopt)));
  }

  // Wraps the JSON in a sentence and a fenced block, so the command has to pick it out. Of the
  // three corrections the tests expect just katte -> cat to survive. The ids are read from the
  // library at call time, except 999, which points at no segment of this job.
  std::string suggestions_reply() {
    const auto id = std::to_string(segment_id(0));
    return "Here you go:\n```json\n{\"corrections\":[{\"original\":\"katte\",\"correction\":"
           "\"cat\",\"example_segment_id\":" +
           id +
           ",\"example_excerpt\":\"The katte sat\",\"confidence\":0.9},"
           "{\"original\":\"sat\",\"correction\":\"chair\",\"example_segment_id\":" +
           id +
           ",\"confidence\":0.9},{\"original\":\"Hi\",\"correction\":\"High\","
           "\"example_segment_id\":999,\"confidence\":0.9}],"
           "\"speaker_labels\":[{\"speaker_key\":\"SPEAKER_00\",\"proposed_name\":\"Ada\","
           "\"evidence_segment_id\":" +
           id + ",\"evidence_excerpt\":\"I'm Ada\",\"confidence\":0.95}]}\n```";
  }

  // Waits until the stand-in has seen `count` requests.
  bool wait_requests(LlmStandIn& server, std::size_t count) {
    // Polls every 5 ms for at most 2000 rounds, about ten seconds. The return checks again, so a
    // request that arrives during the last sleep still counts.
    for (int i = 0; i < 2000 && server.requests().size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return server.requests().size() >= count;
  }

  // Name and payload are copied because the caller's arguments may be gone before the thread reads
  // them. The future of std::async waits in its destructor, so the call cannot outlive the fixture
  // it uses through this.
  std::future<Result<Json>> start(const std::string& name, Json payload) {
    return std::async(std::launch::async, [this, name, payload] { return invoke(name, payload); });
  }

  // Holds a NoopProvider until a test calls use().
  std::shared_ptr<LlmDispatchState> dispatch_ =
      std::make_shared<LlmDispatchState>(std::make_shared<NoopProvider>());
  // Kept as a member so that a test can take the permit itself and hold a run back.
  std::shared_ptr<ComputeGate> gate_ = std::make_shared<ComputeGate>();
  std::shared_ptr<FakeShell> shell_ = std::make_shared<FakeShell>();
};

TEST_F(LlmProducts, AnalysisStoresFilteredSuggestionsAndAcceptingAppliesThem) {
  // The reply is built when a request comes in, so it carries the segment ids as they are in the
  // library then.
  LlmStandIn server([&](const StandInRequest&, int) {
    return whole_reply(200, "OK", openai_whole_body(suggestions_reply()));
  });
  use(server);
  auto reply = invoke("analyze_transcript", {{"request", {{"job_id", "job"}}}});
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_EQ((*reply)["corrections"].size(), 1u) << reply->dump();
  EXPECT_EQ((*reply)["corrections"][0]["correction"], "cat");
  EXPECT_TRUE((*reply)["speaker_labels"].empty()) << "the job has no speaker rows yet";
  // 64 hex digits are 32 bytes.
  EXPECT_EQ((*reply)["text_snapshot_hash"].get<std::string>().size(), 64u);
  auto request = server.requests().at(0).json();
  EXPECT_EQ(request["seed"], 7);
  EXPECT_EQ(request["max_tokens"], 2048);
  // Message 1 is the user's part. A segment appears there as its id, speaker key and text on one
  // line, and this id is what the model has to give back as example_segment_id.
  EXPECT_NE(request["messages"][1]["content"].get<std::string>().find(
                std::to_string(segment_id(0)) + " SPEAKER_00: Hi, I'm Ada. The katte sat.\n"),
            std::string::npos);

  // Reads the stored record, so the matches below show that what the run returned is also what it
  // saved.
  auto pending = invoke("get_pending_analysis", {{"jobId", "job"}});
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_EQ((*pending)["status"], "completed");
  EXPECT_EQ((*pending)["last_snapshot_hash_hex"], (*reply)["text_snapshot_hash"]);
  EXPECT_EQ((*pending)["corrections"], (*reply)["corrections"]);
  EXPECT_EQ((*pending)["speakers_snapshot"].size(), 0u) << "no speaker rows yet";
  // Ten digits mean the time is stored in seconds; milliseconds would take thirteen.
  EXPECT_EQ(lib().value("llm_analysis", "length(last_run_at)"), "10");

  // The speaker snapshot is empty, so the speaker suggestion did not survive; name one and rerun.
  lib().speaker("job", "SPEAKER_00", "SPEAKER_00", {{"color", "#f00"}});
  reply = invoke("analyze_transcript", {{"request", {{"job_id", "job"}}}});
  ASSERT_TRUE(reply) << reply.error();
  // The model's answer is the same as before; only the new speaker row lets the label through.
  ASSERT_EQ((*reply)["speaker_labels"].size(), 1u);

  // A reference into reply, so reply must not be assigned again while c is in use.
  const auto& c = (*reply)["corrections"][0];
  // Sends the suggestion back as received. The edit version tells the command which state of the
  // segment the suggestion was made for.
  Json accept = {{"job_id", "job"},
                 {"original", c["original"]},
                 {"correction", c["correction"]},
                 {"add_to_vocab", true},
                 {"example_segment_id", c["example_segment_id"]},
                 {"segment_edit_version", c["segment_edit_version"]},
                 {"example_excerpt", c["example_excerpt"]}};
  auto accepted = invoke("accept_correction", {{"request", accept}});
  ASSERT_TRUE(accepted) << accepted.error();
  // The second segment also contains "katte" but stays as it is, because replace_all is not set.
  EXPECT_EQ((*accepted)["segments_modified"], 1);
  EXPECT_TRUE((*accepted)["vocabulary_id"].is_number());
  EXPECT_EQ(lib().rows("segments", "{text}|{edited}|{edit_version}", {}, "position"),
            (std::vector<std::string>{"Hi, I'm Ada. The cat sat.|1|1", "Another katte here.|0|0",
                                      "   |0|0"}))
      << "only the occurrence the suggestion points at";
  // The new word takes over the times of the word it replaces. The searched text stops before the
  // confidence, so that value is not pinned.
  const std::string words = lib().value("segments", "words_json", {{"position", 0}});
  EXPECT_NE(words.find(R"({"word":"cat","start":1.2,"end":1.6)"), std::string::npos) << words;
  // The corrected form becomes the term and the misspelling its variant, so "katte" is found under
  // "cat".
  EXPECT_EQ(lib().value("vocabulary", "{term}|{variants}|{kind}"),
            "cat|[\"katte\"]|typo_correction");

  // The request still carries the edit version from before the first accept, while the segment now
  // stands at 1.
  auto again = invoke("accept_correction", {{"request", accept}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["segments_modified"], 0) << "a repeated accept does nothing";
  EXPECT_EQ(lib().value("segments", "edit_version", {{"position", 0}}), "1");

  // With replace_all the request names no edit version. The first segment is already corrected, so
  // the one left with "katte" is the second, and the count is 1.
  auto all = accept;
  all["replace_all"] = true;
  all.erase("segment_edit_version");
  all["add_to_vocab"] = false;
  ASSERT_EQ(invoke("accept_correction", {{"request", all}}).value()["segments_modified"], 1);
  EXPECT_EQ(lib().value("segments", "text", {{"position", 1}}), "Another cat here.");

  // The accepted name differs from the suggested "Ada": the name in the request is the one stored.
  ASSERT_TRUE(invoke(
      "accept_speaker_label",
      {{"request",
        {{"job_id", "job"}, {"speaker_key", "SPEAKER_00"}, {"proposed_name", "Ada Lovelace"}}}}));
  pending = invoke("get_pending_analysis", {{"jobId", "job"}});
  EXPECT_TRUE((*pending)["corrections"].empty());
  EXPECT_TRUE((*pending)["speaker_labels"].empty());
  // The snapshot keeps the name as it was when the analysis ran, not the one accepted since.
  EXPECT_EQ((*pending)["speakers_snapshot"][0]["display_name"], "SPEAKER_00");

  // After a restart the transcript reads as corrected and the speaker by the accepted name.
  db_.reset();
  // Replacing the handle drops the states it held, after db_ gave up its own reference, so the
  // checks below read what reached the file.
  app_ = std::make_shared<commands::AppHandle>();
  auto conn = db::open_library(dir_ / "library.sqlite3");
  ASSERT_TRUE(conn) << conn.error();
  auto segments = db::load_job_segments(*conn, "job");
  ASSERT_TRUE(segments);
  EXPECT_EQ(segments->at(0).text, "Hi, I'm Ada. The cat sat.");
  // The segment row holds the key SPEAKER_00; loading turns it into the display name.
  EXPECT_EQ(segments->at(0).speaker, "Ada Lovelace");
}

TEST_F(LlmProducts, AcceptRefusalsDismissalsAndSpeakerDismissal) {
  struct Case {
    std::string original, correction, error;
  };
  // Text made of nothing but whitespace counts as empty, tabs included.
  for (const Case& c : std::vector<Case>{{"  ", "x", "original is empty"},
                                         {"x", "\t", "correction is empty"},
                                         {"teh", "teh", "correction must differ from original"}}) {
    auto reply = invoke(
        "accept_correction",
        {{"request", {{"job_id", "job"}, {"original", c.original}, {"correction", c.correction}}}});
    EXPECT_EQ(reply.error().text(), c.error);
  }
  // No record: dismissing does nothing and creates no record.
  ASSERT_TRUE(invoke("dismiss_correction", {{"request", {{"job_id", "job"}, {"original", "X"}}}}));
  EXPECT_EQ(lib().count("llm_analysis"), 0);

  // The list mixes three spellings of one term with entries of the wrong shape, a number as
  // original and a bare string. The speaker column holds a plain array, the other form the command
  // has to read.
  lib().insert(
      "llm_analysis",
      {{"job_id", "job"},
       {"pending_vocab_json",
        R"([{"original":"Teh","correction":"the"},{"original":"teh"},{"original":5},"x",{"original":"TEH"}])"},
       {"pending_speakers_json",
        R"([{"speaker_key":"SPEAKER_01","proposed_name":"Bo","evidence_segment_id":1,"segment_edit_version":0,"confidence":0.5}])"}});
  // Terms compare without regard to case: "TEH" removes "Teh", "teh" and "TEH" from the pending
  // list and is recorded once, as "teh".
  ASSERT_TRUE(
      invoke("dismiss_correction", {{"request", {{"job_id", "job"}, {"original", "TEH"}}}}));
  // Lower-casing has to cover letters outside ASCII. The term is recorded although no pending
  // suggestion has it.
  ASSERT_TRUE(
      invoke("dismiss_correction", {{"request", {{"job_id", "job"}, {"original", "ÄRGER"}}}}));
  // The same term again must not add a second entry.
  ASSERT_TRUE(
      invoke("dismiss_correction", {{"request", {{"job_id", "job"}, {"original", "teh"}}}}));
  // Dismissed terms stand in the order they were dismissed, and the malformed entries are left
  // alone.
  EXPECT_EQ(lib().value("llm_analysis", "{dismissed_terms_json}|{pending_vocab_json}"),
            R"(["teh","ärger"]|[{"original":5},"x"])");
  ASSERT_TRUE(invoke("dismiss_speaker_label",
                     {{"request", {{"job_id", "job"}, {"speaker_key", "speaker_01"}}}}));
  EXPECT_NE(lib().value("llm_analysis", "pending_speakers_json").find("Bo"), std::string::npos)
      << "keys compare exactly";
  ASSERT_TRUE(invoke("dismiss_speaker_label",
                     {{"request", {{"job_id", "job"}, {"speaker_key", "SPEAKER_01"}}}}));
  // Once a label is removed, the plain array is written back as an object with a snapshot and
  // suggestions, both empty here.
  EXPECT_EQ(lib().value("llm_analysis", "pending_speakers_json"),
            R"({"snapshot":[],"suggestions":[]})");
}

TEST_F(LlmProducts, AnalysisFailuresAndCancelLeavePreviousSuggestions) {
  // An earlier finished result, which neither a cancel nor a failed run may wipe out.
  lib().insert(
      "llm_analysis",
      {{"job_id", "job"},
       {"pending_vocab_json",
        R"([{"original":"old","correction":"older","example_segment_id":1,"segment_edit_version":0,"confidence":0.5}])"},
       {"status", "completed"}});
  // Atomic because the handler reads it on the server's side while the test changes it.
  std::atomic<bool> hang{true};
  LlmStandIn server([&](const StandInRequest&, int) {
    StandInReply reply = whole_reply(500, "Internal Server Error", "{\"error\":\"boom\"}");
    reply.hang = hang.load();
    return reply;
  });
  use(server);
  auto running = start("analyze_transcript", {{"request", {{"job_id", "job"}}}});
  // Cancelling after the server has seen the request makes sure that a call in flight is cut off,
  // not a run still waiting to start.
  ASSERT_TRUE(wait_requests(server, 1));
  EXPECT_EQ(lib().value("llm_analysis", "status"), "running");
  ASSERT_TRUE(invoke("cancel_analysis", {{"jobId", "job"}}));
  auto reply = running.get();
  EXPECT_EQ(reply.error().text(), "analysis cancelled");
  EXPECT_TRUE(server.wait_abandoned(1)) << "the model call is abandoned";
  // The LIKE gives 1 while the old suggestion is still there. The status goes to idle, not back to
  // the earlier "completed".
  EXPECT_EQ(lib().value("llm_analysis", "{status}|{pending_vocab_json LIKE '%older%'}"), "idle|1");

  // From here the server answers at once with its 500, so the run fails by itself instead of being
  // cancelled.
  hang = false;
  reply = invoke("analyze_transcript", {{"request", {{"job_id", "job"}}}});
  EXPECT_TRUE(reply.error().text().starts_with("backend error")) << reply.error();
  EXPECT_EQ(lib().value("llm_analysis", "{status}|{pending_vocab_json LIKE '%older%'}"), "idle|1");

  // Without segments the run is refused before any model call could help.
  lib().erase("segments");
  EXPECT_EQ(invoke("analyze_transcript", {{"request", {{"job_id", "job"}}}}).error().text(),
            "nothing to analyze: this job has no transcript segments");
}

TEST_F(LlmProducts, ACancelBeforeTheRunReachesTheModelStopsIt) {
  // This server would give a usable answer, so the empty request list at the end shows that the
  // run never asked.
  LlmStandIn server([&](const StandInRequest&, int) {
    return whole_reply(200, "OK", openai_whole_body(suggestions_reply()));
  });
  use(server);
  // The run waits for the compute permit, held here, so it cannot have reached the model yet.
  auto permit = gate_->try_acquire();
  ASSERT_TRUE(permit);
  auto running = start("analyze_transcript", {{"request", {{"job_id", "job"}}}});
  // The server sees nothing here, so the stored status is the sign that the run has begun and is
  // waiting for the permit.
  for (int i = 0; i < 2000 && lib().value("llm_analysis", "status") != "running"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(invoke("cancel_analysis", {{"jobId", "job"}}));
  // Released only after the cancel. The other way round, the run could take the permit and reach
  // the model first.
  permit->unlock();
  EXPECT_EQ(running.get().error().text(), "analysis cancelled");
  EXPECT_TRUE(server.requests().empty());
  // The run created this record itself, so its pending list is the empty one of a new record.
  EXPECT_EQ(lib().value("llm_analysis", "{status}|{pending_vocab_json}"), "idle|[]");
}

TEST(AnalysisStartup, ARunLeftRunningIsResetToIdle) {
  TempAppDirs dir;
  auto conn = db::open_library(dir / "library.sqlite3");
  ASSERT_TRUE(conn);
  LibraryBuilder seed(*conn);
  seed.finished_job("j", {{"original_path", "/a"}, {"language", "en"}, {"updated_at", 1}});
  // A record as a process leaves it when it ends during a run: marked running, with nothing
  // working on it.
  seed.insert("llm_analysis", {{"job_id", "j"}, {"status", "running"}});
  ASSERT_TRUE(reset_interrupted_analyses(*conn));
  auto record = load_analysis_record(*conn, "j");
  // The first test is for a load without error, the second for a record being there at all.
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->status, AnalysisStatus::idle);
}

TEST_F(LlmProducts, SummaryIsStoredAndReturned) {
  // The spaces and the line break around the text are there to be trimmed before it is stored.
  LlmStandIn server([&](const StandInRequest&, int) {
    return whole_reply(200, "OK", openai_whole_body("  The team met.\n"));
  });
  use(server);
  auto reply = invoke("summarize_job", {{"request", {{"job_id", "job"}}}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["summary"], "The team met.");
  // The reply and the row must carry the same time, not two separate readings of the clock.
  EXPECT_EQ(std::to_string((*reply)["generated_at_ms"].get<std::int64_t>()),
            lib().value("jobs", "summary_generated_at"));
  EXPECT_EQ(lib().value("jobs", "summary_text"), "The team met.");
  auto request = server.requests().at(0).json();
  EXPECT_EQ(request["seed"], 42);
  // The prompt has one line per segment with its speaker. The blank third segment is missing from
  // it.
  EXPECT_EQ(request["messages"][1]["content"],
            "Summarize the following transcript:\n\nSPEAKER_00: Hi, I'm Ada. The katte sat.\n"
            "SPEAKER_01: Another katte here.\n");
  // The job's language code "en" appears in the instructions as the language's name.
  EXPECT_NE(
      request["messages"][0]["content"].get<std::string>().find("Write the summary in English."),
      std::string::npos);
  bool logged = false;
  for (const auto& call : shell_->calls())
    logged = logged || call.find("summarized job job") != std::string::npos;
  EXPECT_TRUE(logged);
  // A job that does not exist gets the same message as one without text.
  EXPECT_EQ(invoke("summarize_job", {{"request", {{"job_id", "nobody"}}}}).error().text(),
            "nothing to summarize: this job has no transcript text");
}

TEST_F(LlmProducts, CancelledSummaryStoresNothing) {
  // An earlier summary, so the test can tell "left alone" from "cleared".
  lib().update("jobs", {{"summary_text", "earlier"}});
  LlmStandIn server([](const StandInRequest&, int) {
    StandInReply reply;
    reply.hang = true;
    return reply;
  });
  use(server);
  auto running = start("summarize_job", {{"request", {{"job_id", "job"}}}});
  ASSERT_TRUE(wait_requests(server, 1));
  ASSERT_TRUE(invoke("cancel_summary", {{"jobId", "job"}}));
  EXPECT_EQ(running.get().error().text(), "summary cancelled");
  EXPECT_EQ(lib().value("jobs", "summary_text"), "earlier");
}

TEST_F(LlmProducts, TranslationIsStoredListedCorrectedAndDeleted) {
  // Echoes the user message, so each stored text shows which segment was sent and in what form.
  LlmStandIn server([](const StandInRequest& request, int) {
    const std::string text = request.json()["messages"][1]["content"];
    return whole_reply(200, "OK", openai_whole_body("Übersetzung: " + text));
  });
  use(server);
  auto reply = invoke("translate_job", {{"request", {{"job_id", "job"}, {"target_lang", "de"}}}});
  ASSERT_TRUE(reply) << reply.error();
  // The blank segment counts as translated although the server saw two requests.
  EXPECT_EQ((*reply)["segments_translated"], 3);
  EXPECT_EQ(server.requests().size(), 2u) << "the blank segment costs no call";
  auto first = server.requests().at(0).json();
  EXPECT_TRUE(first["messages"][0]["content"].get<std::string>().starts_with(
      "You are a professional translator. Translate the user's text from English to German."));
  EXPECT_EQ(first["messages"][1]["content"], "`Hi, I'm Ada. The katte sat.`");
  std::vector<std::string> progress;
  for (const auto& call : shell_->calls()) {
    auto at = call.find("\"percent\":");
    // The key with its quotes and colon is 10 characters long, so this takes the first four
    // characters of the number: 100.0 gives "100.".
    if (at != std::string::npos) progress.push_back(call.substr(at + 10, 4));
  }
  // One progress event per segment, the blank one included.
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress.back(), "100.");

  auto listed =
      invoke("list_translations", {{"request", {{"job_id", "job"}, {"target_lang", "de"}}}});
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0]["text"], "Übersetzung: `Hi, I'm Ada. The katte sat.`");
  EXPECT_EQ((*listed)[2]["text"], "");
  EXPECT_EQ((*listed)[0]["edited"], false);
  // Language codes compare exactly. Asking for "DE" is no error, it just finds nothing.
  EXPECT_TRUE(invoke("list_translations", {{"request", {{"job_id", "job"}, {"target_lang", "DE"}}}})
                  ->empty());

  const auto id = (*listed)[1]["segment_id"];
  // The same text is sent twice, and the version still goes up each time, from 1 to 2.
  for (int version : {1, 2}) {
    auto updated =
        invoke("update_segment_translation",
               {{"request", {{"segment_id", id}, {"target_lang", "de"}, {"text", "Noch"}}}});
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ((*updated)["edit_version"], version);
  }

  ASSERT_TRUE(
      invoke("delete_translation", {{"request", {{"job_id", "job"}, {"target_lang", "de"}}}}));
  EXPECT_EQ(lib().count("segment_translations"), 0);
}

TEST_F(LlmProducts, CorrectingATranslationStoresARowForASegmentThatHadNone) {
  // The run translated only the first segment into German.
  translation(segment_id(0));
  struct Case {
    const char* what;
    int position;
    const char* lang;
    const char* text;
    std::int64_t version;
  };
  // The cases run in this order on one library: the third corrects the row the second one made,
  // hence version 2.
  const Case cases[] = {
      {"a stored row is corrected", 0, "de", "Neu", 1},
      {"a segment without a row gets one", 1, "de", "Hallo", 1},
      {"the new row is corrected again", 1, "de", "Hallo!", 2},
      {"a language the job has no rows in", 2, "fr", "Salut", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto id = segment_id(c.position);
    auto reply =
        invoke("update_segment_translation",
               {{"request", {{"segment_id", id}, {"target_lang", c.lang}, {"text", c.text}}}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["edit_version"], c.version);
    // Comparing the full list also shows that there is a single row for this segment and language.
    // The third case reads "Hallo!|1|2".
    EXPECT_EQ(lib().rows("segment_translations", "{text}|{edited}|{edit_version}",
                         {{"segment_id", id}, {"target_lang", c.lang}}),
              (std::vector<std::string>{std::string(c.text) + "|1|" + std::to_string(c.version)}));
  }
  EXPECT_EQ(lib().value("segment_translations", "created_at", {{"segment_id", segment_id(0)}}), "1")
      << "a correction keeps the row's creation time";

  auto listed =
      invoke("list_translations", {{"request", {{"job_id", "job"}, {"target_lang", "de"}}}});
  ASSERT_TRUE(listed) << listed.error();
  // The third segment has no German row, only the French one, so it is not listed.
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[1]["segment_id"], segment_id(1));
  EXPECT_EQ((*listed)[1]["text"], "Hallo!");
  EXPECT_EQ((*listed)[1]["edited"], true);

  // A segment that is not in the library is refused and leaves no row behind.
  const auto missing = std::stoll(lib().value("segments", "max(id) + 100"));
  EXPECT_EQ(invoke("update_segment_translation",
                   {{"request", {{"segment_id", missing}, {"target_lang", "de"}, {"text", "x"}}}})
                .error()
                .text(),
            "segment not found: segment_id=" + std::to_string(missing));
  EXPECT_TRUE(invoke("update_segment_translation",
                     {{"request", {{"segment_id", missing}, {"target_lang", "de"}, {"text", "x"}}}})
                  .error()
                  .is(ErrorCode::not_found));
  // Two German rows and one French one from the cases above; the refused calls added none.
  EXPECT_EQ(lib().count("segment_translations"), 3);
}

TEST_F(LlmProducts, TranslationSkipsASegmentDeletedMeanwhileAndCancelStoresNothing) {
  // Every segment starts with "alt", so a replaced text can be told from one left alone.
  for (const auto& id : lib().rows("segments", "id")) translation(std::stoll(id));
  std::atomic<int> calls{0};
  std::promise<void> second_call;
  std::promise<void> deleted;
  // Lets the handler wait for the delete, for 30 seconds at most, so a test that stops early does
  // not block the server for good.
  auto deleted_now = deleted.get_future().share();
  LlmStandIn server([&](const StandInRequest&, int) {
    // True for exactly one call, which matters because setting a promise twice throws.
    if (++calls == 2) {
      second_call.set_value();
      // The model answers only once the delete is done, so the run cannot finish before it.
      deleted_now.wait_for(std::chrono::seconds(30));
    }
    return whole_reply(200, "OK", openai_whole_body("neu"));
  });
  use(server);
  // The first segment is deleted while the second one is with the model.
  auto permit_free = second_call.get_future();
  auto running = start("translate_job", {{"request", {{"job_id", "job"}, {"target_lang", "de"}}}});
  // The second request means the first segment has already been translated, so the delete hits a
  // segment whose result the run still holds.
  permit_free.wait();
  lib().erase("segments", {{"position", 0}});
  deleted.set_value();
  auto reply = running.get();
  ASSERT_TRUE(reply) << reply.error();
  // Three segments less the deleted one: the second and the blank one.
  EXPECT_EQ((*reply)["segments_translated"], 2);
  // The old row of the deleted segment is gone too, and its new translation was not written.
  EXPECT_EQ(lib().rows("segment_translations", "text", {}, "segment_id"),
            (std::vector<std::string>{"neu", ""}));

  LlmStandIn slow([](const StandInRequest&, int) {
    StandInReply reply;
    reply.hang = true;
    return reply;
  });
  // The same job now goes to a server that never answers, so the run can end only by the cancel.
  use(slow);
  running = start("translate_job", {{"request", {{"job_id", "job"}, {"target_lang", "de"}}}});
  ASSERT_TRUE(wait_requests(slow, 1));
  ASSERT_TRUE(invoke("cancel_translation", {{"jobId", "job"}}));
  EXPECT_EQ(running.get().error().text(), "translation cancelled");
  // Still the rows of the first run: the cancelled one neither removed nor changed them.
  EXPECT_EQ(lib().rows("segment_translations", "text", {}, "segment_id"),
            (std::vector<std::string>{"neu", ""}));
}

}  // namespace
}  // namespace tolvanmere::llm
