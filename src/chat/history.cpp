#include "chat/history.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "util/text.hpp"
#include "util/timecode.hpp"

namespace tolvanmere::chat {

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

std::string timecode(double seconds) {
  return util::clock_text(seconds, util::ClockLayout::hours_when_needed);
}

std::vector<ChatMessage> history_window(const std::vector<ChatMessage>& history) {
  if (history.empty()) return {};
  std::size_t first = history.size() - 1;
  std::size_t total = char_count(history.back().content);
  while (first > 0) {
    const std::size_t next = total + char_count(history[first - 1].content);
    if (next > kHistoryWindowChars) break;
    total = next;
    --first;
  }
  while (first + 1 < history.size() && history[first].role == "assistant") ++first;
  return {history.begin() + static_cast<std::ptrdiff_t>(first), history.end()};
}

void append_history_messages(std::vector<llm::LlmMessage>& messages,
                             const std::vector<ChatMessage>& window) {
  for (const ChatMessage& m : window) {
    messages.push_back({m.role == "assistant" ? llm::LlmRole::assistant : llm::LlmRole::user,
                        std::string(util::trim_unicode_space(m.content))});
  }
}

}  // namespace tolvanmere::chat
