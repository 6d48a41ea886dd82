// The three wire formats against stand-in services on loopback: whole and streamed replies (a
// recorded stream split at every byte boundary), error statuses mapped to their texts,
// time-outs, a stream cancelled midway, and the rules that keep keys where they belong.
#include <gtest/gtest.h>

#include "llm/cloud_providers.hpp"
#include "llm/http.hpp"
#include "llm/sse.hpp"
#include "llm/stream_support.hpp"
#include "support/llm_stand_in.hpp"
#include "util/log.hpp"

namespace tolvanmere::llm {
namespace {

using namespace tolvanmere::testing;
using EventKind = ChatStreamEvent::Kind;

class HttpProviders : public ::testing::Test {
 protected:
  util::Runtime runtime{2, 2};
};

// ---- Stream readers fed directly: every split point of a recorded stream ----

std::vector<ChatStreamEvent> feed_split(const std::string& body, std::size_t cut) {
  auto [sender, receiver] = make_token_channel();
  std::vector<ChatStreamEvent> items;
  // Receiving on a second thread keeps the reader from waiting on a channel nobody empties.
  // receive_blocking gives nothing once the channel has ended, which stops the loop.
  std::thread drain([&items, rx = std::move(receiver)]() mutable {
    while (auto item = rx.receive_blocking()) items.push_back(*item);
  });
  {
    // The reader takes the sender, and both are gone at the end of this block. The join below
    // depends on that: with a sender still alive, the drain thread could wait for ever.
    OpenAiStreamReader reader(std::move(sender));
    // feed answers false once the stream is over, for instance after [DONE], and then the second
    // piece is not offered. An empty first piece, as with cut 0, has to answer true.
    if (reader.feed(body.substr(0, cut))) (void)reader.feed(body.substr(cut));
    reader.finish();
  }
  drain.join();
  return items;
}

TEST(OpenAiStreamReading, EverySplitOfARecordedStreamGivesTheSameItems) {
  // The records mix what a reader must accept: "data:" with and without a space, LF and CRLF line
  // ends, a comment, an event field. The two-byte é lets a cut fall inside a character, and the
  // text after [DONE] must not appear.
  const std::string body =
      "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n"
      "data:{\"choices\":[{\"delta\":{\"content\":\"lo é\"}}]}\r\n\r\n"
      ": comment\n\nevent: ping\ndata: [DONE]\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"never\"}}]}\n\n";
  // done carries the length of the text in bytes: "Hel" is 3 and "lo é" is 5, as é takes two,
  // which makes 8.
  const std::vector<ChatStreamEvent> expected = {
      ChatStreamEvent::delta("Hel"), ChatStreamEvent::delta("lo é"), ChatStreamEvent::done(8)};
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    EXPECT_EQ(feed_split(body, cut), expected) << "cut at " << cut;
  }
}

TEST(OpenAiStreamReading, SkipsWhatIsNotARecordOfContent) {
  log::Capture capture;
  // Only the first record is broken JSON and counts as unreadable. Some of the rest hold no text;
  // the indented one is no data field; the last lacks the blank line that ends an event. Of two
  // choices in a record, the first alone is used.
  const std::string body =
      "data: {not json\n\n"
      "data: {\"choices\":[]}\n\n"
      "data: {\"choices\":[{}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"\"}}]}\n\n"
      " data: {\"choices\":[{\"delta\":{\"content\":\"indented\"}}]}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}},{\"delta\":{\"content\":\"b\"}}]}\n\n"
      "data: {\"error\":{\"message\":\"overloaded\"}}\n\n"
      "data: {\"choices\":[{\"delta\":{\"content\":\"unclosed\"}}]}";
  auto items = feed_split(body, body.size());
  // The record that is not JSON at all leaves the answer incomplete, and the stream says so.
  EXPECT_EQ(items, (std::vector<ChatStreamEvent>{
                       ChatStreamEvent::delta("a"),
                       ChatStreamEvent::error("invalid response from provider: 1 part(s) of the "
                                              "streamed answer could not be read, so the answer "
                                              "may be incomplete")}));
  int warnings = 0;
  for (const auto& record : capture.records()) {
    if (record.message != "skipping malformed SSE chunk") continue;
    for (const auto& field : record.fields) {
      // The record's text never reaches a level above debug, and then only cut short.
      if (field.name == "data") {
        EXPECT_EQ(record.level, log::Level::debug);
      }
    }
    if (record.level == log::Level::warn) ++warnings;
  }
  EXPECT_EQ(warnings, 1);
}

// ---- Whole and streamed replies through the stand-in ----

TEST_F(HttpProviders, OpenAiWholeReplyWithItsRequest) {
  LlmStandIn server([](const StandInRequest&, int) {
    return whole_reply(200, "OK", openai_whole_body("Hi there"));
  });
  // The trailing slashes are there to be trimmed: the path checked below has a single slash before
  // chat/completions.
  OpenAiCompatProvider provider(server.base_url("/v1//"), "gpt-4o-mini", "sk-test");
  auto reply = run_now(runtime, provider.complete(test_messages(), test_params()));
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(*reply, "Hi there");
  auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/chat/completions");
  EXPECT_EQ(request.header("authorization"), "Bearer sk-test");
  EXPECT_EQ(request.json()["stream"], false);
  EXPECT_EQ(request.json()["messages"][1]["content"], "Hello");
}

TEST_F(HttpProviders, OpenAiWithoutKeySendsNoAuthorization) {
  LlmStandIn server(
      [](const StandInRequest&, int) { return whole_reply(200, "OK", openai_whole_body("ok")); });
  // An empty key counts as no key; otherwise the server would get "Bearer " with nothing after it.
  for (std::optional<std::string> key :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    OpenAiCompatProvider provider(server.base_url("/v1"), "llama3.1:8b", key);
    ASSERT_TRUE(run_now(runtime, provider.complete(test_messages(), test_params())));
  }
  for (const auto& request : server.requests()) EXPECT_FALSE(request.header("authorization"));
}

TEST_F(HttpProviders, StreamsArriveWholeWhateverTheNetworkCuts) {
  // The dash takes three bytes and the emoji four, so network pieces of one or two bytes cut
  // through characters. The five pieces come to 4 + 7 + 6 + 4 + 4 = 25 bytes, the number done must
  // report.
  const std::vector<std::string> pieces = {"The ", "answer ", "is 42 ", "— ", "😀"};
  std::string joined;
  for (const auto& p : pieces) joined += p;
  struct Format {
    std::string name;
    std::string body;
    std::function<std::unique_ptr<LlmProvider>(const std::string&)> make;
  };
  const std::vector<Format> formats = {
      {"openai", openai_stream_body(pieces),
       [](const std::string& base) {
         return std::make_unique<OpenAiCompatProvider>(base + "/v1", "m", "k");
       }},
      {"anthropic", anthropic_stream_body(pieces),
       [](const std::string& base) {
         return std::make_unique<AnthropicProvider>("claude", "k", base + "/v1");
       }},
      {"gemini", gemini_stream_body(pieces),
       [](const std::string& base) {
         return std::make_unique<GeminiProvider>("gemini-2.5-flash-lite", "k", base + "/v1beta");
       }},
  };
  for (const auto& format : formats) {
    for (std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(7), format.body.size()}) {
      LlmStandIn server(
          [&](const StandInRequest&, int) { return stream_reply(format.body, piece); });
      auto provider = format.make(server.base_url());
      StreamRun run = run_streamed(runtime, *provider);
      ASSERT_TRUE(run.result) << format.name << ": " << run.result.error().text();
      EXPECT_EQ(run.text(), joined) << format.name << " pieces of " << piece;
      EXPECT_EQ(run.closing(), (std::vector<ChatStreamEvent>{ChatStreamEvent::done(joined.size())}))
          << format.name;
    }
  }
}

