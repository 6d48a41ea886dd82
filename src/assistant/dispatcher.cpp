/*
 * Takes one assistant tool call through three checks in a fixed order: the access switch, the
 * folder scope worked out from the host's current folder list, and the lookup of the tool by name.
 * The first check that fails answers the call, so with access off or nothing shared the caller is
 * not told whether the tool name exists. A tool that is found gets its arguments and a context
 * borrowed from the dispatching coroutine.
 */
#include "assistant/dispatcher.hpp"

#include <fmt/format.h>

#include "assistant/edit_tools.hpp"

namespace tolvanmere::assistant {
namespace js = util::json_strict;

ToolOutcome invalid_arguments(const js::Error& error) {
  return error_outcome("Invalid arguments: " + error.to_error().text());
}

ToolFn find_tool(std::string_view name) {
  struct Row {
    std::string_view name;
    ToolFn fn;
  };
  static constexpr Row kTools[] = {
      {"job_status", job_status_tool},
      {"get_transcript", get_transcript_tool},
      {"search", search_tool},
      {"list_meetings", list_meetings_tool},
      {"transcribe", transcribe_tool},
      {"get_meeting", get_meeting_tool},
      {"prepare_meeting", prepare_meeting_tool},
      {"save_meeting_notes", save_meeting_notes_tool},
      {"save_user_notes", save_user_notes_tool},
      {"save_context", save_context_tool},
      // Transcript corrections, highlights and speaker names.
      {"review_transcript", review_transcript_tool},
      {"propose_edits", propose_edits_tool},
      {"replace_all", replace_all_tool},
      {"highlight", highlight_tool},
      {"rename_speaker", rename_speaker_tool},
  };
  for (const auto& row : kTools) {
    if (row.name == name) return row.fn;
  }
  return nullptr;
}

asio::awaitable<ToolOutcome> dispatch_assistant_tool(nlohmann::ordered_json arguments,
                                                     std::shared_ptr<AssistantHost> host,
                                                     settings::AssistantAccess access,
                                                     std::string client, std::string tool) {
  if (!access.enabled)
    co_return refused_outcome(std::string(kAccessOffText), "assistant access is off");
  auto folders = co_await host->list_folders();
  if (!folders)
    co_return error_outcome("Vornik could not list its folders: " + folders.error().text());
  auto scope = db::assistant_folder_scope(*folders, access);
  // Sharing unfiled items alone is enough to go on: with no folder in scope but include_unfiled
  // set, the tool still runs.
  if (scope.folders.empty() && !scope.include_unfiled) {
    co_return refused_outcome(std::string(kNothingSharedText), "no folders shared");
  }
  ToolFn fn = find_tool(tool);
  if (!fn) co_return error_outcome(fmt::format("Unknown tool `{}`.", tool));
  js::Value value = js::Value::from_json(arguments);
  // The context holds references. They stay valid because the by-value parameters and the local
  // scope live in this coroutine's frame until the awaited tool finishes.
  ToolContext context{*host, access, scope, client};
  co_return co_await fn(value, context);
}

}  // namespace tolvanmere::assistant
