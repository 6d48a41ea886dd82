// Library search, ask anything, the speaker list and the index commands through their bodies,
// on a real library with the generated embedding model and a stand-in language model.
#include <gtest/gtest.h>

#include <set>

#include "fake_model.hpp"
#include "ingest/document_job.hpp"
#include "search/library_search.hpp"
#include "search/search_commands.hpp"
#include "search_fixture.hpp"
#include "settings/app_settings.hpp"
#include "support/documents.hpp"
#include "util/log.hpp"

namespace tolvanmere::search {
namespace {

using testing::await;

// Builds a small indexed library: "acme" lies inside "clients" and "private" stands apart, with a
// recording in "acme", another in "private" and a document in "clients". The constructor ends with
// a full re-index, so each test starts with nothing dirty, and a segment added later is the only
// one that is.
struct Library : testing::SearchLibrary {
  Library() {
    folder("clients", "Clients");
    folder("acme", "Acme", "clients");
    folder("private", "Private");
    job("kickoff", "Kickoff call", "acme");
    speaker("kickoff", "SPEAKER_00", "Anna de Vries");
    speaker("kickoff", "SPEAKER_01", "Bob");
    // The start times are chosen for the citations: 65 seconds has to come out as 1:05. The
    // speaker key links a segment to the display name given above.
    segment("kickoff", "we agreed to buy a new car for the delivery team", "SPEAKER_00", 65);
    segment("kickoff", "the budget review happens every month", "SPEAKER_01", 3700);
    job("diary", "Diary", "private");
    speaker("diary", "SPEAKER_00", "Dr. Smith");
    segment("diary", "my holiday at the ocean was quiet", "SPEAKER_00", 5);
    job("lease", "lease.pdf", "clients", "document");
    speaker("lease", "SPEAKER_00", "Author");
    chunk(segment("lease", "the tenant pays the deposit for the house"), 3);
    auto report = await(run_retro_index_all(services()));
    // A constructor cannot use the ASSERT macros, because they return from the function they stand
    // in; a failed index is therefore recorded and the test goes on.
    EXPECT_TRUE(report) << report.error();
  }

  // Each call makes a new source from the model member, so a test that changes the model's id or
  // its offline flag calls this again afterwards. With no replies queued, a call to the model
  // fails.
  SearchServices search_services() { return {db, embed, nullptr, model.source(), settings}; }

  testing::FakeModel model;
  // These settings are rooted in the shared temporary directory. A test that reads the settings
  // file makes its own state in a directory of its own, as IndexCommands does.
  std::shared_ptr<settings::SettingsState> settings = std::make_shared<settings::SettingsState>(
      settings::default_app_settings(), std::filesystem::temp_directory_path());
};

TEST(LibrarySearch, BlankQueriesNeedNoModelAndTheJudgeOrdersTheHits) {
  Library lib;
  // The embedding state and the model are both null, so a query of nothing but white space has to
  // return before either is used.
  auto blank = await(
      run_library_search({lib.db, nullptr, nullptr, nullptr, nullptr}, {" \n ", {}, {}, {}, {}}));
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->empty());

  // No text contains "automobile"; the recording says "car". Only the comparison of meanings can
  // find it, so this hit shows that the vectors are searched.
  auto plain = await(run_library_search(lib.search_services(), {"automobile", {}, {}, {}, {}}));
  ASSERT_TRUE(plain) << plain.error();  // the judge's call fails: hits come back unfiltered
  ASSERT_FALSE(plain->empty());
  EXPECT_EQ(plain->front().job_id, "kickoff");

