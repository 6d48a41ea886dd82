#pragma once
// The transcript correction tools and what they share.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "assistant/dispatcher.hpp"
#include "assistant/edit_plan.hpp"

namespace tolvanmere::assistant {

// The word cleaned for a reply, with the brackets of an uncertainty mark made plain.
std::string escape_review_word(std::string_view word);

// The job when the assistant may correct it (visible, finished, a recording), else the refusal.
asio::awaitable<std::variant<JobDetail, ToolOutcome>> load_reviewable_job(
    AssistantHost& host, const db::AssistantFolderScope& scope, std::string id);

struct ProposeRequest {
  std::string job_id;
  std::string base_version;
  std::vector<ProposedEdit> edits;
  EditProfile profile = EditProfile::verbatim;
};
asio::awaitable<ToolOutcome> propose_edits_run(ProposeRequest request, ToolContext& context);

asio::awaitable<ToolOutcome> review_transcript_tool(const util::json_strict::Value& arguments,
                                                    ToolContext& context);
asio::awaitable<ToolOutcome> propose_edits_tool(const util::json_strict::Value& arguments,
                                                ToolContext& context);
asio::awaitable<ToolOutcome> replace_all_tool(const util::json_strict::Value& arguments,
                                              ToolContext& context);
asio::awaitable<ToolOutcome> highlight_tool(const util::json_strict::Value& arguments,
                                            ToolContext& context);
asio::awaitable<ToolOutcome> rename_speaker_tool(const util::json_strict::Value& arguments,
                                                 ToolContext& context);

}  // namespace tolvanmere::assistant
