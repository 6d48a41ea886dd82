/*
 * Sends commands through a CommandTable and checks what comes back: the ok flag, the JSON body,
 * the error code and, for some, the thread the reply arrives on. The fixture registers a common
 * set of commands for each test, and single tests add their own before dispatching. A test reads
 * either the raw reply through reply_to or a decoded Result through invoke, and both block until
 * the reply is there. Tests about order and threads dispatch directly instead, collect replies in
 * the recorder and hold bodies back with gates. Bodies that count their runs share one Counter
 * with the test, which shows whether a body ran at all.
 */
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio/post.hpp>

#include "commands/command_table.hpp"
#include "commands/invoke.hpp"
#include "commands/reply_recorder.hpp"
#include "support/sqlite_failures.hpp"
#include "util/log.hpp"

namespace tolvanmere::commands {
namespace {

using tolvanmere::testing::Gate;
using tolvanmere::testing::make_invocation;
using tolvanmere::testing::ReplyRecorder;

// Atomic because async bodies increment it on runtime threads while the test thread reads it.
struct Counter {
  std::atomic<int> runs{0};
};

struct Request {
  std::string name;
  std::int64_t size = 0;
};

// Both steps throw on bad input: at() when the key is missing, get_to() when the type is wrong.
// Argument decoding turns that into a failure reply, so a size of "big" ends as "type must be
// number, but is string" behind the argument's name.
void from_json(const Json& j, Request& request) {
  j.at("name").get_to(request.name);
  j.at("size").get_to(request.size);
}

// The order name, then size is part of what the echo test compares, since it checks the body as a
// string.
void to_json(Json& j, const Request& request) {
  j = Json{{"name", request.name}, {"size", request.size}};
}

// A module's own reader with its own failure texts.
Result<Request> read_positive(const Json& value) {
  // A missing key or wrong type still throws from the conversion; only the range is judged here.
  // Size 0 is refused with this reader's text, size 1 passes.
  Request request = value.get<Request>();
  if (request.size <= 0) return fail("request.size: must be positive");
  return request;
}

// One argument of every kind, echoed back in declaration order.
Result<Json> echo(std::shared_ptr<Counter> counter, std::string job_id,
                  std::optional<std::string> note, bool enabled, double level, std::int64_t count,
                  std::optional<std::uint64_t> limit, std::vector<Json> items, Request request,
                  std::optional<Json> meta) {
  // Counted before anything else, so a count of 0 proves that decoding stopped the call before the
  // body began.
  ++counter->runs;
  // An empty optional becomes an explicit null instead of a dropped key, so a reply has the same
  // nine keys whichever arguments were given.
  auto or_null = [](const auto& value) { return value ? Json(*value) : Json(); };
  return Json{{"jobId", job_id}, {"note", or_null(note)}, {"enabled", enabled},
              {"level", level},  {"count", count},        {"limit", or_null(limit)},
              {"items", items},  {"request", request},    {"meta", or_null(meta)}};
}

// Valid for every argument of echo, and its request also satisfies read_with. Tests start from it
// and spoil or remove single keys, so a failure can be traced to that change.
Json full_payload() {
  return Json{{"jobId", "j1"},
              {"note", "n"},
              {"enabled", true},
              {"level", 0.5},
              {"count", -3},
              {"limit", 7},
              {"items", Json::array({1, "two"})},
              {"request", Json{{"name", "r"}, {"size", 2}}},
              {"meta", Json{{"k", 1}}}};
}

class CommandReplyTest : public ::testing::Test {
 protected:
  CommandReplyTest() {
    // The capture copies the shared_ptr, so the body owns a share of the same Counter that the
    // test reads.
    table.add(async_command("no_value", [counter = counter]() -> Status {
      ++counter->runs;
      return {};
    }));
    table.add(async_command(
        "fail_with",
        [](std::string text) -> asio::awaitable<Result<Json>> { co_return fail(text); },
        arg::text("text")));
    // within() puts its context in front of the text and leaves the code alone: "job j1 not found"
    // is replied as "get_job: job j1 not found", still not_found.
    table.add(async_command(
        "fail_missing",
        [](std::string text) -> asio::awaitable<Result<Json>> {
          co_return fail(Error(ErrorCode::not_found, text).within("get_job"));
        },
        arg::text("text")));
    table.add(async_command("fail_json", []() -> asio::awaitable<std::expected<Json, JsonFailure>> {
      co_return std::unexpected(JsonFailure{Json{{"kind", "NotActive"}}, ErrorCode::stale});
    }));
    // The decoded values reach the generic lambda in the order of the arg list, so that list must
    // match echo's parameters after the counter, position by position. The same order decides
    // which of several bad arguments is reported.
    table.add(async_command(
        "echo", [counter = counter](auto... values) { return echo(counter, std::move(values)...); },
        arg::text("jobId"), arg::optional_text("note"), arg::flag("enabled"), arg::number("level"),
        arg::integer("count"), arg::optional_integer("limit"), arg::list("items"),
        arg::object<Request>("request"), arg::optional_object("meta")));
    table.add(async_command(
        "read_with", [](Request request) -> Result<Request> { return request; },
        arg::object("request", read_positive)));
    // The argument comes from the app's registered states, not from the payload; "db" is only the
    // name its failure text uses. Returning the incremented count makes the first successful call
    // reply 1.
    table.add(async_command(
        "stateful", [](std::shared_ptr<Counter> state) -> Result<int> { return ++state->runs; },
        arg::state<Counter>("db")));
  }

