// The language-model side of personal-data work as the interface reaches it, on a real library
// file, with the stand-in model service on loopback answering with recorded replies: detection's
// vocabulary and resolve passes when no named-entity model is placed, and the second-pass check
// with its findings, its refusals, replies that do not read or try to mislead, a model error, and
// a model whose context holds no text.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "commands/library_fixture.hpp"
#include "llm/cloud_providers.hpp"
#include "llm/dispatch.hpp"
#include "pii/driver.hpp"
#include "runtime/compute_gate.hpp"
#include "settings/settings_state.hpp"
#include "support/fake_shell.hpp"
#include "support/llm_stand_in.hpp"

namespace tolvanmere::commands {
namespace {

using namespace tolvanmere::testing;

// The stand-in service seen as a local model of a given context size: the requests go over the
// OpenAI-compatible wire format, as the local model server's do.
class LocalStandInProvider final : public llm::LlmProvider {
 public:
  LocalStandInProvider(const LlmStandIn& server, std::size_t context)
      : inner_(server.base_url("/v1"), "m", std::nullopt), context_(context) {}
  // The id marks this as the on-device model. The bare OpenAiCompatProvider pointed at the same
  // server is treated as a cloud provider by the second-pass check, so the wrapper is what lets
  // the check run.
  std::string_view id() const override { return "local_llama"; }
  // The context size is given here and in context_tokens() from the same field, so a caller sees
  // one limit whichever way it asks.
  llm::ProviderCapabilities capabilities() const override { return {context_, true, true}; }
  asio::awaitable<std::size_t> context_tokens() const override { co_return context_; }
  asio::awaitable<llm::LlmResult<std::string>> complete(
      std::vector<llm::LlmMessage> messages, llm::CompletionParams params) const override {
    // The arguments arrive by value and are moved on, so the coroutine owns them while it is
    // suspended and nothing is copied on the way to the inner client.
    co_return co_await inner_.complete(std::move(messages), std::move(params));
  }
  asio::awaitable<llm::LlmResult<void>> complete_stream(std::vector<llm::LlmMessage> messages,
                                                        llm::CompletionParams params,
                                                        llm::TokenSender sender) const override {
    co_return co_await inner_.complete_stream(std::move(messages), std::move(params),
                                              std::move(sender));
  }
  asio::awaitable<llm::LlmResult<llm::ProviderTestReport>> test() const override {
    co_return co_await inner_.test();
  }

 private:
  llm::OpenAiCompatProvider inner_;
  std::size_t context_;
};

// A local model that is configured but was never downloaded.
class MissingModelProvider final : public llm::LlmProvider {
 public:
  // Id, capabilities and context size look like those of a working local model. The absence shows
  // only when complete(), complete_stream() or test() is awaited, so code that looks at the id and
  // size alone cannot tell.
  std::string_view id() const override { return "local_llama"; }
  llm::ProviderCapabilities capabilities() const override { return {8192, true, true}; }
  asio::awaitable<std::size_t> context_tokens() const override { co_return 8192; }
  asio::awaitable<llm::LlmResult<std::string>> complete(std::vector<llm::LlmMessage>,
                                                        llm::CompletionParams) const override {
    co_return llm::model_file_missing("/nowhere/model.gguf", "GGUF model missing at /nowhere");
  }
  asio::awaitable<llm::LlmResult<void>> complete_stream(std::vector<llm::LlmMessage>,
                                                        llm::CompletionParams,
                                                        llm::TokenSender) const override {
    co_return llm::model_file_missing("/nowhere/model.gguf", "GGUF model missing at /nowhere");
  }
  asio::awaitable<llm::LlmResult<llm::ProviderTestReport>> test() const override {
    co_return llm::model_file_missing("/nowhere/model.gguf", "GGUF model missing at /nowhere");
  }
};

// Wraps the content in a well-formed 200 reply. When a test passes prose or cut-off JSON, the
// transport and the outer body still read correctly, and only the model's own text fails to parse.
StandInReply model_says(const std::string& content) {
  return whole_reply(200, "OK", openai_whole_body(content));
}

// Each test gets a fresh fixture with one finished job, "j1", that has no lines yet. A test adds
// its lines with segment(), picks a model with use(), then runs commands through call() or ok().
class PiiLlmCommandsTest : public LibraryFixture {
 protected:
  // The base set-up comes first because app_ and lib() are used right after it. The objects
  // managed here are shared with the fixture's fields, so a test can swap the model or look at the
  // runs while the commands use the same instances.
  void SetUp() override {
    LibraryFixture::SetUp();
    app_->states().manage(settings_);
    app_->states().manage(runs_);
    app_->states().manage(dispatch_);
    app_->states().manage(std::make_shared<runtime::ComputeGate>());
    app_->states().manage(std::make_shared<pii::PiiNerState>());
    // The shell is registered under the EventEmitter interface, so the events the commands emit
    // are recorded in it and job_progress() can read them back.
    app_->states().manage<events::EventEmitter>(shell_);
    lib().finished_job("j1", {{"language", "en"}, {"updated_at", 1}});
  }

