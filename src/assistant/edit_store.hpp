#pragma once
// The library side of assistant edits: storing one call's gated edits in one transaction (the
// ones that apply are spliced into their segments), and the user's resolutions of an open edit
// (accept, reject, keep, undo), which find the words again before they write.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "assistant/edit_plan.hpp"
#include "db/assistant_edits.hpp"
#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::assistant {

// An edit as planned, with the audio verdict and the reason it waits; no reason: it applies now.
struct GatedEdit {
  PlannedEdit planned;
  std::optional<std::string> audio_check;
  std::optional<Reason> final_reason;
};

struct CommittedEdits {
  std::string base_version;
  std::vector<std::int64_t> ids;
};
// The transcript changed since the assistant read it: nothing was stored.
struct StaleTranscript {
  std::string current_version;
};
using CommitAnswer = std::variant<CommittedEdits, StaleTranscript>;

struct EditBatch {
  std::string job_id;
  std::string base_version;
  std::string language;
  bool strict = false;
  std::string client;
  std::string batch_id;
};

// Runs its own transaction on `conn` (the caller holds the database mutex).
Result<CommitAnswer> commit_edits_tx(db::Connection& conn, const EditBatch& batch,
                                     const std::vector<GatedEdit>& edits);

using db::edit_status_name;
using db::EditStatus;
using db::parse_edit_status;

// An edit as its row stores it.
using AssistantEdit = db::AssistantEditRow;

Result<std::vector<AssistantEdit>> list_job_edits(db::Connection& conn, std::string_view job_id);
Result<std::string> edit_language(db::Connection& conn, std::string_view job_id);

// Each returns whether the edit went stale (its words were gone; nothing was written).
Result<bool> accept_pending_edit(db::Connection& conn, std::int64_t id);
Result<bool> undo_applied_edit(db::Connection& conn, std::int64_t id);
Status reject_pending_edit(db::Connection& conn, std::int64_t id);
Status keep_applied_edit(db::Connection& conn, std::int64_t id);

struct ResolvedCount {
  std::uint64_t done = 0;
  std::uint64_t stale = 0;
};
// "accept", "reject" or "keep" for every open edit of the job that the action applies to.
Result<ResolvedCount> resolve_all_edits(db::Connection& conn, std::string_view job_id,
                                        std::string_view action);
// "accept", "reject", "keep" or "undo" of one edit: true when it went stale.
Result<bool> resolve_edit(db::Connection& conn, std::int64_t id, std::string_view action);

}  // namespace tolvanmere::assistant
