/*
 * Runs the assistant's library operations as coroutines: a call checks that what it needs is
 * present, then hands a closure holding its arguments to the database runner, or calls one of the
 * injected actions. Prep, notes and context saves go through a shared helper that turns runner
 * failures into the write's own error type; edits, highlights and speaker renames use the runner
 * directly. Where an operation announces a change, the coroutine emits the event after the task
 * has returned successfully, not from inside the database closure. Callers get only the abstract
 * interface, from the factory at the end.
 */
#include "assistant/host.hpp"

#include <fmt/format.h>

#include "assistant/tool_call_entry.hpp"
#include "db/meeting_store.hpp"
#include "db/transaction.hpp"
#include "db/vocabulary.hpp"
#include "edit/highlight_edits.hpp"
#include "events/shell.hpp"
#include "util/log.hpp"

namespace tolvanmere::assistant {
namespace {

constexpr std::string_view kHostLogTarget = "tolvanmere_offline_lib::assistant";

// The coroutines hold a plain `this`, so the shared_ptr from make_library_host must be kept until
// the awaitables it gave out have finished. Both members are set in the constructor and not
// replaced later: a host built with a null db goes on answering kStillStarting, and a new one is
// needed once the library is open.
class LibraryHost final : public AssistantHost {
 public:
  LibraryHost(search::SearchServices services, HostActions actions)
      : services_(std::move(services)), actions_(std::move(actions)) {}

  asio::awaitable<Result<std::vector<db::Folder>>> list_folders() override {
    if (!services_.db) co_return fail(std::string(kStillStarting));
    // This closure captures nothing, so it is written inside the co_await expression; closures
    // with captures become named locals first, as in get_job.
    co_return co_await services_.db->run(
        "assistant list_folders", [](db::Connection& conn) { return db::list_folder_rows(conn); });
  }

  asio::awaitable<Result<std::vector<JobListRow>>> list_jobs() override {
    if (!services_.db) co_return fail(std::string(kStillStarting));
    co_return co_await services_.db->run(
        "assistant list_jobs", [](db::Connection& conn) -> Result<std::vector<JobListRow>> {
          auto listed = TRY(db::list_jobs_with_segment_counts(conn));
          std::vector<JobListRow> rows;
          // `auto&` binds to the elements of `listed`, so the move takes the row out of it instead
          // of copying; `listed` must not be read after the loop.
          for (auto& [job, count] : listed) rows.push_back({std::move(job), count});
          return rows;
        });
  }

  asio::awaitable<Result<JobDetail>> get_job(std::string id) override {
    if (!services_.db) co_return fail(std::string(kStillStarting));
    // Named, not a temporary of the co_await expression (see util::run_blocking).
    auto read = [id = std::move(id)](db::Connection& conn) -> Result<JobDetail> {
      // Two layers of outcome: TRY passes on a database error, while an empty optional means that
      // the query worked and found no row, which becomes not_found. That check must stay ahead of
      // `*job`.
      auto job = TRY(db::get_job_row(conn, id));
      if (!job) return fail(ErrorCode::not_found, "job not found: " + id);
      auto segments = TRY(db::load_job_segments(conn, id));
      return JobDetail{std::move(*job), std::move(segments)};
    };
    co_return co_await services_.db->run("assistant get_job", std::move(read));
  }

  asio::awaitable<Result<std::vector<search::LibrarySearchHit>>> search(
      search::LibrarySearchRequest request) override {
    if (!services_.db) co_return fail(std::string(kStillStarting));
    // Tested after the db, so a host that has neither reports that it is still starting rather
    // than that search is unavailable.
    if (!services_.embed) co_return fail("library search is not available");
    co_return co_await search::run_library_search(services_, std::move(request));
  }

  bool meaning_search_ready() override { return search::embedding_model_installed(); }

  asio::awaitable<Result<MeetingListing>> list_meetings(bool waiting_only,
                                                        std::uint32_t rows) override {
    if (!services_.db) co_return fail(std::string(kStillStarting));
    auto read = [waiting_only, rows](db::Connection& conn) -> Result<MeetingListing> {
      return read_meetings(conn, waiting_only, rows);
    };
    co_return co_await services_.db->run("assistant list_meetings", std::move(read));
  }