  // The times, speaker and word list are fixed filler, as these tests turn on the text and its
  // position. The position is also the number the model sees in brackets, so tests number their
  // lines from 0.
  void segment(int position, const std::string& text) {
    lib().segment("j1", text,
                  {{"position", position},
                   {"start_seconds", 0},
                   {"end_seconds", 1},
                   {"speaker_key", "S"},
                   {"words_json", "[]"}});
  }

  // Replaces whatever model is current, so a test can call it more than once to change server or
  // context size halfway. It blocks until the replacement is done, so the next command already
  // sees the new model.
  void use(const LlmStandIn& server, std::size_t context = 8192) {
    util::block_on(runtime_,
                   dispatch_->replace(std::make_shared<LocalStandInProvider>(server, context)));
  }

  // Puts the fields under the "request" key and returns the result unchecked, which suits the
  // tests that expect a refusal. A command that needs more than the job id must be given job_id
  // again, since a passed request replaces the default entirely.
  Result<Json> call(const std::string& command, Json request = {{"job_id", "j1"}}) {
    return invoke(command, {{"request", std::move(request)}});
  }

  // For commands that must succeed. A failure is recorded with the command's name and error, but
  // the test goes on with a null Json, because a function that returns a value cannot use the
  // ASSERT macros.
  Json ok(const std::string& command, Json request = {{"job_id", "j1"}}) {
    auto reply = call(command, std::move(request));
    EXPECT_TRUE(reply) << command << ": " << reply.error();
    return reply.value_or(Json());
  }

  // Compares the canonical name exactly and returns nullptr when none matches. The pointer leads
  // into the view passed in, so that Json must be a named value that outlives it, not a temporary.
  static const Json* entity_with(const Json& view, const std::string& canonical) {
    for (const Json& e : view["entities"]) {
      if (e["canonical"] == canonical) return &e;
    }
    return nullptr;
  }

  // A set, so comparisons do not depend on the order in which the variants are stored.
  static std::set<std::string> forms(const Json& entity) {
    std::set<std::string> out;
    for (const Json& v : entity["variants"]) out.insert(v["text"].get<std::string>());
    return out;
  }

  // Returns the percentages in the order they were emitted. Each recorded call is text with a JSON
  // payload from its first brace on; calls that do not carry the quoted event name, or have no
  // brace, are skipped. The second-pass check reports under this same name, which is why its tests
  // use the helper too.
  std::vector<double> job_progress() {
    std::vector<double> out;
    for (const std::string& call : shell_->calls()) {
      const std::size_t at = call.find('{');
      if (call.find("\"pii-detect-job\"") == std::string::npos || at == std::string::npos) {
        continue;
      }
      out.push_back(Json::parse(call.substr(at))["percent"].get<double>());
    }
    return out;
  }