  // The raw reply to one invocation.
  CommandReply reply_to(const std::string& name, Json payload) {
    std::promise<CommandReply> promise;
    auto future = promise.get_future();
    // The promise can only be moved, so the lambda is move-only too, and it is mutable because
    // set_value changes the promise. A second call would throw, so this relies on the channel
    // sending once.
    ReplyChannel channel([promise = std::move(promise)](CommandReply reply) mutable {
      promise.set_value(std::move(reply));
    });
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so can't be
    // used in a function that returns one.
    EXPECT_TRUE(table.dispatch(make_invocation(app, name, std::move(payload), std::move(channel)),
                               runtime));
    // Blocks the test thread until the reply arrives. A body waiting for something this thread
    // does later would hang here, which is why the gated tests dispatch for themselves.
    return future.get();
  }

  Result<Json> invoke(const std::string& name, Json payload) {
    return invoke_blocking(table, runtime, app, name, std::move(payload));
  }

  std::shared_ptr<Counter> counter = std::make_shared<Counter>();
  std::shared_ptr<AppHandle> app = std::make_shared<AppHandle>();
  CommandTable table;
  ReplyRecorder recorder;
  // Declared last, so it is destroyed first, while the table, app, recorder and counter that
  // running tasks may use still exist.
  util::Runtime runtime{2, 1};
};

TEST_F(CommandReplyTest, AResultWithoutValueRepliesNull) {
  auto reply = reply_to("no_value", Json::object());
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.body, "null");
  // Safe to read at once: the body increments before it returns, and reply_to has already waited
  // for the reply that follows.
  EXPECT_EQ(counter->runs, 1);
}

TEST_F(CommandReplyTest, AnErrorTextIsTheFailureReplyUnchanged) {
  auto reply = reply_to("fail_with", Json{{"text", "db mutex: poisoned lock"}});
  EXPECT_FALSE(reply.ok);
  // The quotes belong to the body: a failure text is sent as a JSON string, not as bare text.
  EXPECT_EQ(reply.body, "\"db mutex: poisoned lock\"");
}

// The interface decides on the code; the body stays the text alone.
TEST_F(CommandReplyTest, AFailureReplyCarriesTheCodeOfItsError) {
  // An error built from text alone, as in fail_with, carries the code internal; fail_missing sets
  // its own code and adds a context, so given and replied text differ.
  const struct {
    const char* command;
    const char* given;
    ErrorCode code;
    const char* text;
  } cases[] = {
      {"fail_with", "db mutex: poisoned lock", ErrorCode::internal, "db mutex: poisoned lock"},
      {"fail_missing", "job j1 not found", ErrorCode::not_found, "get_job: job j1 not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto reply = reply_to(c.command, Json{{"text", c.given}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, Json(c.text).dump());
    EXPECT_EQ(reply.code, c.code);
    // Runs the command a second time through the decoding path, where the text must come back
    // without JSON quotes and the code must survive.
    auto settled = invoke(c.command, Json{{"text", c.given}});
    ASSERT_FALSE(settled);
    EXPECT_EQ(settled.error().text(), c.text);
    EXPECT_EQ(settled.error().code, c.code);
  }
}

// A real failure of SQLite as a caller two steps up sees it.
Error from_two_steps_up(Error error) {
  // Each context goes in front of the earlier ones, so the last one added comes first: "x" becomes
  // "commit tx: update_segment: x".
  return std::move(error).within("update_segment").within("commit tx");
}

// The library's disk failing is told in the user's words, its code kept and its own text behind
// them; every other failure is its text unchanged, a file name that is no UTF-8 made readable.
TEST_F(CommandReplyTest, AFailingLibraryDiskIsRepliedInTheUsersWords) {
  // Only the full disk has a reply of two parts, a message for the user and then the original
  // text. The io row shows that a failure outside the library is not reworded. In the last row the
  // single byte F8 is no valid UTF-8 and is shown as the character U+00F8.
  const struct {
    const char* name;
    Error error;
    const char* first_line;
    ErrorCode code;
  } cases[] = {
      {"no room left", from_two_steps_up(testing::sqlite_full_failure()),
       "The library's disk is full, so nothing after this was saved. Free space on it, then try "
       "again.",
       ErrorCode::disk_full},
      {"a row that breaks a rule", from_two_steps_up(testing::sqlite_constraint_failure()),
       "commit tx: update_segment: UNIQUE constraint failed: t.x", ErrorCode::invalid_args},
      {"a file outside the library", Error(ErrorCode::io, "read /media/a.wav: Input/output error"),
       "read /media/a.wav: Input/output error", ErrorCode::io},
      {"a Latin-1 file name, shown readably",
       Error(ErrorCode::not_found, "can't read /media/m\xF8te.wav: No such file or directory"),
       "can't read /media/m\u00f8te.wav: No such file or directory", ErrorCode::not_found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds the reply directly, without a command or the runtime, as only the wording is tested
    // here.
    auto reply = CommandReply::failure(c.error);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.code, c.code);
    const auto text = Json::parse(reply.body).get<std::string>();
    const auto newline = text.find('\n');
    // Without a line break find() gives npos and substr() returns the whole text, so one-line
    // failures are compared in full and longer ones by their first line.
    EXPECT_EQ(text.substr(0, newline), c.first_line) << text;
    if (newline != std::string::npos) {
      EXPECT_NE(text.find("(commit tx: update_segment: database or disk is full)", newline),
                std::string::npos)
          << "the failure's own text stays, for the details: " << text;
    }
  }
}

// A failure with a JSON body of its own keeps that body and carries its code beside it.
TEST_F(CommandReplyTest, AJsonFailureReplyIsItsBodyWithItsCode) {
  auto reply = reply_to("fail_json", Json::object());
  EXPECT_FALSE(reply.ok);
  // An object and not a quoted string: this kind of failure is sent as the JSON it holds.
  EXPECT_EQ(reply.body, R"({"kind":"NotActive"})");
  EXPECT_EQ(reply.code, ErrorCode::stale);
}

TEST_F(CommandReplyTest, ArgumentsDecodeByKindAndTheResultKeepsItsMemberOrder) {
  Json payload = full_payload();
  // No argument of echo has this key; it must neither fail the call nor show up in the reply.
  payload["unread"] = "ignored";
  auto reply = reply_to("echo", payload);
  ASSERT_TRUE(reply.ok) << reply.body;
  // Compared as a string so that key order counts too; comparing parsed objects could hide a
  // change of order.
  EXPECT_EQ(reply.body,
            R"({"jobId":"j1","note":"n","enabled":true,"level":0.5,"count":-3,"limit":7,)"
            R"("items":[1,"two"],"request":{"name":"r","size":2},"meta":{"k":1}})");
}

TEST_F(CommandReplyTest, OptionalArgumentsMayBeAbsentOrNull) {
  for (const char* how : {"absent", "null"}) {
    SCOPED_TRACE(how);
    Json payload = full_payload();
    for (const char* key : {"note", "limit", "meta"}) {
      // The two ways to leave out an optional argument: no key at all, or a key holding null. Both
      // must reach the body as an empty optional.
      if (std::string(how) == "absent")
        payload.erase(key);
      else
        payload[key] = nullptr;
    }
    auto value = invoke("echo", payload);
    ASSERT_TRUE(value) << value.error();
    EXPECT_TRUE((*value)["note"].is_null());
    EXPECT_TRUE((*value)["limit"].is_null());
    EXPECT_TRUE((*value)["meta"].is_null());
  }
}

TEST_F(CommandReplyTest, ADecodingFailureIsTheReplyAndTheBodyDoesNotRun) {
  // Each case edits a full payload in place, then names the exact text the command must fail with.
  struct Case {
    std::string command;
    std::function<void(Json&)> change;
    std::string expected;
  };
  // Shared by two cases: an object without jobId, and a payload that is an array. The second has
  // no keys at all, so it fails on the first declared argument as if that were missing.
  const std::string missing_job =
      "invalid args `jobId` for command `echo`: command echo missing required key jobId";
  // The numeric cases sit at the edges: 1.5 is no integer, 1 << 63 is 9223372036854775808, one
  // more than a signed 64-bit integer holds, and -1 is just below the range of the unsigned limit.
  const std::vector<Case> cases = {
      {"echo", [](Json& p) { p.erase("jobId"); }, missing_job},
      {"echo", [](Json& p) { p = Json::array({1}); }, missing_job},
      {"echo", [](Json& p) { p["jobId"] = nullptr; },
       "invalid args `jobId` for command `echo`: invalid type: null, expected a string"},
      {"echo", [](Json& p) { p["jobId"] = 5; },
       "invalid args `jobId` for command `echo`: invalid type: number, expected a string"},
      {"echo", [](Json& p) { p["enabled"] = "yes"; },
       "invalid args `enabled` for command `echo`: invalid type: string, expected a boolean"},
      {"echo", [](Json& p) { p["count"] = 1.5; },
       "invalid args `count` for command `echo`: invalid value: 1.5, expected a 64-bit integer"},
      {"echo", [](Json& p) { p["count"] = std::uint64_t(1) << 63; },
       "invalid args `count` for command `echo`: invalid value: 9223372036854775808, expected a "
       "64-bit integer"},
      {"echo", [](Json& p) { p["limit"] = -1; },
       "invalid args `limit` for command `echo`: invalid value: -1, expected a whole number from 0 "
       "upwards"},
      {"echo", [](Json& p) { p["items"] = Json::object(); },
       "invalid args `items` for command `echo`: invalid type: object, expected an array"},
      {"echo", [](Json& p) { p["meta"] = Json::array(); },
       "invalid args `meta` for command `echo`: invalid type: array, expected an object"},
      {"echo", [](Json& p) { p["request"]["size"] = "big"; },
       "invalid args `request` for command `echo`: type must be number, but is string"},
      // The first failing argument in declaration order is the one reported.
      {"echo",
       [](Json& p) {
         // limit is spoiled first but declared after enabled, so the reply names enabled: neither
         // the order of the edits nor the kind of failure matters.
         p["limit"] = "x";
         p.erase("enabled");
       },
       "invalid args `enabled` for command `echo`: command echo missing required key enabled"},
      {"read_with", [](Json& p) { p["request"]["size"] = 0; },
       "invalid args `request` for command `read_with`: request.size: must be positive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // A fresh payload for each case, so that one case's damage does not carry over into the next.
    Json payload = full_payload();
    c.change(payload);
    auto outcome = invoke(c.command, payload);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), c.expected);
  }
  // Covers all the echo cases together; read_with does not touch this counter.
  EXPECT_EQ(counter->runs, 0);
}

TEST_F(CommandReplyTest, AMissingStateFailsNamingKeyAndCommandUntilItIsRegistered) {
  auto outcome = invoke("stateful", Json::object());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text(), "state not managed for field `db` on command `stateful`");

