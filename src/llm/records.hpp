#pragma once
// Readers of the reply records of the three wire formats. Members not listed are passed over; a
// listed member given twice, or with another JSON type, makes the record unreadable. Errors are
// the strict reader's texts, naming the member and where it stands.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tolvanmere::llm {

template <class T>
using RecordResult = std::expected<T, std::string>;

// OpenAI-compatible: the first choice's message content of a whole reply ("" without choices).
RecordResult<std::string> read_openai_reply_text(std::string_view text);
// The first choice's delta content of one streamed chunk; none when absent or null.
RecordResult<std::optional<std::string>> read_openai_chunk_content(std::string_view text);

// Anthropic: the text blocks of a whole reply joined.
RecordResult<std::string> read_anthropic_reply_text(std::string_view text);
// One streamed record: a text delta, the end of the message, or something to pass over.
struct AnthropicEvent {
  enum class Kind { text_delta, message_stop, other };
  Kind kind = Kind::other;
  std::string text;
};
RecordResult<AnthropicEvent> read_anthropic_event(std::string_view text);

// Gemini: the reply text of one GenerateResponse and, when refused, the refusal text.
struct GeminiReply {
  std::string text;
  std::optional<std::string> refusal;  // "prompt blocked: ..." or "response blocked: ..."
};
RecordResult<GeminiReply> read_gemini_reply(std::string_view text);

}  // namespace tolvanmere::llm