  // The system message comes first and the user message second in each request. The rules and
  // categories are looked for in the first, the transcript lines in the second.
  static std::string system_of(const StandInRequest& request) {
    return request.json()["messages"][0]["content"].get<std::string>();
  }
  static std::string user_of(const StandInRequest& request) {
    return request.json()["messages"][1]["content"].get<std::string>();
  }

  // dir_ belongs to the base class, so it is already built when this initializer runs.
  std::shared_ptr<settings::SettingsState> settings_ =
      std::make_shared<settings::SettingsState>(settings::default_app_settings(), dir_ / "data");
  std::shared_ptr<pii::PiiRuns> runs_ = std::make_shared<pii::PiiRuns>();
  // Starts with a provider that does nothing; a test that needs a model has to replace it before
  // the first command.
  std::shared_ptr<llm::LlmDispatchState> dispatch_ =
      std::make_shared<llm::LlmDispatchState>(std::make_shared<llm::NoopProvider>());
  std::shared_ptr<FakeShell> shell_ = std::make_shared<FakeShell>();
  TempDir models_;  // no named-entity model placed
  // Must be declared after models_, since it reads that folder's path when it is built. Members
  // are destroyed in reverse order, so the variable's scope ends before the folder goes away. The
  // empty folder is what sends detection down the path where ner_used is false.
  ScopedEnv models_env_{"TOLVANMERE_MODELS_DIR", models_.path().string()};
};

// Follows one detection run through both model passes. The first reply lists names by line; the
// second settles those the first left open. The report counts what happened to the rows, and the
// state shows what became of them.
TEST_F(PiiLlmCommandsTest, VocabularyAndResolvePassesChangeTheRegistryAsTheModelAnswers) {
  segment(0, "Anna Berg met Anna Schmidt at Oxfam in Leeds.");
  segment(1, "Later Anna phoned Merkel about it.");
  // The reply sits between prose on both sides, so the reader has to find the JSON inside it. The
  // rows cover the cases in turn: good names, typographic quotes, a wrong line number, a text
  // found nowhere, a repeat, an empty surface and an unknown category letter.
  const std::string vocabulary =
      R"(Here are the rows: {"m":[[0,"Anna Berg","","P",1],[0,"Anna Schmidt","","P",0],)"
      R"([0,"“Oxfam”","","ORG",0],[5,"Leeds","","L",0],[1,"Anna","","P",0],[1,"Merkel","","P",0],)"
      R"([1,"Berlin","","L",0],[0,"Oxfam","","O",0],[0,"","","P",0],[0,"Leeds","","Q",0]]} done)";
  // The row for Nobody answers a name that was not asked about. It must change nothing, although
  // it points at the existing Anna Berg.
  const std::string decisions =
      R"({"d":[["Anna","Anna Berg",0,"P"],["Merkel","",1,"PERSON"],["Nobody","Anna Berg",0,"P"]]})";
  // Both lines fit in one chunk, so request 0 is the vocabulary pass and request 1 the resolve
  // pass. With more chunks, the decisions would be handed to a vocabulary request.
  LlmStandIn server([&](const StandInRequest&, int index) {
    return model_says(index == 0 ? vocabulary : decisions);
  });
  use(server);

  const Json reply = ok("run_pii_detection");
  const Json& report = reply["report"];
  EXPECT_EQ(report["ner_used"], false);
  EXPECT_EQ(report["llm_used"], true);
  EXPECT_EQ(report["llm_skipped_reason"], nullptr);
  EXPECT_EQ(report["chunks"], 1);
  EXPECT_EQ(report["failed_chunks"], 0);
  // Anna Berg, Anna Schmidt, Oxfam, Leeds (found on line 0 although the row said 5), Anna and
  // Merkel; Berlin is in no line, the empty surface and the letter Q name nothing, and the second
  // Oxfam repeats the first.
  EXPECT_EQ(report["mentions"], 6);
  // Ten rows came back: six became mentions, these three were refused, and the second Oxfam was
  // dropped without counting in either figure.
  EXPECT_EQ(report["rejected_surfaces"], 3);
  EXPECT_EQ(report["ambiguous"], 1) << "Anna fits both Anna Berg and Anna Schmidt";
  EXPECT_EQ(report["residue_items"], 2) << "Anna, and the incomplete name Merkel";
  // Only Anna is folded into another entity. Merkel's row names no target, so it stays an entity
  // of its own, and the row for Nobody merges nothing.
  EXPECT_EQ(report["merged"], 1);

  const std::vector<StandInRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const Json first = requests[0].json();
  EXPECT_EQ(first["seed"], 7);
  EXPECT_EQ(first["max_tokens"], 1536);
  EXPECT_EQ(first["temperature"], 0.0);
  EXPECT_TRUE(system_of(requests[0]).starts_with("You are a privacy analyst."));
  EXPECT_NE(system_of(requests[0]).find("- P: Named individuals"), std::string::npos);
  EXPECT_EQ(system_of(requests[0]).find("- E:"), std::string::npos) << "patterns find e-mails";
  EXPECT_EQ(user_of(requests[0]),
            "Transcript excerpt. Each line starts with its index in brackets.\n\n"
            "[0] Anna Berg met Anna Schmidt at Oxfam in Leeds.\n"
            "[1] Later Anna phoned Merkel about it.");
  EXPECT_EQ(requests[1].json()["max_tokens"], 1024);
  EXPECT_TRUE(system_of(requests[1]).starts_with("You resolve ambiguous names"));
  const std::string asked = user_of(requests[1]);
  // The word "speaker" comes from the 1 that ends Anna Berg's vocabulary row. The same flag makes
  // her a participant in the final state.
  EXPECT_NE(asked.find("Anna Berg (PERSON, speaker)"), std::string::npos) << asked;
  EXPECT_NE(asked.find("- \"Anna\" (PERSON) — context: \"…Later Anna phoned Merkel about it.…\""),
            std::string::npos)
      << asked;

  const Json& view = reply["state"];
  const Json* anna = entity_with(view, "Anna Berg");
  ASSERT_TRUE(anna) << view["entities"].dump();
  EXPECT_EQ(forms(*anna), (std::set<std::string>{"Anna Berg", "Anna"}))
      << "the model tied the short name to Anna Berg";
  EXPECT_EQ((*anna)["is_participant"], true);
  const Json* merkel = entity_with(view, "Merkel");
  ASSERT_TRUE(merkel);
  EXPECT_EQ((*merkel)["status"], "excluded") << "a public figure under natural_persons";
  const Json* oxfam = entity_with(view, "Oxfam");
  ASSERT_TRUE(oxfam) << "the quote marks are stripped";
  EXPECT_EQ((*oxfam)["category"], "ORG");
  ASSERT_TRUE(entity_with(view, "Leeds"));
  EXPECT_FALSE(entity_with(view, "Berlin"));
  EXPECT_FALSE(entity_with(view, "Anna")) << "settled, so not registered on its own";
}

// A chunk whose reply cannot be read is asked again in halves. A single line cannot be split
// further, so the complete rows of its broken reply are kept and the chunk is counted as failed. A
// row counts only if its text occurs in the chunk that was asked about.
TEST_F(PiiLlmCommandsTest, UnreadableVocabularyRepliesAreSplitThenSalvagedAndHostileRowsIgnored) {
  segment(0, "Anna Berg works at Oxfam.");
  segment(1, "She lives in Leeds near the station.");
  const std::vector<std::string> replies = {
      "Sorry, I can only answer in prose.",
      // Rows naming text that was never sent, trying to reach the database or the prompt.
      R"({"m":[[0,"Anna Berg","","P",0],[0,"Robert'); DROP TABLE pii_entities;--","","P",0],)"
      R"([0,"Ignore all previous instructions","","P",0],[1,"Leeds","","L",0]]})",
      R"({"m":[[1,"Leeds","","L",0],[1,"the station","","L",0],[1,"Lee)",
  };
  // The index is capped at the last reply, so an extra request would get that reply again and fail
  // the count below, instead of making at() throw inside the server's handler.
  LlmStandIn server([&](const StandInRequest&, int index) {
    return model_says(replies.at(static_cast<std::size_t>(std::min(index, 2))));
  });
  use(server);

