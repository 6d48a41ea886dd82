// Both chats headless through the command table, as the interface reaches them: a real library
// file indexed with the generated embedding model, a stand-in provider server on loopback that
// streams OpenAI-compatible replies, and a recorder of the events sent to the page.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "chat/history.hpp"
#include "chat/stream.hpp"
#include "chat/threads.hpp"
#include "commands/all_commands.hpp"
#include "commands/app_handle.hpp"
#include "commands/invoke.hpp"
#include "llm/cloud_providers.hpp"
#include "llm/dispatch.hpp"
#include "models/loopback_http.hpp"
#include "pii/driver.hpp"
#include "pii/privacy_registry.hpp"
#include "search/help_docs.hpp"
#include "search/index.hpp"
#include "search/search_fixture.hpp"
#include "settings/settings_state.hpp"
#include "support/llm_stand_in.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::chat {
namespace {

using testing::LlmStandIn;
using testing::StandInReply;
using testing::StandInRequest;
using testing::wait_until;
using Json = nlohmann::ordered_json;

// Keeps emitted events in arrival order. A turn goes on emitting after its command has returned,
// while the test thread polls the same vector, so reads and writes take one mutex. Name and
// payload are stored together, which lets a test pick out one stream even when several have run.
class EventRecorder final : public events::EventEmitter {
 public:
  // The event name comes as a view and is copied into an owned string, since the record outlives
  // the call. The empty Status reports success, so a turn never sees a failed delivery here.
  Status emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
    return {};
  }
  // Hands out copies in emission order, so the caller can inspect them without the lock while new
  // events arrive. A name that was never emitted gives an empty vector, so check for that before
  // taking front() or back().
  std::vector<Json> payloads(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    for (const auto& [event, payload] : events_) {
      if (event == name) out.push_back(payload);
    }
    return out;
  }
  std::size_t total() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

// A body without a "stream" member counts as not streamed. This is what separates answer requests
// from title requests throughout the tests.
bool is_stream(const StandInRequest& request) {
  return request.json().value("stream", false);
}

// What the provider answers: streamed replies from `stream`, the title request with a quoted
// title.
LlmStandIn::Script provider_script(std::function<StandInReply(const StandInRequest&)> stream) {
  // The callback is moved into the returned closure, which therefore owns it; whatever the
  // callback captured by reference must still outlive the server. Requests that are not streamed
  // never reach the callback, so a counter inside it counts answer attempts alone. The title reply
  // carries outer spaces and quotes on purpose: the thread must end up with the bare words Budget
  // approval.
  return [stream = std::move(stream)](const StandInRequest& request, int) {
    if (is_stream(request)) return stream(request);
    return testing::whole_reply(200, "OK", testing::openai_whole_body("  \"Budget approval\" "));
  };
}

// The prompt of the newest streamed request; a new thread's title request may come after it.
Json last_stream_prompt(LlmStandIn& server) {
  // Each streamed request overwrites the one before, so the last in the server's list wins and
  // later title requests are passed over. With no streamed request the result is a null Json. Call
  // it after settle(), when the turn's request is known to have been made.
  Json prompt;
  for (const auto& request : server.requests()) {
    if (is_stream(request)) prompt = request.json();
  }
  return prompt;
}

// Each piece reaches the page as a delta of its own: two pieces give two delta events and then the
// closing one, as the first test checks.
StandInReply stream_of(const std::vector<std::string>& pieces) {
  return testing::stream_reply(testing::openai_stream_body(pieces));
}

// The shared library of these tests. The word budget stands both in the kickoff job and in the
// private diary, so a search that ignores its scope shows up at once, while holiday occurs in the
// diary alone. The archive folder holds no job and the empty job holds no readable text, for the
// cases with nothing to find or to send.
struct ChatLibrary : testing::SearchLibrary {
  ChatLibrary() {
    folder("sales", "Sales");
    // Team lies inside Sales and the kickoff job lies in Team, so a scope of "sales" finds the job
    // only when subfolders are included.
    folder("team", "Team", "sales");
    folder("private", "Private");
    folder("archive", "Archive");
    job("kickoff", "Kickoff call", "team");
    // Only SPEAKER_00 gets a name. Prompts must show Anna for that label and keep SPEAKER_01 as it
    // stands.
    speaker("kickoff", "SPEAKER_00", "Anna");
    // Start times are in seconds and chosen for their markers: 65 becomes 1:05, and 3700, which is
    // 3600 + 60 + 40, becomes 1:01:40 and so covers the form with hours.
    segment("kickoff", "we approved the budget for the new delivery van", "SPEAKER_00", 65);
    segment("kickoff", "   ", "SPEAKER_00", 70);
    segment("kickoff", "the budget review happens every month", "SPEAKER_01", 3700);
    job("diary", "Diary", "private");
    segment("diary", "the budget for my holiday is small", "SPEAKER_00", 5);
    job("empty", "Empty", "private");
    // Whitespace alone counts as no text: a transcript turn on this job must be refused.
    segment("empty", " \n ", "SPEAKER_00", 0);
  }

  // Waits for the whole indexing run, so a turn started afterwards finds the vectors in place. The
  // ASSERT leaves this helper only; the calling test carries on after a failure.
  void index() {
    auto report = testing::await(search::run_retro_index_all(services()));
    ASSERT_TRUE(report) << report.error();
  }

  // Swaps the provider in the running dispatch state and waits until the swap is done. Call it
  // before the first turn, because the library starts out with a NoopProvider.
  void use_provider(const std::string& base_url) {
    auto provider = std::make_shared<llm::OpenAiCompatProvider>(base_url, "stand-in", "k");
    testing::await(dispatch->replace(provider));
  }

  // Goes through the command table with the shared app handle, so argument parsing and the errors
  // of the command layer are tested too. It blocks until the command replies, which for a chat
  // turn is before the answer has finished streaming.
  Result<Json> invoke(const std::string& name, Json payload) {
    return commands::invoke_blocking(commands::command_table(), util::Runtime::global(), app, name,
                                     std::move(payload));
  }

  // A good reply means that the turn was accepted, not that it was answered. The answer, or its
  // failure, follows as events named "llm:chat:" plus the stream id, so tests call settle() or
  // poll the recorder next.
  Result<Json> transcript_turn(const std::string& job, const std::string& thread,
                               const std::string& query, const std::string& stream) {
    return invoke(
        "chat_with_transcript_streaming",
        {{"request",
          {{"job_id", job}, {"thread_id", thread}, {"query", query}, {"stream_id", stream}}}});
  }

