// Bodies of the analysis, summary and translation commands that run as one database task each.
#include "llm/product_commands.hpp"

#include <cstdint>

#include "db/statements.hpp"
#include "llm/analysis_run.hpp"
#include "llm/cloud_coding.hpp"

namespace tolvanmere::llm {
namespace {

using Json = nlohmann::ordered_json;

// One database task on the library, named by its command.
template <class Request, class Body>
CommandResult db_task(Db db, std::string name, Request request, Body body) {
  // The request moves into the task, so the task owns what it needs while it waits to run. The
  // lambda is not mutable, which makes the captured request const; bodies therefore take it by
  // const reference.
  auto task = [body, request = std::move(request)](db::Connection& conn) {
    return body(conn, request);
  };
  // As a coroutine, this keeps its parameters in its own frame, so the database handle and the
  // name live until the task has finished.
  co_return co_await db->run(name, std::move(task));
}

}  // namespace

CommandResult pending_analysis_command(Db db, std::string job_id) {
  return db_task(std::move(db), "get_pending_analysis", std::move(job_id),
                 [](db::Connection& conn, const std::string& job_id) {
                   return pending_analysis_json(conn, job_id);
                 });
}

CommandResult accept_correction_command(Db db, AcceptCorrectionRequest request) {
  // A request that fails the check returns here, before any database task is started.
  CO_TRY(check_accept_correction(request));
  // Read outside the task, so time spent waiting for the database does not shift the stored time.
  const std::int64_t now = db::now_unix_seconds();
  auto task = [request, now](db::Connection& conn) -> Result<Json> {
    auto reply = TRY(accept_correction_tx(conn, request, now));
    return to_json(reply);
  };
  co_return co_await db->run("accept_correction", std::move(task));
}

CommandResult dismiss_correction_command(Db db, DismissCorrectionRequest request) {
  // Success has nothing to report, so the reply is JSON null; a failed statement leaves through
  // TRY with its error.
  return db_task(std::move(db), "dismiss_correction", std::move(request),
                 [](db::Connection& conn, const DismissCorrectionRequest& r) -> Result<Json> {
                   TRY(dismiss_correction_tx(conn, r));
                   return Json(nullptr);
                 });
}

CommandResult accept_speaker_label_command(Db db, SpeakerLabelRequest request) {
  return db_task(std::move(db), "accept_speaker_label", std::move(request),
                 [](db::Connection& conn, const SpeakerLabelRequest& r) -> Result<Json> {
                   // The name goes first: if storing it fails, TRY returns before the suggestions
                   // are removed, and the user can still accept one.
                   TRY(upsert_speaker_display_name(conn, r.job_id, r.speaker_key, r.proposed_name));
                   TRY(remove_speaker_suggestions(conn, r.job_id, r.speaker_key));
                   return Json(nullptr);
                 });
}

CommandResult dismiss_speaker_label_command(Db db, SpeakerLabelRequest request) {
  // Takes the same request as accepting, but proposed_name is not read and no name is stored.
  return db_task(std::move(db), "dismiss_speaker_label", std::move(request),
                 [](db::Connection& conn, const SpeakerLabelRequest& r) -> Result<Json> {
                   TRY(remove_speaker_suggestions(conn, r.job_id, r.speaker_key));
                   return Json(nullptr);
                 });
}

CommandResult list_translations_command(Db db, const LlmDispatchState& dispatch,
                                        JobLanguageRequest request) {
  // The task captures the result of privacy() rather than the dispatch reference, so it does not
  // depend on that reference while it runs.
  auto task = [request, registry = dispatch.privacy()](db::Connection& conn) -> Result<Json> {
    auto rows = TRY(list_translations(conn, request));
    // Loaded once for the job, then applied to each row.
    const CloudCoding coding = TRY(load_cloud_coding(conn, request.job_id, registry));
    // An explicit array makes a job without translations answer [] where a default Json value
    // would be null.
    auto out = Json::array();
    for (auto& row : rows) {
      // Changes only the local row that goes into the reply; nothing is written back here.
      row.text = coding.show_names(row.text);
      out.push_back(to_json(row));
    }
    return out;
  };
  co_return co_await db->run("list_translations", std::move(task));
}

CommandResult update_segment_translation_command(Db db, UpdateTranslationRequest request) {
  return db_task(std::move(db), "update_segment_translation", std::move(request),
                 [](db::Connection& conn, const UpdateTranslationRequest& r) -> Result<Json> {
                   auto version = TRY(update_segment_translation(conn, r));
                   return Json{{"edit_version", version}};
                 });
}

CommandResult delete_translation_command(Db db, JobLanguageRequest request) {
  return db_task(std::move(db), "delete_translation", std::move(request),
                 [](db::Connection& conn, const JobLanguageRequest& r) -> Result<Json> {
                   TRY(delete_translation(conn, r));
                   return Json(nullptr);
                 });
}

}  // namespace tolvanmere::llm