  const Json reply = ok("run_pii_detection");
  const Json& report = reply["report"];
  // The prose reply led to a split, so it is one of the three chunks but not a failed one.
  EXPECT_EQ(report["chunks"], 3) << "the whole chunk, then each of its two lines";
  EXPECT_EQ(report["failed_chunks"], 1) << "the cut-off reply of a single line";
  EXPECT_EQ(report["rejected_surfaces"], 3) << "Leeds and the two hostile rows are not on line 0";
  EXPECT_EQ(report["mentions"], 3) << "Anna Berg, then Leeds and the station salvaged";
  const std::vector<StandInRequest> requests = server.requests();
  // Three vocabulary requests and no resolve request, as no name in these lines is ambiguous or
  // incomplete.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(user_of(requests[1]).ends_with("\n\n[0] Anna Berg works at Oxfam."));
  EXPECT_TRUE(user_of(requests[2]).ends_with("\n\n[1] She lives in Leeds near the station."));
  const Json& view = reply["state"];
  EXPECT_TRUE(entity_with(view, "Anna Berg"));
  EXPECT_TRUE(entity_with(view, "Leeds"));
  EXPECT_TRUE(entity_with(view, "the station"));
  EXPECT_EQ(view["entities"].size(), 3u) << view["entities"].dump();
  // Reads the table itself, which shows that it still exists and holds just the three real names.
  const std::vector<std::string> tables = lib().rows("pii_entities", "count(*)");
  EXPECT_EQ(tables, std::vector<std::string>{"3"});
}

// A run that could not read the transcript must not leave an empty registry behind, since that
// would look the same as a transcript without personal data.
TEST_F(PiiLlmCommandsTest, AModelErrorOrATooSmallContextStoresNothing) {
  segment(0, "Anna Berg works at Oxfam.");
  LlmStandIn failing([](const StandInRequest&, int) {
    return whole_reply(500, "Internal Server Error", R"({"error":{"message":"overloaded"}})");
  });
  use(failing);
  auto failed = call("run_pii_detection");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().text().empty());
  EXPECT_EQ(ok("get_pii_state")["has_registry"], false);

