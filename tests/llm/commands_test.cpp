// The language-model commands through the command table, as the interface reaches them: the
// provider settings with construction and the swap, the provider test and the active id, and
// enhanced meeting notes on a real library file through a stand-in provider.
#include <gtest/gtest.h>

#include <map>

#include "commands/library_fixture.hpp"
#include "llm/commands.hpp"
#include "llm/enhanced_notes.hpp"
#include "llm/stream_support.hpp"
#include "llm/transcript.hpp"
#include "settings/settings_file.hpp"
#include "support/llm_stand_in.hpp"
#include "support/memory_key_store.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::llm {
namespace {

using namespace tolvanmere::testing;
using Json = commands::Json;

// Base for the command tests. The app's state registry and the test hold the same shared objects,
// so a test can act through a command and then look at the key store or the dispatch directly, or
// set the dispatch first and run a command on it.
class LlmCommands : public LibraryFixture {
 protected:
  void SetUp() override {
    // The base goes first because the lines after it work with the inherited dir_ and app_.
    LibraryFixture::SetUp();
    settings_ =
        std::make_shared<settings::SettingsState>(settings::default_app_settings(), dir_ / "data");
    app_->states().manage(settings_);
    // The type is spelled out so that the store is registered as a KeyStore; left to deduction it
    // would be MemoryKeyStore.
    app_->states().manage<KeyStore>(keys_);
    app_->states().manage(dispatch_);
    app_->states().manage(gate_);
  }

  // Without a reference the api_key_ref field is still present, as null. One test compares the
  // command's reply with this object, so the fields here must match what the settings commands
  // give back.
  Json openai_config(const std::string& base, std::optional<std::string> ref = std::nullopt) {
    return {{"kind", "openai_compatible"},
            {"base_url", base},
            {"model", "stand-in-model"},
            {"api_key_ref", ref ? Json(*ref) : Json(nullptr)}};
  }

  // Asks through the command instead of reading dispatch_, so a swap is seen the way the interface
  // would see it.
  std::string active_id() { return invoke("get_active_llm_provider_id", Json::object()).value(); }

  std::shared_ptr<settings::SettingsState> settings_;
  std::shared_ptr<MemoryKeyStore> keys_ = std::make_shared<MemoryKeyStore>();
  // The tests start on a provider whose id reads "disabled", although the default settings name
  // the kind bundled_qwen. Saved settings and active provider are separate until set_llm_settings
  // brings them together.
  std::shared_ptr<LlmDispatchState> dispatch_ =
      std::make_shared<LlmDispatchState>(std::make_shared<NoopProvider>());
  std::shared_ptr<ComputeGate> gate_ = std::make_shared<ComputeGate>();
};

TEST_F(LlmCommands, DisabledProviderFailsTheTest) {
  auto reply = invoke("test_llm_provider", Json::object());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text(), "LLM features are disabled in settings");
  EXPECT_EQ(active_id(), "disabled");
}

TEST_F(LlmCommands, SettingAProviderSavesItSwapsItAndTestsIt) {
  // The reply depends on the key that arrives in the request header, so a passing provider test
  // proves that the stored key reached the wire.
  LlmStandIn server([](const StandInRequest& request, int) {
    if (request.header("authorization") != "Bearer sk-right") {
      return whole_reply(401, "Unauthorized", "Incorrect API key provided", "text/plain");
    }
    return whole_reply(200, "OK", "{\"data\":[]}");
  });
  // The key has to be stored before the settings are set, because building the provider looks it
  // up. The key commands say openai_compat where the config kind says openai_compatible.
  ASSERT_TRUE(invoke("set_llm_api_key",
                     {{"request", {{"provider", "openai_compat"}, {"key", "sk-right"}}}}));
  // The config carries the name of the key's entry, not the key. The extra field "ignored" checks
  // that unknown request fields do not cause an error.
  auto set =
      invoke("set_llm_settings",
             {{"request",
               {{"config", openai_config(server.base_url("/v1"), "tolvanmere:llm:openai_compat")},
                {"ignored", 1}}}});
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(*set, Json({{"provider_id", "openai_compatible"}}));
  EXPECT_EQ(active_id(), "openai_compatible");
  auto stored = read_file(dir_ / "data" / "settings.json");
  EXPECT_NE(stored.find("tolvanmere:llm:openai_compat"), std::string::npos);
  EXPECT_EQ(stored.find("sk-right"), std::string::npos) << "no key in settings.json";
  auto got = invoke("get_llm_settings", Json::object());
  // Compares the dumped text, so the command must return the config just as it was sent, with the
  // key reference in place of the key.
  EXPECT_EQ(got->dump(),
            openai_config(server.base_url("/v1"), "tolvanmere:llm:openai_compat").dump());

  auto tested = invoke("test_llm_provider", Json::object());
  ASSERT_TRUE(tested) << tested.error();
  EXPECT_EQ((*tested)["provider_id"], "openai_compatible");
  EXPECT_EQ((*tested)["model"], "stand-in-model");

  // A wrong key takes effect at the next build, and its failure reads in plain words.
  ASSERT_TRUE(invoke("set_llm_api_key",
                     {{"request", {{"provider", "openai_compat"}, {"key", "sk-wrong"}}}}));
  // The running provider was built with sk-right and still sends it, so this passes although the
  // store now holds sk-wrong. Setting the same config again forces a new build, which picks up the
  // stored key.
  EXPECT_TRUE(invoke("test_llm_provider", Json::object()));
  ASSERT_TRUE(invoke(
      "set_llm_settings",
      {{"request",
        {{"config", openai_config(server.base_url("/v1"), "tolvanmere:llm:openai_compat")}}}}));
  auto refused = invoke("test_llm_provider", Json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "authentication failed: 401 Unauthorized: Incorrect API key provided");
}

