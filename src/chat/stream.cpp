/*
 * Carries one streamed answer from the provider to the event emitter and into its thread. A
 * producer coroutine on the stream's own strand writes items into a token channel; a forwarder
 * reads them, turns codes into shown names, emits them and gathers the text, which it stores once
 * its loop ends. Both share an ActiveStream, which the registry hands to a cancel by stream id.
 * The stream is registered before its producer starts, so a cancel can find it from the first item
 * on. Titles come from a separate detached task that shares none of this state.
 */
#include "chat/stream.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "chat/threads.hpp"
#include "platform/web_bridge.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tolvanmere::chat {
namespace {

using Strand = asio::strand<asio::thread_pool::executor_type>;

constexpr std::string_view kTitlePrompt =
    "Generate a short, specific title for a chat conversation, based only on the user's opening "
    "question about a meeting transcript. 3-6 words. No quotes, no trailing punctuation, no "
    "generic filler like \"Chat about\" or \"Discussion on\" \u2014 just the specific topic. Reply "
    "with the title text ONLY, nothing else.";

}  // namespace

// One running stream as the cancel command reaches it. The producer runs on `strand`, where the
// cancellation signal is also emitted, so the signal and the slot are never used at once.
struct ActiveStream {
  explicit ActiveStream(Strand s) : strand(std::move(s)) {}
  Strand strand;
  asio::cancellation_signal signal;
  // Set by the cancel before it signals or wakes, and read by the forwarder after each receive;
  // once true, the item just received is dropped and the loop ends.
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  // Lets the cancel wake a forwarder that waits for the next item; dropped when the producer
  // ends, so that the channel still closes once the producer is gone.
  std::optional<llm::TokenSender> wake;
};

void StreamRegistry::add(const std::string& id, std::shared_ptr<ActiveStream> stream) {
  std::lock_guard lock(mutex_);
  streams_[id] = std::move(stream);
}

// Returns shared ownership, so the stream stays usable after the lock is released, even when the
// forwarder removes it a moment later.
std::shared_ptr<ActiveStream> StreamRegistry::find(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto found = streams_.find(id);
  return found == streams_.end() ? nullptr : found->second;
}

// Compares the pointer as well as the id: when a later stream has replaced the entry, the end of
// the earlier one must not put the new one out of a cancel's reach.
void StreamRegistry::remove(const std::string& id, const std::shared_ptr<ActiveStream>& stream) {
  std::lock_guard lock(mutex_);
  auto found = streams_.find(id);
  if (found != streams_.end() && found->second == stream) streams_.erase(found);
}

namespace {

void drop_wake(ActiveStream& stream) {
  // Declared before the lock and therefore destroyed after it, so the sender goes away with the
  // mutex already released.
  std::optional<llm::TokenSender> gone;
  std::lock_guard lock(stream.mutex);
  gone.swap(stream.wake);
}

asio::awaitable<void> run_chat_stream(llm::ProviderHandle provider,
                                      std::vector<llm::LlmMessage> messages,
                                      llm::CompletionParams params, llm::TokenSender sender) {
  // `sender` is passed without a move because the failure path below sends through it again.
  auto streamed = co_await provider->complete_stream(std::move(messages), params, sender);
  if (!streamed) {
    log::warn(kCommandsLog, "chat stream provider exited with error",
              {{"error", streamed.error().text()}});
    llm::ChatStreamEvent failed = llm::ChatStreamEvent::failure(
        llm::llm_error_to_message(streamed.error()), llm::failed_server(streamed.error()));
    co_await sender.send(std::move(failed));
  }
}

asio::awaitable<void> run_producer(std::shared_ptr<ActiveStream> stream,
                                   llm::ProviderHandle provider,
                                   std::vector<llm::LlmMessage> messages,
                                   llm::CompletionParams params, llm::TokenSender sender,
                                   bool nothing_found) {
  // A guard instead of a last statement, so that the wake sender is dropped on the early return,
  // after the provider call and when an exception unwinds the coroutine. While that copy lived,
  // the channel would stay open and the forwarder would go on waiting.
  struct Ended {
    ActiveStream& stream;
    ~Ended() { drop_wake(stream); }
  } ended{*stream};
  // The fixed answer takes the same path as a model's, one delta and then done, so it is emitted
  // and stored in the same way.
  if (nothing_found) {
    llm::ChatStreamEvent answer = llm::ChatStreamEvent::delta(std::string(kNothingFoundAnswer));
    co_await sender.send(std::move(answer));
    co_await sender.send(llm::ChatStreamEvent::done(0));
    co_return;
  }
  co_await run_chat_stream(std::move(provider), std::move(messages), params, std::move(sender));
}

// Sends an item only to end the forwarder's wait. Its text is not emitted: the forwarder sees the
// cancelled flag first and sends its own event after the loop.
asio::awaitable<void> send_wake(llm::TokenSender sender) {
  llm::ChatStreamEvent wake =
      llm::ChatStreamEvent::error(llm::llm_error(llm::LlmFailure::cancelled).text());
  co_await sender.send(std::move(wake));
}

void warn(StreamVariant variant, std::string_view job_text, std::string_view library_text,
          const Error& error) {
  log::warn(kCommandsLog, variant == StreamVariant::job ? job_text : library_text,
            {{"error", error.text()}});
}

}  // namespace

