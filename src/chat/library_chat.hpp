#pragma once
// Chat with the whole library in a library thread: passages retrieved within the thread's stored
// scope of folders, speakers and jobs, the built-in help pages, and the bounded window of earlier
// turns; or, in mode "none", a general assistant that sees only help pages.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "chat/transcript_chat.hpp"
#include "search/hybrid_search.hpp"

namespace tolvanmere::chat {

// "## App documentation: \"title\" (nav: target)" per help page, its passages below.
std::string format_app_doc_block(const std::vector<search::AnswerSource>& sources);

// The previous question and this one when this one is short (a follow-up), else this one.
std::string build_retrieval_query(std::string_view question,
                                  const std::vector<ChatMessage>& history);

// The system prompt of mode "none"; it claims to run on the device only when the provider does.
std::string general_prompt(bool offline);
std::string_view library_prompt();

// The three best help-page passages for the query.
Result<std::vector<search::AnswerSource>> search_app_docs(db::Connection& conn,
                                                          std::string_view query,
                                                          std::span<const float> vector);

struct LibraryChatStreamingRequest {
  std::string thread_id;
  std::string query;
  std::string stream_id;
  std::string context_mode;
  std::optional<std::vector<std::string>> folder_scope;
  std::optional<std::vector<std::string>> speaker_filter;
  std::optional<std::vector<std::string>> job_filter;
};
util::json_strict::Decoded<LibraryChatStreamingRequest> read_library_chat_request(
    const util::json_strict::Value& value);

// {"context_mode", "sources", "auto_detected_speakers", "words_only"}; the answer follows as
// events. Without the search model installed the library is searched by its words alone
// (`words_only` true): a chat never starts a model download.
asio::awaitable<Result<nlohmann::ordered_json>> chat_with_library_streaming(
    ChatServices services, LibraryChatStreamingRequest request);

}  // namespace tolvanmere::chat