  // Without a folder_scope argument the request carries an explicit JSON null, not a missing
  // member. An empty array is a different value and is passed as such.
  Result<Json> library_turn(const std::string& thread, const std::string& query,
                            const std::string& stream, const std::string& mode,
                            Json folder_scope = nullptr) {
    return invoke("chat_with_library_streaming", {{"request",
                                                   {{"thread_id", thread},
                                                    {"query", query},
                                                    {"stream_id", stream},
                                                    {"context_mode", mode},
                                                    {"folder_scope", folder_scope}}}});
  }

  // Expects the command to succeed. A thread whose rows are gone gives an empty array and not an
  // error, which the tests use to check a deletion.
  Json messages(const std::string& thread) {
    return invoke("get_chat_thread_messages", {{"threadId", thread}}).value();
  }

  // Waits for the stream's last event and for the answer's row.
  void settle(const std::string& stream, const std::string& thread, std::size_t rows) {
    // Both conditions are needed. The last event and the answer's row are separate effects, so
    // seeing one doesn't prove the other. The row count also covers the notice sent before a
    // retry: it is not a delta, yet the turn is still running. Rows are counted over the whole
    // thread, questions included, so a first answered turn waits for 2 and the next one for 4.
    EXPECT_TRUE(wait_until([&] {
      auto events = recorder->payloads("llm:chat:" + stream);
      return !events.empty() && events.back()["kind"] != "delta" && messages(thread).size() >= rows;
    })) << "stream "
        << stream << " did not settle";
  }

  std::shared_ptr<EventRecorder> recorder = std::make_shared<EventRecorder>();
  // Held as a member as well as in the app handle, so a test can replace the provider or set the
  // privacy layer on the same object that the commands use.
  std::shared_ptr<llm::LlmDispatchState> dispatch =
      std::make_shared<llm::LlmDispatchState>(std::make_shared<llm::NoopProvider>());
  // Members are initialised in the order of their declaration, so this one has to stay below
  // recorder and dispatch, which its lambda reads. The db and embed handles come from the base
  // class, which is complete by then.
  std::shared_ptr<commands::AppHandle> app = [this] {
    auto handle = std::make_shared<commands::AppHandle>();
    handle->states().manage(db);
    handle->states().manage(embed);
    handle->states().manage(dispatch);
    handle->states().manage(std::make_shared<StreamRegistry>());
    // The type is spelled out so that the recorder is registered as the EventEmitter interface;
    // deduction from the argument would give EventRecorder.
    handle->states().manage<events::EventEmitter>(recorder);
    return handle;
  }();
};

// Follows one thread through its whole life: first turn, events, stored rows, prompt, title,
// lists, second turn and deletion. The steps build on each other, since the second turn's prompt
// is made from the rows the first one left.
TEST(TranscriptChat, StreamsAnAnswerWithTimeLinksAndKeepsTheThread) {
  ChatLibrary lib;
  LlmStandIn server(provider_script([](const StandInRequest&) {
    return stream_of({"The budget was ", "approved [t=1:05]."});
  }));
  lib.use_provider(server.base_url("/v1"));

  // The outer spaces are deliberate. The stored message keeps the question as typed, while the
  // prompt carries it trimmed; both are checked below.
  auto reply = lib.transcript_turn("kickoff", "t1", "  What about the budget?  ", "s-1");
  ASSERT_TRUE(reply) << reply.error();
  // The mode "full" says that the whole transcript goes into the prompt. A long one is answered in
  // mode "rag" instead, as the harbour walk test shows.
  EXPECT_EQ(*reply, Json({{"mode", "full"}}));
  lib.settle("s-1", "t1", 2);

  auto events = lib.recorder->payloads("llm:chat:s-1");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], Json({{"kind", "delta"}, {"text", "The budget was "}}));
  EXPECT_EQ(events[1], Json({{"kind", "delta"}, {"text", "approved [t=1:05]."}}));
  EXPECT_EQ(events[2]["kind"], "done");

  auto stored = lib.messages("t1");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["role"], "user");
  EXPECT_EQ(stored[0]["content"], "  What about the budget?  ");
  EXPECT_EQ(stored[1]["role"], "assistant");
  EXPECT_EQ(stored[1]["content"], "The budget was approved [t=1:05].");

  // The prompt holds the job's lines behind their time markers, and nothing of other jobs.
  std::optional<Json> prompt;
  for (const auto& request : server.requests()) {
    if (is_stream(request)) prompt = request.json();
  }
  ASSERT_TRUE(prompt);
  // Message 0 holds the instructions and message 1 the material; the new question is the last of
  // the list. The other tests rely on the same positions.
  const std::string material = (*prompt)["messages"][1]["content"];
  EXPECT_NE(material.find("[t=1:05] Anna: we approved the budget for the new delivery van\n"),
            std::string::npos);
  EXPECT_NE(material.find("[t=1:01:40] SPEAKER_01: the budget review"), std::string::npos);
  // The word stands only in the diary job, so finding it here would mean that another job's text
  // had leaked into this prompt.
  EXPECT_EQ(material.find("holiday"), std::string::npos);
  EXPECT_EQ((*prompt)["messages"].back()["content"], "What about the budget?");

  // The title comes from the model, without its quotes; the thread is listed for its job only.
  ASSERT_TRUE(wait_until([&] {
    auto thread = lib.invoke("get_chat_thread", {{"threadId", "t1"}});
    return thread && (*thread)["title"] == "Budget approval";
  }));
  auto listed = lib.invoke("list_chat_threads", {{"jobId", "kickoff"}});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["message_count"], 2);
  EXPECT_EQ(lib.invoke("list_chat_threads", {{"jobId", "diary"}})->size(), 0u);
  EXPECT_EQ(lib.invoke("list_library_chat_threads", Json::object())->size(), 0u);

  // A second turn sees the first question and answer, and keeps the generated title.
  auto second = lib.transcript_turn("kickoff", "t1", "And the van?", "s-2");
  ASSERT_TRUE(second) << second.error();
  lib.settle("s-2", "t1", 4);
  const Json last = last_stream_prompt(server);
  // Three messages come before the history, so the earlier question and answer sit at 3 and 4 and
  // the new question at 5, six in all. A change to the number of leading messages shifts these
  // indices in the other tests too.
  ASSERT_EQ(last["messages"].size(), 6u);
  EXPECT_EQ(last["messages"][3]["content"], "What about the budget?");
  EXPECT_EQ(last["messages"][4]["role"], "assistant");
  EXPECT_EQ((*lib.invoke("get_chat_thread", {{"threadId", "t1"}}))["title"], "Budget approval");

  ASSERT_TRUE(lib.invoke("delete_chat_thread", {{"jobId", "kickoff"}, {"threadId", "t1"}}));
  EXPECT_EQ(lib.messages("t1").size(), 0u);
  // Deleting twice is an error, not a silent success. The text names both ids, because the row is
  // looked up by thread and job together.
  auto again = lib.invoke("delete_chat_thread", {{"jobId", "kickoff"}, {"threadId", "t1"}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "delete_thread: no row for id=t1 job_id=kickoff");
}