  auto state = std::make_shared<Counter>();
  EXPECT_TRUE(app->states().manage(state));
  // A second state of the same type is refused and the first one stays in place.
  EXPECT_FALSE(app->states().manage(std::make_shared<Counter>()));
  EXPECT_EQ(invoke("stateful", Json::object()), Json(1));
  // Shows which object the command used: had the refused Counter replaced the first, the reply
  // would still be 1 but this count would be 0.
  EXPECT_EQ(state->runs, 1);
}

TEST_F(CommandReplyTest, ACommandWithoutArgumentsRunsWhateverThePayload) {
  // Null, an array, a string and an object with a wrongly typed jobId: with no arguments declared
  // there is nothing to decode, so none of them can fail.
  for (const Json& payload : {Json(), Json::array({1, 2}), Json("text"), Json{{"jobId", 5}}}) {
    EXPECT_EQ(invoke("no_value", payload), Json()) << payload.dump();
  }
  EXPECT_EQ(counter->runs, 4);
}

// A reply's text that is no UTF-8 gets U+FFFD; a failure's text, which names files, reads each
// stray byte as Latin-1, as the window shows such a file name.
TEST_F(CommandReplyTest, TextThatIsNotUtf8IsRepliedWithReplacementCharactersAFailureReadably) {
  table.add(async_command(
      "bad_bytes",
      [](bool as_failure) -> Result<std::string> {
        // The byte FF never occurs in valid UTF-8, so the same text shows both treatments,
        // depending on the flag.
        std::string text = "ab\xff";
        if (as_failure) return fail(text);
        return text;
      },
      arg::flag("failure")));
  // EF BF BD is U+FFFD in UTF-8. The failure below keeps the byte's value instead and shows it as
  // U+00FF.
  EXPECT_EQ(invoke("bad_bytes", Json{{"failure", false}}), Json("ab\xEF\xBF\xBD"));
  EXPECT_EQ(invoke("bad_bytes", Json{{"failure", true}}).error().text(), "ab\u00ff");
}

