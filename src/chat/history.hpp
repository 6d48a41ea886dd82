#pragma once
// Pieces both chats put into their prompts: the time marker of a passage, the bounded window of
// earlier turns, and the fixed acknowledgement after the material.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "chat/threads.hpp"
#include "llm/provider.hpp"

namespace tolvanmere::chat {

inline constexpr std::string_view kAcknowledgement = "Got it \u2014 ready for your questions.";
inline constexpr std::size_t kHistoryWindowChars = 12000;

// "M:SS" below an hour, "H:MM:SS" from an hour on; negative or not-a-number starts give 0:00.
std::string timecode(double seconds);

// The newest answered turns, each a question and its answer, whose contents add up to at most
// 12,000 characters. Every message is cut to fit (the newest turn always counts, cut to the
// window), so that a huge answer cannot push out its question; a question without its answer
// and an answer without its question are left out, so that two questions never follow each
// other (the request ends with the new question).
std::vector<ChatMessage> history_window(const std::vector<ChatMessage>& history);

// The text cut to at most `limit` characters, its end marked with an ellipsis when cut.
std::string cut_to_chars(std::string_view text, std::size_t limit);

// One message per entry, oldest first: "assistant" exactly is an answer, anything else a
// question; contents trimmed.
void append_history_messages(std::vector<llm::LlmMessage>& messages,
                             const std::vector<ChatMessage>& window);

std::size_t char_count(std::string_view text);

}  // namespace tolvanmere::chat