TEST_F(HttpProviders, WireDetailsOfAnthropicAndGemini) {
  LlmStandIn server([](const StandInRequest& request, int) {
    if (request.path.find("generateContent") != std::string::npos) {
      return whole_reply(200, "OK", gemini_record("G"));
    }
    return whole_reply(
        200, "OK",
        R"({"content":[{"type":"text","text":"A"},{"type":"tool_use"},{"type":"text","text":"B"}]})");
  });
  AnthropicProvider anthropic("claude-haiku-4-5", "ak", server.base_url("/v1/"));
  GeminiProvider gemini("gemini-2.5-flash-lite", "gk", server.base_url("/v1beta"));
  // The two text blocks are joined and the tool_use block between them adds nothing, which gives
  // AB.
  EXPECT_EQ(run_now(runtime, anthropic.complete(test_messages(), test_params())).value(), "AB");
  EXPECT_EQ(run_now(runtime, gemini.complete(test_messages(), test_params())).value(), "G");
  (void)run_streamed(runtime, gemini);
  auto requests = server.requests();
  EXPECT_EQ(requests[0].path, "/v1/messages");
  EXPECT_EQ(requests[0].header("x-api-key"), "ak");
  EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(requests[0].json()["system"], "Be brief.");
  EXPECT_EQ(requests[1].path, "/v1beta/models/gemini-2.5-flash-lite:generateContent");
  EXPECT_EQ(requests[1].header("x-goog-api-key"), "gk");
  EXPECT_EQ(requests[2].path, "/v1beta/models/gemini-2.5-flash-lite:streamGenerateContent?alt=sse");
}

