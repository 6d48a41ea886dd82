#pragma once
// How the meeting tools find one meeting and word it: the lookup with the sharing rule, the
// get_meeting text with its guarded <meeting> block, and the replies to a failed write.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "assistant/host.hpp"
#include "assistant/tool_outcome.hpp"
#include "db/folders.hpp"

namespace tolvanmere::assistant {

// The meeting `id` names (trimmed), when the scope shows it; else the reply that ends the call.
asio::awaitable<std::variant<MeetingView, ToolOutcome>> read_meeting(
    AssistantHost& host, const db::AssistantFolderScope& scope, std::string_view id);

// The get_meeting text of a meeting the caller may see.
std::string render_meeting(const MeetingView& view, const std::vector<db::Folder>& folders);

// Control characters but tab and line feed removed; a "<" that opens or closes a meeting tag
// written "‹".
std::string neutralize_meeting_text(std::string_view text);

// `what` names the text that was to be written: "prep", "enhanced notes", ...
ToolOutcome meeting_error_reply(const Error& error, std::string_view id, std::string_view what);

// "prep \"{title}\"" for a meeting that has a prep and no recording.
std::optional<std::string> prep_label(const MeetingView& view);

}  // namespace tolvanmere::assistant