// A document's passages have no times: the prompt cites each by its place, not as [t=0:00].
TEST(TranscriptChat, ADocumentsLinesCarryTheirPassageNumbers) {
  ChatLibrary lib;
  lib.job("memo", "Memo", "private");
  // The job is created like a recording and then turned into a document, before the turn reads it.
  // Its segments all start at 0, so time markers would be the same for each and could not tell
  // them apart.
  lib.seed().update("jobs", {{"source_kind", "document"}}, {{"id", "memo"}});
  lib.segment("memo", "the van budget is approved", "SPEAKER_00", 0);
  // The blank passage is left out of the prompt but keeps its number: the next line is cited as
  // passage 3, not 2. Numbers therefore follow the stored segments and not the printed lines.
  lib.segment("memo", " ", "SPEAKER_00", 0);
  lib.segment("memo", "delivery starts in May", "SPEAKER_00", 0);
  LlmStandIn server(
      provider_script([](const StandInRequest&) { return stream_of({"In May [passage=3]."}); }));
  lib.use_provider(server.base_url("/v1"));
  auto reply = lib.transcript_turn("memo", "m1", "When does delivery start?", "s-m");
  ASSERT_TRUE(reply) << reply.error();
  lib.settle("s-m", "m1", 2);
  const std::string material = last_stream_prompt(server)["messages"][1]["content"];
  // The two lines are searched for as one string, which also proves that nothing was printed
  // between them for the blank passage.
  EXPECT_NE(material.find("[passage=1] SPEAKER_00: the van budget is approved\n"
                          "[passage=3] SPEAKER_00: delivery starts in May\n"),
            std::string::npos)
      << material;
  EXPECT_EQ(material.find("[t="), std::string::npos) << material;
  const std::string system = last_stream_prompt(server)["messages"][0]["content"];
  EXPECT_NE(system.find("`[passage=N]`"), std::string::npos) << system;
}

TEST(TranscriptChat, RefusesWhatItCannotAnswerBeforeStoringAnything) {
  ChatLibrary lib;
  LlmStandIn server(provider_script([](const StandInRequest&) { return stream_of({"x"}); }));
  lib.use_provider(server.base_url("/v1"));

  // The provider is ready and would answer, so this refusal comes from the job's lack of text and
  // not from a missing model.
  auto blank = lib.transcript_turn("empty", "t0", "anything?", "s0");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text(), "nothing to chat about: this job has no transcript text");
  auto bad_stream = lib.transcript_turn("kickoff", "t0", "anything?", "has space");
  ASSERT_FALSE(bad_stream);
  EXPECT_NE(bad_stream.error().text().find("invalid stream_id"), std::string::npos);
  // Checked after both refusals: neither the blank job nor the malformed stream id may leave a
  // thread behind, or the lists would show a conversation that never began.
  EXPECT_EQ(lib.seed().count("chat_threads"), 0);

  // A thread names one conversation: not another job's, and not a library thread.
  ASSERT_TRUE(lib.transcript_turn("kickoff", "t-kick", "budget?", "s1"));
  lib.settle("s1", "t-kick", 2);
  auto other_job = lib.transcript_turn("diary", "t-kick", "holiday?", "s2");
  ASSERT_FALSE(other_job);
  EXPECT_EQ(other_job.error().text(), "thread t-kick belongs to job kickoff, not to job diary");
  // The two rows are the question and answer of the accepted turn; the refused one added nothing
  // to the thread it named.
  EXPECT_EQ(lib.messages("t-kick").size(), 2u);

  // Written straight into the table: a null job_id is what makes the row a library thread. It lets
  // the mismatch be tested without running a library turn first.
  lib.seed().insert("chat_threads", {{"id", "t-lib"},
                                     {"job_id", nullptr},
                                     {"context_mode", "none"},
                                     {"scope_json", "{}"},
                                     {"title", "Library"},
                                     {"created_at", 1},
                                     {"updated_at", 1}});
  auto library_thread = lib.transcript_turn("kickoff", "t-lib", "budget?", "s3");
  ASSERT_FALSE(library_thread);
  EXPECT_NE(library_thread.error().text().find("is a library chat thread"), std::string::npos);
  EXPECT_EQ(lib.messages("t-lib").size(), 0u);
  // The same rule from the other side: a thread that belongs to a job can't be continued from the
  // library chat, even in the mode that uses no library material.
  auto as_job = lib.library_turn("t-kick", "budget?", "s4", "none");
  ASSERT_FALSE(as_job);
  EXPECT_EQ(as_job.error().text(),
            "start_library_turn: thread t-kick belongs to job kickoff \u2014 not a library thread");
}

TEST(TranscriptChat, ProviderErrorShowsItsTextAndStoresNoAnswer) {
  ChatLibrary lib;
  LlmStandIn server(provider_script([](const StandInRequest&) {
    // The failing reply covers streamed requests only, and its plain text body has to reach the
    // user inside the error message.
    return testing::whole_reply(500, "Internal Server Error", "model overloaded", "text/plain");
  }));
  lib.use_provider(server.base_url("/v1"));
  ASSERT_TRUE(lib.transcript_turn("kickoff", "t1", "budget?", "s1"));
  ASSERT_TRUE(wait_until([&] { return !lib.recorder->payloads("llm:chat:s1").empty(); }));
  // The absence of something can't be polled for. The pause gives an unwanted delta, a closing
  // "done" or a stored answer time to appear before the checks below look for them.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto events = lib.recorder->payloads("llm:chat:s1");
  ASSERT_FALSE(events.empty());
  for (const Json& e : events) EXPECT_EQ(e["kind"], "error");
  EXPECT_NE(events.back()["message"].get<std::string>().find("model overloaded"),
            std::string::npos);
  auto stored = lib.messages("t1");
  ASSERT_EQ(stored.size(), 1u);  // the question only
  EXPECT_EQ(stored[0]["role"], "user");
}