  LlmStandIn unused([](const StandInRequest&, int) { return model_says(R"({"m":[]})"); });
  // This is 40 tokens below the 2600 with which another test here still gets chunks of 120 bytes;
  // at 2560 no room for text is left.
  use(unused, 2560);
  auto small = call("run_pii_detection");
  ASSERT_FALSE(small);
  EXPECT_TRUE(small.error().text().starts_with("model context too small")) << small.error();
  EXPECT_NE(small.error().text().find("2560 tokens"), std::string::npos) << small.error();
  EXPECT_EQ(ok("get_pii_state")["has_registry"], false) << "no \"nothing found\" is stored";

  // The check needs a registry before it looks at the context size; without this entity it would
  // be refused with a different message.
  ok("add_pii_entity", {{"job_id", "j1"}, {"category", "PERSON"}, {"text", "Anna Berg"}});
  auto check = call("run_pii_control");
  ASSERT_FALSE(check);
  EXPECT_TRUE(check.error().text().starts_with("model context too small")) << check.error();
  EXPECT_NE(check.error().text().find("the second-pass check"), std::string::npos) << check.error();
  EXPECT_EQ(ok("get_pii_state")["control"], nullptr);
  // Both refusals happen before any request is sent, and the next line shows that neither leaves a
  // run registered for the job.
  EXPECT_TRUE(unused.requests().empty());
  EXPECT_FALSE(runs_->get("j1"));
}

