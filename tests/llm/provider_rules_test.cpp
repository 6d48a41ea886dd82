// The pure rules of the provider layer: thinking budgets, error texts, chat templates, the
// memory rule, the reasoning filter, prompt budgets and chunking, and the request bodies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "llm/budget.hpp"
#include "llm/cloud_providers.hpp"
#include "llm/http.hpp"
#include "llm/local_llama.hpp"
#include "llm/records.hpp"
#include "llm/sse.hpp"
#include "llm/transcript.hpp"
#include "models/catalogue.hpp"
#include "support/test_support.hpp"
#include "util/log.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::llm {
namespace {

using testing::ScopedEnv;
using Kind = ThinkingMode::Kind;

TEST(ThinkBudget, FlowVariableWinsAndBadValuesGiveOff) {
  struct Case {
    std::optional<std::string> flow_value, generic_value;
    ThinkingMode expected;
  };
  const std::vector<Case> cases = {
      {" 12 ", std::nullopt, {Kind::natural, 12}},
      {"letters", "0", {Kind::off, 0}},
      {std::nullopt, "0", {Kind::suppressed, 0}},
      {std::nullopt, "+0", {Kind::suppressed, 0}},
      {std::nullopt, "-1", {Kind::off, 0}},
      {std::nullopt, "", {Kind::off, 0}},
      {std::nullopt, "  ", {Kind::off, 0}},
      {std::nullopt, "+", {Kind::off, 0}},
      {std::nullopt, "18446744073709551616", {Kind::off, 0}},
      {std::nullopt, "18446744073709551615", {Kind::natural, 18446744073709551615ull}},
      {std::nullopt, std::nullopt, {Kind::off, 0}},
  };
  for (const auto& c : cases) {
    ScopedEnv flow("TOLVANMERE_THINK_BUDGET_SUMMARIZE", c.flow_value);
    ScopedEnv generic("TOLVANMERE_THINK_BUDGET", c.generic_value);
    EXPECT_EQ(resolve_think_budget("summarize"), c.expected)
        << c.flow_value.value_or("-") << " / " << c.generic_value.value_or("-");
  }
}

TEST(ThinkBudget, ResolvedModeIsLoggedWithItsFlow) {
  ScopedEnv flow("TOLVANMERE_THINK_BUDGET_CHAT_TITLE", "7");
  log::Capture capture;
  EXPECT_EQ(resolve_think_budget("chat_title").text(), "Natural(7)");
  bool seen = false;
  for (const auto& record : capture.records()) {
    if (record.message != "llm think budget resolved") continue;
    seen = true;
    EXPECT_EQ(record.fields[0].value, "chat_title");
    EXPECT_EQ(record.fields[1].value, "Natural(7)");
  }
  EXPECT_TRUE(seen);
}

TEST(LlmErrors, DisplayTextsAndTheDownloadHint) {
  EXPECT_EQ(llm_error_to_message(llm_error(LlmFailure::disabled)).text(),
            "LLM features are disabled in settings");
  EXPECT_EQ(llm_error_to_message(llm_error(LlmFailure::cancelled)).text(), "cancelled");
  EXPECT_EQ(llm_error_to_message(llm_error(LlmFailure::auth, "401 Unauthorized: no")).text(),
            "authentication failed: 401 Unauthorized: no");
}

// The hint follows the failure's missing file, never the words of its message.
TEST(LlmErrors, TheDownloadHintIsForAMissingDefaultModelFileOnly) {
  const std::string hint =
      "AI model (Qwen3 4B Instruct (Q4_K_M)) not downloaded. Open Settings → Help & About and "
      "click \"Re-run welcome tour\" to download it.";
  const std::filesystem::path default_model =
      std::filesystem::path("/m") / std::string(kDefaultModelFile);
  struct Case {
    Error error;
    std::string expected;
  };
  Error named_backend = llm_error(LlmFailure::backend, "no " + std::string(kDefaultModelFile));
  named_backend.subject = default_model.string();
  const std::vector<Case> cases = {
      {model_file_missing(default_model, "GGUF model missing at " + default_model.string()).error(),
       hint},
      {model_file_missing(default_model, "file gone").error(), hint},
      {model_file_missing("/m/other.gguf", "model file missing: /m/other.gguf").error(),
       "model not loaded: model file missing: /m/other.gguf"},
      {llm_error(LlmFailure::not_loaded,
                 "llama-server binary missing at " + default_model.string()),
       "model not loaded: llama-server binary missing at " + default_model.string()},
      {named_backend, "backend error: no " + std::string(kDefaultModelFile)},
  };
  for (const auto& c : cases) {
    const Error message = llm_error_to_message(c.error);
    EXPECT_EQ(message.text(), c.expected);
    EXPECT_EQ(message.code, c.error.kind<LlmFailure>() == LlmFailure::backend
                                ? ErrorCode::internal
                                : ErrorCode::unavailable);
    EXPECT_EQ(message.kind<LlmFailure>(), c.error.kind<LlmFailure>());
  }
}

TEST(LlmErrors, CommandFailureWarningNeverCarriesAWholeBody) {
  log::Capture capture;
  std::string body(2000, 'x');
  (void)llm_error_to_message(map_http_status_error(500, body));
  bool seen = false;
  for (const auto& record : capture.records()) {
    if (record.message != "LLM command failed") continue;
    seen = true;
    EXPECT_LT(record.fields[0].value.size(), 200u);
  }
  EXPECT_TRUE(seen);
}

TEST(NoopProvider, AnswersEveryRequestWithDisabledAndClosesTheChannel) {
  NoopProvider provider;
  auto [sender, receiver] = make_token_channel();
  util::Runtime runtime(1, 1);
  auto result = util::block_on(runtime, provider.complete_stream({}, {}, std::move(sender)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind<LlmFailure>(), LlmFailure::disabled);
  EXPECT_FALSE(receiver.receive_blocking());
  EXPECT_FALSE(provider.capabilities().available);
  EXPECT_TRUE(provider.capabilities().offline);
}

TEST(ChatTemplates, RenderTheFourFamilies) {
  using settings::ChatTemplate;
  std::vector<LlmMessage> two = {{LlmRole::system, "S"}, {LlmRole::user, "U"}};
  std::vector<LlmMessage> four = {{LlmRole::system, "S"},
                                  {LlmRole::user, "U"},
                                  {LlmRole::assistant, "A"},
                                  {LlmRole::user, "V"}};
  EXPECT_EQ(render_chat_template(ChatTemplate::qwen3, two, {Kind::suppressed, 0}),
            "<|im_start|>system\nS<|im_end|>\n<|im_start|>user\nU<|im_end|>\n<|im_start|>"
            "assistant\n<think>\n\n</think>\n\n");
  EXPECT_EQ(render_chat_template(ChatTemplate::llama3, two, {}),
            "<|begin_of_text|><|start_header_id|>system<|end_header_id|>\n\nS<|eot_id|><|start_"
            "header_id|>user<|end_header_id|>\n\nU<|eot_id|><|start_header_id|>assistant<|end_"
            "header_id|>\n\n");
  EXPECT_EQ(render_chat_template(ChatTemplate::mistral, four, {}),
            "<s>[INST] S\n\nU [/INST]A</s><s>[INST] V [/INST]");
  EXPECT_EQ(render_chat_template(ChatTemplate::gemma, four, {}),
            "<start_of_turn>user\nS\n\nU<end_of_turn>\n<start_of_turn>model\nA<end_of_turn>\n<"
            "start_of_turn>user\nV<end_of_turn>\n<start_of_turn>model\n");
  EXPECT_EQ(render_chat_template(ChatTemplate::qwen3, {}, {Kind::natural, 9}),
            "<|im_start|>assistant\n<think>\n");
  EXPECT_EQ(render_chat_template(ChatTemplate::mistral, {}, {}), "");
  std::vector<LlmMessage> folded = {{LlmRole::system, "A"}, {LlmRole::system, ""},
                                    {LlmRole::system, "B"}, {LlmRole::user, "U"},
                                    {LlmRole::user, "W"},   {LlmRole::system, "late"}};
  EXPECT_EQ(render_chat_template(ChatTemplate::mistral, folded, {}),
            "<s>[INST] A\n\nB\n\nU [/INST]<s>[INST] W [/INST]");
}

TEST(MemoryFit, TheDefaultModelAgainstFreeMemory) {
  const auto& spec = models::find_model_spec(kDefaultModelId)->get();
  using K = MemoryFit::Kind;
  struct Case {
    std::uint64_t free;
    MemoryFit expected;
  };
  const std::vector<Case> cases = {{0, {K::fits, 0, 0, 0}},
                                   {4000, {K::insufficient, 0, 5029, 4000}},
                                   {5028, {K::insufficient, 0, 5029, 5028}},
                                   {5029, {K::reduce_context, 4096, 0, 0}},
                                   {6000, {K::reduce_context, 10240, 0, 0}},
                                   {6828, {K::reduce_context, 15360, 0, 0}},
                                   {6829, {K::fits, 0, 0, 0}},
                                   {1000, {K::insufficient, 0, 5029, 1000}}};
  for (const auto& c : cases) {
    EXPECT_EQ(check_model_memory_fit(spec, 16384, c.free), c.expected) << c.free;
  }
  models::ModelSpec speech = spec;
  speech.kind = "asr";
  EXPECT_EQ(check_model_memory_fit(speech, 16384, 4000),
            (MemoryFit{K::insufficient, 0, 2381 + 2048, 4000}));
}

TEST(ThinkFilter, RemovesOnlyTheFirstBlock) {
  EXPECT_EQ(strip_think_spans("<think>plan</think>\n\nAnswer"), "Answer");
  EXPECT_EQ(strip_think_spans("Answer <think>plan"), "Answer ");
  EXPECT_EQ(strip_think_spans("  kept"), "  kept");
  EXPECT_EQ(strip_think_spans("<think>a</think> x <think>b</think>"), "x <think>b</think>");
  EXPECT_EQ(strip_think_spans("</think>a<think>b</think>c"), "</think>ac");
}

TEST(PromptBudget, ContextMinusReservesTimesCharsPerToken) {
  ScopedEnv unset("TOLVANMERE_LLM_CHARS_PER_TOKEN", std::nullopt);
  EXPECT_EQ(prompt_char_budget(8192, 1536), 16896u);
  EXPECT_EQ(prompt_char_budget(2000, 1536), 0u);
  EXPECT_EQ(prompt_char_budget(100, 1536), 0u);
  EXPECT_EQ(prompt_char_budget(0, 0), 0u);
  for (const char* bad : {"0.5", "word", " 2.5", "nan"}) {
    ScopedEnv value("TOLVANMERE_LLM_CHARS_PER_TOKEN", bad);
    EXPECT_EQ(prompt_char_budget(8192, 1536), 16896u) << bad;
  }
  ScopedEnv value("TOLVANMERE_LLM_CHARS_PER_TOKEN", "2.5");
  EXPECT_EQ(prompt_char_budget(8192, 1536), 14080u);
}

TEST(PromptBudget, PackingKeepsLinesWholeAndCutsLongOnes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(pack_lines_into_chunks({"aa", "bb", "cc"}, 5), (V{"aa\nbb", "cc"}));
  EXPECT_EQ(pack_lines_into_chunks({"aa", "bb", "cc"}, 8), (V{"aa\nbb\ncc"}));
  EXPECT_EQ(pack_lines_into_chunks({"abcdefghij", "k"}, 4), (V{"abcd", "efgh", "ij\nk"}));
  EXPECT_EQ(pack_lines_into_chunks({"€x"}, 2), (V{"€", "x"}));
  EXPECT_EQ(pack_lines_into_chunks({"a"}, 0), V{});
  EXPECT_EQ(truncate_to_byte_limit("a€b", 3), "a");
  EXPECT_EQ(truncate_to_byte_limit("a€b", 0), "a€b");
}

TEST(TranscriptBlocks, CapsAtTheirLimits) {
  // "1 S: " is 5 bytes and the line feed one more: 40,000 bytes exactly in four lines.
  std::vector<TranscriptLine> lines;
  for (int i = 1; i <= 4; ++i) lines.push_back({i, "S", std::string(9994, 'x')});
  Block exact = format_transcript_lines(lines);
  EXPECT_EQ(exact.text.size(), 40000u);
  EXPECT_FALSE(exact.truncated);
  lines.back().text += "y";
  Block over = format_transcript_lines(lines);
  EXPECT_TRUE(over.truncated);
  EXPECT_TRUE(over.text.ends_with("[...transcript truncated for length...]\n"));
  std::string notes = std::string(7999, 'n') + "é";
  Block cut = truncate_meeting_notes(notes);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.text, std::string(7999, 'n') + "\n[...notes truncated for length...]");
  EXPECT_FALSE(truncate_meeting_notes(std::string(8000, 'n')).truncated);
}

TEST(TranscriptBlocks, LanguageNamesAndTheSummaryPrompt) {
  EXPECT_EQ(language_display_name("EN"), "English");
  EXPECT_EQ(language_display_name("pt-BR"), "the target language");
  EXPECT_NE(summary_system_prompt(std::nullopt).find("the language the transcript is in"),
            std::string::npos);
  EXPECT_NE(summary_system_prompt("de").find("Write the summary in German."), std::string::npos);
}

TEST(RequestBodies, OpenAiMembersSortedWithWidenedTemperature) {
  std::vector<LlmMessage> messages = {{LlmRole::system, "S"}, {LlmRole::user, "Zoë"}};
  CompletionParams params{{Kind::natural, 5}, 0.6f, 100, 42, std::string("root ::= x")};
  EXPECT_EQ(build_openai_chat_body("gpt-4o", messages, params, false, false),
            "{\"max_tokens\":100,\"messages\":[{\"content\":\"S\",\"role\":\"system\"},{"
            "\"content\":\"Zoë\",\"role\":\"user\"}],\"model\":\"gpt-4o\",\"seed\":42,\"stream\":"
            "false,\"temperature\":0.6000000238418579}");
  auto local = nlohmann::json::parse(build_openai_chat_body("m", messages, params, true, true));
  EXPECT_EQ(local["grammar"], "root ::= x");
  for (std::string model : {"o1", "o3-mini", "o4-mini"}) {
    EXPECT_TRUE(nlohmann::json::parse(build_openai_chat_body(model, {}, params, false, false))
                    .contains("max_completion_tokens"))
        << model;
  }
  for (std::string model : {"gpt-4o", "O3", "o", "omni", "openai/o3"}) {
    EXPECT_TRUE(nlohmann::json::parse(build_openai_chat_body(model, {}, params, false, false))
                    .contains("max_tokens"))
        << model;
  }
  params.temperature = std::nanf("");
  params.seed.reset();
  auto body = nlohmann::json::parse(build_openai_chat_body("m", {}, params, false, false));
  EXPECT_TRUE(body["temperature"].is_null());
  EXPECT_FALSE(body.contains("seed"));
}

TEST(RequestBodies, AnthropicAndGeminiLiftSystemMessages) {
  std::vector<LlmMessage> messages = {{LlmRole::system, ""},
                                      {LlmRole::system, "A"},
                                      {LlmRole::user, "U"},
                                      {LlmRole::system, "B"},
                                      {LlmRole::assistant, "R"}};
  EXPECT_EQ(
      build_anthropic_body("claude", messages, 10, 0.2f, true),
      "{\"max_tokens\":10,\"messages\":[{\"content\":\"U\",\"role\":\"user\"},{\"content\":"
      "\"R\",\"role\":\"assistant\"}],\"model\":\"claude\",\"stream\":true,\"system\":\"A\\n\\"
      "nB\",\"temperature\":0.20000000298023224}");
  EXPECT_EQ(build_gemini_body(messages, 10, 0.2f),
            "{\"contents\":[{\"parts\":[{\"text\":\"U\"}],\"role\":\"user\"},{\"parts\":[{\"text\":"
            "\"R\"}],\"role\":\"model\"}],\"generationConfig\":{\"maxOutputTokens\":10,"
            "\"temperature\":0.20000000298023224},\"systemInstruction\":{\"parts\":[{\"text\":\"A\\"
            "n\\nB\"}]}}");
  EXPECT_EQ(build_gemini_body({{LlmRole::system, "only"}}, 1, 1.0f),
            "{\"contents\":[],\"generationConfig\":{\"maxOutputTokens\":1,\"temperature\":1.0},"
            "\"systemInstruction\":{\"parts\":[{\"text\":\"only\"}]}}");
}

TEST(HttpErrors, StatusTextsAndTheirVariants) {
  EXPECT_EQ(map_http_status_error(401, "T").text(), "authentication failed: 401 Unauthorized: T");
  EXPECT_EQ(map_http_status_error(403, "").kind<LlmFailure>(), LlmFailure::auth);
  EXPECT_EQ(map_http_status_error(404, "gone").text(), "backend error: HTTP 404 Not Found: gone");
  EXPECT_EQ(map_http_status_error(429, "").text(), "backend error: HTTP 429 Too Many Requests: ");
  EXPECT_EQ(map_http_status_error(599, "x").text(),
            "backend error: HTTP 599 <unknown status code>: x");
  EXPECT_EQ(
      map_gemini_http_error(400, "API key not valid. Please pass a valid key").kind<LlmFailure>(),
      LlmFailure::auth);
  EXPECT_EQ(map_gemini_http_error(500, "boom").kind<LlmFailure>(), LlmFailure::backend);
  EXPECT_EQ(map_http_send_error(http_failure(HttpFailure::timeout, "t")).text(),
            "network error: timeout: t");
  EXPECT_EQ(map_http_send_error(http_failure(HttpFailure::connect, "c")).text(),
            "network error: connect: c");
}

// A failed exchange reaches a command as the language-model failure it maps to, with that kind
// and its code.
TEST(LlmErrors, EachHttpFailureCarriesItsCodeToTheCommand) {
  using Kind = HttpFailure;
  const struct {
    Kind kind;
    ErrorCode code;
    LlmFailure failure;
  } cases[] = {
      {Kind::build, ErrorCode::unavailable, LlmFailure::network},
      {Kind::connect, ErrorCode::unavailable, LlmFailure::network},
      {Kind::timeout, ErrorCode::unavailable, LlmFailure::network},
      {Kind::other, ErrorCode::unavailable, LlmFailure::network},
      {Kind::cancelled, ErrorCode::cancelled, LlmFailure::cancelled},
      {Kind::too_large, ErrorCode::internal, LlmFailure::invalid_response},
  };
  for (const auto& c : cases) {
    const Error error = llm_error_to_message(map_http_send_error(http_failure(c.kind, "t")));
    EXPECT_EQ(error.code, c.code) << error.text();
    EXPECT_EQ(error.kind<LlmFailure>(), c.failure) << error.text();
  }
}

TEST(Urls, TrailingSlashesAndLoopback) {
  EXPECT_EQ(trim_trailing_slashes("http://h/v1///"), "http://h/v1");
  EXPECT_TRUE(is_loopback_url("http://127.0.0.1:11434/v1"));
  EXPECT_TRUE(is_loopback_url("http://localhost/v1"));
  EXPECT_FALSE(is_loopback_url("http://192.168.1.4/v1"));
  EXPECT_TRUE(is_plain_http_url("http://192.168.1.4/v1"));
  EXPECT_FALSE(is_plain_http_url("https://example.test/v1"));
}

TEST(Utf8Decoding, SplitCharactersAndInvalidBytes) {
  const std::string text = "aé€😀b";
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    Utf8Decoder decoder;
    std::string out;
    decoder.feed(text.substr(0, cut), out);
    decoder.feed(text.substr(cut), out);
    decoder.finish(out);
    EXPECT_EQ(out, text) << cut;
  }
  EXPECT_EQ(decode_utf8_lossy("a\xFF"
                              "b\xE2\x82"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_EQ(decode_utf8_lossy("\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Records, OpenAiRepliesAndChunks) {
  EXPECT_EQ(read_openai_reply_text(
                R"({"choices":[{"message":{"content":"one"}},{"message":{"content":"two"}}]})"),
            "one");
  EXPECT_EQ(read_openai_reply_text(R"({"choices":[]})"), "");
  EXPECT_FALSE(read_openai_reply_text(R"({"choices":[{"message":{"content":null}}]})"));
  EXPECT_FALSE(read_openai_reply_text(R"({"choices":null})"));
  EXPECT_FALSE(read_openai_reply_text(R"({"choices":[],"choices":[]})"));
  EXPECT_EQ(read_openai_chunk_content(R"({"choices":[{"delta":{"content":null}}]})").value(),
            std::nullopt);
  EXPECT_EQ(read_openai_chunk_content(R"({"error":{"message":"x"}})").value(), std::nullopt);
}

TEST(Records, GeminiRefusals) {
  auto blocked = read_gemini_reply(
      R"({"promptFeedback":{"blockReason":"SAFETY"},"candidates":[{"content":{"parts":[{"text":"x"}]}}]})");
  EXPECT_EQ(blocked->refusal, "prompt blocked: SAFETY");
  auto max_tokens = read_gemini_reply(
      R"({"candidates":[{"content":{"parts":[{"text":"cut"}]},"finishReason":"MAX_TOKENS"}]})");
  EXPECT_EQ(max_tokens->text, "cut");
  EXPECT_FALSE(max_tokens->refusal);
  auto refused = read_gemini_reply(
      R"({"candidates":[{"content":{"parts":[{}]},"finishReason":"RECITATION"}]})");
  EXPECT_EQ(refused->refusal, "response blocked: RECITATION");
  auto with_text = read_gemini_reply(
      R"({"candidates":[{"content":{"parts":[{"text":"a"}]},"finishReason":"OTHER"},{"content":{"parts":[{"text":"b"}]}}]})");
  EXPECT_EQ(with_text->text, "ab");
  EXPECT_FALSE(with_text->refusal);
  EXPECT_FALSE(read_gemini_reply(R"({"candidates":null})"));
}

}  // namespace
}  // namespace tolvanmere::llm
