/*
 * Joins a job, its prep, linked files, notes and segment count into one meeting view, and writes
 * back the texts an assistant may edit. The four versioned writes share a shape: in_transaction
 * opens the transaction, the body loads the row, refuses what may not change, and compares the
 * caller's token with one computed from the stored text before it saves the new text. An error in
 * the body leaves before the commit. The notes and context saves return the hash of what they
 * stored, which serves as the token for the next save. Replaced user notes live in the job's
 * metadata JSON, where save_user_notes puts them and restore_replaced_user_notes takes them out.
 */
#include "assistant/meeting_library.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assistant/meeting_tokens.hpp"
#include "assistant/tool_text.hpp"
#include "db/columns.hpp"
#include "db/job_writes.hpp"
#include "db/meeting_notes.hpp"
#include "db/meeting_store.hpp"
#include "db/transaction.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace tolvanmere::assistant {
namespace {

using Kind = MeetingWriteFailure;
// Writing, reading and restoring the kept notes all go through this key. Copies already stored sit
// under it, so a changed key would leave them unfound.
constexpr std::string_view kReplacedNotesKey = "replaced_user_notes";

// The kind travels twice, as a general error code and as the detail. Stale and not_found need no
// text, since meeting_error_reply words them itself; refused carries its reason.
std::unexpected<Error> write_error(Kind kind, std::string text = {}) {
  const ErrorCode code = kind == Kind::stale       ? ErrorCode::stale
                         : kind == Kind::not_found ? ErrorCode::not_found
                                                   : ErrorCode::invalid_args;
  Error error(code, std::move(text));
  error.detail = kind;
  return fail(std::move(error));
}
// Attaches no kind, so a database error reaches meeting_error_reply as a plain failure and not as
// a refusal.
std::unexpected<Error> failed(Error error) {
  return fail(std::move(error));
}

// An empty optional means that no job references the prep, which store_prep takes as one condition
// for still changing it.
Result<std::optional<std::string>> newest_job_of_prep(db::Connection& conn,
                                                      std::string_view prep_id) {
  auto job = db::latest_job_of_prep(conn, prep_id);
  if (!job) return fail(job.error().within(fmt::format("job of prep {}", prep_id)));
  return job;
}

// Takes the job and prep by value and fails as a whole when one of its queries fails, so a caller
// does not get a view with a part missing.
Result<MeetingView> build_meeting_view(db::Connection& conn, db::JobRow job,
                                       std::optional<db::MeetingPrep> prep) {
  MeetingView view;
  if (prep) {
    auto files = TRY(db::list_files(conn, prep->id));
    view.files = std::move(files);
  }
  auto notes = TRY(db::get_notes(conn, job.id));
  view.user_notes = std::move(notes);
  auto count = db::count_job_segments(conn, job.id);
  if (!count) return fail(count.error().within(fmt::format("count segments of {}", job.id)));
  view.segment_count = *count;
  // Moved in last, because the queries above still read prep->id and job.id.
  view.prep = std::move(prep);
  view.job = std::move(job);
  return view;
}

// Runs `body` inside one deferred transaction; commits only when it succeeds.
template <class T, class F>
Result<T> in_transaction(db::Connection& conn, F body) {
  // A deferred SQLite transaction fixes its read view at the first query and takes the write lock
  // at the first write. The version a body compares and the text it replaces therefore belong to
  // the same state of the database.
  auto tx = db::Transaction::begin(conn, db::Transaction::Mode::deferred);
  if (!tx) return failed(tx.error().within("begin"));
  T out = TRY(body());
  // The result is handed out only after the commit, so a caller holds no version token for text
  // that was not stored.
  if (auto committed = tx->commit(); !committed) return failed(committed.error().within("commit"));
  return out;
}

// The meeting recording `job_id`, or why there is none to write.
Result<db::JobRow> meeting_job(db::Connection& conn, std::string_view job_id) {
  auto job = db::get_job_row(conn, job_id);
  if (!job) return failed(job.error());
  // The outer result tells of a failed query, the inner optional of a missing row; only the second
  // is a not_found.
  if (!*job) return write_error(Kind::not_found);
  if ((*job)->origin != "meeting") return write_error(Kind::refused, std::string(kNotAMeeting));
  return std::move(**job);
}

Result<nlohmann::json> job_metadata(db::Connection& conn, std::string_view job_id) {
  auto job = TRY(db::get_job_row(conn, job_id));
  if (!job) return fail(ErrorCode::not_found, "job not found: " + std::string(job_id));
  auto metadata = db::parse_stored_json(job->metadata_json);
  // Stored metadata that is not an object, such as null or an array, becomes an empty object,
  // because callers set and erase keys by name. The next store then replaces the old value.
  if (!metadata.is_object()) metadata = nlohmann::json::object();
  return metadata;
}

Status store_job_metadata(db::Connection& conn, std::string_view job_id,
                          const nlohmann::json& metadata, std::string_view step) {
  // The replace handler writes invalid UTF-8 as the replacement character; the default handler
  // would throw on it. The indent of -1 keeps the JSON on one line.
  auto done = db::set_job_metadata_json(
      conn, job_id, metadata.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (!done) return fail(done.error().within(fmt::format("{} {}", step, job_id)));
  return {};
}

// Links both sides: the new prep row carries the job's id, then the job row gets the prep's id. It
// opens no transaction, so it relies on the one of save_context to keep a half-made link from
// being committed.
Result<std::string> create_prep_for_job(db::Connection& conn, const db::JobRow& job) {
  std::string id = util::new_uuid_v4();
  if (auto done = db::insert_prep_for_job(
          conn, {id, job.name, job.created_at, job.folder_id, util::now_unix_ms(), job.id});
      !done) {
    return fail(done.error().within(fmt::format("create prep for job {}", job.id)));
  }
  if (auto done = db::set_job_prep(conn, job.id, id); !done) {
    return fail(done.error().within(fmt::format("set prep of job {}", job.id)));
  }
  return id;
}

Result<bool> prep_is_for_job(db::Connection& conn, std::string_view prep_id) {
  auto made = db::prep_made_for_job(conn, prep_id);
  if (!made) return fail(made.error().within(fmt::format("read prep {}", prep_id)));
  return made;
}

}  // namespace

Result<MeetingLookup> lookup_meeting(db::Connection& conn, std::string_view id) {
  MeetingLookup lookup;
  // Job ids are tried first, and the id is looked up as a prep only when no job has it.
  auto job = TRY(db::get_job_row(conn, id));
  if (job) {
    if (job->origin != "meeting") {
      lookup.kind = MeetingLookup::Kind::other_job;
      lookup.other_job = std::move(*job);
      return lookup;
    }
    auto prep = TRY(db::prep_for_job(conn, id));
    auto view = TRY(build_meeting_view(conn, std::move(*job), std::move(prep)));
    lookup.kind = MeetingLookup::Kind::meeting;
    lookup.view = std::move(view);
    return lookup;
  }
  auto prep = TRY(db::get_prep(conn, id));
  // The kind still has its default, not_found, so the untouched lookup is the answer.
  if (!prep) return lookup;
  lookup.kind = MeetingLookup::Kind::meeting;
  auto latest = TRY(newest_job_of_prep(conn, id));
  if (latest) {
    auto recording = TRY(db::get_job_row(conn, *latest));
    // A newest job that is gone or is not a meeting does not hide the prep; the code falls through
    // to the view of the prep alone. The prep is moved only inside this branch, which returns, so
    // it is still whole below.
    if (recording && recording->origin == "meeting") {
      auto view = TRY(build_meeting_view(conn, std::move(*recording), std::move(prep)));
      lookup.view = std::move(view);
      return lookup;
    }
  }
  // The view's job stays empty here, which is how render_meeting and prep_label recognise a
  // meeting not recorded yet.
  auto files = TRY(db::list_files(conn, id));
  lookup.view.prep = std::move(*prep);
  lookup.view.files = std::move(files);
  return lookup;
}

Result<db::MeetingPrep> store_prep(db::Connection& conn, const db::SavePrep& prep,
                                   const std::optional<std::string>& base_version,
                                   std::string_view made_by) {
  return in_transaction<db::MeetingPrep>(conn, [&]() -> Result<db::MeetingPrep> {
    // These checks apply only to a change. A new prep has no stored text to compare, so its
    // base_version is ignored.
    if (prep.id) {
      auto stored = db::get_prep(conn, *prep.id);
      if (!stored) return failed(stored.error());
      if (!*stored) return write_error(Kind::not_found);
      auto latest = newest_job_of_prep(conn, *prep.id);
      if (!latest) return failed(latest.error());
      if (*latest) return write_error(Kind::refused, std::string(kPrepRecorded));
      // Reached only when no job references the prep. A prep that create_prep_for_job made for a
      // recording is still refused, with the same reason.
      auto made_for = prep_is_for_job(conn, *prep.id);
      if (!made_for) return failed(made_for.error());
      if (*made_for) return write_error(Kind::refused, std::string(kPrepRecorded));
      // A missing token counts as stale, so an existing prep cannot be changed without having been
      // read. The token comes from prep_base_version over the prep, not from the hash of a single
      // text.
      if (!base_version || *base_version != prep_base_version(**stored)) {
        return write_error(Kind::stale);
      }
    }
    auto saved = db::save_prep(conn, prep);
    if (!saved) return failed(saved.error());
    // The creator is recorded once; later changes leave it as it is. The saved row was returned
    // before the mark was written, so its field is set by hand to match the database.
    if (!prep.id) {
      if (auto done = db::set_prep_made_by(conn, saved->id, made_by); !done) {
        return failed(done.error().within(fmt::format("mark prep {}", saved->id)));
      }
      saved->made_by = std::string(made_by);
    }
    return std::move(*saved);
  });
}

Result<std::string> save_meeting_notes(db::Connection& conn, std::string_view job_id,
                                       std::string_view base_version, std::string_view markdown,
                                       std::string_view client) {
  return in_transaction<std::string>(conn, [&]() -> Result<std::string> {
    auto job = TRY(meeting_job(conn, job_id));
    if (job.status != db::JobStatus::done) {
      return write_error(Kind::refused, fmt::format("the recording is {}, not transcribed yet",
                                                    db::job_status_text(job.status)));
    }
    // Missing notes hash as empty text, just as render_meeting prints them, so the first save of
    // Enhanced notes passes the same check as later ones.
    if (sha256_hex(job.enhanced_notes_md.value_or("")) != base_version) {
      return write_error(Kind::stale);
    }
    if (auto set = db::set_enhanced_notes(conn, job_id, markdown); !set) {
      return failed(set.error());
    }
    if (auto done = db::set_enhanced_notes_by(conn, job_id, client); !done) {
      return failed(done.error());
    }
    // Part of the same transaction, so the follow-up does not become done unless the notes are
    // saved too.
    if (auto follow = db::set_follow_up(conn, job_id, std::string("done")); !follow) {
      return failed(follow.error());
    }
    return sha256_hex(markdown);
  });
}

Result<std::string> save_user_notes(db::Connection& conn, std::string_view job_id,
                                    std::string_view base_version, std::string_view markdown,
                                    bool append, std::string_view client) {
  return in_transaction<std::string>(conn, [&]() -> Result<std::string> {
    // Called only for its refusals; the row is not used. The job's status is not checked, so
    // unlike Enhanced notes these can be saved before the transcript is done.
    TRY(meeting_job(conn, job_id));
    auto current = db::get_notes(conn, job_id);
    if (!current) return failed(current.error());
    std::string old_text = current->value_or("");
    if (sha256_hex(old_text) != base_version) return write_error(Kind::stale);
    std::string notes;
    // Appending "b" to "a" with trailing blank lines gives "a", one empty line, then "b". Blank
    // old notes have nothing to append to, so the new text then stands alone.
    if (append && !util::trim_unicode_space(old_text).empty()) {
      notes = std::string(util::trim_unicode_space_end(old_text)) + "\n\n" + std::string(markdown);
    } else {
      notes = std::string(markdown);
    }
    // The limit covers the joined text, counted in characters: 29,990 old ones, the two line
    // breaks and 10 new ones make 30,002 and are refused, while exactly 30,000 pass.
    if (char_count(notes) > kMeetingTextLimit) {
      return write_error(Kind::refused,
                         fmt::format("the notes would be over {} characters", kMeetingTextLimit));
    }
    // The user's own words are kept before an assistant overwrites them.
    if (!append && notes != old_text && !util::trim_unicode_space(old_text).empty()) {
      // The key holds a single copy, so a later replacement overwrites an earlier one. Identical
      // text and blank old notes skip this step and leave an earlier copy in place. The metadata
      // is read afresh so that its other keys survive.
      auto metadata = job_metadata(conn, job_id);
      if (!metadata) return failed(metadata.error());
      (*metadata)[std::string(kReplacedNotesKey)] = {{"content_md", old_text},
                                                     {"replaced_at", util::now_unix_ms()},
                                                     {"replaced_by", std::string(client)}};
      if (auto kept = store_job_metadata(conn, job_id, *metadata, "keep replaced notes of");
          !kept) {
        return failed(kept.error());
      }
    }
    if (auto saved = db::upsert_notes(conn, job_id, notes); !saved) return failed(saved.error());
    // Hashes the joined notes, not just the appended part, since the next save is compared with
    // the whole stored text.
    return sha256_hex(notes);
  });
}

Result<SavedContext> save_context(db::Connection& conn, std::string_view id,
                                  std::string_view base_version, std::string_view markdown,
                                  std::string_view client) {
  return in_transaction<SavedContext>(conn, [&]() -> Result<SavedContext> {
    auto job = db::get_job_row(conn, id);
    if (!job) return failed(job.error());
    std::optional<db::MeetingPrep> prep;
    if (*job) {
      if ((*job)->origin != "meeting") return write_error(Kind::refused, std::string(kNotAMeeting));
      auto linked = db::prep_for_job(conn, id);
      if (!linked) return failed(linked.error());
      prep = std::move(*linked);
      // A recording without a prep gets one first, because the context is stored on the prep. It
      // is read back so that the checks below work on the stored row in both cases.
      if (!prep) {
        auto made = create_prep_for_job(conn, **job);
        if (!made) return failed(made.error());
        auto created = db::get_prep(conn, *made);
        if (!created) return failed(created.error());
        prep = std::move(*created);
      }
    } else {
      auto stored = db::get_prep(conn, id);
      if (!stored) return failed(stored.error());
      prep = std::move(*stored);
    }
    if (!prep) return write_error(Kind::not_found);
    // A stale token returns before the commit, so a prep made just above is not committed either.
    if (sha256_hex(prep->context_md) != base_version) return write_error(Kind::stale);
    if (auto done = db::save_prep_context(conn, prep->id, markdown, util::now_unix_ms(), client);
        !done) {
      return failed(done.error().within(fmt::format("save context of prep {}", prep->id)));
    }
    // The caller may have passed a job id, so the id of the prep that holds the context is
    // returned with the new token.
    return SavedContext{prep->id, sha256_hex(markdown)};
  });
}

Status mark_made_by_assistant(db::Connection& conn, std::string_view job_id,
                              std::string_view client) {
  // The whole object is read, changed and written back, so other keys, such as the kept notes,
  // stay.
  auto metadata = TRY(job_metadata(conn, job_id));
  metadata["made_by_assistant"] = std::string(client);
  return store_job_metadata(conn, job_id, metadata, "mark job");
}

Result<std::optional<ReplacedUserNotes>> replaced_user_notes(db::Connection& conn,
                                                             std::string_view job_id) {
  auto metadata = TRY(job_metadata(conn, job_id));
  auto kept = metadata.find(std::string(kReplacedNotesKey));
  // A missing or wrongly shaped entry counts as nothing kept and not as an error.
  if (kept == metadata.end() || !kept->is_object()) return std::optional<ReplacedUserNotes>{};
  auto text = kept->find("content_md");
  if (text == kept->end() || !text->is_string()) return std::optional<ReplacedUserNotes>{};
  ReplacedUserNotes notes;
  notes.content_md = text->get<std::string>();
  // Only the text is required. Without a usable time or author the copy is still returned, with 0
  // or an empty name.
  if (auto at = kept->find("replaced_at"); at != kept->end() && at->is_number_integer()) {
    notes.replaced_at = at->get<std::int64_t>();
  }
  if (auto by = kept->find("replaced_by"); by != kept->end() && by->is_string()) {
    notes.replaced_by = by->get<std::string>();
  }
  return std::optional<ReplacedUserNotes>(std::move(notes));
}

Status restore_replaced_user_notes(db::Connection& conn, std::string_view job_id) {
  auto tx = db::Transaction::begin(conn, db::Transaction::Mode::deferred);
  if (!tx) return fail(tx.error().within("begin"));
  auto kept = TRY(replaced_user_notes(conn, job_id));
  if (!kept) {
    return fail(ErrorCode::not_found, fmt::format("no replaced notes to restore for {}", job_id));
  }
  auto metadata = TRY(job_metadata(conn, job_id));
  // Dropping the copy and putting the text back are committed together. The notes standing now are
  // overwritten without a copy, so a second restore finds nothing and reports not_found.
  metadata.erase(std::string(kReplacedNotesKey));
  TRY(store_job_metadata(conn, job_id, metadata, "forget replaced notes of"));
  TRY(db::upsert_notes(conn, job_id, kept->content_md));
  if (auto committed = tx->commit(); !committed) return fail(committed.error().within("commit"));
  return {};
}

}  // namespace tolvanmere::assistant