TEST_F(HttpProviders, ErrorStatusesBecomeTheirTexts) {
  // display is the whole text of the error; kind and code are what a caller can branch on. The
  // text cannot replace them: 404 and 429 both begin "backend error: HTTP", yet only 429 is
  // rate_limited and unavailable. An empty body, as in the 500 case, leaves the text ending in a
  // colon and a space.
  struct Case {
    int status;
    std::string reason;
    std::string body;
    LlmFailure kind;
    ErrorCode code;
    std::string display;
  };
  const std::vector<Case> cases = {
      {401, "Unauthorized", "bad key", LlmFailure::auth, ErrorCode::invalid_args,
       "authentication failed: 401 Unauthorized: bad key"},
      {403, "Forbidden", "no", LlmFailure::auth, ErrorCode::invalid_args,
       "authentication failed: 403 Forbidden: no"},
      {404, "Not Found", "nope", LlmFailure::backend, ErrorCode::internal,
       "backend error: HTTP 404 Not Found: nope"},
      {429, "Too Many Requests", "slow down", LlmFailure::rate_limited, ErrorCode::unavailable,
       "backend error: HTTP 429 Too Many Requests: slow down"},
      {500, "Internal Server Error", "", LlmFailure::backend, ErrorCode::internal,
       "backend error: HTTP 500 Internal Server Error: "},
  };
  for (const auto& c : cases) {
    LlmStandIn server([&](const StandInRequest&, int) {
      return whole_reply(c.status, c.reason, c.body, "text/plain");
    });
    std::vector<std::unique_ptr<LlmProvider>> providers;
    providers.push_back(std::make_unique<OpenAiCompatProvider>(server.base_url("/v1"), "m", "k"));
    providers.push_back(std::make_unique<AnthropicProvider>("c", "k", server.base_url("/v1")));
    providers.push_back(std::make_unique<GeminiProvider>("g", "k", server.base_url("/v1beta")));
    for (const auto& provider : providers) {
      auto whole = run_now(runtime, provider->complete(test_messages(), test_params()));
      ASSERT_FALSE(whole);
      EXPECT_EQ(whole.error().kind<LlmFailure>(), c.kind) << provider->id() << " " << c.status;
      EXPECT_EQ(whole.error().text(), c.display) << provider->id();
      EXPECT_EQ(whole.error().code, c.code) << provider->id() << " " << c.status;
      StreamRun run = run_streamed(runtime, *provider);
      ASSERT_FALSE(run.result);
      // A refused stream reports its error twice: as the call's result and as the single item on
      // the channel.
      EXPECT_EQ(run.items, (std::vector<ChatStreamEvent>{ChatStreamEvent::error(c.display)}))
          << provider->id();
      auto test = run_now(runtime, provider->test());
      ASSERT_FALSE(test);
      EXPECT_EQ(test.error().text(), c.display) << provider->id();
      // The kind and code reach a command's rejection as they left the provider.
      const Error shown = llm_error_to_message(test.error());
      EXPECT_EQ(shown.kind<LlmFailure>(), c.kind) << provider->id() << " " << c.status;
      EXPECT_EQ(shown.code, c.code) << provider->id() << " " << c.status;
    }
  }
}

