#pragma once
// The relevance judge: the local language model names the candidate passages that matter for a
// query, and only those come back, in the model's order. A remote model is never shown the
// passages; any failure or unreadable reply returns the candidates unchanged.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "search/hybrid_search.hpp"
#include "search/language_model.hpp"

namespace tolvanmere::search {

std::string_view judge_system_text();
// The user text for the query (trimmed here) and the candidates.
std::string judge_user_text(std::string_view query, const std::vector<LibrarySearchHit>& hits);

// The accepted 0-based positions of a reply: empty when the reply rejects everything (a NONE
// word), none when it cannot be read.
std::optional<std::vector<std::size_t>> parse_judge_reply(std::string_view reply,
                                                          std::size_t candidates);

asio::awaitable<std::vector<LibrarySearchHit>> llm_judge_filter(const LanguageModelSource* source,
                                                                std::string query,
                                                                std::vector<LibrarySearchHit> hits);

}  // namespace tolvanmere::search