  // The word "deposit" stands in the lease, so there are hits to judge. An explicit NONE empties
  // the list, whereas the failed call above left it whole.
  lib.model.replies.push_back(std::string("NONE"));
  auto none = await(run_library_search(lib.search_services(), {"deposit", {}, {}, {}, {}}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// "bollard" stands in two recordings and a PDF, each among many other words, so their vectors lie
// far from the query's; a heading made of letters like the word's (and not the word) lies close.
// The word search found all three: the similarity cut leaves them, and thins only what meaning
// alone found.
TEST(LibrarySearch, EveryProjectHoldingTheWordStaysUnderTheSimilarityCut) {
  // The plain library is used here because the segments of the larger fixture would join the
  // ranking and could shift the best similarity, on which the cut depends.
  testing::SearchLibrary lib;
  lib.job("walk", "Harbour walk");
  lib.segment("walk",
              "we walked along the river to the old bollard by the station and talked about the "
              "project schedule, the budget review and the team meeting next week");
  lib.job("site", "Site meeting");
  lib.segment("site",
              "the engineer will repair every bollard on the street before the market launch, "
              "says the manager after the morning meeting with the supplier");
  lib.job("heading", "Notes");
  // The word's letters are broken up differently, so the full-text search does not match this
  // heading while its vector still comes close to the query's.
  lib.segment("heading", "Bollar dbol lard bollar");
  testing::TempDir dir;
  testing::write_pdf(dir / "street.pdf",
                     {"Street furniture report\n"
                      "Each bollard of the city is checked every winter by the service team,\n"
                      "with the price, the cost and the quality of the repair in the report."});
  testing::EventLog events;
  // The PDF goes through the real ingest rather than the fixture's helpers, so its text is split
  // and stored the way an imported document's is, and the re-index below has to pick it up.
  ingest::DocumentJobRequest pdf;
  pdf.job_id = "pdf";
  pdf.path = (dir / "street.pdf").string();
  pdf.model_id = "none";
  auto ingested = await(ingest::run_document_job(pdf, *lib.db, events));
  ASSERT_TRUE(ingested) << ingested.error();
  auto report = await(run_retro_index_all(lib.services()));
  ASSERT_TRUE(report) << report.error();

  // No reply is queued, so the judge's call fails and the hits stay as the search ranked them.
  testing::FakeModel model;
  auto hits = await(run_library_search({lib.db, lib.embed, nullptr, model.source(), nullptr},
                                       {"bollard", {}, {}, {}, {}}));
  ASSERT_TRUE(hits) << hits.error();
  std::set<std::string> worded;
  // The best value starts low and the lowest at 1, the top of the cosine scale, so the first hits
  // replace both. If no hit had a word rank, the comparison of job sets below would fail.
  double best = 0;
  double lowest_worded = 1;
  for (const auto& hit : *hits) {
    // Hits found by their words need a similarity too, and the lines after this read it without
    // another check.
    ASSERT_TRUE(hit.semantic_similarity) << hit.text;
    best = std::max(best, *hit.semantic_similarity);
    if (hit.fts_rank) {
      worded.insert(hit.job_id);
      lowest_worded = std::min(lowest_worded, *hit.semantic_similarity);
    }
  }
  EXPECT_EQ(worded, (std::set<std::string>{"walk", "site", "pdf"}));
  // The fixture does what it says: a word hit lies under the cut, found by its words alone.
  EXPECT_LT(lowest_worded, kRelativeSimilarityCut * best);
  for (const auto& hit : *hits) {
    if (!hit.fts_rank) {
      EXPECT_GE(*hit.semantic_similarity, kRelativeSimilarityCut * best) << hit.text;
    }
  }
}

TEST(AskAnything, AnswersFromExcerptsWithCitations) {
  Library lib;
  // The blank space around the reply has to be gone from the answer.
  lib.model.replies.push_back(std::string("\n  You agreed to buy a car [kickoff:t=1:05].  \n"));
  log::Capture capture;
  // No speakers are passed, so they are taken from the question: "Anna" matches "Anna de Vries",
  // and the search is then limited to her segments.
  auto answer = await(ask_anything(
      lib.search_services(), {"What did Anna say about the car?", std::nullopt, std::nullopt, 5}));
  ASSERT_TRUE(answer) << answer.error();
  const auto records = capture.records();
  const auto dispatch = std::find_if(records.begin(), records.end(), [](const log::Record& r) {
    return r.message == "ask_anything dispatch";
  });
  ASSERT_NE(dispatch, records.end());
  EXPECT_EQ(dispatch->level, log::Level::info);
  std::vector<std::pair<std::string, std::string>> fields;
  // Turning the fields into pairs lets one comparison check their names, values and order; an
  // extra field would fail it as well.
  for (const auto& f : dispatch->fields) fields.emplace_back(f.name, f.value);
  EXPECT_EQ(fields,
            (std::vector<std::pair<std::string, std::string>>{{"provider", lib.model.id},
                                                              {"sources", "1"},
                                                              {"detected", R"(["Anna de Vries"])"},
                                                              {"folder_count", "0"}}));
  EXPECT_EQ(answer->answer, "You agreed to buy a car [kickoff:t=1:05].");
  EXPECT_EQ(answer->auto_detected_speakers, std::vector<std::string>{"Anna de Vries"});
  ASSERT_EQ(answer->sources.size(), 1u);  // the speaker filter keeps Anna's segment alone
  EXPECT_EQ(answer->sources[0].job_id, "kickoff");
  // One prompt in all: the relevance judge is not asked here, or it would have used up the queued
  // reply and left a second prompt.
  ASSERT_EQ(lib.model.prompts.size(), 1u);
  const auto& messages = lib.model.prompts[0];
  // The excerpts and the question travel in separate messages with a fixed acknowledgement between
  // them, so the question arrives last and unaltered.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].content, ask_anything_system_prompt());
  // The excerpt carries the same marker the answer is expected to cite: the job's id and 65
  // seconds written as 1:05.
  EXPECT_NE(messages[1].content.find("## Source: \"Kickoff call\"\n\n[kickoff:t=1:05] Anna de "
                                     "Vries: we agreed to buy a new car for the delivery team\n"),
            std::string::npos);
  EXPECT_EQ(messages[2].content, "Got it \u2014 ready for your question.");
  EXPECT_EQ(messages[3].content, "What did Anna say about the car?");
  EXPECT_EQ(lib.model.params[0].max_tokens, 1500u);
  EXPECT_EQ(lib.model.params[0].think_task, "chat");
}

TEST(AskAnything, FixedAnswersAndErrors) {
  Library lib;
  // A blank question is an error here, while run_library_search answers a blank query with an
  // empty list.
  auto blank = await(ask_anything(lib.search_services(), {"  ", {}, {}, {}}));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text(), "ask_anything called with empty query");

  // The folder does not exist, so the scope is empty and the fixed answer comes back before the
  // search; the null embedding state and model show that neither is needed.
  auto nowhere = await(ask_anything({lib.db, nullptr, nullptr, nullptr, nullptr},
                                    {"car", std::vector<std::string>{"gone"}, {}, {}}));
  ASSERT_TRUE(nowhere);
  EXPECT_EQ(nowhere->answer, kNoTranscriptsInFolder);
  EXPECT_EQ(nowhere->scope_folder_count, 0u);

  // The scope counts two folders, because "clients" brings "acme" along. Speakers passed by the
  // caller are reported in the same field as detected ones, and since nobody has this name, the
  // filter leaves nothing to send to the model.
  auto nothing = await(ask_anything(
      lib.search_services(),
      {"car", std::vector<std::string>{"clients"}, std::vector<std::string>{"Nobody Here"}, {}}));
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_EQ(nothing->answer, kNothingFound);
  EXPECT_EQ(nothing->scope_folder_count, 2u);
  EXPECT_EQ(nothing->auto_detected_speakers, std::vector<std::string>{"Nobody Here"});
  EXPECT_TRUE(lib.model.prompts.empty());

  // Language-model features off: the search runs, the answer fails.
  auto off = await(
      ask_anything({lib.db, lib.embed, nullptr, nullptr, nullptr}, {"holiday ocean", {}, {}, {}}));
  // The query matches the diary, so the call gets past the fixed answer for no hits and fails only
  // where the model is needed.
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error().text(), "LLM features are disabled in settings");

  // A cloud provider receives library text only with the user's consent for it.
  lib.model.offline = false;
  lib.model.id = "openai_compatible";
  // One reply serves two calls: the refused one must not use it up, or the allowed one would have
  // nothing to answer with.
  lib.model.replies.push_back(std::string("answer"));
  auto refused = await(ask_anything(lib.search_services(), {"holiday ocean", {}, {}, {}}));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(lib.model.prompts.empty());
  auto consent = [](settings::AppSettings& s) {
    // Consent is stored under the provider's id, so it has to match the id given to the model
    // above; consent for one provider says nothing about another.
    s.analyze.remote_consent["openai_compatible"] = true;
  };
  (void)await(settings::update_settings(*lib.settings, consent));
  auto allowed = await(ask_anything(lib.search_services(), {"holiday ocean", {}, {}, {}}));
  ASSERT_TRUE(allowed) << allowed.error();
  EXPECT_EQ(allowed->answer, "answer");
}

TEST(SpeakerDetection, NamesAQuestionMentions) {
  const std::vector<std::string> names{"Anna de Vries", "Bob",      "Dr. Smith", "Al",
                                       "Speaker 1",     "Speaker 2"};
  // A word of the question matches the start of a word in a name, but not the other way round:
  // "ann" finds Anna, while "bobby" does not find Bob. Words of two letters, such as "de" and
  // "Al", are ignored, or they would match far too often. The apostrophe ends a word, so "smith's"
  // finds Smith. One word may match several names, which come back in the order of the list, and
  // accented letters are not folded into plain ones.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"What did Anna say?", {"Anna de Vries"}},
      {"ann", {"Anna de Vries"}},
      {"de", {}},
      {"smith's view", {"Dr. Smith"}},
      {"Al and Bob", {"Bob"}},
      {"bobby", {}},
      {"what did each speaker say", {"Speaker 1", "Speaker 2"}},
      {"\u00c4NNA", {}},
  };
  for (const auto& [question, expected] : cases) {
    EXPECT_EQ(detect_speakers_in_query(question, names), expected) << question;
  }
}

TEST(ExcerptBlock, GroupsByJobAndSortsByTime) {
  // Fills in only what the excerpt block reads. The display name stays empty, so the speaker's key
  // is shown unless a test sets a name.
  auto source = [](std::string job, std::string name, double start, std::string kind,
                   std::optional<int> page, std::string text) {
    AnswerSource s;
    s.job_id = std::move(job);
    s.job_name = std::move(name);
    s.start_seconds = start;
    s.source_kind = std::move(kind);
    s.page = page;
    s.speaker_key = "SPEAKER_00";
    s.text = std::move(text);
    return s;
  };
  // The two jobs are interleaved and the later excerpt comes first, so the block has to group and
  // sort. The last excerpt is blank after trimming and must disappear.
  std::vector<AnswerSource> excerpts{
      source("a", "Call", 3725, "audio", {}, "later"), source("d", " ", 0, "document", 2, "clause"),
      source("a", "Call", 65, "audio", {}, " early "), source("d", " ", 0, "document", {}, "   ")};
  excerpts[0].speaker_display_name = "Anna";
  const std::string block = build_excerpt_block(excerpts);
  // Job "a" comes first, as in the input, and within it 65 seconds precedes 3725, which is 1 hour,
  // 2 minutes and 5 seconds. Job "d" has a blank name and therefore no heading. The check covers
  // the end of the block alone, so the introduction before it may change.
  EXPECT_TRUE(
      block.ends_with("## Source: \"Call\"\n\n[a:t=1:05] SPEAKER_00: early\n"
                      "[a:t=1:02:05] Anna: later\n\n[d:p=2] SPEAKER_00: clause\n\n"));
  // A negative start is shown as 0:00. A document is cited by its page and not by time, so without
  // a page only the job's id is left.
  EXPECT_EQ(citation_marker(source("x", "", -3, "subtitle", {}, "")), "[x:t=0:00]");
  EXPECT_EQ(citation_marker(source("x", "", 0, "document", {}, "")), "[x]");
}

TEST(LibrarySpeakers, CountsByNameWithinAFolderSubtree) {
  Library lib;
  // The new speakers test three things: "bob" beside the existing "Bob", "Carol" in two jobs, and
  // one of those jobs outside any folder.
  lib.job("second", "Second call", "acme");
  lib.speaker("second", "SPEAKER_00", "bob");
  lib.speaker("second", "SPEAKER_01", "Carol");
  lib.job("loose", "Loose");
  lib.speaker("loose", "SPEAKER_00", "Carol");
  auto text = [](const std::vector<LibrarySpeakerCount>& counts) {
    std::vector<std::string> out;
    for (const auto& c : counts)
      out.push_back(c.display_name + "=" + std::to_string(c.occurrences));
    return out;
  };
  // Names differing only in case are separate entries, side by side in an order of the
  // database's choosing.
  auto settle = [](std::vector<std::string> names) {
    // Swaps the one pair whose order is open into the expected one. Both names have a count of
    // one, so the entries can be compared as whole strings, and a single pass is enough.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
      if (names[i] == "bob=1" && names[i + 1] == "Bob=1") std::swap(names[i], names[i + 1]);
    }
    return names;
  };
  auto all = await(list_library_speakers(lib.db, {}));
  ASSERT_TRUE(all);
  EXPECT_EQ(settle(text(*all)), (std::vector<std::string>{"Anna de Vries=1", "Author=1", "Bob=1",
                                                          "bob=1", "Carol=2", "Dr. Smith=1"}));
  // The subtree of "clients" takes in "acme" as well. The diary in "private" and the job without a
  // folder fall out, so Dr. Smith is gone and Carol drops from 2 to 1.
  auto scoped = await(list_library_speakers(lib.db, {std::vector<std::string>{"clients"}}));
  ASSERT_TRUE(scoped);
  EXPECT_EQ(settle(text(*scoped)),
            (std::vector<std::string>{"Anna de Vries=1", "Author=1", "Bob=1", "bob=1", "Carol=1"}));
  // An unknown folder gives an empty list, not an error and not the whole library.
  auto missing = await(list_library_speakers(lib.db, {std::vector<std::string>{"gone"}}));
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
}

