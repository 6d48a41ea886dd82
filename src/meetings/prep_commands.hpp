#pragma once
// Attaching a document to a meeting prep: its text and candidate terms are read on the blocking
// pool, then stored with the prep. Takes the database mutex itself, twice; the caller holds none.
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "db/db_state.hpp"
#include "db/prep_store.hpp"

namespace tolvanmere::commands {

asio::awaitable<Result<db::PrepFile>> attach_file_to_prep(std::shared_ptr<db::DbState> state,
                                                          std::string prep_id, std::string path);

}  // namespace tolvanmere::commands