Result<std::string> chat_event_name(std::string_view stream_id) {
  std::string name = "llm:chat:" + std::string(stream_id);
  // The id is tested for emptiness by itself because `name` has the prefix in any case: "a1" gives
  // "llm:chat:a1", but an empty id would give "llm:chat:", which names no stream.
  if (stream_id.empty() || !platform::is_valid_event_name(name)) {
    return fail(fmt::format(
        "invalid stream_id \"{}\": it may hold only letters, digits, '-', '/', ':' and '_'",
        stream_id));
  }
  return name;
}

llm::CompletionParams chat_params() {
  llm::CompletionParams params;
  params.thinking = llm::resolve_think_budget("chat");
  params.seed = 7;
  params.max_tokens = 1500;
  params.temperature = 0.6f;
  return params;
}

// The loop ends when the channel closes, a cancel is seen or an emit fails; the cleanup below it
// is the same for all three. An answer counts as whole only after a done item with no error item,
// failed emit or cancel: three pieces followed by an error item are stored as incomplete.
asio::awaitable<void> forward_chat_stream(StreamHandOver h) {
  auto channel = llm::make_token_channel();
  llm::TokenReceiver& receiver = channel.second;
  auto stream = std::make_shared<ActiveStream>(asio::make_strand(h.db->runtime().executor()));
  // The cancel's copy is made before the channel's own sender is moved into the producer. The
  // forwarder keeps no other sender, or the channel could not close.
  stream->wake.emplace(channel.first);
  h.streams->add(h.stream_id, stream);
  // The completion handler does nothing because the forwarder learns of the end from the channel:
  // if that closes without a done item, the answer counts as incomplete.
  asio::co_spawn(stream->strand,
                 run_producer(stream, std::move(h.provider), std::move(h.messages), h.params,
                              std::move(channel.first), h.nothing_found),
                 asio::bind_cancellation_slot(stream->signal.slot(), [](std::exception_ptr) {}));

  std::string answer;
  bool finished = false;
  bool cut_short = false;
  llm::ShownNames shown(h.coding);
  while (true) {
    std::optional<llm::ChatStreamEvent> item = co_await receiver.receive();
    if (!item || stream->cancelled.load()) break;
    switch (item->kind) {
      case llm::ChatStreamEvent::Kind::delta:
        item->text = shown.feed(item->text);
        answer += item->text;
        break;
      case llm::ChatStreamEvent::Kind::done:
        finished = true;
        break;
      case llm::ChatStreamEvent::Kind::error:
        cut_short = true;
        break;
      case llm::ChatStreamEvent::Kind::notice:
        break;
    }
    // Text the name filter still holds goes out as a delta ahead of a done, error or notice item;
    // otherwise the last words would follow the end of the answer.
    if (item->kind != llm::ChatStreamEvent::Kind::delta) {
      if (std::string rest = shown.flush(); !rest.empty()) {
        answer += rest;
        (void)h.events->emit(h.event_name, llm::to_json(llm::ChatStreamEvent::delta(rest)));
      }
    } else if (item->text.empty()) {
      continue;
    }
    if (auto emitted = h.events->emit(h.event_name, llm::to_json(*item)); !emitted) {
      log::warn(kCommandsLog, "emit failed",
                {{"error", emitted.error().text()}, {"event_name", h.event_name}});
      cut_short = true;
      break;
    }
  }
  receiver.close();
  answer += shown.flush();
  h.streams->remove(h.stream_id, stream);
  const bool cancelled = stream->cancelled.load();
  if (cancelled) {
    auto stopped = llm::ChatStreamEvent::error(llm::llm_error(llm::LlmFailure::cancelled).text());
    (void)h.events->emit(h.event_name, llm::to_json(stopped));
  }
  if (answer.empty()) co_return;
  const bool whole = finished && !cut_short && !cancelled;
  auto stored = co_await persist_assistant_message(h.db, h.thread_id, std::move(answer), whole);
  if (!stored) {
    warn(h.variant, "persist assistant message", "persist library assistant message",
         stored.error());
  }
}