TEST(TranscriptChat, AnUnreachableServerEndsTheStreamWithItsCodeAndAddress) {
  ChatLibrary lib;
  int port;
  {
    LlmStandIn gone(provider_script(
        [](const StandInRequest&) { return testing::whole_reply(200, "OK", "", "text/plain"); }));
    port = gone.port();
  }
  lib.use_provider("http://127.0.0.1:" + std::to_string(port) + "/v1");
  ASSERT_TRUE(lib.transcript_turn("kickoff", "t1", "budget?", "s1"));
  ASSERT_TRUE(wait_until([&] { return !lib.recorder->payloads("llm:chat:s1").empty(); }));
  const Json event = lib.recorder->payloads("llm:chat:s1").back();
  EXPECT_EQ(event["kind"], "error");
  EXPECT_EQ(event["code"], "unavailable");
  EXPECT_EQ(event["server"], "127.0.0.1:" + std::to_string(port));
  // The line break belongs to the message: the network error stands on a line of its own below the
  // text for the user.
  EXPECT_NE(event["message"].get<std::string>().find("\nnetwork error: connect: "),
            std::string::npos)
      << event.dump();
}

// A streamed record that is not JSON: the rest of the answer still arrives, but the answer is
// kept marked incomplete and the stream ends by telling the user.
TEST(TranscriptChat, AnUnreadableStreamRecordLeavesAMarkedAnswerAndSaysSo) {
  ChatLibrary lib;
  LlmStandIn server(provider_script([](const StandInRequest&) {
    // stream_of supplies the reply as a stream and its pieces are then replaced. The second record
    // is cut inside its JSON but ends with the blank line that closes an event, so the damage
    // stays within that one record and the next can still be read.
    StandInReply reply = stream_of({"x"});
    reply.pieces = {testing::openai_chunk_event("Half of "), "data: {\"choices\":[{\"del\n\n",
                    testing::openai_chunk_event("it"), "data: [DONE]\n\n"};
    return reply;
  }));
  lib.use_provider(server.base_url("/v1"));
  ASSERT_TRUE(lib.transcript_turn("kickoff", "t1", "budget?", "s1"));
  lib.settle("s1", "t1", 2);
  const Json last = lib.recorder->payloads("llm:chat:s1").back();
  EXPECT_EQ(last["kind"], "error");
  EXPECT_NE(last["message"].get<std::string>().find("the answer may be incomplete"),
            std::string::npos)
      << last.dump();
  // Sorting by id in descending order picks the newest row. The text on both sides of the bad
  // record is joined to "Half of it", and the 1 marks it as incomplete.
  EXPECT_EQ(lib.seed().value("chat_thread_messages", "{content}|{incomplete}",
                             {{"thread_id", "t1"}}, "id DESC"),
            "Half of it|1");
}

// A provider that refuses with 429 and a Retry-After: within the bound the request is sent again
// after that wait, which the user is told of; beyond it the refusal ends the turn.
TEST(TranscriptChat, TooManyRequestsIsTriedAgainAfterTheWaitTheProviderAsks) {
  // A Retry-After value, and whether the turn should end with an answer after it.
  struct Case {
    std::string retry_after;
    bool answered;
  };
  // A wait of 2 seconds is short enough to try again. 120 seconds is beyond the bound, and the
  // form with a date instead of seconds also ends the turn at the refusal.
  for (const Case& c :
       {Case{"2", true}, Case{"120", false}, Case{"Wed, 21 Oct 2015 07:28:00 GMT", false}}) {
    ChatLibrary lib;
    // Declared before the server, so it is destroyed after it: the script holds a reference to the
    // counter and may run on the server's side for as long as the server lives.
    std::atomic<int> streams{0};
    LlmStandIn server(provider_script([&](const StandInRequest&) {
      // The first streamed request alone is refused. A second one is answered, so a count of 2
      // proves exactly one retry and a count of 1 proves none.
      if (streams++ == 0) {
        StandInReply busy = testing::whole_reply(429, "Too Many Requests",
                                                 R"({"error":{"message":"rate limited"}})");
        busy.extra_headers = "Retry-After: " + c.retry_after + "\r\n";
        return busy;
      }
      return stream_of({"After ", "the wait"});
    }));
    lib.use_provider(server.base_url("/v1"));
    ASSERT_TRUE(lib.transcript_turn("kickoff", "t1", "budget?", "s1"));
    // An answered turn leaves question and answer, a refused one just the question. In the
    // answered case the count of 2 is what keeps settle() waiting through the pause, because the
    // notice alone already looks like a last event.
    lib.settle("s1", "t1", c.answered ? 2 : 1);
    const auto events = lib.recorder->payloads("llm:chat:s1");
    ASSERT_FALSE(events.empty()) << c.retry_after;
    if (c.answered) {
      EXPECT_EQ(events.front(),
                Json({{"kind", "notice"},
                      {"message",
                       "The provider is busy (too many requests); trying again in 2 s\u2026"}}));
      EXPECT_EQ(events.back()["kind"], "done");
      EXPECT_EQ(streams.load(), 2);
      auto stored = lib.messages("t1");
      ASSERT_EQ(stored.size(), 2u);
      EXPECT_EQ(stored[1]["content"], "After the wait");
    } else {
      EXPECT_EQ(events.back()["kind"], "error") << c.retry_after;
      EXPECT_EQ(streams.load(), 1) << c.retry_after;
      EXPECT_EQ(lib.messages("t1").size(), 1u);
    }
  }
}