TEST_F(HttpProviders, TestReadsOnlyTheStatusOfTheModelList) {
  LlmStandIn server([](const StandInRequest&, int) {
    // The body is also broken JSON, so a test() that parsed the list would fail even if the reply
    // came to an end.
    StandInReply reply = whole_reply(200, "OK", "{\"data\":[");
    reply.endless = true;  // a model list that never ends does not hold up the test
    return reply;
  });
  OpenAiCompatProvider provider(server.base_url("/v1"), "gpt-4o-mini", "k");
  auto report = run_now(runtime, provider.test());
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->provider_id, "openai_compatible");
  EXPECT_EQ(report->model, "gpt-4o-mini");
  EXPECT_EQ(server.requests().at(0).path, "/v1/models");
}

TEST_F(HttpProviders, UnreadableWholeRepliesAreInvalidResponses) {
  LlmStandIn server([](const StandInRequest&, int) {
    // Valid JSON with the expected nesting, except that the text is null. It must come back as an
    // error, not as an empty answer.
    return whole_reply(200, "OK", R"({"choices":[{"message":{"content":null}}]})");
  });
  OpenAiCompatProvider provider(server.base_url("/v1"), "m", std::nullopt);
  auto reply = run_now(runtime, provider.complete(test_messages(), test_params()));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind<LlmFailure>(), LlmFailure::invalid_response);
  EXPECT_TRUE(
      reply.error().text().starts_with("invalid response from provider: parse chat response: "))
      << reply.error().text();
}

TEST_F(HttpProviders, GeminiRefusalInAStreamEndsIt) {
  // Text, then a refusal, then more text. The last part shows that reading stops at the refusal:
  // "never" must not turn up among the items, while "Part one", already delivered, stays.
  const std::string body = gemini_stream_body({"Part one"}) +
                           "data: " + R"({"promptFeedback":{"blockReason":"SAFETY"}})" + "\n\n" +
                           gemini_stream_body({"never"});
  LlmStandIn server([&](const StandInRequest&, int) { return stream_reply(body); });
  GeminiProvider provider("g", "k", server.base_url("/v1beta"));
  StreamRun run = run_streamed(runtime, provider);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().text(), "backend error: prompt blocked: SAFETY");
  EXPECT_EQ(run.items, (std::vector<ChatStreamEvent>{
                           ChatStreamEvent::delta("Part one"),
                           ChatStreamEvent::error("backend error: prompt blocked: SAFETY")}));
}