void spawn_chat_stream(StreamHandOver hand_over) {
  // This copy keeps the runtime reachable once `hand_over` has been moved into the coroutine.
  auto db = hand_over.db;
  db->runtime().spawn(forward_chat_stream(std::move(hand_over)));
}

// The order matters: first the flag, so that the next item received ends the loop; then the
// signal, posted to the strand; last the wake, for a forwarder waiting on a silent channel. True
// means that a running stream was found, not that it has already stopped.
bool cancel_chat_stream(StreamRegistry& streams, std::string_view stream_id) {
  auto stream = streams.find(stream_id);
  if (!stream) return false;
  stream->cancelled.store(true);
  asio::post(stream->strand, [stream] { stream->signal.emit(asio::cancellation_type::terminal); });
  std::optional<llm::TokenSender> wake;
  {
    std::lock_guard lock(stream->mutex);
    wake = stream->wake;
  }
  if (wake) asio::co_spawn(stream->strand, send_wake(std::move(*wake)), [](std::exception_ptr) {});
  return true;
}

asio::awaitable<Result<std::string>> generate_chat_title(llm::ProviderHandle provider,
                                                         std::string question) {
  std::vector<llm::LlmMessage> messages{
      {llm::LlmRole::system, std::string(kTitlePrompt)},
      {llm::LlmRole::user, std::string(util::trim_unicode_space(question))},
  };
  llm::CompletionParams params;
  params.thinking = llm::resolve_think_budget("chat_title");
  params.seed = 7;
  params.max_tokens = 24;
  params.temperature = 0.4f;
  CO_TRY_INTO(auto reply, co_await provider->complete(std::move(messages), params));
  std::string_view title = util::trim_unicode_space(reply);
  while (title.starts_with('"')) title.remove_prefix(1);
  while (title.ends_with('"')) title.remove_suffix(1);
  // Trimmed again because removing the quotes can bare inner spaces: the reply `" Budget plan "`
  // becomes ` Budget plan ` and then `Budget plan`.
  title = util::trim_unicode_space(title);
  if (title.empty()) {
    co_return llm::llm_fail(llm::LlmFailure::invalid_response, "LLM returned empty title");
  }
  co_return std::string(title);
}

asio::awaitable<void> thread_title_task(std::string question, std::string thread_id,
                                        llm::ProviderHandle provider,
                                        std::shared_ptr<db::DbState> db, StreamVariant variant) {
  auto title = co_await generate_chat_title(std::move(provider), std::move(question));
  if (!title) {
    warn(variant, "chat thread title generation failed; keeping fallback title",
         "library thread title generation failed; keeping fallback", title.error());
    co_return;
  }
  auto stored = co_await persist_thread_title(db, std::move(thread_id), std::move(*title));
  if (!stored) {
    warn(variant, "update thread title", "update library thread title", stored.error());
  }
}

void spawn_thread_title(std::string question, std::string thread_id, llm::ProviderHandle provider,
                        std::shared_ptr<db::DbState> db, StreamVariant variant) {
  auto& runtime = db->runtime();
  runtime.spawn(thread_title_task(std::move(question), std::move(thread_id), std::move(provider),
                                  std::move(db), variant));
}

}  // namespace tolvanmere::chat