TEST(TranscriptChat, CancelMidStreamLeavesAMarkedPartialAnswer) {
  ChatLibrary lib;
  LlmStandIn server(provider_script([](const StandInRequest&) {
    StandInReply reply = stream_of({"Half of "});
    // There is no closing [DONE] record here and the connection stays open, so the turn can end
    // only through the cancel command.
    reply.pieces = {testing::openai_chunk_event("Half of "), testing::openai_chunk_event("it")};
    reply.endless = true;  // the model keeps the connection open
    return reply;
  }));
  lib.use_provider(server.base_url("/v1"));
  ASSERT_TRUE(lib.transcript_turn("kickoff", "t1", "budget?", "s1"));
  // Cancelling before both pieces have arrived would store a shorter text, and the comparison with
  // "Half of it" would depend on timing.
  ASSERT_TRUE(wait_until([&] { return lib.recorder->payloads("llm:chat:s1").size() >= 2; }));
  auto cancelled = lib.invoke("cancel_chat_stream", {{"streamId", "s1"}});
  ASSERT_TRUE(cancelled) << cancelled.error();
  // True means that a running stream with this id was found and cancelled. The same call at the
  // end of the test gives false, since the stream is over by then.
  EXPECT_EQ(*cancelled, Json(true));
  lib.settle("s1", "t1", 2);
  auto events = lib.recorder->payloads("llm:chat:s1");
  EXPECT_EQ(events.back(), Json({{"kind", "error"}, {"message", "cancelled"}}));
  auto stored = lib.messages("t1");
  ASSERT_EQ(stored.size(), 2u);
  // Kept as an ordinary answer that every reader of threads knows, with the three members of
  // the record; the mark that keeps it from the model lives in its own column.
  EXPECT_EQ(stored[1].dump(), Json({{"role", "assistant"},
                                    {"content", "Half of it"},
                                    {"created_at", stored[1]["created_at"]}})
                                  .dump());
  EXPECT_EQ(lib.seed().value("chat_thread_messages", "{role}|{incomplete}", {{"thread_id", "t1"}},
                             "id DESC"),
            "assistant|1");
  EXPECT_EQ(*lib.invoke("cancel_chat_stream", {{"streamId", "s1"}}), Json(false));
}

// The next turn after a cut stream sends the partial answer between the two questions, so the
// roles still alternate: in a transcript thread and in a library thread alike.
TEST(ChatHistory, TheTurnAfterACutStreamCarriesThePartialAnswer) {
  for (const std::string mode : {"job", "library"}) {
    ChatLibrary lib;
    // The transcript mode sends the short kickoff job whole, so the index is built for the library
    // mode only.
    if (mode == "library") lib.index();
    std::atomic<int> streams = 0;
    LlmStandIn server(provider_script([&](const StandInRequest&) {
      // The first streamed request never ends by itself and later ones get a normal answer, so the
      // second turn can settle without being cancelled.
      if (streams++ > 0) return stream_of({"Second answer."});
      StandInReply reply = stream_of({"Half of "});
      reply.pieces = {testing::openai_chunk_event("Half of "), testing::openai_chunk_event("it")};
      reply.endless = true;
      return reply;
    }));
    lib.use_provider(server.base_url("/v1"));
    auto turn = [&](const std::string& question, const std::string& stream) {
      return mode == "job" ? lib.transcript_turn("kickoff", "t1", question, stream)
                           : lib.library_turn("t1", question, stream, "library", Json::array());
    };
    ASSERT_TRUE(turn("What about the budget?", "s1")) << mode;
    ASSERT_TRUE(wait_until([&] { return lib.recorder->payloads("llm:chat:s1").size() >= 2; }));
    ASSERT_TRUE(lib.invoke("cancel_chat_stream", {{"streamId", "s1"}}));
    // The partial answer has to be stored before the next turn starts, because that turn builds
    // its history from the thread's rows.
    lib.settle("s1", "t1", 2);
    ASSERT_TRUE(turn("And the deadline?", "s2")) << mode;
    lib.settle("s2", "t1", 4);
    const Json prompt = last_stream_prompt(server);
    const auto& sent = prompt["messages"];
    // Guards the arithmetic below: with fewer than three messages, last - 2 would wrap around, as
    // the sizes are unsigned.
    ASSERT_GE(sent.size(), 3u) << prompt.dump();
    const std::size_t last = sent.size() - 1;
    EXPECT_EQ(sent[last]["role"], "user") << mode;
    EXPECT_NE(sent[last]["content"].get<std::string>().find("And the deadline?"), std::string::npos)
        << mode;
    EXPECT_EQ(sent[last - 1]["role"], "assistant") << mode;
    // The note is added for the model while the prompt is built. The stored row holds the bare
    // text, with the incomplete mark in its own column.
    EXPECT_EQ(sent[last - 1]["content"], "Half of it" + std::string(kCutAnswerNote)) << mode;
    EXPECT_EQ(sent[last - 2]["role"], "user") << mode;
    EXPECT_EQ(sent[last - 2]["content"], "What about the budget?") << mode;
  }
}

TEST(TranscriptChat, LongThreadsSendABoundedHistory) {
  ChatLibrary lib;
  LlmStandIn server(provider_script([](const StandInRequest&) { return stream_of({"ok"}); }));
  lib.use_provider(server.base_url("/v1"));
  lib.seed().insert("chat_threads", {{"id", "long"},
                                     {"job_id", "kickoff"},
                                     {"title", "Long"},
                                     {"created_at", 1},
                                     {"updated_at", 1}});
  const std::string turn(3000, 'h');
  // Questions and answers in turn, the last question answered by a cut answer.
  for (int i = 0; i < 21; ++i) {
    // Even rounds are questions, so 0 to 20 gives 11 questions and 10 answers and ends on a
    // question. The times run from 2 to 22, and the cut answer at 30 comes after them.
    lib.seed().insert("chat_thread_messages", {{"thread_id", "long"},
                                               {"role", i % 2 ? "assistant" : "user"},
                                               {"content", turn},
                                               {"created_at", i + 2}});
  }
  lib.seed().insert("chat_thread_messages", {{"thread_id", "long"},
                                             {"role", "assistant"},
                                             {"content", "cut short"},
                                             {"created_at", 30},
                                             {"incomplete", 1}});
  ASSERT_TRUE(lib.transcript_turn("kickoff", "long", "next?", "s1"));
  // 21 seeded turns, the cut answer, the new question and its answer make 24 rows.
  lib.settle("s1", "long", 24);
  const Json prompt = last_stream_prompt(server);
  std::size_t history_chars = 0;
  const auto& sent = prompt["messages"];
  // Counts what lies between the three leading messages and the new question. Three full turns
  // make 9000 characters; a fourth would make 12000 before the cut answer is counted and so pass
  // the limit. The lower bound catches a history trimmed too far.
  for (std::size_t i = 3; i + 1 < sent.size(); ++i) {
    const std::string content = sent[i]["content"];
    history_chars += content.size();
  }
  EXPECT_LE(history_chars, 12000u);
  EXPECT_GE(history_chars, 9000u);
  // The kept part must begin with a question. Starting on an answer would show the model a reply
  // to something it can't see.
  EXPECT_EQ(sent[3]["role"], "user");
  // The cut answer is the last of the history, right before the new question.
  EXPECT_EQ(sent[sent.size() - 2]["content"], "cut short" + std::string(kCutAnswerNote));
}

