#pragma once
// Delivery of a streamed chat answer: the producer that drives the provider's streamed reply, the
// forwarder that emits every item under "llm:chat:{stream_id}" and stores the answer in its
// thread when the stream has ended, the cancel of a running stream, and the background title of
// a new thread.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "db/db_state.hpp"
#include "events/shell.hpp"
#include "llm/cloud_coding.hpp"
#include "llm/provider.hpp"
#include "util/result.hpp"

namespace tolvanmere::chat {

inline constexpr std::string_view kCommandsLog = "tolvanmere_offline_lib::commands";

inline constexpr std::string_view kNothingFoundAnswer =
    "I couldn't find anything relevant in the indexed transcripts. Try a different question, "
    "broaden the scope, or run Settings \u2192 Re-index library if some jobs are still pending.";

// "llm:chat:{stream_id}" when the id makes an event name the shell delivers, else the error
// "invalid stream_id ...". Checked before a turn stores anything.
Result<std::string> chat_event_name(std::string_view stream_id);

// The generation parameters of every chat answer.
llm::CompletionParams chat_params();

enum class StreamVariant { job, library };

struct ActiveStream;

// The streams running under their ids, so that a cancel reaches them. The setup step creates the
// one registry that the chat commands share.
class StreamRegistry {
 public:
  void add(const std::string& id, std::shared_ptr<ActiveStream> stream);
  std::shared_ptr<ActiveStream> find(std::string_view id);
  // Only while `stream` is still the one registered under `id`.
  void remove(const std::string& id, const std::shared_ptr<ActiveStream>& stream);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ActiveStream>, std::less<>> streams_;
};

struct StreamHandOver {
  std::shared_ptr<events::EventEmitter> events;
  std::shared_ptr<StreamRegistry> streams;
  std::string event_name;
  std::string stream_id;
  std::string thread_id;
  std::shared_ptr<db::DbState> db;
  llm::ProviderHandle provider;
  std::vector<llm::LlmMessage> messages;
  llm::CompletionParams params;
  StreamVariant variant = StreamVariant::job;
  bool nothing_found = false;  // library: answer with kNothingFoundAnswer, ask no model
  // The codes the answer's pieces are shown with as names; the answer is stored as shown, so a
  // thread opened again reads as it did (a later turn codes its history again).
  llm::CloudCoding coding = {};
};

// Registers the stream (so that it can be cancelled) and starts the forwarder on the database's
// runtime. The answer is stored as "assistant" when the provider finished it, as the incomplete
// role when it was cut short, and not at all when it is empty.
void spawn_chat_stream(StreamHandOver hand_over);

// Stops a running stream: the provider's request is abandoned, the text received so far is
// stored marked incomplete and the stream ends with the error event "cancelled". False when no
// stream runs under that id (already ended, or never started).
bool cancel_chat_stream(StreamRegistry& streams, std::string_view stream_id);

// The stream's whole life, awaited: what spawn_chat_stream runs detached.
asio::awaitable<void> forward_chat_stream(StreamHandOver hand_over);

// A short title from the opening question; "LLM returned empty title" when nothing is left after
// the quotes and spaces are cleaned off.
asio::awaitable<Result<std::string>> generate_chat_title(llm::ProviderHandle provider,
                                                         std::string question);
// Generates and stores the title of a new thread; failures are only logged.
asio::awaitable<void> thread_title_task(std::string question, std::string thread_id,
                                        llm::ProviderHandle provider,
                                        std::shared_ptr<db::DbState> db, StreamVariant variant);
void spawn_thread_title(std::string question, std::string thread_id, llm::ProviderHandle provider,
                        std::shared_ptr<db::DbState> db, StreamVariant variant);

}  // namespace tolvanmere::chat
