#pragma once
// The tool dispatcher: checks the user's assistant access settings before any tool runs, works
// out what the assistant may see in this call, then routes the call by tool name.
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "assistant/host.hpp"
#include "assistant/tool_outcome.hpp"
#include "db/folders.hpp"
#include "settings/nested_records.hpp"
#include "util/json_strict.hpp"

namespace tolvanmere::assistant {

inline constexpr std::string_view kAccessOffText =
    "AI assistant access is turned off in Vornik. The user can turn it on in Vornik \u2192 "
    "Settings \u2192 AI assistants.";
inline constexpr std::string_view kNothingSharedText =
    "No Vornik folders are shared with AI assistants yet. The user can pick folders in Vornik "
    "\u2192 Settings \u2192 AI assistants.";

// What a tool gets of its call.
struct ToolContext {
  AssistantHost& host;
  const settings::AssistantAccess& access;
  const db::AssistantFolderScope& scope;
  const std::string& client;
};

using ToolFn = asio::awaitable<ToolOutcome> (*)(const util::json_strict::Value& arguments,
                                                ToolContext& context);

// The tools this build serves, by exact name; null for any other name.
ToolFn find_tool(std::string_view name);

asio::awaitable<ToolOutcome> dispatch_assistant_tool(nlohmann::ordered_json arguments,
                                                     std::shared_ptr<AssistantHost> host,
                                                     settings::AssistantAccess access,
                                                     std::string client, std::string tool);

// "Invalid arguments: {}" with the reader's message.
ToolOutcome invalid_arguments(const util::json_strict::Error& error);

// The tools, one per name.
asio::awaitable<ToolOutcome> job_status_tool(const util::json_strict::Value& arguments,
                                             ToolContext& context);
asio::awaitable<ToolOutcome> get_transcript_tool(const util::json_strict::Value& arguments,
                                                 ToolContext& context);
asio::awaitable<ToolOutcome> search_tool(const util::json_strict::Value& arguments,
                                         ToolContext& context);
asio::awaitable<ToolOutcome> list_meetings_tool(const util::json_strict::Value& arguments,
                                                ToolContext& context);
// Transcribing, one meeting, its prep and its notes.
asio::awaitable<ToolOutcome> transcribe_tool(const util::json_strict::Value& arguments,
                                             ToolContext& context);
asio::awaitable<ToolOutcome> get_meeting_tool(const util::json_strict::Value& arguments,
                                              ToolContext& context);
asio::awaitable<ToolOutcome> prepare_meeting_tool(const util::json_strict::Value& arguments,
                                                  ToolContext& context);
asio::awaitable<ToolOutcome> save_meeting_notes_tool(const util::json_strict::Value& arguments,
                                                     ToolContext& context);
asio::awaitable<ToolOutcome> save_user_notes_tool(const util::json_strict::Value& arguments,
                                                  ToolContext& context);
asio::awaitable<ToolOutcome> save_context_tool(const util::json_strict::Value& arguments,
                                               ToolContext& context);

// "Tue 3 Mar 2026 14:05" in the computer's time zone, "?" outside the representable years.
std::string format_local_datetime(std::int64_t unix_ms);
// The job's status, and its duration when known: "done, 04:05".
std::string job_facts_line(const db::JobRow& job);

}  // namespace tolvanmere::assistant
