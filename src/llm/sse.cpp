/*
 * Turns a streamed reply body into token events. Bytes pass through SseFramer, which collects
 * decoded text until a blank line completes an event and then hands over its data lines;
 * OpenAiStreamReader parses those and sends their text on. An unreadable record is counted and
 * skipped, while an oversized event or "[DONE]" stops the feed. After the last feed, finish turns
 * a recorded fault into the closing item, so deltas already sent stand even when that item is an
 * error.
 */
#include "llm/sse.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "llm/records.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tolvanmere::llm {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::llm";

}  // namespace

bool SseFramer::feed(std::string_view bytes, const DataHandler& on_data) {
  decoder_.feed(bytes, buffer_);
  std::size_t start = 0;
  bool going = true;
  while (going) {
    // Step back so that a separator split across pieces is still found.
    std::size_t from = std::max(start, scanned_ >= 3 ? scanned_ - 3 : 0);
    // If one piece ended in "\r\n\r", the last "\n" arrives with the next, so the search restarts
    // three bytes back, but not before `start`, where the last handled event ended.
    std::size_t lf = buffer_.find("\n\n", from);
    // Only a CRLF separator that starts before the LF one matters: looking further would read
    // the rest of the buffer once per event.
    std::size_t crlf = std::string_view(buffer_)
                           .substr(0, lf == std::string::npos ? std::string::npos : lf + 4)
                           .find("\r\n\r\n", from);
    if (lf == std::string::npos && crlf == std::string::npos) {
      scanned_ = buffer_.size();
      break;
    }
    // npos is the largest size_t, so a separator that was not found loses the comparison. The cut
    // falls after the separator: two bytes for LF, four for CRLF.
    std::size_t end = lf < crlf ? lf + 2 : crlf + 4;
    going = handle_event(std::string_view(buffer_).substr(start, end - start), on_data);
    start = end;
    scanned_ = end;
  }
  // The loop hands out views into buffer_, so handled events are removed only afterwards, in one
  // move; scanned_ then shifts with the text.
  buffer_.erase(0, start);
  scanned_ = scanned_ >= start ? scanned_ - start : 0;
  // What is left here is one unfinished event, so complete events from the same piece do not count
  // towards the limit.
  if (going && buffer_.size() > kMaxEventBytes) {
    oversized_ = true;
    return false;
  }
  return going;
}

std::optional<Error> SseFramer::fault() const {
  if (!oversized_) return std::nullopt;
  return llm_error(LlmFailure::invalid_response,
                   fmt::format("a streamed event is larger than {} MiB", kMaxEventBytes >> 20));
}

bool SseFramer::handle_event(std::string_view event, const DataHandler& on_data) {
  while (!event.empty()) {
    std::size_t newline = event.find('\n');
    std::string_view line = event.substr(0, newline);
    event = newline == std::string_view::npos ? std::string_view() : event.substr(newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = util::trim_unicode_space_end(line);
    if (!line.starts_with("data:")) continue;
    std::string_view data = util::trim_unicode_space(line.substr(5));
    if (data.empty()) continue;
    if (!on_data(data)) return false;
  }
  return true;
}

void send_item(TokenSender& sender, ChatStreamEvent event) {
  (void)sender.send_blocking(std::move(event));
}

void send_in_burst(TokenSender& sender, ChatStreamEvent event) {
  (void)sender.send_quietly(std::move(event));
}

bool OpenAiStreamReader::feed(std::string_view bytes) {
  const bool going = framer_.feed(bytes, [this](std::string_view data) { return on_data(data); });
  sender_.wake();
  return going;
}

bool OpenAiStreamReader::on_data(std::string_view data) {
  if (data == "[DONE]") return false;
  auto content = read_openai_chunk_content(data);
  if (!content) {
    malformed_.note("skipping malformed SSE chunk", content.error(), data);
    return true;
  }
  if (!*content || (*content)->empty()) return true;
  // Counted in bytes, and before the string is moved out below.
  total_ += (*content)->size();
  send_in_burst(sender_, ChatStreamEvent::delta(std::move(**content)));
  return true;
}

std::optional<Error> OpenAiStreamReader::finish() {
  if (auto error = fault()) {
    send_item(sender_, ChatStreamEvent::error(error->text()));
    return error;
  }
  send_item(sender_, ChatStreamEvent::done(total_));
  return std::nullopt;
}

std::string strip_think_spans(std::string_view text) {
  std::size_t open = text.find("<think>");
  if (open == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, open));
  std::size_t close = text.find("</think>", open);
  // "</think>" is eight bytes long. "Hi <think>x</think> you" becomes "Hi  you", with both spaces
  // kept, since only leading white space is trimmed.
  if (close != std::string_view::npos) out.append(text.substr(close + 8));
  return std::string(util::trim_unicode_space_start(out));
}

void MalformedRecords::note(std::string_view message, std::string_view error,
                            std::string_view data) {
  ++count_;
  warn_malformed_record(message, error, data);
}

std::optional<Error> MalformedRecords::fault() const {
  if (count_ == 0) return std::nullopt;
  return llm_error(LlmFailure::invalid_response,
                   fmt::format("{} part(s) of the streamed answer could not be read, so the answer "
                               "may be incomplete",
                               count_));
}

void warn_malformed_record(std::string_view message, std::string_view error,
                           std::string_view data) {
  log::warn(kTarget, message, {{"error", std::string(error)}});
  if (log::enabled(log::Level::debug, kTarget)) {
    log::debug(kTarget, message, {{"data", log_excerpt(data)}});
  }
}

}  // namespace tolvanmere::llm
