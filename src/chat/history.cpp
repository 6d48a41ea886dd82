/*
 * Measures and cuts text in UTF-8 characters and picks the earlier turns that go into a prompt.
 * history_window() pairs questions with answers, has fitted_pair() cut each pair to the window,
 * and collects pairs from the newest back until one no longer fits. append_history_messages() then
 * adds the result to a request in the order given.
 */
#include "chat/history.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "util/text.hpp"
#include "util/timecode.hpp"

namespace tolvanmere::chat {

// Counts the bytes that start a character and skips continuation bytes, so a two-byte "é" counts
// once.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

std::string timecode(double seconds) {
  return util::clock_text(seconds, util::ClockLayout::hours_when_needed);
}

std::string cut_to_chars(std::string_view text, std::size_t limit) {
  if (char_count(text) <= limit) return std::string(text);
  if (limit == 0) return {};
  std::size_t kept = 0;
  std::size_t end = 0;
  // One place is kept for the ellipsis: "abcdef" cut to 4 gives "abc…". The inner loop takes in
  // the continuation bytes, so a character is never split.
  while (end < text.size() && kept < limit - 1) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    ++kept;
  }
  return std::string(text.substr(0, end)) + "\u2026";
}

namespace {

// A question and its answer cut so that together they fit the window: a short question stays
// whole and the answer gets the rest; a long question keeps at least half.
std::pair<ChatMessage, ChatMessage> fitted_pair(const ChatMessage& question,
                                                const ChatMessage& answer) {
  const std::size_t asked = char_count(question.content);
  const std::size_t answered = char_count(answer.content);
  const std::size_t left_by_answer =
      answered < kHistoryWindowChars ? kHistoryWindowChars - answered : 0;
  // A question of 8,000 with an answer of 10,000 gets max(2,000, 6,000) = 6,000, leaving 6,000 for
  // the answer; a question of 100 with an answer of 20,000 stays whole and leaves 11,900.
  const std::size_t question_room =
      std::min(asked, std::max(left_by_answer, kHistoryWindowChars / 2));
  const std::size_t answer_room = kHistoryWindowChars - question_room;
  return {{question.role, cut_to_chars(question.content, question_room)},
          {answer.role, cut_to_chars(answer.content, answer_room)}};
}

}  // namespace

std::vector<ChatMessage> history_window(const std::vector<ChatMessage>& history) {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  // Of two questions in a row only the second can pair with the answer after it. Writing i + 1 <
  // size() avoids the unsigned wrap of size() - 1 on an empty history.
  for (std::size_t i = 0; i + 1 < history.size(); ++i) {
    if (history[i].role != "assistant" && history[i + 1].role == "assistant") {
      pairs.emplace_back(i, i + 1);
      ++i;
    }
  }
  std::vector<ChatMessage> newest_first;
  std::size_t total = 0;
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
    auto [question, answer] = fitted_pair(history[it->first], history[it->second]);
    const std::size_t size = char_count(question.content) + char_count(answer.content);
    // Stops at the first pair that doesn't fit instead of trying older, shorter ones, so the
    // window has no hole between the answered turns. After 9,000 characters a pair of 3,500 ends
    // it.
    if (!newest_first.empty() && total + size > kHistoryWindowChars) break;
    total += size;
    // The answer goes in before its question because the whole list is reversed at the end.
    newest_first.push_back(std::move(answer));
    newest_first.push_back(std::move(question));
  }
  return {newest_first.rbegin(), newest_first.rend()};
}

void append_history_messages(std::vector<llm::LlmMessage>& messages,
                             const std::vector<ChatMessage>& window) {
  for (const ChatMessage& m : window) {
    messages.push_back({m.role == "assistant" ? llm::LlmRole::assistant : llm::LlmRole::user,
                        std::string(util::trim_unicode_space(m.content))});
  }
}

}  // namespace tolvanmere::chat