TEST_F(LlmCommands, AFailedBuildChangesNothing) {
  // The key store is empty here, so the reference names an entry that does not exist and the build
  // fails.
  auto set = invoke("set_llm_settings", {{"request",
                                          {{"config",
                                            {{"kind", "anthropic"},
                                             {"model", "claude-haiku-4-5"},
                                             {"api_key_ref", "tolvanmere:llm:anthropic"}}}}}});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text(),
            "authentication failed: no API key set for tolvanmere:llm:anthropic");
  // None of the three effects may happen after a failed build: the active provider stays, the
  // settings in memory keep their default kind, and no file is written. Building therefore has to
  // come before saving and swapping.
  EXPECT_EQ(active_id(), "disabled");
  EXPECT_EQ(invoke("get_llm_settings", Json::object())->value("kind", ""), "bundled_qwen");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data" / "settings.json"));
}

TEST_F(LlmCommands, RequestsThatDoNotReadAreArgumentErrors) {
  // The request is present but empty, so the error must name the argument and the command as well
  // as the absent field.
  auto missing = invoke("set_llm_settings", {{"request", Json::object()}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("invalid args `request` for command `set_llm_settings`"),
            std::string::npos);
  EXPECT_NE(missing.error().text().find("missing field `config`"), std::string::npos);
  // The template names are matched with their case, so the capital in Qwen3 is enough to make the
  // variant unknown.
  auto template_case = invoke(
      "set_llm_settings",
      {{"request",
        {{"config", {{"kind", "local_gguf"}, {"path", "/m.gguf"}, {"template", "Qwen3"}}}}}});
  ASSERT_FALSE(template_case);
  EXPECT_NE(template_case.error().text().find("unknown variant `Qwen3`"), std::string::npos);
}

TEST_F(LlmCommands, KeyCommandsUseTheirEntries) {
  // Returns the raw JSON of the reply, which the checks compare with true and false.
  auto has = [&](const std::string& provider) {
    return invoke("has_llm_api_key", {{"request", {{"provider", provider}}}}).value();
  };
  EXPECT_EQ(has("anthropic"), false);
  ASSERT_TRUE(
      invoke("set_llm_api_key", {{"request", {{"provider", "anthropic"}, {"key", " k "}}}}));
  EXPECT_EQ(has("anthropic"), true);
  // Keys are stored as given, spaces included. Trimming them would change what this reads back.
  EXPECT_EQ(keys_->get("tolvanmere:llm:anthropic").value(), " k ");
  // Each provider has its own entry, so a stored anthropic key must not make gemini look
  // configured.
  EXPECT_EQ(has("gemini"), false);
  EXPECT_EQ(*invoke("clear_llm_api_key", {{"request", {{"provider", "anthropic"}}}}), nullptr);
  // Clearing a second time finds no entry and still succeeds with null, so a caller need not check
  // for a key first.
  EXPECT_EQ(*invoke("clear_llm_api_key", {{"request", {{"provider", "anthropic"}}}}), nullptr);
  EXPECT_EQ(has("anthropic"), false);
  // Provider names are compared exactly: openai is in the list, OpenAI is not. The error lists the
  // accepted names.
  auto unknown = invoke("set_llm_api_key", {{"request", {{"provider", "OpenAI"}, {"key", "k"}}}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(
      unknown.error().text(),
      "unknown provider 'OpenAI' (expected one of: anthropic, openai, gemini, openai_compat)");
}

TEST_F(LlmCommands, AReplacementLetsTheRunningStreamFinishOnTheOldProvider) {
  LlmStandIn server([](const StandInRequest&, int) {
    StandInReply slow = stream_reply(openai_stream_body({"old ", "provider"}), 8);
    // Sends the pieces 20 ms apart so that the stream is still running when the other thread swaps
    // the provider at 50 ms. A quick reply would be over before the swap and the test would show
    // nothing.
    slow.piece_delay = std::chrono::milliseconds(20);
    return slow;
  });
  ASSERT_TRUE(dispatch_ != nullptr);
  util::block_on(runtime_, dispatch_->replace(std::make_shared<OpenAiCompatProvider>(
                               server.base_url("/v1"), "m", std::nullopt)));
  // The handle is taken before the swap and the stream runs on it, not on dispatch_. The stream
  // therefore finishes on the old provider while new callers already get the other one.
  ProviderHandle taken = util::block_on(runtime_, dispatch_->current());
  std::thread swap([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(invoke("set_llm_settings", {{"request", {{"config", {{"kind", "disabled"}}}}}}));
  });
  StreamRun run = run_streamed(runtime_, *taken);
  // The thread uses locals by reference and has to end before they go. Joining also ensures that
  // the swap is complete before the active id is checked.
  swap.join();
  EXPECT_TRUE(run.result);
  EXPECT_EQ(run.text(), "old provider");
  EXPECT_EQ(active_id(), "disabled");
}

// Counts the reaper's questions and the time to live they carry.
class CountingProvider final : public LlmProvider {
 public:
  // A provider that does no work: its completions return empty results, and what matters is the
  // record that unload_if_idle keeps.
  std::string_view id() const override { return "local_llama"; }
  ProviderCapabilities capabilities() const override { return {0, true, true}; }
  asio::awaitable<Result<std::string>> complete(std::vector<LlmMessage>,
                                                CompletionParams) const override {
    co_return std::string();
  }
  asio::awaitable<Result<void>> complete_stream(std::vector<LlmMessage>, CompletionParams,
                                                TokenSender) const override {
    co_return Result<void>{};
  }
  asio::awaitable<Result<ProviderTestReport>> test() const override {
    co_return ProviderTestReport{};
  }
  asio::awaitable<bool> unload_if_idle(std::chrono::seconds ttl) const override {
    // Stored before the count goes up, so a test that has seen the count rise also reads the time
    // to live that came with it.
    last_ttl = ttl;
    ++calls;
    // Answers that nothing was unloaded, which leaves the reaper with the same provider to ask at
    // its next pass.
    co_return false;
  }
  // Mutable because the interface's methods are const, and atomic because the runtime's thread
  // writes these while the test thread reads them.
  mutable std::atomic<int> calls{0};
  mutable std::atomic<std::chrono::seconds> last_ttl{std::chrono::seconds(0)};
};

// Checks the condition at 5 ms steps for up to 20 seconds. The long limit matters only on a slow
// machine; normally the wait ends as soon as the condition holds.
bool eventually(const std::function<bool()>& done) {
  return testing::wait_until(done, std::chrono::seconds(20), std::chrono::milliseconds(5));
}

TEST(IdleReaper, AsksTheProviderActiveAtEachPass) {
  util::Runtime runtime(1, 1);
  auto first = std::make_shared<CountingProvider>();
  auto second = std::make_shared<CountingProvider>();
  auto dispatch = std::make_shared<LlmDispatchState>(first);
  // The 600 seconds are the idle time handed on to the provider, and the 10 ms are the pause
  // between passes. The short pause lets the test see several passes without waiting for the idle
  // time.
  spawn_llm_idle_reaper(runtime, dispatch, std::chrono::seconds(600),
                        std::chrono::milliseconds(10));
  ASSERT_TRUE(eventually([&] { return first->calls >= 2; }));
  EXPECT_EQ(first->last_ttl.load(), std::chrono::seconds(600));
  util::block_on(runtime, dispatch->replace(second));
  ASSERT_TRUE(eventually([&] { return second->calls >= 1; }));
  // Read only after the second provider has been asked, when the reaper has moved on from the
  // first. Reading it right after the replacement could miss a pass still under way.
  const int before = first->calls;
  // Three or more further passes give the reaper the chance to ask the old provider again, which
  // the unchanged count then rules out.
  ASSERT_TRUE(eventually([&] { return second->calls >= 4; }));
  EXPECT_EQ(first->calls, before) << "a replaced provider is no longer asked";
}

TEST(ComputeGateOrder, PermitsGoInArrivalOrder) {
  util::Runtime runtime(2, 1);
  ComputeGate gate;
  std::vector<int> order;
  std::mutex mutex;
  // The test holds the permit itself so that both workers have to queue before either can go
  // through.
  auto first = gate.try_acquire();
  ASSERT_TRUE(first);
  auto worker = [&](int n) -> asio::awaitable<void> {
    // The permit is held until the coroutine ends, so the second worker cannot add its number
    // before the first is done.
    auto permit = co_await gate.acquire();
    std::lock_guard lock(mutex);
    order.push_back(n);
  };
  auto a = asio::co_spawn(runtime.executor(), worker(1), asio::use_future);
  // Gives worker 1 time to join the queue before worker 2 starts. The runtime may run the two side
  // by side, so without the pause their arrival order would be open.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto b = asio::co_spawn(runtime.executor(), worker(2), asio::use_future);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(order.empty());
  first->unlock();
  // Waiting for both futures means that the list is complete and no longer written to, so it can
  // be read below without the mutex.
  a.get();
  b.get();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// ---- Enhanced meeting notes ----

class EnhancedNotes : public LlmCommands {
 protected:
  // Prepares a meeting with human notes and a named speaker but no segments. Tests add their own,
  // because the missing transcript is itself one of the cases.
  void SetUp() override {
    LlmCommands::SetUp();
    add_job("meet", "meeting", "Budget review");
    lib().speaker("meet", "SPEAKER_00", "Ada");
  }

  void add_job(const std::string& id, const std::string& origin, const std::string& notes) {
    lib().finished_job(id, {{"name", "Weekly"},
                            {"original_path", "/m/a.wav"},
                            {"language", "en"},
                            {"origin", origin}});
    // Empty notes add no row, while blank ones such as "  \n " do. The two are different cases: no
    // notes at all, and notes that hold nothing.
    if (!notes.empty()) {
      lib().insert("meeting_notes",
                   {{"job_id", id}, {"content_md", notes}, {"created_at", 1}, {"updated_at", 1}});
    }
  }

  // Makes one-second segments that follow each other. The index at the end keeps the texts apart:
  // a length of 10 gives "wwwwwwwwww 0", then "wwwwwwwwww 1".
  void add_segments(const std::string& job, int count, std::size_t length) {
    for (int i = 0; i < count; ++i) {
      lib().segment(job, std::string(length, 'w') + " " + std::to_string(i),
                    {{"position", i},
                     {"start_seconds", i},
                     {"end_seconds", i + 1},
                     {"speaker_key", "SPEAKER_00"}});
    }
  }

  // Swaps the provider directly in the dispatch, without a settings command, so the saved settings
  // stay as they were.
  void use_stand_in(LlmStandIn& server) {
    util::block_on(runtime_, dispatch_->replace(std::make_shared<OpenAiCompatProvider>(
                                 server.base_url("/v1"), "m", std::nullopt)));
  }
};

TEST_F(EnhancedNotes, NotesTypedThroughTheNotesCommandsAreEnhancedThenEdited) {
  // Starts without a notes row, so the save command below has to create it and the generation has
  // to find what it wrote.
  add_job("typed", "meeting", "");
  add_segments("typed", 2, 8);
  ASSERT_TRUE(invoke("save_meeting_notes", {{"jobId", "typed"}, {"contentMd", "- [ ] send deck"}}));
  LlmStandIn server([](const StandInRequest&, int) {
    return whole_reply(200, "OK", openai_whole_body("## Summary\nDeck goes out.\n"));
  });
  use_stand_in(server);
  ASSERT_TRUE(invoke("generate_enhanced_notes", {{"jobId", "typed"}}));
  EXPECT_EQ(lib().value("jobs", "enhanced_notes_md", {{"id", "typed"}}),
            "## Summary\nDeck goes out.");
  const std::string user = server.requests().at(0).json()["messages"][1]["content"];
  EXPECT_NE(user.find("- [ ] send deck"), std::string::npos) << user;
  ASSERT_TRUE(
      invoke("save_enhanced_notes", {{"jobId", "typed"}, {"contentMd", "## Summary\nEdited."}}));
  // An edit goes to the same column as the generated text and replaces it.
  EXPECT_EQ(lib().value("jobs", "enhanced_notes_md", {{"id", "typed"}}), "## Summary\nEdited.");
}

TEST_F(EnhancedNotes, AreGeneratedStoredAndShown) {
  add_segments("meet", 3, 10);
  // Set beforehand so that the check below can see generation reset it to null; on a fresh row the
  // null would prove nothing.
  lib().update("jobs", {{"enhanced_notes_by", "assistant"}}, {{"id", "meet"}});
  LlmStandIn server([](const StandInRequest&, int) {
    return whole_reply(200, "OK",
                       openai_whole_body("\n# Budget review Q3\n## Summary\nDone.\n## Key "
                                         "points\n- a\n## Decisions\n- None noted.\n## Action "
                                         "items\n- b\n"));
  });
  use_stand_in(server);
  auto reply = invoke("generate_enhanced_notes", {{"jobId", "meet"}});
  ASSERT_TRUE(reply) << reply.error();
  // The title comes from the "# " heading in the reply, and the heading stays in the notes too.
  // The blank line in front of it is gone from both.
  EXPECT_EQ((*reply)["suggested_title"], "Budget review Q3");
  EXPECT_TRUE((*reply)["enhanced_notes_md"].get<std::string>().starts_with("# Budget review Q3"));
  EXPECT_GT((*reply)["generated_at_ms"].get<std::int64_t>(), 0);
  // Joins two expressions with a bar, so the leading 1 is SQL's true for the null check and the
  // notes follow it.
  EXPECT_TRUE(
      lib()
          .value("jobs", "{enhanced_notes_by IS NULL}|{enhanced_notes_md}", {{"id", "meet"}})
          .starts_with("1|# Budget review Q3\n## Summary"));
  auto request = server.requests().at(0).json();
  EXPECT_EQ(request["messages"][0]["role"], "system");
  const std::string user = request["messages"][1]["content"];
  EXPECT_TRUE(
      user.starts_with("--- MEETING NOTES (written by a human during the meeting) ---\n"
                       "Budget review\n--- END MEETING NOTES ---"));
  // The transcript line carries the display name Ada in place of the key SPEAKER_00.
  EXPECT_NE(user.find(" Ada: wwwwwwwwww 0\n"), std::string::npos) << user;
  EXPECT_EQ(request["max_tokens"], 1024);
  EXPECT_EQ(request["seed"], 42);
}

TEST_F(EnhancedNotes, AreRefusedWithoutSegmentsOrHumanNotes) {
  LlmStandIn server(
      [](const StandInRequest&, int) { return whole_reply(200, "OK", openai_whole_body("# T")); });
  use_stand_in(server);
  // This job does have human notes, so the missing segments alone cause the refusal.
  EXPECT_EQ(invoke("generate_enhanced_notes", {{"jobId", "meet"}}).error().text(),
            "nothing to enhance: this job has no transcript segments");
  // Both jobs have a segment, which rules out the error above. One fails because its origin is not
  // a meeting, however much its notes say, the other because its notes are just white space.
  add_job("file", "batch", "notes that do not count");
  add_segments("file", 1, 5);
  add_job("blank", "meeting", "  \n ");
  add_segments("blank", 1, 5);
  for (const char* job : {"file", "blank"}) {
    EXPECT_EQ(invoke("generate_enhanced_notes", {{"jobId", job}}).error().text(),
              "this job has no meeting notes to enhance: enhanced notes require human notes "
              "taken during a meeting");
  }
  // The refusals come before the provider is contacted, so no request is spent on a job that
  // cannot be enhanced.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(EnhancedNotes, ABlankReplyKeepsThePreviousNotes) {
  add_segments("meet", 2, 5);
  // An earlier result is in place, so the check at the end can tell a kept value from one
  // overwritten with nothing.
  lib().update("jobs", {{"enhanced_notes_md", "earlier"}}, {{"id", "meet"}});
  LlmStandIn server([](const StandInRequest&, int) {
    return whole_reply(200, "OK", openai_whole_body("  \n "));
  });
  use_stand_in(server);
  EXPECT_EQ(invoke("generate_enhanced_notes", {{"jobId", "meet"}}).error().text(),
            "invalid response from provider: LLM returned empty enhanced notes");
  EXPECT_EQ(lib().value("jobs", "enhanced_notes_md", {{"id", "meet"}}), "earlier");
}

// A provider with a small declared context, so that a long meeting takes the digest path.
class SmallContextProvider final : public LlmProvider {
 public:
  explicit SmallContextProvider(ProviderHandle inner) : inner_(std::move(inner)) {}
  std::string_view id() const override { return "openai_compatible"; }
  // The 6000 is the declared context size, which decides whether the transcript is sent whole or
  // as a digest. The calls themselves go on to the wrapped provider unchanged.
  ProviderCapabilities capabilities() const override { return {6000, true, false}; }
  asio::awaitable<Result<std::string>> complete(std::vector<LlmMessage> m,
                                                CompletionParams p) const override {
    co_return co_await inner_->complete(std::move(m), std::move(p));
  }
  asio::awaitable<Result<void>> complete_stream(std::vector<LlmMessage> m, CompletionParams p,
                                                TokenSender s) const override {
    co_return co_await inner_->complete_stream(std::move(m), std::move(p), std::move(s));
  }
  asio::awaitable<Result<ProviderTestReport>> test() const override {
    co_return co_await inner_->test();
  }

 private:
  ProviderHandle inner_;
};

TEST_F(EnhancedNotes, ALongMeetingUsesTheDigestCachedUntilTextOrSpeakersChange) {
  add_segments("meet", 60, 300);  // about 18 KB, over the 11.8 KB budget of a 6000-token context
  int summaries = 0, notes = 0;
  std::mutex mutex;
  LlmStandIn server([&](const StandInRequest& request, int) {
    // The handler runs while the command is being served, so both counters are changed under the
    // lock.
    std::lock_guard lock(mutex);
    const std::string user = request.json()["messages"][1]["content"];
    // Requests for parts of the digest are told apart from the final notes request by the opening
    // of the user message. Rewording that prompt would make them count as notes.
    if (user.starts_with("Summarize the following transcript:")) {
      ++summaries;
      return whole_reply(200, "OK", openai_whole_body("Part summary."));
    }
    ++notes;
    return whole_reply(200, "OK", openai_whole_body("# Digest notes\n## Summary\nx"));
  });
  util::block_on(
      runtime_,
      dispatch_->replace(std::make_shared<SmallContextProvider>(
          std::make_shared<OpenAiCompatProvider>(server.base_url("/v1"), "m", std::nullopt))));
  ASSERT_TRUE(invoke("generate_enhanced_notes", {{"jobId", "meet"}}));
  EXPECT_GT(summaries, 0);
  // How many parts the transcript splits into is not fixed here. The number is remembered so that
  // the later runs can be compared with it.
  const int first_summaries = summaries;
  EXPECT_NE(lib().value("jobs", "transcript_digest_md", {{"id", "meet"}}).find("Part summary."),
            std::string::npos);

  ASSERT_TRUE(invoke("generate_enhanced_notes", {{"jobId", "meet"}}));
  EXPECT_EQ(summaries, first_summaries) << "an unchanged transcript reuses its digest";

  // Changes the display name and no segment text. The digest was made from lines that carry
  // speaker names, so a cache that looked at the text alone would go on using Ada.
  lib().update("speakers", {{"display_name", "Grace"}}, {{"job_id", "meet"}});
  ASSERT_TRUE(invoke("generate_enhanced_notes", {{"jobId", "meet"}}));
  EXPECT_GT(summaries, first_summaries) << "a renamed speaker is not answered from the old digest";
  // The final notes request is made on each of the three runs; the cache saves the summaries, not
  // the notes.
  EXPECT_EQ(notes, 3);
}

TEST(NotesTitle, OnlyTheFirstNonBlankLineCounts) {
  EXPECT_EQ(extract_notes_title("\n# Budget review Q3\n## Summary"), "Budget review Q3");
  // The search stops at the first line with text. A second-level heading there means no title,
  // even though a "# " line follows.
  EXPECT_EQ(extract_notes_title("## Summary\n# Later"), std::nullopt);
  // A title needs a space after the single hash and some text after that; otherwise the result is
  // empty rather than a blank title.
  EXPECT_EQ(extract_notes_title("#NoSpace"), std::nullopt);
  EXPECT_EQ(extract_notes_title("#   \nx"), std::nullopt);
  // Pins the prompt's length in bytes, so a change to its wording fails here and has to be made on
  // purpose.
  EXPECT_EQ(enhanced_notes_system_prompt().size(), 1162u);
}

}  // namespace
}  // namespace tolvanmere::llm