TEST(IndexCommands, StatusSwitchAndOneJobUnderThePermit) {
  testing::TempDir dir;
  Library lib;
  // This state has its own directory, so the settings file read further down can only have been
  // written by this test.
  auto settings =
      std::make_shared<settings::SettingsState>(settings::default_app_settings(), dir.path());
  // Added after the constructor's re-index, so exactly one segment is dirty, both in total and for
  // this job.
  lib.segment("diary", "a new paragraph about the river and the forest");
  auto status = await(embedding_status(lib.db, settings, {"diary"}));
  ASSERT_TRUE(status) << status.error();
  nlohmann::ordered_json j = *status;
  EXPECT_EQ(j.dump(), R"({"dirty_segments_total":1,"dirty_segments_for_job":1,"auto_embed":true,)"
                      R"("model_version":"bge-m3.int8.v1","model_ready":true})");
  {
    // Without the model's files the status says so: Settings tells why nothing gets indexed.
    testing::TempDir empty;
    testing::ScopedEnv models("TOLVANMERE_MODELS_DIR", empty.path().string());
    // The status looks for the files at each call instead of remembering an earlier answer: it
    // reported the model as ready just before the variable changed.
    EXPECT_FALSE(await(embedding_status(lib.db, settings, {}))->model_ready);
  }
  auto unknown = await(embedding_status(lib.db, settings, {"nope"}));
  // An unknown job counts zero dirty segments, whereas the next line asks about no job and gets no
  // number at all. The check there is for presence, since a zero inside the optional would still
  // count as true.
  EXPECT_EQ(unknown->dirty_segments_for_job, 0);
  EXPECT_FALSE(await(embedding_status(lib.db, settings, {}))->dirty_segments_for_job);

  ASSERT_TRUE(await(set_auto_embed(settings, {false})));
  EXPECT_FALSE(await(embedding_status(lib.db, settings, {}))->auto_embed);
  // The switch has to reach the file as well as the state in memory, or it would be lost at the
  // next start.
  EXPECT_NE(testing::read_file(dir / "settings.json").find("\"auto_embed\": false"),
            std::string::npos);

  auto report = await(index_job_dirty(lib.services(), "diary"));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->segments_indexed, 1u);
  EXPECT_TRUE(lib.gate->try_acquire().has_value());  // the permit went back
  EXPECT_EQ(await(embedding_status(lib.db, settings, {}))->dirty_segments_total, 0);
}