// A 10 MB answer in the thread: the next request still carries the question that produced it,
// every message cut to the window, and never two questions in a row.
TEST(TranscriptChat, AHugeAnswerIsCutAndKeepsItsQuestion) {
  ChatLibrary lib;
  LlmStandIn server(provider_script([](const StandInRequest&) { return stream_of({"ok"}); }));
  lib.use_provider(server.base_url("/v1"));
  lib.seed().insert("chat_threads", {{"id", "big"},
                                     {"job_id", "kickoff"},
                                     {"title", "Big"},
                                     {"created_at", 1},
                                     {"updated_at", 1}});
  // The last question has no answer row. Sending it would put two questions side by side, so it
  // has to drop out of the prompt although it is newer than the huge answer.
  const std::vector<std::pair<std::string, std::string>> stored = {
      {"user", "what did Anna approve?"},
      {"assistant", std::string(10'000'000, 'x')},
      {"user", "and the van?"},  // its answer failed: never stored
  };
  for (std::size_t i = 0; i < stored.size(); ++i) {
    lib.seed().insert("chat_thread_messages", {{"thread_id", "big"},
                                               {"role", stored[i].first},
                                               {"content", stored[i].second},
                                               {"created_at", static_cast<std::int64_t>(i + 2)}});
  }
  ASSERT_TRUE(lib.transcript_turn("kickoff", "big", "and the month?", "s1"));
  // Three seeded rows, the new question and its answer make five.
  lib.settle("s1", "big", 5);
  const Json prompt = last_stream_prompt(server);
  const auto& sent = prompt["messages"];
  // Three leading messages, the first question, its shortened answer and the new question. The
  // failure text is cut to 2000 characters, since the dump could otherwise be enormous if the
  // answer had not been shortened.
  ASSERT_EQ(sent.size(), 6u) << sent.dump().substr(0, 2000);
  EXPECT_EQ(sent[3]["content"], "what did Anna approve?");
  EXPECT_EQ(sent[4]["role"], "assistant");
  EXPECT_LE(char_count(sent[4]["content"].get<std::string>()), 12000u);
  EXPECT_EQ(sent[5]["content"], "and the month?");
  // Starts at 1 to compare each message with the one before it. The leading messages are included,
  // so the material may not run into the first question as a second user message either.
  for (std::size_t i = 1; i < sent.size(); ++i) {
    EXPECT_FALSE(sent[i]["role"] == "user" && sent[i - 1]["role"] == "user") << i;
  }
}

TEST(LibraryChat, CitesOnlyJobsOfTheScopedFolderAndKeepsTheScope) {
  ChatLibrary lib;
  lib.index();
  LlmStandIn server(provider_script(
      [](const StandInRequest&) { return stream_of({"Approved [kickoff:t=1:05]."}); }));
  lib.use_provider(server.base_url("/v1"));

  auto reply = lib.library_turn("lib1", "What was decided about the budget?", "L1", "library",
                                Json::array({"sales"}));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["context_mode"], "library");
  // The vectors have been built by index(), so the search by meaning takes part and the reply
  // doesn't report a search by words alone.
  EXPECT_EQ((*reply)["words_only"], false);
  ASSERT_FALSE((*reply)["sources"].empty());
  // The diary mentions the budget too but lies in the private folder, so a single source from it
  // would show that the scope was not applied.
  for (const Json& source : (*reply)["sources"]) EXPECT_EQ(source["job_id"], "kickoff");
  lib.settle("L1", "lib1", 2);
  const Json prompt = last_stream_prompt(server);
  const std::string block = prompt["messages"][1]["content"];
  EXPECT_NE(block.find("## Source: \"Kickoff call\""), std::string::npos);
  EXPECT_NE(block.find("[kickoff:t=1:05]"), std::string::npos);
  EXPECT_EQ(block.find("diary"), std::string::npos);
  EXPECT_EQ(lib.messages("lib1")[1]["content"], "Approved [kickoff:t=1:05].");

  // A later turn asking for another folder still runs in the stored scope.
  auto second = lib.library_turn("lib1", "and the holiday budget?", "L2", "library",
                                 Json::array({"private"}));
  ASSERT_TRUE(second) << second.error();
  // The thread's first turn fixed its scope to "sales". The "private" in this request is ignored,
  // so the diary stays out although the question asks about the holiday.
  for (const Json& source : (*second)["sources"]) EXPECT_EQ(source["job_id"], "kickoff");
  lib.settle("L2", "lib1", 4);
  auto threads = lib.invoke("list_library_chat_threads", Json::object());
  ASSERT_EQ(threads->size(), 1u);
  EXPECT_EQ((*threads)[0]["job_id"], nullptr);
  ASSERT_TRUE(lib.invoke("delete_library_chat_thread", {{"threadId", "lib1"}}));
  EXPECT_EQ(lib.invoke("list_library_chat_threads", Json::object())->size(), 0u);
}