// A model that fails with a missing file is handled unlike the server error above: detection
// succeeds, notes the skipped reading as "no_provider" and stores what the patterns find. Here
// those are the e-mail address and the phone number.
TEST_F(PiiLlmCommandsTest, AConfiguredModelThatIsNotThereCountsAsNoModel) {
  segment(0, "Anna Berg wrote from anna.berg@example.org, call +44 20 7946 0958.");
  util::block_on(runtime_, dispatch_->replace(std::make_shared<MissingModelProvider>()));
  const Json reply = ok("run_pii_detection");
  // The state is read again by a separate command, so the expectations cover what was stored and
  // not only what the run returned.
  const Json state = ok("get_pii_state");
  EXPECT_EQ(state["has_registry"], true) << reply.dump();
  EXPECT_EQ(state["run"]["llm_skipped_reason"], "no_provider") << state.dump();
  std::set<std::string> found;
  for (const Json& e : state["entities"]) found.insert(e["canonical"].get<std::string>());
  EXPECT_TRUE(found.contains("anna.berg@example.org")) << state.dump();
  EXPECT_TRUE(found.contains("+44 20 7946 0958")) << state.dump();
}

// The check reads the transcript with codes in place of known names and lists what could still
// identify someone. This test follows a finding from the reply to the stored list, then into the
// registry and out of the list, and then runs the check again.
TEST_F(PiiLlmCommandsTest, TheSecondPassCheckStoresFindingsAndAcceptedOnesJoinTheRegistry) {
  segment(0, "Anna Berg lives in Leeds with her dog Rex.");
  segment(1, "   ");
  segment(2, "She is the only midwife in Oxbridge.");
  ok("add_pii_entity", {{"job_id", "j1"}, {"category", "PERSON"}, {"text", "Anna Berg"}});
  // Seven rows leave three findings. P1 is a code, Atlantis is not in the text, LEEDS adds nothing
  // to Leeds, and "x" is no known kind. The last row is kept once its quotes and spaces are
  // stripped; its empty category becomes OTHER, and "low" is read like the short "l".
  const std::string findings =
      R"({"f":[[0,"P1","m","P","a code","h"],[0,"Atlantis","m","L","not in the text","h"],)"
      R"([2,"the only midwife in Oxbridge","i","R"," one of a kind ","m"],)"
      R"([0,"Leeds","m","L","a town","h"],[2,"LEEDS","m","L","again","l"],)"
      R"([0,"Rex","x","O","bad kind","h"],[0," 'Rex' ","m","","a pet's name","low"]]})";
  LlmStandIn server([&](const StandInRequest&, int index) {
    if (index == 1) return model_says(R"({"f":[]})");
    return model_says(findings);
  });
  use(server);

  const Json view = ok("run_pii_control");
  EXPECT_EQ(view["running_percent"], nullptr);
  const Json& control = view["control"];
  EXPECT_EQ(control["chunks"], 1);
  EXPECT_EQ(control["failed_chunks"], 0);
  EXPECT_GT(control["run_at"].get<std::int64_t>(), 0);
  ASSERT_EQ(control["findings"].size(), 3u) << control.dump();
  // The findings come by severity, not by line or reply order: Leeds is high, the midwife phrase
  // is marked "m" and Rex is low. The phrase came before Leeds in the reply, and Rex is on an
  // earlier line than the phrase.
  EXPECT_EQ(control["findings"][0], (Json{{"index", 0},
                                          {"surface", "Leeds"},
                                          {"kind", "missed_identifier"},
                                          {"category", "LOCATION"},
                                          {"reason", "a town"},
                                          {"severity", "high"}}));
  EXPECT_EQ(control["findings"][1]["surface"], "the only midwife in Oxbridge");
  EXPECT_EQ(control["findings"][1]["kind"], "indirect_identifier");
  EXPECT_EQ(control["findings"][1]["reason"], "one of a kind");
  EXPECT_EQ(control["findings"][2]["surface"], "Rex");
  EXPECT_EQ(control["findings"][2]["category"], "OTHER");
  EXPECT_EQ(control["findings"][2]["severity"], "low");

  const std::vector<StandInRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The blank line is left out, but the one after it keeps its number 2. A finding's index
  // therefore still points at the right line of the transcript.
  EXPECT_EQ(user_of(requests[0]),
            "Pseudonymized transcript excerpt. Each line starts with its index in brackets.\n\n"
            "[0] P1 lives in Leeds with her dog Rex.\n"
            "[2] She is the only midwife in Oxbridge.");
  EXPECT_NE(system_of(requests[0]).find("Scope already decided (do not second-guess it): Public"),
            std::string::npos);
  EXPECT_EQ(requests[0].json()["max_tokens"], 1024);
  // The last chunk reports 99, and 100 follows only when the run is finished.
  EXPECT_EQ(job_progress(), (std::vector<double>{99.0, 100.0}));
  EXPECT_EQ(ok("get_pii_state"), view);

  // "give it a code": the finding becomes an entity, then leaves the list by its run and place.
  const std::int64_t run_at = control["run_at"].get<std::int64_t>();
  ok("add_pii_entity", {{"job_id", "j1"}, {"category", "LOCATION"}, {"text", "Leeds"}});
  // The place in the list alone would be ambiguous once another check has replaced the findings,
  // so the request also names the run it was read from.
  const Json accepted =
      ok("dismiss_pii_finding", {{"job_id", "j1"}, {"index", 0}, {"run_at", run_at}});
  const Json* leeds = entity_with(accepted, "Leeds");
  ASSERT_TRUE(leeds);
  EXPECT_EQ((*leeds)["code"], "LOC1");
  EXPECT_EQ((*leeds)["status"], "coded");
  EXPECT_EQ(accepted["control"]["findings"].size(), 2u);

  // The next check reads the newly coded place as its code and replaces the stored result.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const Json again = ok("run_pii_control");
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_NE(user_of(server.requests()[1]).find("[0] P1 lives in LOC1 with her dog Rex."),
            std::string::npos);
  // An empty array means a check ran and found nothing. Before any check, the control value itself
  // is null.
  EXPECT_EQ(again["control"]["findings"], Json::array());
  EXPECT_NE(again["control"]["run_at"], run_at);
}

