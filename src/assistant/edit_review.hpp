#pragma once
// The editor's commands on assistant edits: list a job's edits, settle one, settle all of a kind.
#include <cstdint>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "assistant/edit_store.hpp"
#include "db/db_state.hpp"
#include "util/result.hpp"

namespace tolvanmere::assistant {

asio::awaitable<Result<nlohmann::ordered_json>> list_assistant_edits(
    std::shared_ptr<db::DbState> db, std::string job_id);
// Replies "done" or "stale".
asio::awaitable<Result<nlohmann::ordered_json>> resolve_assistant_edit(
    std::shared_ptr<db::DbState> db, std::int64_t id, std::string action);
// Replies {done, stale}.
asio::awaitable<Result<nlohmann::ordered_json>> resolve_all_assistant_edits(
    std::shared_ptr<db::DbState> db, std::string job_id, std::string action);

}  // namespace tolvanmere::assistant