// A project's coded speaker goes to a cloud provider as the code and reads as the name again.
TEST(LibraryChat, CodedNamesOfAProjectGoOutAsTheirCodes) {
  ChatLibrary lib;
  lib.index();
  // Names are coded only once a privacy layer is set on the dispatch state; the other tests run
  // without one and send names as they are.
  lib.dispatch->set_privacy(std::make_shared<pii::RegistryPrivacy>());
  lib.app->states().manage(std::make_shared<settings::SettingsState>(
      settings::default_app_settings(), lib.library_path().parent_path() / "settings"));
  lib.app->states().manage(std::make_shared<pii::PiiRuns>());
  // The entity is added before the turn, so the name is already known when the prompt is built. It
  // occurs there twice over, as the speaker's name and in the question itself.
  auto coded =
      lib.invoke("add_pii_entity",
                 {{"request", {{"job_id", "kickoff"}, {"category", "PERSON"}, {"text", "Anna"}}}});
  ASSERT_TRUE(coded) << coded.error();
  // The code is split across two pieces, "P" and "1 approved". Turning it back into the name
  // therefore can't work piece by piece: an unfinished code has to be held until the rest arrives.
  LlmStandIn server(provider_script([](const StandInRequest&) {
    return stream_of({"P", "1 approved [kickoff:t=1:05]."});
  }));
  lib.use_provider(server.base_url("/v1"));
  auto reply = lib.library_turn("lib9", "Did Anna approve the budget?", "C1", "library",
                                Json::array({"sales"}));
  ASSERT_TRUE(reply) << reply.error();
  lib.settle("C1", "lib9", 2);
  // Goes over all the requests and not just the streamed ones, so a title request that reveals the
  // name fails the test as well.
  for (const StandInRequest& request : server.requests()) {
    EXPECT_EQ(request.body.find("Anna"), std::string::npos) << request.body;
  }
  const Json prompt = last_stream_prompt(server);
  EXPECT_NE(prompt.dump().find("P1"), std::string::npos) << prompt.dump();
  // The deltas are joined before comparing, because restoring the name may move the borders
  // between them. What the user reads in total is what counts.
  std::string shown;
  for (const Json& event : lib.recorder->payloads("llm:chat:C1")) {
    if (event["kind"] == "delta") shown += event["text"].get<std::string>();
  }
  EXPECT_EQ(shown, "Anna approved [kickoff:t=1:05].");
  EXPECT_EQ(lib.messages("lib9")[1]["content"], "Anna approved [kickoff:t=1:05].");
}

// Without the search model a library chat answers from the passages its words find, says that
// meaning search needs the model, and asks a stand-in of the model hub for nothing: neither the
// library turn nor the general one, whose help pages are found the same way.
TEST(LibraryChat, WithoutTheSearchModelAnswersFromTheWordsAndFetchesNothing) {
  ChatLibrary lib;
  testing::TempDir empty;
  // The models folder is an empty temporary one, so no search model can be found on disk. It stays
  // empty unless something is downloaded, which is checked at the end.
  testing::ScopedEnv models("TOLVANMERE_MODELS_DIR", empty.path().string());
  testing::LoopbackHttpServer hub(
      [](const testing::HttpRequest&, int) { return testing::http_reply(404, "Not Found", ""); });
  testing::ScopedEnv base("TOLVANMERE_MODEL_BASE_URL", hub.base_url());
  testing::ScopedEnv hub_name("TOLVANMERE_MODEL_HUB", hub.base_url());
  const search::AppDoc& dictation = search::app_docs().front();
  // Stores one help page under the database lock. The library index is not built in this test,
  // because that would need the model.
  auto synced =
      lib.db->with_lock([&](db::Connection& conn) { return search::sync_one_db(conn, dictation); });
  ASSERT_TRUE(synced) << synced.error();
  LlmStandIn server(provider_script(
      [](const StandInRequest&) { return stream_of({"Approved [kickoff:t=1:05]."}); }));
  lib.use_provider(server.base_url("/v1"));

  auto reply = lib.library_turn("words", "What was decided about the delivery van?", "W1",
                                "library", Json::array({"sales"}));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["words_only"], true);
  // The question's words are not all in any passage: the one with most of the rarer ones leads.
  ASSERT_FALSE((*reply)["sources"].empty()) << reply->dump();
  for (const Json& source : (*reply)["sources"]) EXPECT_EQ(source["job_id"], "kickoff");
  EXPECT_EQ((*reply)["sources"][0]["text"], "we approved the budget for the new delivery van");
  lib.settle("W1", "words", 2);
  const std::string block = last_stream_prompt(server)["messages"][1]["content"];
  EXPECT_NE(block.find("[kickoff:t=1:05] Anna: we approved the budget for the new delivery van"),
            std::string::npos)
      << block;
  EXPECT_EQ(lib.messages("words")[1]["content"], "Approved [kickoff:t=1:05].");

  auto general =
      lib.library_turn("words-general", "How do I use dictation with the hotkey?", "W2", "none");
  ASSERT_TRUE(general) << general.error();
  // The flag speaks of library passages only: the general mode reports false even here, where the
  // help page was found without the model.
  EXPECT_EQ((*general)["words_only"], false);
  lib.settle("W2", "words-general", 2);
  const std::string help = last_stream_prompt(server)["messages"][1]["content"];
  EXPECT_TRUE(help.starts_with("## App documentation: \"Dictation\"")) << help;

  // The streamed text is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(hub.requests().empty()) << hub.requests().front().path;
  EXPECT_TRUE(std::filesystem::is_empty(empty.path())) << "a chat fetched model files";
  // The lock is held while the model pointer is read. Null shows that neither turn loaded a model.
  auto lock = lib.embed->lock();
  EXPECT_EQ(lib.embed->model(), nullptr);
}

// A long transcript with stored vectors is answered from its best passages; when the search
// model has gone since, those are found by the question's words and the hub is not asked.
TEST(TranscriptChat, LongTranscriptWithoutTheSearchModelFindsPassagesByWords) {
  ChatLibrary lib;
  testing::TempDir empty;
  testing::ScopedEnv models("TOLVANMERE_MODELS_DIR", empty.path().string());
  testing::LoopbackHttpServer hub(
      [](const testing::HttpRequest&, int) { return testing::http_reply(404, "Not Found", ""); });
  testing::ScopedEnv base("TOLVANMERE_MODEL_BASE_URL", hub.base_url());
  testing::ScopedEnv hub_name("TOLVANMERE_MODEL_HUB", hub.base_url());
  lib.job("long", "Harbour walk");
  std::int64_t first = 0;
  // Sixty paragraphs of more than 200 characters come to over 12,000, enough for the turn to pick
  // passages instead of sending the whole transcript. None of them mentions a crane.
  for (int i = 0; i < 60; ++i) {
    const std::int64_t id = lib.segment(
        "long",
        "Paragraph " + std::to_string(i) +
            " of the harbour walk goes over the quays one by one, the bollards and the "
            "moorings, what the inspectors wrote down about each of them and when they plan to "
            "come back for the next visit before the winter.",
        "SPEAKER_00", i * 10.0);
    if (i == 0) first = id;
  }
  // 700 seconds is 11 minutes and 40 seconds, hence the marker 11:40 expected in the prompt.
  lib.segment("long", "the crane on the north pier broke down twice", "SPEAKER_00", 700);
  // The vector belongs to the first paragraph and not to the crane line, so it can't be what leads
  // the search there; the words of the question have to.
  lib.seed().put_vector(first, std::vector<float>(search::kEmbeddingDim, 0.03125F));
  LlmStandIn server(provider_script(
      [](const StandInRequest&) { return stream_of({"It broke down twice [t=11:40]."}); }));
  lib.use_provider(server.base_url("/v1"));

  auto reply = lib.transcript_turn("long", "t-long", "What happened to the crane?", "s-long");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, Json({{"mode", "rag"}}));
  lib.settle("s-long", "t-long", 2);
  const std::string material = last_stream_prompt(server)["messages"][1]["content"];
  EXPECT_NE(material.find("[t=11:40] SPEAKER_00: the crane on the north pier broke down twice"),
            std::string::npos)
      << material;
  EXPECT_TRUE(hub.requests().empty()) << hub.requests().front().path;
  EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
}