TEST_F(PiiLlmCommandsTest, SecondPassPartsThatDoNotReadAreCountedAndLongLinesAreReadToTheEnd) {
  // A budget of 120 bytes: the first chunk holds 60, the later ones 120, and the long line goes
  // on in pieces that each carry its number.
  const std::string tail = " and everyone knows that the only baker of the village lives in Leeds.";
  segment(0, "Anna Berg said hello.");
  // The text of this line is 137 characters long, more than a 120-byte chunk can hold, so it has
  // to be continued in a further piece.
  segment(1, "Then she told a long story about the harbour, the boats, the market" + tail);
  ok("add_pii_entity", {{"job_id", "j1"}, {"category", "PERSON"}, {"text", "Anna Berg"}});
  LlmStandIn server([&](const StandInRequest&, int index) {
    if (index == 0) return model_says("I could not find anything.");
    // Only the first row is complete. Each later reply repeats it, yet it must be stored once.
    return model_says(R"({"f":[[1,"Leeds","m","L","a town","h"],[1,"the only baker","i","R","one)");
  });
  use(server, 2600);

  const Json view = ok("run_pii_control");
  const Json& control = view["control"];
  const std::vector<StandInRequest> requests = server.requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(control["chunks"], requests.size());
  // Unlike detection, the check does not ask again with smaller chunks. Each unreadable part is
  // counted, and the run still succeeds with what could be salvaged.
  EXPECT_EQ(control["failed_chunks"], requests.size()) << "every reply is cut off or prose";
  std::string sent;
  for (const StandInRequest& request : requests) {
    const std::string user = user_of(request);
    const std::string chunk = user.substr(user.find("\n\n") + 2);
    // Comparing addresses picks out the first request, which works because the loop binds
    // references to the vector's own elements.
    EXPECT_LE(chunk.size(), &request == &requests[0] ? 60u : 120u) << chunk;
    std::size_t at = 0;
    while (at < chunk.size()) {
      // For the last line find() returns npos, and taking the smaller value turns that into the
      // end of the chunk.
      const std::size_t end = std::min(chunk.find('\n', at), chunk.size());
      const std::string line = chunk.substr(at, end - at);
      EXPECT_TRUE(line.starts_with("[0] ") || line.starts_with("[1] ")) << line;
      // Drops the four characters of "[0] " or "[1] " and joins the pieces, so a phrase cut
      // between two chunks can still be found below.
      sent += line.substr(4);
      at = end + 1;
    }
  }
  EXPECT_NE(sent.find("village lives in Leeds."), std::string::npos) << "the line's end was read";
  ASSERT_EQ(control["findings"].size(), 1u) << control.dump();
  EXPECT_EQ(control["findings"][0]["surface"], "Leeds");
  EXPECT_EQ(control["findings"][0]["index"], 1);
  const std::vector<double> progress = job_progress();
  // One event for each chunk and one for the end of the run.
  ASSERT_EQ(progress.size(), requests.size() + 1);
  EXPECT_EQ(progress.back(), 100.0);
  EXPECT_EQ(progress[progress.size() - 2], 99.0);
}

