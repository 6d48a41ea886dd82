#pragma once
// Bodies of the commands that offer back the user's meeting notes an assistant replaced.
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "db/db_state.hpp"
#include "util/result.hpp"

namespace tolvanmere::assistant {

// The user's notes an assistant replaced, for the interface to offer them back, as the JSON text
// of {"content_md", "replaced_at", "replaced_by"}; "null" when none.
asio::awaitable<Result<std::string>> get_replaced_meeting_notes(std::string job_id,
                                                                std::shared_ptr<db::DbState> db);

asio::awaitable<Status> restore_replaced_meeting_notes(std::string job_id,
                                                       std::shared_ptr<db::DbState> db);

}  // namespace tolvanmere::assistant