  // Static and handed its connection, so the closure in list_meetings needs no `this`. Both
  // queries run in one task, and an error in either fails the whole listing. `waiting_only` and
  // `rows` narrow the recordings only; the upcoming preps are not limited by them.
  static Result<MeetingListing> read_meetings(db::Connection& conn, bool waiting_only,
                                              std::uint32_t rows) {
    MeetingListing listing;
    auto upcoming = TRY(db::list_upcoming_preps(conn));
    for (auto& [prep, files] : upcoming) listing.upcoming.push_back({std::move(prep), files});
    auto recorded = TRY(db::list_meeting_jobs(conn, waiting_only, rows));
    for (auto& [job, notes] : recorded) listing.recorded.push_back({std::move(job), notes});
    return listing;
  }

  // ---- Transcribing, one meeting, preps and meeting notes ----

  asio::awaitable<Result<std::string>> enqueue(nlohmann::ordered_json request) override {
    // The action is tested along with the db because calling an empty std::function throws
    // std::bad_function_call.
    if (!services_.db || !actions_.enqueue) co_return fail(std::string(kStillStarting));
    co_return co_await actions_.enqueue(std::move(request));
  }

  asio::awaitable<Status> mark_made_by_assistant(std::string job_id, std::string client) override {
    if (!services_.db) co_return fail(std::string(kStillStarting));
    auto mark = [job_id = std::move(job_id), client = std::move(client)](db::Connection& conn) {
      // The qualifier is needed: inside the class the bare name finds this member function, which
      // hides the free one. The same holds for store_prep and the save functions below.
      return assistant::mark_made_by_assistant(conn, job_id, client);
    };
    co_return co_await services_.db->run("mark_made_by_assistant", std::move(mark));
  }

  asio::awaitable<Result<MeetingLookup>> get_meeting(std::string id) override {
    if (!services_.db) co_return fail(std::string(kStillStarting));
    auto read = [id = std::move(id)](db::Connection& conn) { return lookup_meeting(conn, id); };
    co_return co_await services_.db->run("db task", std::move(read));
  }

  asio::awaitable<MeetingWrite<db::MeetingPrep>> store_prep(db::SavePrep prep,
                                                            std::optional<std::string> base_version,
                                                            std::string made_by) override {
    auto body = [prep = std::move(prep), base_version = std::move(base_version),
                 made_by = std::move(made_by)](db::Connection& conn) {
      return assistant::store_prep(conn, prep, base_version, made_by);
    };
    auto saved = co_await write(std::move(body));
    // The id comes from the saved record, since `prep` was moved into the closure. A write that
    // was refused or failed has no value and emits nothing.
    if (saved) emit_meeting_changed(std::nullopt, saved->id);
    co_return saved;
  }

  asio::awaitable<Result<std::size_t>> link_prep_file(std::string prep_id,
                                                      std::string path) override {
    if (!services_.db || !actions_.attach_prep_file) co_return fail(std::string(kStillStarting));
    // Copied before prep_id is moved into the action, because the event still needs it. The test
    // below is for success, not for the count, so a document that yields 0 terms is announced too.
    std::string id = prep_id;
    auto linked = co_await actions_.attach_prep_file(std::move(prep_id), std::move(path));
    if (linked) emit_meeting_changed(std::nullopt, id);
    co_return linked;
  }

  asio::awaitable<MeetingWrite<std::string>> save_meeting_notes(std::string job_id,
                                                                std::string base_version,
                                                                std::string markdown,
                                                                std::string client) override {
    // job_id is copied while the other arguments are moved: the event after the write uses it
    // again.
    auto body = [job_id, base_version = std::move(base_version), markdown = std::move(markdown),
                 client = std::move(client)](db::Connection& conn) {
      return assistant::save_meeting_notes(conn, job_id, base_version, markdown, client);
    };
    auto saved = co_await write(std::move(body));
    if (saved) emit_meeting_changed(job_id, std::nullopt);
    co_return saved;
  }

  asio::awaitable<MeetingWrite<std::string>> save_user_notes(std::string job_id,
                                                             std::string base_version,
                                                             std::string markdown, bool append,
                                                             std::string client) override {
    auto body = [job_id, base_version = std::move(base_version), markdown = std::move(markdown),
                 append, client = std::move(client)](db::Connection& conn) {
      return assistant::save_user_notes(conn, job_id, base_version, markdown, append, client);
    };
    auto saved = co_await write(std::move(body));
    if (saved) emit_meeting_changed(job_id, std::nullopt);
    co_return saved;
  }