TEST_F(HttpProviders, SlowAndEndlessRepliesTimeOut) {
  HttpOptions short_limit{std::chrono::milliseconds(400)};
  LlmStandIn server([](const StandInRequest& request, int) {
    if (!request.json().value("stream", false)) {
      StandInReply slow = whole_reply(200, "OK", openai_whole_body("late"));
      slow.delay = std::chrono::seconds(3);
      return slow;
    }
    StandInReply endless = stream_reply(openai_stream_body({"first"}, false));
    endless.endless = true;
    return endless;
  });
  OpenAiCompatProvider provider(server.base_url("/v1"), "m", "k", {short_limit});
  auto whole = run_now(runtime, provider.complete(test_messages(), test_params()));
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().kind<LlmFailure>(), LlmFailure::network);
  EXPECT_TRUE(whole.error().text().starts_with("network error: timeout: ")) << whole.error().text();
  StreamRun run = run_streamed(runtime, provider);
  ASSERT_FALSE(run.result);
  EXPECT_TRUE(run.result.error().text().starts_with("network error: timeout: "));
  // The piece that arrived stays delivered; no closing item follows a transport failure.
  EXPECT_EQ(run.items, (std::vector<ChatStreamEvent>{ChatStreamEvent::delta("first")}));
}

// A peer that sends without end: one event that never closes, a whole reply past its limit,
// and broken or failing replies whose text would be megabytes. Each ends in a short, plain error
// long before the time limit.
TEST_F(HttpProviders, OversizedRepliesEndInShortErrors) {
  const std::string mebibyte(1u << 20, 'x');
  // One event is opened and followed by 20 pieces of 1 MiB, without the blank line that would end
  // it: about 4 MiB past the 16 MiB limit for an event.
  std::vector<std::string> open_event = {"data: {\"choices\":[{\"delta\":{\"content\":\""};
  for (int i = 0; i < 20; ++i) open_event.push_back(mebibyte);
  std::vector<std::string> huge_whole;
  // 66 MiB, just over the 64 MiB allowed for a whole reply.
  for (int i = 0; i < 66; ++i) huge_whole.push_back(mebibyte);
  // The string is never closed, so parsing fails after 5 MiB. Used as an error page, the same text
  // shows that a quoted body is cut.
  const std::string broken =
      "{\"choices\":[{\"message\":{\"content\":\"" + std::string(5 * 1024 * 1024, 'b');
  struct Case {
    std::string name;
    bool stream;
    StandInReply reply;
    std::string error_inside;
  };
  StandInReply event_reply = stream_reply("");
  event_reply.pieces = open_event;
  StandInReply whole_reply_past = whole_reply(200, "OK", "");
  whole_reply_past.pieces = huge_whole;
  const std::vector<Case> cases = {
      {"one endless event", true, event_reply, "a streamed event is larger than 16 MiB"},
      {"whole reply past its limit", false, whole_reply_past, "the reply is larger than 64 MiB"},
      {"5 MB broken reply", false, whole_reply(200, "OK", broken), "parse chat response: "},
      {"5 MB error page", false, whole_reply(500, "Internal Server Error", broken, "text/html"),
       "HTTP 500 Internal Server Error: {"},
      {"5 MB error page, streamed", true, whole_reply(502, "Bad Gateway", broken, "text/html"),
       "HTTP 502 Bad Gateway: {"},
  };
  for (const auto& c : cases) {
    LlmStandIn server([&](const StandInRequest&, int) { return c.reply; });
    OpenAiCompatProvider provider(server.base_url("/v1"), "m", "k");
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    if (c.stream) {
      StreamRun run = run_streamed(runtime, provider);
      ASSERT_FALSE(run.result) << c.name;
      error = run.result.error().text();
      ASSERT_FALSE(run.items.empty()) << c.name;
      // Unlike a time-out, an oversized event and an error status both close the stream with an
      // error item, and its text equals that of the result.
      EXPECT_EQ(run.items.back(), ChatStreamEvent::error(error)) << c.name;
    } else {
      auto whole = run_now(runtime, provider.complete(test_messages(), test_params()));
      ASSERT_FALSE(whole) << c.name;
      error = whole.error().text();
    }
    EXPECT_NE(error.find(c.error_inside), std::string::npos)
        << c.name << ": " << error.substr(0, 200);
    // The bound covers the whole text: 5 MiB of body must shrink to less than 1 KiB together with
    // the words around it.
    EXPECT_LT(error.size(), 1024u) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << c.name;
  }
}

