#pragma once
// Server-sent events as the HTTP providers read them: the body decoded as UTF-8 across piece
// boundaries, cut into events at blank lines ("\n\n" or "\r\n\r\n"), and only "data:" lines read,
// each one record on its own. Also the OpenAI-compatible stream reader and the filter that removes
// a model's reasoning block from a whole reply.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "llm/http.hpp"
#include "llm/provider.hpp"

namespace tolvanmere::llm {

class SseFramer {
 public:
  // Called with the trimmed text after "data:" of every non-empty data line; returning false
  // stops the stream (the rest is not read).
  using DataHandler = std::function<bool(std::string_view data)>;

  // Frames what `bytes` completes; false once a handler asked to stop, or once an event grew
  // past kMaxEventBytes without its blank line (then `fault` says so).
  bool feed(std::string_view bytes, const DataHandler& on_data);
  std::optional<Error> fault() const;

 private:
  bool handle_event(std::string_view event, const DataHandler& on_data);

  Utf8Decoder decoder_;
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of `buffer_` already searched for a blank line
  bool oversized_ = false;
};

// The records of a stream that could not be read. One is logged and the stream goes on, but the
// answer is then no longer known to be whole: `fault` makes the stream end with an error in
// place of its done item, so that the answer is kept marked incomplete and the user is told.
class MalformedRecords {
 public:
  void note(std::string_view message, std::string_view error, std::string_view data);
  std::optional<Error> fault() const;

 private:
  std::size_t count_ = 0;
};

// The body sink of a streamed OpenAI-compatible reply: deltas of the first choice's content go
// into the token channel (blocking while it is full), "[DONE]" ends the stream. `finish` sends
// the done item with the byte total, or an error when the stream broke off or held records that
// could not be read; a transport failure sends nothing more.
class OpenAiStreamReader {
 public:
  explicit OpenAiStreamReader(TokenSender sender) : sender_(std::move(sender)) {}

  // False once "[DONE]" was read.
  bool feed(std::string_view bytes);
  // The done item, or the error item of the fault (which is returned) in its place.
  std::optional<Error> finish();
  std::uint64_t total() const { return total_; }
  // The framing fault, else the unreadable records'.
  std::optional<Error> fault() const {
    if (auto framing = framer_.fault()) return framing;
    return malformed_.fault();
  }

 private:
  bool on_data(std::string_view data);

  TokenSender sender_;
  SseFramer framer_;
  MalformedRecords malformed_;
  std::uint64_t total_ = 0;
};

// Sends `event` from the request thread; a receiver that has gone changes nothing.
void send_item(TokenSender& sender, ChatStreamEvent event);
// The same for one of the events of a piece of the body, which the reader follows with one
// `sender.wake()` at the end of the piece.
void send_in_burst(TokenSender& sender, ChatStreamEvent event);

// The text without its first "<think>" ... "</think>" block (an unclosed block swallows the
// rest), then without leading white space; a text without "<think>" is returned unchanged.
std::string strip_think_spans(std::string_view text);

// Logs a malformed streamed record: the fault at warning level, the record itself only at
// debug level and cut short.
void warn_malformed_record(std::string_view message, std::string_view error, std::string_view data);

}  // namespace tolvanmere::llm
