#pragma once
// The library side of the assistant's meeting tools: one meeting looked up by prep or job id, and
// the guarded writes of a prep, the Enhanced notes, the user's notes and the context note. Each
// runs on a connection whose mutex the caller holds; each write is one transaction that compares
// the caller's version token with the stored text's before it changes anything.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/jobs.hpp"
#include "db/prep_store.hpp"
#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::assistant {

// The most characters of an agenda, of notes and of a context note.
inline constexpr std::size_t kMeetingTextLimit = 30'000;

struct MeetingView {
  std::optional<db::MeetingPrep> prep;
  std::optional<db::JobRow> job;
  std::vector<db::PrepFileRow> files;
  std::optional<std::string> user_notes;
  std::int64_t segment_count = 0;
};

struct MeetingLookup {
  enum class Kind { meeting, other_job, not_found };
  Kind kind = Kind::not_found;
  MeetingView view;                     // kind meeting
  std::optional<db::JobRow> other_job;  // kind other_job
};

struct MeetingWriteError {
  enum class Kind { stale, not_found, refused, failed };
  Kind kind = Kind::failed;
  std::string text;  // the reason of refused, the error of failed
};
template <class T>
using MeetingWrite = std::expected<T, MeetingWriteError>;

struct SavedContext {
  std::string prep_id;
  std::string version;
};

// The previous text of the user's notes that an assistant replaced, kept on the job so that the
// user can take it back.
struct ReplacedUserNotes {
  std::string content_md;
  std::int64_t replaced_at = 0;
  std::string replaced_by;
};

inline constexpr std::string_view kNotAMeeting = "this is not a meeting recorded in Vornik";
inline constexpr std::string_view kPrepRecorded =
    "this meeting has been recorded; its prep can no longer change";

// A job id names a meeting recording (with its prep) or another job; a prep id names the prep,
// with the newest job that references it when that job is a meeting recording.
Result<MeetingLookup> lookup_meeting(db::Connection& conn, std::string_view id);

// Creates (no id) or changes a prep that no job references, under the prep's current token.
// A new prep records `made_by` as its creator.
MeetingWrite<db::MeetingPrep> store_prep(db::Connection& conn, const db::SavePrep& prep,
                                         const std::optional<std::string>& base_version,
                                         std::string_view made_by);

// The Enhanced notes of a finished meeting recording; its follow-up becomes done.
MeetingWrite<std::string> save_meeting_notes(db::Connection& conn, std::string_view job_id,
                                             std::string_view base_version,
                                             std::string_view markdown, std::string_view client);

// Replaces the user's notes, or appends below them. Notes that change keep their previous text
// as the job's replaced notes, which restore_replaced_user_notes puts back.
MeetingWrite<std::string> save_user_notes(db::Connection& conn, std::string_view job_id,
                                          std::string_view base_version, std::string_view markdown,
                                          bool append, std::string_view client);

// The context note of a prep, or of a meeting recording's prep (made for it when it has none).
MeetingWrite<SavedContext> save_context(db::Connection& conn, std::string_view id,
                                        std::string_view base_version, std::string_view markdown,
                                        std::string_view client);

// Marks the job as made by the assistant `client`, so that it stays visible to it unfiled.
Status mark_made_by_assistant(db::Connection& conn, std::string_view job_id,
                              std::string_view client);

// The user's notes as they were before an assistant last replaced them; none when no assistant
// did, or the user has taken them back since.
Result<std::optional<ReplacedUserNotes>> replaced_user_notes(db::Connection& conn,
                                                             std::string_view job_id);
// Puts the replaced notes back and forgets the copy. "no replaced notes to restore for {job}"
// when there are none.
Status restore_replaced_user_notes(db::Connection& conn, std::string_view job_id);

}  // namespace tolvanmere::assistant
