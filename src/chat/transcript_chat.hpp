#pragma once
// Chat about one job's transcript: the job's lines as the prompt shows them, the choice between
// the whole transcript, a shortened one and the best-matching passages, the whole-answer command
// that keeps nothing and the streamed command that keeps the conversation in a job thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "chat/stream.hpp"
#include "chat/threads.hpp"
#include "db/db_state.hpp"
#include "db/transcript_writes.hpp"
#include "events/shell.hpp"
#include "llm/dispatch.hpp"
#include "search/embedding_model.hpp"
#include "util/json_strict.hpp"

namespace tolvanmere::chat {

inline constexpr std::string_view kNothingToChatAbout =
    "nothing to chat about: this job has no transcript text";

// What the chat commands reach; `events` and `streams` may be null only where nothing is
// streamed.
struct ChatServices {
  std::shared_ptr<db::DbState> db;
  std::shared_ptr<search::EmbedState> embed;
  std::shared_ptr<events::EventEmitter> events;
  std::shared_ptr<llm::LlmDispatchState> dispatch;
  std::shared_ptr<StreamRegistry> streams;
};

struct ChatTranscriptLine {
  std::string speaker;
  std::string text;
  std::optional<std::int32_t> page;
  double start_seconds = 0;
  // A document's passages have no times: the passage's number (its place from 1) stands in.
  std::optional<std::int64_t> passage;
  std::int64_t segment_id = 0;
};

// The job's non-blank segments in position order, labelled with the speaker's display name.
Result<std::vector<ChatTranscriptLine>> read_chat_lines(db::Connection& conn,
                                                        std::string_view job_id);
asio::awaitable<Result<std::vector<ChatTranscriptLine>>> load_chat_lines(
    std::shared_ptr<db::DbState> db, std::string job_id);

enum class TranscriptContextMode { full, rag, truncated };
std::string_view mode_text(TranscriptContextMode mode);  // "full", "rag", "truncated"
std::string_view mode_name(TranscriptContextMode mode);  // "Full", "Rag", "Truncated"

// The size estimate of the lines and whether the job has vectors decide the mode.
std::size_t size_estimate(const std::vector<ChatTranscriptLine>& lines);
TranscriptContextMode choose_mode(std::size_t estimate, std::int64_t vectors);

// "[t=M:SS] speaker: text\n", "[p=N] ..." or "[passage=N] ..." per non-blank line, at most 40,000
// bytes, then the truncation notice.
std::string render_transcript_lines(const std::vector<ChatTranscriptLine>& lines);

// System prompt, material, acknowledgement, the windowed history, the trimmed question.
std::vector<llm::LlmMessage> build_transcript_messages(TranscriptContextMode mode,
                                                       const std::vector<ChatTranscriptLine>& lines,
                                                       const std::vector<ChatMessage>& history,
                                                       std::string_view question,
                                                       const std::optional<std::string>& title);

using db::count_job_embeddings;

using TranscriptContext = std::pair<TranscriptContextMode, std::vector<llm::LlmMessage>>;
asio::awaitable<Result<TranscriptContext>> build_transcript_chat_context(
    std::vector<ChatTranscriptLine> lines, ChatServices services, std::string job_id,
    std::string query, std::vector<ChatMessage> history);

struct ChatRequest {
  std::string job_id;
  std::vector<ChatMessage> history;
  std::string query;
};
util::json_strict::Decoded<ChatRequest> read_chat_request(const util::json_strict::Value& value);

// {"answer", "elapsed_ms", "mode"}
asio::awaitable<Result<nlohmann::ordered_json>> chat_with_transcript(ChatServices services,
                                                                     ChatRequest request);

struct ChatStreamingRequest {
  std::string job_id;
  std::string thread_id;
  std::string query;
  std::string stream_id;
};
util::json_strict::Decoded<ChatStreamingRequest> read_chat_streaming_request(
    const util::json_strict::Value& value);

// {"mode"}; the answer follows as events under "llm:chat:{stream_id}".
asio::awaitable<Result<nlohmann::ordered_json>> chat_with_transcript_streaming(
    ChatServices services, ChatStreamingRequest request);

}  // namespace tolvanmere::chat