// A stream's total is bounded by the exchange's own limit, whatever its events look like.
TEST_F(HttpProviders, AStreamPastItsTotalLimitEnds) {
  LlmStandIn server([](const StandInRequest&, int) {
    StandInReply endless = stream_reply(openai_stream_body({"one"}, false));
    endless.endless = true;
    return endless;
  });
  HttpClient client;
  HttpHandlers handlers;
  std::uint64_t read = 0;
  // Returning true asks for more. read is captured by reference and must outlive the exchange,
  // which holds because run_now waits for the result.
  handlers.on_body = [&read](std::string_view chunk) {
    read += chunk.size();
    return true;
  };
  handlers.max_body = 512;
  HttpRequest request;
  request.url = server.base_url("/v1/chat/completions");
  auto status = run_now(runtime, client.send(std::move(request), std::move(handlers)));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind<HttpFailure>(), HttpFailure::too_large);
  EXPECT_EQ(map_http_send_error(status.error()).text(),
            "invalid response from provider: the reply is larger than 512 bytes");
  // The handler may get up to 512 bytes and not one more, even when the chunk that arrives would
  // cross the limit.
  EXPECT_LE(read, 512u);
}

TEST_F(HttpProviders, CancellingAStreamAbandonsTheRequest) {
  LlmStandIn server([](const StandInRequest&, int) {
    StandInReply endless = stream_reply(openai_stream_body({"one"}, false));
    endless.endless = true;
    return endless;
  });
  OpenAiCompatProvider provider(server.base_url("/v1"), "m", "k");
  auto [sender, receiver] = make_token_channel();
  // The call's cancellation slot refers to this signal, so the signal has to live until outcome is
  // ready.
  asio::cancellation_signal signal;
  auto outcome =
      asio::co_spawn(runtime.executor(),
                     provider.complete_stream(test_messages(), test_params(), std::move(sender)),
                     asio::bind_cancellation_slot(signal.slot(), asio::use_future));
  // Waiting for the first piece makes sure the request is under way, so the cancellation strikes a
  // running stream and not a call that has yet to connect.
  auto first = receiver.receive_blocking();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, ChatStreamEvent::delta("one"));
  // Posted so that the signal is emitted on the runtime's executor, where the call runs, since
  // Asio does not guard a signal and its slot against use from several threads.
  asio::post(runtime.executor(), [&] { signal.emit(asio::cancellation_type::terminal); });
  auto result = outcome.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind<LlmFailure>(), LlmFailure::cancelled);
  EXPECT_TRUE(server.wait_abandoned(1));
  // Nothing more arrives: the channel ends without a closing item.
  EXPECT_FALSE(receiver.receive_blocking());
}

TEST_F(HttpProviders, AGoneReceiverDoesNotEndTheCallEarly) {
  LlmStandIn server([](const StandInRequest&, int) {
    return stream_reply(openai_stream_body({"a", "b", "c"}), 5);
  });
  OpenAiCompatProvider provider(server.base_url("/v1"), "m", "k");
  auto [sender, receiver] = make_token_channel();
  // Closed before the call starts, so no item can be delivered from the first one on. The call
  // must still end as a success.
  receiver.close();
  auto result =
      run_now(runtime, provider.complete_stream(test_messages(), test_params(), std::move(sender)));
  EXPECT_TRUE(result);
}

