/*
 * Reads the JSON that model services send, whole replies and single stream records, and yields the
 * reply text, an event or an error text. Each public reader parses the input, picks the members it
 * needs with members and array_of, and reads strings from them. Unknown members are ignored, but a
 * known member of the wrong type or given twice fails the whole record. Inside, errors are
 * js::Error values that gain their path from the innermost member outwards through within; they
 * become plain text only on the way out. The member pointers refer into the parsed value, which
 * must outlive them.
 */
#include "llm/records.hpp"

#include <array>
#include <initializer_list>
#include <vector>

#include "util/json_strict.hpp"

namespace tolvanmere::llm {
namespace {

namespace js = util::json_strict;
using js::Value;

// The listed members of an object, each at most once; the others are passed over.
template <std::size_t N>
js::Decoded<std::array<const Value*, N>> members(const Value& value,
                                                 const std::array<std::string_view, N>& keys,
                                                 std::string_view expected) {
  const Value::Object* object = value.object();
  if (!object) return std::unexpected(js::invalid_type(value, expected));
  // Starts as all null pointers, which the duplicate check relies on. After the loop a null
  // pointer means that the member is absent; a member whose JSON value is null still has a
  // pointer, and callers tell the two apart.
  std::array<const Value*, N> found{};
  for (const js::Member& member : *object) {
    for (std::size_t i = 0; i < N; ++i) {
      if (member.key != keys[i]) continue;
      if (found[i]) {
        // {"text":"a","text":"b"} fails with "duplicate field `text`" instead of letting one of
        // the values win. Repeats of members that were not asked for go unnoticed.
        return std::unexpected(js::Error{"duplicate field `" + member.key + "`", member.at, ""});
      }
      found[i] = &member.value;
    }
  }
  return found;
}

// Returns a pointer into the value, not a copy. The error already carries the key, so callers add
// only the outer levels.
js::Decoded<const Value::Array*> array_of(const Value& value, std::string_view key) {
  const Value::Array* array = value.array();
  if (!array) return std::unexpected(js::invalid_type(value, "a sequence").within(key));
  return array;
}

// The step from internal errors to the public result type: the error is flattened to text here, so
// any within must have been applied before.
template <class T>
RecordResult<T> as_text(js::Decoded<T> decoded) {
  if (!decoded) return std::unexpected(decoded.error().to_error().text());
  return std::move(*decoded);
}

js::Decoded<Value> parse(std::string_view text) {
  return js::parse(text);
}

// ---- OpenAI-compatible ----

// The content member of a choice's `message` (whole reply) or `delta` (stream).
js::Decoded<std::optional<std::string>> choice_content(const Value& choice, std::string_view holder,
                                                       bool null_allowed) {
  // A choice without the holder, or a holder without content, is no text rather than an error. A
  // holder that is present must be an object.
  auto outer = TRY(members<1>(choice, {holder}, "struct Choice"));
  const Value* message = outer[0];
  if (!message) return std::optional<std::string>();
  auto inner = members<1>(*message, {"content"}, "struct Message");
  if (!inner) return std::unexpected(std::move(inner.error()).within(holder));
  const Value* content = (*inner)[0];
  // Stream records may carry "content": null and count as having no text. For whole replies
  // null_allowed is false, and a null goes on to read_string like any other value.
  if (!content || (null_allowed && content->is_null())) return std::optional<std::string>();
  auto text = js::read_string(*content);
  // Inner name first, then the holder; the caller then adds the index and "choices", so the path
  // grows outwards.
  if (!text) return std::unexpected(std::move(text.error()).within("content").within(holder));
  return std::optional<std::string>(std::move(*text));
}

js::Decoded<std::optional<std::string>> first_choice_content(const Value& record,
                                                             std::string_view holder,
                                                             bool null_allowed) {
  // A missing or empty "choices" list gives no value, not an error.
  auto top = TRY(members<1>(record, {"choices"}, "struct ChatCompletion"));
  if (!top[0]) return std::optional<std::string>();
  auto choices = TRY(array_of(*top[0], "choices"));
  if (choices->empty()) return std::optional<std::string>();
  // Every choice must read, though only the first one counts.
  std::optional<std::string> first;
  for (std::size_t i = 0; i < choices->size(); ++i) {
    auto content = choice_content((*choices)[i], holder, null_allowed);
    if (!content) {
      return std::unexpected(
          std::move(content.error()).within("[" + std::to_string(i) + "]").within("choices"));
    }
    // Choices "a" and "b" give "a"; the second is read only to be checked.
    if (i == 0) first = std::move(*content);
  }
  return first;
}

// ---- Gemini ----

js::Decoded<std::optional<std::string>> optional_text_member(const Value* value,
                                                             std::string_view key) {
  // Absent and null mean the same here, unlike in members, where they stay distinct.
  if (!value || value->is_null()) return std::optional<std::string>();
  auto text = js::read_string(*value);
  if (!text) return std::unexpected(std::move(text.error()).within(key));
  return std::optional<std::string>(std::move(*text));
}

// What one candidate contributes: its joined text and why it ended. has_text is set by a non-empty
// piece, and read_gemini_reply uses it to tell a refusal from a reply that was merely cut.
struct Candidate {
  std::string text;
  std::optional<std::string> finish_reason;
  bool has_text = false;
};

// A candidate without content, or content without parts, is valid and leaves the text empty; its
// finish reason is kept, as that may be the only sign of a refusal.
js::Decoded<Candidate> read_candidate(const Value& value) {
  auto fields = TRY(members<2>(value, {"content", "finishReason"}, "struct Candidate"));
  Candidate candidate;
  auto reason = TRY(optional_text_member(fields[1], "finishReason"));
  candidate.finish_reason = std::move(reason);
  if (const Value* content = fields[0]) {
    auto parts_member = members<1>(*content, {"parts"}, "struct Content");
    if (!parts_member) return std::unexpected(std::move(parts_member.error()).within("content"));
    if (const Value* parts_value = (*parts_member)[0]) {
      auto parts = array_of(*parts_value, "parts");
      if (!parts) return std::unexpected(std::move(parts.error()).within("content"));
      for (const Value& part : **parts) {
        auto text_member = members<1>(part, {"text"}, "struct Part");
        if (!text_member) return std::unexpected(std::move(text_member.error()).within("parts"));
        // Parts without a text member are skipped. The others are joined with no separator, so
        // "Hel" and "lo" give "Hello".
        if (const Value* text = (*text_member)[0]) {
          auto read = js::read_string(*text);
          if (!read) return std::unexpected(std::move(read.error()).within("text"));
          if (!read->empty()) candidate.has_text = true;
          candidate.text += *read;
        }
      }
    }
  }
  return candidate;
}

}  // namespace

RecordResult<std::string> read_openai_reply_text(std::string_view text) {
  auto value = parse(text);
  if (!value) return std::unexpected(value.error().to_error().text());
  auto content = TRY(as_text(first_choice_content(*value, "message", false)));
  // No content at all becomes an empty string, so callers of the whole-reply reader cannot tell it
  // from an empty reply.
  return content.value_or("");
}

// Unlike the whole-reply reader, this keeps "no content" apart from an empty piece, so a record
// without text reads as no value.
RecordResult<std::optional<std::string>> read_openai_chunk_content(std::string_view text) {
  auto value = parse(text);
  if (!value) return std::unexpected(value.error().to_error().text());
  return as_text(first_choice_content(*value, "delta", true));
}

RecordResult<std::string> read_anthropic_reply_text(std::string_view text) {
  auto value = parse(text);
  if (!value) return std::unexpected(value.error().to_error().text());
  auto top = members<1>(*value, {"content"}, "struct MessagesResponse");
  if (!top) return std::unexpected(top.error().to_error().text());
  std::string out;
  // A reply without a content member is an empty text, not a failure.
  if (!(*top)[0]) return out;
  auto blocks = array_of(*(*top)[0], "content");
  if (!blocks) return std::unexpected(blocks.error().to_error().text());
  for (const Value& block : **blocks) {
    auto fields = members<2>(block, {"type", "text"}, "internally tagged enum ContentBlock");
    if (!fields)
      return std::unexpected(std::move(fields.error()).within("content").to_error().text());
    if (!(*fields)[0]) return std::unexpected("content: missing field `type`");
    auto type = js::read_string(*(*fields)[0]);
    if (!type) return std::unexpected(std::move(type.error()).within("type").to_error().text());
    // Blocks of other types are skipped before text is required, so they may lack it. The type
    // itself is required of each block, even one that is skipped.
    if (*type != "text") continue;
    if (!(*fields)[1]) return std::unexpected("content: missing field `text`");
    auto piece = js::read_string(*(*fields)[1]);
    if (!piece) return std::unexpected(std::move(piece.error()).within("text").to_error().text());
    out += *piece;
  }
  return out;
}

// Checks go from the event type to the delta type to the text, and each level is demanded only
// once the one before needs it. Events and deltas of other types give a default AnthropicEvent
// instead of an error, so the stream can go on past them.
RecordResult<AnthropicEvent> read_anthropic_event(std::string_view text) {
  auto value = parse(text);
  if (!value) return std::unexpected(value.error().to_error().text());
  auto fields = members<2>(*value, {"type", "delta"}, "internally tagged enum StreamEvent");
  if (!fields) return std::unexpected(fields.error().to_error().text());
  if (!(*fields)[0]) return std::unexpected("missing field `type`");
  auto type = js::read_string(*(*fields)[0]);
  if (!type) return std::unexpected(std::move(type.error()).within("type").to_error().text());
  // Decided before delta is looked at, because the stop event does not need one.
  if (*type == "message_stop") return AnthropicEvent{AnthropicEvent::Kind::message_stop, {}};
  if (*type != "content_block_delta") return AnthropicEvent{};
  if (!(*fields)[1]) return std::unexpected("missing field `delta`");
  auto delta = members<2>(*(*fields)[1], {"type", "text"}, "internally tagged enum BlockDelta");
  if (!delta) return std::unexpected(std::move(delta.error()).within("delta").to_error().text());
  if (!(*delta)[0]) return std::unexpected("delta: missing field `type`");
  auto delta_type = js::read_string(*(*delta)[0]);
  if (!delta_type)
    return std::unexpected(std::move(delta_type.error()).within("delta").to_error().text());
  if (*delta_type != "text_delta") return AnthropicEvent{};
  if (!(*delta)[1]) return std::unexpected("delta: missing field `text`");
  auto piece = js::read_string(*(*delta)[1]);
  if (!piece) return std::unexpected(std::move(piece.error()).within("text").to_error().text());
  return AnthropicEvent{AnthropicEvent::Kind::text_delta, std::move(*piece)};
}

RecordResult<GeminiReply> read_gemini_reply(std::string_view text) {
  auto value = parse(text);
  if (!value) return std::unexpected(value.error().to_error().text());
  auto top = members<2>(*value, {"candidates", "promptFeedback"}, "struct GenerateResponse");
  if (!top) return std::unexpected(top.error().to_error().text());
  std::optional<std::string> block_reason;
  // Null feedback counts as absent, and feedback without a blockReason leaves the reason unset, so
  // neither is a refusal.
  if (const Value* feedback = (*top)[1]; feedback && !feedback->is_null()) {
    auto reason = members<1>(*feedback, {"blockReason"}, "struct PromptFeedback");
    if (!reason)
      return std::unexpected(std::move(reason.error()).within("promptFeedback").to_error().text());
    auto read = optional_text_member((*reason)[0], "blockReason");
    if (!read)
      return std::unexpected(std::move(read.error()).within("promptFeedback").to_error().text());
    block_reason = std::move(*read);
  }
  std::vector<Candidate> candidates;
  if (const Value* list = (*top)[0]) {
    auto array = array_of(*list, "candidates");
    if (!array) return std::unexpected(array.error().to_error().text());
    // The candidates are read even when the prompt was blocked, so a malformed one fails the reply
    // before any refusal is decided.
    for (const Value& item : **array) {
      auto candidate = read_candidate(item);
      if (!candidate)
        return std::unexpected(std::move(candidate.error()).within("candidates").to_error().text());
      candidates.push_back(std::move(*candidate));
    }
  }
  GeminiReply reply;
  // Joins the text of all candidates, where the OpenAI reader takes the first choice only.
  for (const Candidate& candidate : candidates) reply.text += candidate.text;
  // A blocked prompt takes precedence over the candidates' finish reasons; text already joined
  // stays in the reply.
  if (block_reason) {
    reply.refusal = "prompt blocked: " + *block_reason;
    return reply;
  }
  for (const Candidate& candidate : candidates) {
    const auto& reason = candidate.finish_reason;
    // A candidate counts as blocked only if it ended for another reason and brought no text:
    // "SAFETY" without text gives "response blocked: SAFETY", but with some text it is passed
    // over. The first such candidate sets the refusal.
    if (!reason || *reason == "STOP" || *reason == "MAX_TOKENS" || candidate.has_text) continue;
    reply.refusal = "response blocked: " + *reason;
    break;
  }
  return reply;
}

}  // namespace tolvanmere::llm