TEST_F(CommandReplyTest, ASyncCommandRepliesOnTheDeliveringThreadBeforeDispatchReturns) {
  table.add(sync_command("sync_now", []() -> Result<std::string> { return "done"; }));
  ASSERT_TRUE(table.dispatch(make_invocation(app, "sync_now", {}, recorder.channel()), runtime));
  // Read without waiting: a sync command has already replied when dispatch returns, so an empty
  // list here would be a failure and not a race.
  auto replies = recorder.replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].reply.body, "\"done\"");
  EXPECT_EQ(replies[0].thread, std::this_thread::get_id());
}

TEST_F(CommandReplyTest, AnAsyncCommandRepliesFromTheRuntimeAfterDispatchReturned) {
  Gate gate;
  table.add(async_command("gated", [opened = gate.opened()]() -> Result<std::string> {
    opened.wait();
    return "late";
  }));
  ASSERT_TRUE(table.dispatch(make_invocation(app, "gated", {}, recorder.channel()), runtime));
  // Not a race: the body can't return before the gate opens, so no reply can exist yet. The gate
  // must then open before wait_for, or both sides would wait for each other.
  EXPECT_TRUE(recorder.replies().empty());
  gate.open();
  auto replies = recorder.wait_for(1);
  EXPECT_EQ(replies[0].reply.body, "\"late\"");
  EXPECT_NE(replies[0].thread, std::this_thread::get_id());
}

