// Bodies of the export commands: a job's transcript as a file in one of nine formats, the same
// transcript as plain text for the interface, and one chat answer as a Word document. The steps
// live in export/job_export.
#include "export/export_commands.hpp"

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "events/transcription_event.hpp"
#include "export/chat_docx.hpp"
#include "util/log.hpp"
#include "util/path_text.hpp"
#include "util/paths.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::exports {
namespace {

using Json = nlohmann::ordered_json;

// Builds the reply to a finished export; the ordered JSON type keeps the keys in the order they
// are set here.
Json export_reply(const std::string& path, ExportFormat format,
                  const std::vector<std::string>& unreplaced) {
  Json reply = Json::object();
  reply["path"] = util::path_as_text(path);
  reply["format"] = format_name(format);
  reply["unreplaced_forms"] = unreplaced;
  return reply;
}

// The files are rendered and written without the lock, but take their names only in place_files.
asio::awaitable<Result<StagedExport>> write_files(ExportPaths paths, ExportInputs inputs,
                                                  ExportOptions options, ExportFormat format,
                                                  std::shared_ptr<PrivacyRegistry> registry) {
  // The closure owns all it uses, because it runs as a blocking step apart from this coroutine.
  // Holding the shared pointer keeps the registry alive while the raw pointer is in use; `mutable`
  // lets the inputs be moved on instead of copied.
  auto write = [paths = std::move(paths), inputs = std::move(inputs), options, format,
                registry]() mutable {
    return stage_export_files(paths, std::move(inputs), options, format, registry.get());
  };
  co_return co_await util::run_blocking_step(util::Runtime::global(), "export writer",
                                             std::move(write));
}

}  // namespace

// Runs in a fixed order: load from the database, settle options and paths, stage the files outside
// the database call, then place them in a second database call. Events go out after that, so a
// failed export announces nothing.
asio::awaitable<Result<Json>> export_job(Db db, std::shared_ptr<events::EventEmitter> events,
                                         Registry registry, ExportJobRequest request) {
  const std::filesystem::path app_data = util::app_data_dir();
  auto load = [job_id = request.job_id, registry](db::Connection& conn) {
    return load_export_inputs(conn, job_id, registry.get());
  };
  CO_TRY_INTO(ExportInputs inputs, co_await db->run("export_job load", std::move(load)));
  // Tested before paths are prepared, so a job without a transcript goes no further. The status in
  // the message lets the caller tell why there may be nothing yet.
  if (inputs.segments.empty()) {
    co_return fail(ErrorCode::invalid_args,
                   "job " + inputs.job.id + " has no segments to export (status: " +
                       std::string(db::job_status_text(inputs.job.status)) + ")");
  }
  const ExportOptions options = apply_project_timecode(request.options, inputs.job);
  CO_TRY_INTO(auto paths, prepare_export_paths(inputs, request, app_data, registry.get()));
  // The id and path are copied now because `inputs` is moved into the writer below, while both are
  // still needed for placing, the events and the reply.
  const std::string job_id = inputs.job.id;
  const std::string path_text = paths.main.string();
  CO_TRY_INTO(StagedExport staged,
              co_await write_files(paths, std::move(inputs), options, request.format, registry));
  // A job deleted meanwhile gets no file: the staged ones are removed with `staged`.
  auto place = [&files = staged.files, remembered = remembered_export(request.format), job_id,
                path_text](db::Connection& conn) {
    return place_export_files(conn, files, remembered, job_id, path_text);
  };
  CO_TRY(co_await db->run("set_export_path", std::move(place)));
  // The emitter may be null; the export then finishes without events.
  if (events) {
    events::emit_transcription_event(*events,
                                     events::Exported{util::path_as_text(path_text), job_id});
    events::emit_log_info(*events,
                          "exported " + job_id + " as " +
                              std::string(format_member(request.format)) + " " +
                              log::file_kind(path_text),
                          job_id);
  }
  co_return export_reply(path_text, request.format, staged.unreplaced);
}

// Does all its work inside one database call, as nothing is written to disk. The reply is a bare
// JSON string, not an object.
asio::awaitable<Result<Json>> export_job_as_text(Db db, Registry registry,
                                                 ExportJobTextRequest request) {
  auto task = [request = std::move(request), registry](db::Connection& conn) {
    return export_job_text(conn, request, registry.get());
  };
  CO_TRY_INTO(std::string text, co_await db->run("export_job_text load", std::move(task)));
  co_return Json(std::move(text));
}

// Loads the texts in a database call, then builds and writes the document as a blocking step
// outside it.
asio::awaitable<Result<Json>> export_chat_to_docx(Db db, Registry registry,
                                                  ExportChatToDocxRequest request) {
  // The request is copied, not moved, since it is needed again below for the file name.
  auto load = [request, registry](db::Connection& conn) {
    return chat_docx_texts(conn, request, registry.get());
  };
  CO_TRY_INTO(ChatDocxTexts texts, co_await db->run("export_chat_to_docx load", std::move(load)));
  // The file is named by the job's name as the document carries it.
  ExportChatToDocxRequest named = request;
  named.job_name = texts.job_name;
  CO_TRY_INTO(auto path, chat_export_path(named, util::app_data_dir()));
  // `texts` is moved only after its job name has gone into the path. The path is copied into the
  // closure because the reply still needs it.
  auto build = [texts = std::move(texts), dest = path]() {
    return build_chat_docx(dest, texts.job_name, texts.question, texts.answer_markdown);
  };
  CO_TRY(co_await util::run_blocking_step(util::Runtime::global(), "chat docx export",
                                          std::move(build)));
  // The nested braces make an object with one key, of the form {"path": "..."}.
  co_return Json{{"path", util::path_as_text(path.native())}};
}

}  // namespace tolvanmere::exports