// Without the search model's files a search goes by words alone, and neither it nor a prewarm
// fetches the model: only the user's own re-index does.
TEST(LibrarySearch, WithoutTheModelSearchesByWordsAndFetchesNothing) {
  // The library is built before the variables change, because its constructor needs the model to
  // index the segments. Later on the vectors exist but the query cannot be encoded.
  Library lib;
  testing::TempDir empty;
  testing::ScopedEnv models("TOLVANMERE_MODELS_DIR", empty.path().string());
  testing::ScopedEnv source("TOLVANMERE_MODEL_BASE_URL", "http://127.0.0.1:9");
  // A new state has no model loaded; the library's own one was already used for indexing and could
  // still answer from memory.
  auto fresh = std::make_shared<EmbedState>(std::make_shared<models::DownloadLocks>());
  SearchServices services{lib.db, fresh, nullptr, nullptr, nullptr};
  auto hits = await(run_library_search(services, {"budget review", {}, {}, {}, {}}));
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->front().text, "the budget review happens every month");
  // Ranks start at 1. The hit has a word rank and no meaning rank, so it came from the full-text
  // search alone.
  EXPECT_EQ(hits->front().fts_rank, 1u);
  EXPECT_FALSE(hits->front().semantic_rank);

  PrewarmServices prewarm{fresh, nullptr, lib.model.source(), lib.gate,
                          std::make_shared<PrewarmState>()};
  // The result is still "Ran": a prewarm that finds no embedding model to load does not count as
  // failed or skipped.
  EXPECT_EQ(await(run_prewarm(prewarm, PrewarmTarget::AskAnything)), "Ran");
  {
    // The model pointer is read while the state's lock is held, and the block gives the lock back
    // straight away.
    auto lock = fresh->lock();
    EXPECT_EQ(fresh->model(), nullptr);
  }
  EXPECT_TRUE(std::filesystem::is_empty(empty.path())) << "a search fetched model files";
}