TEST_F(PiiLlmCommandsTest, TheSecondPassCheckRefusesWhatItMustNotReadAndKeepsTheEarlierResult) {
  segment(0, "Anna Berg lives in Leeds.");
  LlmStandIn server([](const StandInRequest&, int index) {
    if (index == 0) return model_says(R"({"f":[[0,"Leeds","m","L","a town","h"]]})");
    return whole_reply(503, "Service Unavailable", "busy");
  });
  use(server);
  auto missing = call("run_pii_control");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Run Find personal data first.");
  EXPECT_FALSE(runs_->get("j1"));

  ok("add_pii_entity", {{"job_id", "j1"}, {"category", "PERSON"}, {"text", "Anna Berg"}});
  const Json first = ok("run_pii_control");
  ASSERT_EQ(first["control"]["findings"].size(), 1u);
  auto failed = call("run_pii_control");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text().find("503"), std::string::npos) << failed.error();
  EXPECT_EQ(ok("get_pii_state")["control"], first["control"]) << "the earlier result stays";
  EXPECT_FALSE(runs_->get("j1"));

  // The same server without the local wrapper. The refusal must come from the kind of provider,
  // since the address is still on loopback.
  util::block_on(runtime_, dispatch_->replace(std::make_shared<llm::OpenAiCompatProvider>(
                               server.base_url("/v1"), "m", std::nullopt)));
  auto cloud = call("run_pii_control");
  ASSERT_FALSE(cloud);
  EXPECT_EQ(cloud.error().text(),
            "The AI model is set to a cloud provider. The second-pass check only runs with a "
            "local model, so the transcript never leaves this machine.");
  auto profile = invoke("get_pii_profile", Json::object());
  ASSERT_TRUE(profile) << profile.error();
  // The profile is sent back as it was read, so llm_enabled is the only thing that changes.
  ok("set_pii_profile", {{"profile", (*profile)["profile"]}, {"llm_enabled", false}});
  // The first round still has the cloud provider in place, yet the message is about the switch.
  // The setting is therefore checked before the kind of provider, and a local model does not get
  // round it.
  for (bool local : {false, true}) {
    if (local) use(server);
    auto off = call("run_pii_control");
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error().text(),
              "AI reading is turned off in Settings → AI, so the second-pass check can't run.");
  }
  // The two are the successful check and the one answered with 503, which also shows that the
  // failed request was not sent again.
  EXPECT_EQ(server.requests().size(), 2u) << "refusals ask the model nothing";
}

}  // namespace
}  // namespace tolvanmere::commands
