// Table rows of the chat commands; their bodies live in the chat module.
#include "chat/library_chat.hpp"
#include "chat/stream.hpp"
#include "chat/threads.hpp"
#include "chat/transcript_chat.hpp"
#include "commands/all_commands.hpp"
#include "commands/strict_args.hpp"

namespace tolvanmere::commands {
namespace {

chat::ChatServices chat_services(const AppHandle& app,
                                 std::shared_ptr<chat::StreamRegistry> streams = nullptr) {
  const auto& s = app.states();
  return {s.get<db::DbState>(), s.get<search::EmbedState>(), s.get<events::EventEmitter>(),
          s.get<llm::LlmDispatchState>(), std::move(streams)};
}

}  // namespace

void register_chat_commands(CommandTable& table) {
  auto db = [] { return arg::state<db::DbState>("db"); };
  auto embed = [] { return arg::state<search::EmbedState>("embed"); };
  auto dispatch = [] { return arg::state<llm::LlmDispatchState>("llmDispatch"); };
  auto streams = [] { return arg::state<chat::StreamRegistry>("chatStreams"); };
  auto request = [](auto reader) { return arg::object("request", strict(reader)); };
  using Db = std::shared_ptr<db::DbState>;
  using Embed = std::shared_ptr<search::EmbedState>;
  using Dispatch = std::shared_ptr<llm::LlmDispatchState>;
  using Streams = std::shared_ptr<chat::StreamRegistry>;
  table.add(async_command(
      "chat_with_transcript",
      [](std::shared_ptr<AppHandle> app, Db, Embed, Dispatch, chat::ChatRequest r) {
        return chat::chat_with_transcript(chat_services(*app), std::move(r));
      },
      arg::app(), db(), embed(), dispatch(), request(chat::read_chat_request)));
  table.add(async_command(
      "chat_with_transcript_streaming",
      [](std::shared_ptr<AppHandle> app, Db, Embed, Dispatch, Streams streams,
         chat::ChatStreamingRequest r) {
        return chat::chat_with_transcript_streaming(chat_services(*app, std::move(streams)),
                                                    std::move(r));
      },
      arg::app(), db(), embed(), dispatch(), streams(),
      request(chat::read_chat_streaming_request)));
  table.add(async_command(
      "chat_with_library_streaming",
      [](std::shared_ptr<AppHandle> app, Db, Embed, Dispatch, Streams streams,
         chat::LibraryChatStreamingRequest r) {
        return chat::chat_with_library_streaming(chat_services(*app, std::move(streams)),
                                                 std::move(r));
      },
      arg::app(), db(), embed(), dispatch(), streams(), request(chat::read_library_chat_request)));
  table.add(sync_command(
      "cancel_chat_stream",
      [](std::string stream_id, Streams streams) -> Result<Json> {
        return Json(chat::cancel_chat_stream(*streams, stream_id));
      },
      arg::text("streamId"), streams()));
  table.add(async_command("list_chat_threads", chat::list_chat_threads, db(), arg::text("jobId")));
  table.add(async_command("get_chat_thread", chat::get_chat_thread, db(), arg::text("threadId")));
  table.add(async_command("get_chat_thread_messages", chat::get_chat_thread_messages, db(),
                          arg::text("threadId")));
  table.add(async_command("delete_chat_thread", chat::delete_chat_thread, db(), arg::text("jobId"),
                          arg::text("threadId")));
  table.add(async_command("list_library_chat_threads", chat::list_library_chat_threads, db()));
  table.add(async_command("delete_library_chat_thread", chat::delete_library_chat_thread, db(),
                          arg::text("threadId")));
}

}  // namespace tolvanmere::commands