TEST_F(HttpProviders, RedirectsAreNeverFollowed) {
  LlmStandIn elsewhere([](const StandInRequest&, int) {
    return whole_reply(200, "OK", openai_whole_body("stolen"));
  });
  LlmStandIn server([&](const StandInRequest&, int) {
    // A 307 tells a client to repeat the same method and body at the new address, so following it
    // would send the prompt to the second server, and the key too if the headers were repeated.
    StandInReply moved = whole_reply(307, "Temporary Redirect", "moved", "text/plain");
    moved.extra_headers = "Location: " + elsewhere.base_url("/v1/chat/completions") + "\r\n";
    return moved;
  });
  OpenAiCompatProvider provider(server.base_url("/v1"), "m", "secret");
  auto reply = run_now(runtime, provider.complete(test_messages(), test_params()));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text(), "backend error: HTTP 307 Temporary Redirect: moved");
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(HttpProviders, KeysWithLineBreaksAreRefusedBeforeSending) {
  LlmStandIn server(
      [](const StandInRequest&, int) { return whole_reply(200, "OK", openai_whole_body("x")); });
  // A line break inside a header value would end it and start a new header: the first key would
  // add one called X-Injected. The other two hold a lone line feed and a control character.
  for (std::string key : {"abc\r\nX-Injected: 1", "abc\n", "a\x01"}) {
    AnthropicProvider provider("c", key, server.base_url("/v1"));
    auto reply = run_now(runtime, provider.complete(test_messages(), test_params()));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind<LlmFailure>(), LlmFailure::network);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpProviders, PlainHttpToAnotherMachineNeedsConsent) {
  OpenAiCompatProvider refused("http://192.0.2.7:11434/v1", "m", "k");
  auto reply = run_now(runtime, refused.complete(test_messages(), test_params()));
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().text().starts_with(
      "network error: refusing to send over plain http to 192.0.2.7"))
      << reply.error().text();
  OpenAiCompatOptions consented;
  consented.plain_http_consent = true;
  // With consent the call really tries to connect, and no answer is expected; the 200 ms limit
  // keeps that wait short.
  consented.http.whole_request = std::chrono::milliseconds(200);
  OpenAiCompatProvider allowed("http://192.0.2.7:11434/v1", "m", "k", consented);
  auto tried = run_now(runtime, allowed.complete(test_messages(), test_params()));
  ASSERT_FALSE(tried);
  // How the attempt fails depends on the network the test runs in, so the check is only that it
  // was not the refusal.
  EXPECT_FALSE(tried.error().text().starts_with("network error: refusing"));
}

TEST_F(HttpProviders, RefusedConnectionIsANetworkError) {
  int port;
  {
    LlmStandIn gone([](const StandInRequest&, int) { return whole_reply(200, "OK", ""); });
    port = gone.port();
  }
  OpenAiCompatProvider provider("http://127.0.0.1:" + std::to_string(port) + "/v1", "m", "k");
  auto reply = run_now(runtime, provider.test());
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().text().starts_with("network error: connect: ")) << reply.error().text();
  // Where nobody answered comes as a field, and the failure's code says the server is not there.
  EXPECT_EQ(failed_server(reply.error()), "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(reply.error().code, ErrorCode::unavailable);
  const Error shown = llm_error_to_message(reply.error());
  EXPECT_EQ(shown.code, ErrorCode::unavailable);
  EXPECT_EQ(shown.kind<LlmFailure>(), LlmFailure::network);
  // A command's rejection names the server in plain words, the library's report after it.
  EXPECT_EQ(shown.text().substr(0, shown.text().find('\n')),
            "The AI server at localhost:" + std::to_string(port) +
                " is not answering — is it running? Settings › Built-in AI");
  EXPECT_NE(shown.text().find("\nnetwork error: connect: "), std::string::npos) << shown.text();
}

TEST(HttpAddresses, TheServerOfAnAddressNamesItsPort) {
  // Without a port the scheme supplies it: 80 for http, 443 for https. The brackets of an IPv6
  // host stay, since its own colons could not be told from the one before the port, and text that
  // is no address gives an empty name.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://127.0.0.1:33179/v1", "127.0.0.1:33179"},
      {"http://localhost/v1", "localhost:80"},
      {"https://ai.example.lan/v1/", "ai.example.lan:443"},
      {"http://[::1]:8080", "[::1]:8080"},
      {"not an address", ""},
  };
  for (const auto& [url, server] : cases) EXPECT_EQ(url_server(url), server) << url;
}

}  // namespace
}  // namespace tolvanmere::llm