TEST(Prewarm, SkipsWhenBusyOrInFlightAndOtherwiseLoads) {
  Library fresh;
  testing::FakeModel model;
  // The embedding state is new and starts without a model, so the last lines can tell whether the
  // prewarm loaded it.
  auto services =
      PrewarmServices{std::make_shared<EmbedState>(std::make_shared<models::DownloadLocks>()),
                      nullptr, model.source(), fresh.gate, std::make_shared<PrewarmState>()};
  {
    // The permit is held for this block only. A prewarm does not wait for a busy gate: if it did,
    // this call would hang, since the permit is released after it returns.
    auto busy = fresh.gate->try_acquire();
    EXPECT_EQ(await(run_prewarm(services, PrewarmTarget::Chat)), "Skipped(\"compute-busy\")");
  }
  {
    // Holding this lock imitates a prewarm that is still running; a second one is turned away
    // instead of queueing behind it.
    auto held = services.prewarm->in_flight.try_lock();
    EXPECT_EQ(await(run_prewarm(services, PrewarmTarget::Chat)), "Skipped(\"in-flight\")");
  }
  // Both skips happen before the language model is reached, so its counter has not moved.
  EXPECT_EQ(model.prewarms, 0);
  EXPECT_EQ(await(run_prewarm(services, PrewarmTarget::Chat)), "Ran");
  EXPECT_EQ(model.prewarms, 1);
  {
    auto lock = services.embed->lock();
    EXPECT_EQ(services.embed->model(), nullptr);  // chat leaves the embedding model alone
  }
  // Ask anything searches the library first, so this target loads the embedding model as well as
  // warming the language model.
  EXPECT_EQ(await(run_prewarm(services, PrewarmTarget::AskAnything)), "Ran");
  EXPECT_EQ(model.prewarms, 2);
  auto lock = services.embed->lock();
  EXPECT_NE(services.embed->model(), nullptr);
}

}  // namespace
}  // namespace tolvanmere::search