TEST_F(CommandReplyTest, OverlappingInvocationsEachGetTheirOwnReplyInFinishingOrder) {
  Gate first, second;
  // Shared futures can be copied, so the command holds its own map of them and looks up the gate
  // by the key it was sent.
  std::map<std::string, std::shared_future<void>> gates = {{"a", first.opened()},
                                                           {"b", second.opened()}};
  table.add(async_command(
      "wait_gate",
      [gates](std::string key) -> Result<std::string> {
        gates.at(key).wait();
        return key;
      },
      arg::text("gate")));
  // Each channel is tagged with its key, which ties a recorded reply to the invocation it answers.
  for (const char* key : {"a", "b"}) {
    ASSERT_TRUE(table.dispatch(
        make_invocation(app, "wait_gate", {{"gate", key}}, recorder.channel(key)), runtime));
  }
  // Opened against the order of dispatch: b can reply now only if a, still waiting, does not hold
  // it up.
  second.open();
  auto replies = recorder.wait_for(1);
  EXPECT_EQ(replies[0].tag, "b");
  EXPECT_EQ(replies[0].reply.body, "\"b\"");
  first.open();
  // The recorder returns the replies from the start again, so b stays at index 0 and a follows at
  // 1.
  replies = recorder.wait_for(2);
  EXPECT_EQ(replies[1].tag, "a");
  EXPECT_EQ(replies[1].reply.body, "\"a\"");
}

