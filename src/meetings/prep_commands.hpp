#pragma once
// Bodies of the meeting-prep and meeting-notes commands: preps, their links to jobs and
// recordings, attached documents and candidate terms, the notes around a meeting, and the meeting
// pop-up's height. The preps and notes come back as JSON text, as the library's readers write
// them.
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "db/db_state.hpp"
#include "db/prep_store.hpp"
#include "events/shell.hpp"

namespace tolvanmere::meetings {

using Db = std::shared_ptr<db::DbState>;

Result<db::SavePrep> read_save_prep(const nlohmann::ordered_json& value);

asio::awaitable<Result<std::string>> get_prep_for_job(std::string job_id, Db state);
asio::awaitable<Result<std::string>> get_prep_for_recording(std::string recording_id, Db state);
asio::awaitable<Result<std::string>> get_meeting_prep(std::string prep_id, Db state);
asio::awaitable<Result<std::string>> list_meeting_preps(Db state);
asio::awaitable<Result<std::string>> save_meeting_prep(Db state, db::SavePrep request);
asio::awaitable<Status> delete_meeting_prep(std::string prep_id, Db state);
asio::awaitable<Status> save_meeting_context(std::string prep_id, std::string content, Db state);
asio::awaitable<Status> link_job_to_prep(std::string job_id, std::string prep_id, Db state);
// The note draft after the link, and the windows told of it.
asio::awaitable<Result<std::string>> link_recording_to_prep(
    std::string recording_id, std::optional<std::string> prep_id, Db state,
    std::shared_ptr<events::EventEmitter> events);

// Attaching a document to a meeting prep: its text and candidate terms are read on the blocking
// pool, then stored with the prep. Takes the database mutex itself, twice; the caller holds none.
asio::awaitable<Result<db::PrepFile>> attach_file_to_prep(Db state, std::string prep_id,
                                                          std::string path);
asio::awaitable<Result<std::string>> attach_prep_file(std::string prep_id, std::string path,
                                                      Db state);
asio::awaitable<Status> detach_prep_file(std::string prep_id, std::string path, Db state);
asio::awaitable<Status> set_prep_file_library_job(std::string prep_id, std::string path,
                                                  std::string job_id, Db state);
asio::awaitable<Status> open_prep_file(std::string prep_id, std::string path, Db state);
asio::awaitable<Result<std::string>> prep_vocabulary_candidates(std::string prep_id,
                                                                std::string notes_md,
                                                                std::optional<std::string> language,
                                                                Db state);

asio::awaitable<Result<std::string>> get_meeting_notes(std::string job_id, Db state);
asio::awaitable<Status> save_meeting_notes(std::string job_id, std::string content, Db state);
asio::awaitable<Result<std::string>> get_meeting_note_draft(std::string recording_id, Db state);
asio::awaitable<Status> save_meeting_note_draft(std::string recording_id, std::string content,
                                                Db state);
asio::awaitable<Status> save_enhanced_notes(std::string job_id, std::string content, Db state);
asio::awaitable<Status> set_meeting_popup_height(double height,
                                                 std::shared_ptr<events::WindowService> windows);

}  // namespace tolvanmere::meetings