  asio::awaitable<MeetingWrite<SavedContext>> save_context(std::string id, std::string base_version,
                                                           std::string markdown,
                                                           std::string client) override {
    auto body = [id = std::move(id), base_version = std::move(base_version),
                 markdown = std::move(markdown), client = std::move(client)](db::Connection& conn) {
      return assistant::save_context(conn, id, base_version, markdown, client);
    };
    auto saved = co_await write(std::move(body));
    if (saved) emit_meeting_changed(std::nullopt, saved->prep_id);
    co_return saved;
  }

  asio::awaitable<Result<std::vector<std::string>>> list_vocabulary(std::string job_id) override {
    if (!services_.db) co_return fail(std::string(kStillStarting));
    auto read = [job_id =
                     std::move(job_id)](db::Connection& conn) -> Result<std::vector<std::string>> {
      // The job is read first because the vocabulary lookup takes its folder_id. An unknown id
      // therefore gives not_found instead of an empty list.
      auto job = TRY(db::get_job_row(conn, job_id));
      if (!job) return fail(ErrorCode::not_found, "job not found: " + job_id);
      auto terms = TRY(db::vocabulary_for_job(conn, job_id, job->folder_id));
      std::vector<std::string> out;
      for (const auto& t : terms) out.push_back(t.term);
      return out;
    };
    co_return co_await services_.db->run("assistant list_vocabulary", std::move(read));
  }

  asio::awaitable<Result<CommitAnswer>> store_edits(EditBatch batch,
                                                    std::vector<GatedEdit> edits) override {
    if (!services_.db) co_return fail(std::string(kStillStarting));
    // Taken before `batch` is moved into the closure, for the event below.
    const std::string job_id = batch.job_id;
    auto write = [batch = std::move(batch), edits = std::move(edits)](db::Connection& conn) {
      return commit_edits_tx(conn, batch, edits);
    };
    auto answer = co_await services_.db->run("commit_edits", std::move(write));
    // A value in `answer` only says that the task ran; the variant inside tells whether the edits
    // were committed. Another alternative goes back to the caller without an event.
    if (answer && std::holds_alternative<CommittedEdits>(*answer)) emit_changed(job_id);
    co_return answer;
  }

  asio::awaitable<Result<std::vector<std::string>>> recheck_audio(
      db::JobRow job, std::vector<AudioCheckRequest> cuts) override {
    // No db check here: the job row comes from the caller and the work is done by the action
    // alone.
    if (!actions_.recheck_audio) co_return fail(std::string(kNoAudioCheck));
    co_return co_await actions_.recheck_audio(std::move(job), std::move(cuts));
  }

  asio::awaitable<Result<std::optional<std::string>>> add_highlights(
      std::string job_id, std::string base_version, std::string color,
      std::optional<std::string> note, std::vector<HighlightSpan> spans) override {
    if (!services_.db) co_return fail(std::string(kStillStarting));
    auto write = [job_id, base_version = std::move(base_version), color = std::move(color),
                  note = std::move(note), spans = std::move(spans)](
                     db::Connection& conn) -> Result<std::optional<std::string>> {
      auto tx = db::Transaction::begin(conn, db::Transaction::Mode::deferred);
      if (!tx) return fail(tx.error().within("begin"));
      auto rows = TRY(db::load_job_segments(conn, job_id));
      // Recomputed from rows loaded inside this transaction, so that the comparison and the
      // inserts belong to the same state. It has to be derived the same way as the version the
      // caller was given, or an unchanged transcript would look stale.
      const std::string current =
          transcript_base_version(collect_uncertain_words(rows, "", false).segments);
      if (current != base_version) return std::optional<std::string>(current);
      for (const HighlightSpan& span : spans) {
        TRY(edit::insert_highlight(conn, job_id, span.segment_id, span.start_char, span.end_char,
                                   color, note));
      }
      // Reached only when each span went in: if the second of three inserts fails, TRY leaves
      // before the commit.
      if (auto done = tx->commit(); !done) return fail(done.error().within("commit"));
      return std::optional<std::string>();
    };
    auto answer = co_await services_.db->run("add_highlights", std::move(write));
    // The inner optional reads the other way round from a usual result: empty means added, a
    // string is the current version of a transcript that has moved on.
    if (answer && !*answer) emit_changed(job_id);
    co_return answer;
  }