TEST_F(CommandReplyTest, ABodyThatThrowsStillRepliesExactlyOnceAndTheFaultIsLogged) {
  table.add(
      async_command("boom_plain", []() -> Result<Json> { throw std::runtime_error("kaboom"); }));
  // Posting first suspends the coroutine, so the exception is thrown after it has been resumed and
  // not during its first step.
  table.add(async_command("boom_awaiting", []() -> asio::awaitable<Result<Json>> {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    throw std::runtime_error("kaboom");
  }));
  table.add(
      sync_command("boom_sync", []() -> Result<Json> { throw std::runtime_error("kaboom"); }));
  // An int is no std::exception and has no message, so the reply falls back to "unknown
  // exception".
  table.add(async_command("boom_unknown", []() -> Result<Json> { throw 42; }));
  const std::map<std::string, std::string> expected = {
      {"boom_plain", "command boom_plain failed: kaboom"},
      {"boom_awaiting", "command boom_awaiting failed: kaboom"},
      {"boom_sync", "command boom_sync failed: kaboom"},
      {"boom_unknown", "command boom_unknown failed: unknown exception"},
  };
  // Set up before the first dispatch, so that no fault is logged before the capture is listening.
  log::Capture capture;
  for (const auto& [name, text] : expected) {
    ASSERT_TRUE(table.dispatch(make_invocation(app, name, {}, recorder.channel(name)), runtime));
  }
  runtime.shutdown();  // waits until every task has ended, replied or not

  auto replies = recorder.replies();
  // A body that replied twice or not at all would change this count; the runtime has stopped, so
  // no further reply can come.
  ASSERT_EQ(replies.size(), expected.size());
  std::vector<std::string> panics;
  for (const auto& record : capture.records()) {
    // The first field of the log record holds the same text that the reply carries, which lets the
    // two be matched below.
    if (record.message == "panic captured") panics.push_back(record.fields.at(0).value);
  }
  for (const auto& reply : replies) {
    SCOPED_TRACE(reply.tag);
    EXPECT_FALSE(reply.reply.ok);
    EXPECT_EQ(reply.reply.body, Json(expected.at(reply.tag)).dump());
    EXPECT_EQ(std::count(panics.begin(), panics.end(), expected.at(reply.tag)), 1);
  }
}

// A body whose allocation the system refuses (an address-space or cgroup limit) replies that
// memory ran short, as a failure that is no fault to report.
TEST_F(CommandReplyTest, ABodyShortOfMemoryRepliesSoAndIsNoFault) {
  table.add(async_command("boom_memory", []() -> Result<Json> {
    // 2^62 bytes is a size a 64-bit vector of char normally accepts, so it is the allocation that
    // fails, with std::bad_alloc, and not the length check.
    std::vector<char> huge(std::size_t{1} << 62);
    return Json(huge.size());
  }));
  log::Capture capture;
  ASSERT_TRUE(
      table.dispatch(make_invocation(app, "boom_memory", {}, recorder.channel("m")), runtime));
  // Waits for the task to end, so that both the reply and anything it logged are there to be
  // checked.
  runtime.shutdown();
  auto replies = recorder.replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].reply.ok);
  EXPECT_EQ(replies[0].reply.body,
            Json("command boom_memory failed: not enough memory for this work").dump());
  EXPECT_EQ(replies[0].reply.code, ErrorCode::out_of_memory);
  for (const auto& record : capture.records()) EXPECT_NE(record.message, "panic captured");
}

// The slot is used up by whichever copy sends first, here the copy and not the original. Later
// sends return false and drop their reply, be it a success or a failure, and the callback runs
// once.
TEST(ReplyChannel, CopiesShareOneSlotSoOnlyTheFirstSendGoesOut) {
  int calls = 0;
  ReplyChannel channel([&calls](CommandReply) { ++calls; });
  ReplyChannel copy = channel;
  EXPECT_TRUE(copy.send(CommandReply::success(1)));
  EXPECT_FALSE(channel.send(CommandReply::failure(Error("late"))));
  EXPECT_FALSE(copy.send(CommandReply::success(2)));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tolvanmere::commands