TEST(LibraryChat, NothingFoundAnswersWithoutTheModel) {
  ChatLibrary lib;
  lib.index();
  LlmStandIn server(provider_script([](const StandInRequest&) { return stream_of({"x"}); }));
  lib.use_provider(server.base_url("/v1"));
  // The archive folder exists but holds no job, so the scope is valid and the search still comes
  // back empty.
  auto reply =
      lib.library_turn("lib2", "What did we decide?", "N1", "library", Json::array({"archive"}));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE((*reply)["sources"].empty());
  lib.settle("N1", "lib2", 2);
  auto events = lib.recorder->payloads("llm:chat:N1");
  // The fixed text arrives as one delta and is followed by a "done" with zero tokens, so the page
  // handles it like any other answer. It is stored as well, which is why settle() waits for two
  // rows.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["text"], std::string(kNothingFoundAnswer));
  EXPECT_EQ(events[1], Json({{"kind", "done"}, {"total_tokens", 0}}));
  // Only streamed requests are ruled out, as these are the ones that would ask the model for an
  // answer.
  for (const auto& request : server.requests()) EXPECT_FALSE(is_stream(request));
}

// A stored scope the strict reader refuses reaches the reply as the reader's invalid_args, with the
// step and the thread in front; no model is asked.
TEST(LibraryChat, AStoredScopeTheReaderRefusesRepliesInvalidArgs) {
  // Stored scopes with the exact complaint expected for each. The columns can be counted: in the
  // first the 5 stands in column 18 and the comma that ends it in 19; the second breaks off after
  // its 37th character without a closing brace; the third is a whole array of 9 characters where
  // an object is needed.
  const struct {
    const char* scope_json;
    const char* cause;
  } cases[] = {
      {R"({"folder_scope": 5, "speaker_filter": null, "job_filter": []})",
       "folder_scope: invalid type: integer `5`, expected a sequence of strings at line 1 column "
       "19"},
      {R"({"folder_scope": [], "job_filter": [])",
       "syntax error while parsing object - unexpected end of input; expected '}' at line 1 column "
       "37"},
      {R"(["sales"])",
       "invalid type: sequence, expected struct LibraryChatScope at line 1 column 9"},
  };
  ChatLibrary lib;
  LlmStandIn server(provider_script([](const StandInRequest&) { return stream_of({"x"}); }));
  lib.use_provider(server.base_url("/v1"));
  // Gives each case its own thread and stream, from lib-stored-1 and S1 on, so no case meets the
  // rows of another.
  int n = 0;
  for (const auto& c : cases) {
    const std::string thread = "lib-stored-" + std::to_string(++n);
    lib.seed().insert("chat_threads", {{"id", thread},
                                       {"job_id", nullptr},
                                       {"context_mode", "library"},
                                       {"scope_json", c.scope_json},
                                       {"title", "Library"},
                                       {"created_at", 1},
                                       {"updated_at", 1}});
    // No folder scope is passed, and the refusal quotes the one stored with the thread, so the
    // error comes from the stored text and not from the request.
    auto reply = lib.library_turn(thread, "budget?", "S" + std::to_string(n), "library");
    ASSERT_FALSE(reply) << c.scope_json;
    EXPECT_EQ(reply.error(),
              Error(ErrorCode::invalid_args,
                    "parse scope_json for thread " + thread + ": " + std::string(c.cause)));
  }
  // Stricter than looking for streamed requests: not even a title may be asked for when the scope
  // can't be read.
  EXPECT_TRUE(server.requests().empty());
}

TEST(LibraryChat, GeneralModeSeesHelpPagesAndNeverClaimsTheDeviceForACloudModel) {
  ChatLibrary lib;
  const search::AppDoc& dictation = search::app_docs().front();
  auto synced =
      lib.db->with_lock([&](db::Connection& conn) { return search::sync_one_db(conn, dictation); });
  ASSERT_TRUE(synced) << synced.error();
  lib.index();
  LlmStandIn server(provider_script([](const StandInRequest&) {
    return stream_of({"Use the hotkey [[nav:settings:dictation]]"});
  }));
  lib.use_provider(server.base_url("/v1"));
  auto reply = lib.library_turn("gen", "How do I use dictation with the hotkey?", "G1", "none");
  ASSERT_TRUE(reply) << reply.error();
  // The whole reply is compared, so an added or missing member fails the test. The general mode
  // lists no sources, although the prompt does contain a help page.
  EXPECT_EQ(*reply, Json({{"context_mode", "none"},
                          {"sources", Json::array()},
                          {"auto_detected_speakers", Json::array()},
                          {"words_only", false}}));
  lib.settle("G1", "gen", 2);
  const Json prompt = last_stream_prompt(server);
  const std::string system = prompt["messages"][0]["content"];
  // The word may not occur anywhere in the instructions, so rewording them with "device" in
  // another sense fails this check too.
  EXPECT_EQ(system.find("device"), std::string::npos);
  const std::string help = prompt["messages"][1]["content"];
  // The page's heading has to open the message and carry its nav target, the same one the scripted
  // answer uses in its link.
  EXPECT_TRUE(help.starts_with("## App documentation: \"Dictation\" (nav: settings:dictation)"))
      << help;
}

}  // namespace
}  // namespace tolvanmere::chat