  asio::awaitable<Result<bool>> rename_speakers(
      std::string job_id, std::vector<std::pair<std::string, std::string>> speakers,
      std::string new_name) override {
    if (!services_.db) co_return fail(std::string(kStillStarting));
    auto write = [job_id, speakers = std::move(speakers),
                  new_name = std::move(new_name)](db::Connection& conn) -> Result<bool> {
      auto tx = db::Transaction::begin(conn, db::Transaction::Mode::deferred);
      if (!tx) return fail(tx.error().within("begin rename_speakers tx"));
      for (const auto& [key, expected] : speakers) {
        auto changed = db::rename_speaker_if(conn, job_id, key, expected, new_name);
        if (!changed) return fail(changed.error().within(fmt::format("rename speaker {}", key)));
        // All or nothing: if the first speaker matches and the second reports 0 changed rows, this
        // returns before the commit, so the first rename is not kept either.
        if (*changed == 0) return false;
      }
      if (auto done = tx->commit(); !done)
        return fail(done.error().within("commit rename_speakers tx"));
      return true;
    };
    auto answer = co_await services_.db->run("rename_speakers", std::move(write));
    // Both tests matter: `answer` alone also holds for a false result, where nothing was renamed.
    if (answer && *answer) emit_changed(job_id);
    co_return answer;
  }

 private:
  // One guarded write as a database task; the frame's own failures arrive as failed.
  template <class F>
  asio::awaitable<std::invoke_result_t<F&, db::Connection&>> write(F body) {
    using Out = std::invoke_result_t<F&, db::Connection&>;
    if (!services_.db) {
      co_return std::unexpected(
          MeetingWriteError{MeetingWriteError::Kind::failed, std::string(kStillStarting)});
    }
    // The body's result is nested as a value inside Result<Out>. A refusal by the body thus counts
    // as a task that ran and keeps its own kind, apart from an error of the runner. The closure is
    // not mutable, so `body` must be callable as const.
    auto wrapped = [body = std::move(body)](db::Connection& conn) -> Result<Out> {
      return body(conn);
    };
    auto out = co_await services_.db->run("db task", std::move(wrapped));
    // Only the outer layer is examined here, and its error becomes Kind::failed.
    if (!out) {
      co_return std::unexpected(
          MeetingWriteError{MeetingWriteError::Kind::failed, out.error().text()});
    }
    co_return Out(std::move(*out));
  }

  void emit_changed(const std::string& job_id) {
    if (!services_.events) return;
    nlohmann::ordered_json payload;
    payload["job_id"] = job_id;
    // A failed emit is only logged: the change is already stored, so the caller must still get its
    // success.
    if (auto sent = services_.events->emit("assistant-edits-changed", payload); !sent) {
      log::warn(kAssistantLogTarget, "emit assistant-edits-changed",
                {{"error", sent.error().text()}});
    }
  }

  void emit_meeting_changed(const std::optional<std::string>& job_id,
                            const std::optional<std::string>& prep_id) {
    if (!services_.events) return;
    // Both keys are present in the payload, with null for an id that is not given. A list of pairs
    // that each start with a string is read by nlohmann::json as an object, not an array.
    nlohmann::ordered_json payload = {
        {"job_id", job_id ? nlohmann::ordered_json(*job_id) : nullptr},
        {"prep_id", prep_id ? nlohmann::ordered_json(*prep_id) : nullptr}};
    if (auto sent = services_.events->emit("assistant-meeting-changed", payload); !sent) {
      log::warn(kHostLogTarget, "emit assistant-meeting-changed", {{"error", sent.error().text()}});
    }
  }

  search::SearchServices services_;
  HostActions actions_;
};

}  // namespace

// With the default empty actions the database operations still work, while enqueue and
// link_prep_file answer kStillStarting and recheck_audio answers kNoAudioCheck.
std::shared_ptr<AssistantHost> make_library_host(search::SearchServices services,
                                                 HostActions actions) {
  return std::make_shared<LibraryHost>(std::move(services), std::move(actions));
}

}  // namespace tolvanmere::assistant
