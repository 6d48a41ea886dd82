// Bodies of the project bundle commands: preview and export, inspection and import, and the
// relinking of a job to a media file.
#include "transfer/transfer_commands.hpp"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "db/job_writes.hpp"
#include "db/jobs.hpp"
#include "events/transcription_event.hpp"
#include "media/media_kind.hpp"
#include "media/playback.hpp"
#include "search/index.hpp"
#include "transfer/bundle_export.hpp"
#include "transfer/bundle_import.hpp"
#include "util/fd_io.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/path_text.hpp"
#include "util/paths.hpp"
#include "util/safe_name.hpp"
#include "util/text.hpp"

namespace tolvanmere::transfer {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Takes the callable by value and moves it on, so it can own its input while the calling coroutine
// is suspended; callers pass named lambdas and co_await the result.
template <class F>
auto blocking(std::string step, F fn) {
  return util::run_blocking_step(util::Runtime::global(), std::move(step), std::move(fn));
}

}  // namespace

// The task owns the request, so the job ids stay alive while the coroutine waits for the database.
asio::awaitable<Result<Json>> preview_vnk_export(Db db, PreviewVnkExportRequest request) {
  auto task = [request = std::move(request)](db::Connection& conn) {
    return compute_export_preview(conn, request.job_ids, request.include_media);
  };
  CO_TRY_INTO(auto preview, co_await db->run("preview_vnk_export", std::move(task)));
  co_return Json(to_json(preview));
}

namespace {

Json export_summary(const std::vector<ExportedBundle>& bundles,
                    const std::vector<std::string>& warnings) {
  Json list = Json::array();
  for (const auto& b : bundles) {
    list.push_back(Json{{"path", b.path}, {"bytes", b.bytes}, {"project_count", b.project_count}});
  }
  return Json{{"bundles", std::move(list)}, {"warnings", warnings}};
}

// Skipped projects are reported in either mode, missing media only when media were asked for. One
// skipped project and one entry without a media path give two warnings with include_media and one
// without it.
std::vector<std::string> plan_warnings(const ExportPlan& plan, bool include_media) {
  std::vector<std::string> warnings;
  for (const auto& name : plan.skipped)
    warnings.push_back(name + ": no transcript yet \u2014 not included");
  if (include_media) {
    for (const auto& entry : plan.entries) {
      if (!entry.media_path) {
        warnings.push_back(entry.name + ": source file not found \u2014 exported without media");
      }
    }
  }
  return warnings;
}

}  // namespace

// Runs in stages: plan on the database, check the space, write in a blocking step, then send
// events and reply. A failure in the first three ends the export before any Exported event is
// sent.
asio::awaitable<Result<Json>> export_vnk_bundle(Db db, Events events,
                                                std::shared_ptr<TransferCancel> cancel,
                                                ExportVnkRequest request) {
  if (request.job_ids.empty()) {
    co_return fail(ErrorCode::invalid_args, "select at least one project to export");
  }
  // Taken before the plan is made, so a cancel that arrives during planning already marks this
  // export. The state holds the token weakly; this local copy keeps it reachable until the write
  // input shares it.
  std::shared_ptr<CancelToken> token = cancel->begin();
  const std::string version = config::app_config().version;
  auto plan_task = [ids = request.job_ids, media = request.include_media](db::Connection& conn) {
    return plan_bundle_export(conn, ids, media);
  };
  CO_TRY_INTO(auto plan, co_await db->run("vnk export plan", std::move(plan_task)));
  // A selection that is not empty can still leave nothing to write, when each chosen project was
  // skipped. This is an error, whereas a partly skipped selection goes on with warnings.
  if (plan.entries.empty()) {
    co_return fail(
        ErrorCode::invalid_args,
        "none of the selected projects have a transcript yet \u2014 only finished projects can "
        "be exported");
  }
  std::vector<std::string> warnings = plan_warnings(plan, request.include_media);
  // Comes before the write, so a failed check ends the command with no bundle begun.
  CO_TRY(check_free_space(plan, request.destination));
  BundleExportInput input{plan.entries,
                          request.destination,
                          version,
                          util::now_unix_ms(),
                          request.separate_files,
                          plan_media_total(plan),
                          db,
                          token,
                          events};
  // The tasks are named, not temporaries of the co_await expression (see util::run_blocking).
  auto write = [input = std::move(input)]() mutable { return run_bundle_export(std::move(input)); };
  CO_TRY_INTO(auto written, co_await blocking("vnk export write", std::move(write)));
  // A cancel is a successful reply, not an error. Its one warning replaces those of the plan, and
  // no Exported event is sent even for the bundles that were kept.
  if (written.cancelled) {
    if (events) events::emit_log_info(*events, "bundle export cancelled", std::nullopt);
    if (written.bundles.empty()) {
      co_return export_summary({}, {"Export cancelled \u2014 no file was written."});
    }
    // Separate files finished before the cancel stay on disk, so the reply names them.
    co_return export_summary(written.bundles,
                             {"Export cancelled \u2014 " + std::to_string(written.bundles.size()) +
                              " bundle(s) written before the cancel were kept."});
  }
  // Counts projects, not files: two bundles with 3 and 1 projects are logged as 4 projects in 2
  // bundles, with one Exported event for each bundle.
  std::uint64_t projects = 0;
  for (const auto& bundle : written.bundles) {
    projects += bundle.project_count;
    if (events)
      events::emit_transcription_event(*events, events::Exported{bundle.path, std::nullopt});
  }
  if (events) {
    events::emit_log_info(*events,
                          "exported " + std::to_string(projects) + " project(s) to " +
                              std::to_string(written.bundles.size()) + " .vnk bundle(s)",
                          std::nullopt);
  }
  co_return export_summary(written.bundles, warnings);
}

// The task captures the shared database pointer by value, which keeps the state alive for as long
// as the blocking step uses it.
asio::awaitable<Result<Json>> inspect_vnk_bundle(Db db, InspectVnkRequest request) {
  auto inspect = [db, path = request.path]() { return inspect_bundle_task(*db, path); };
  CO_TRY_INTO(auto inspection, co_await blocking("inspect_vnk_bundle", std::move(inspect)));
  co_return Json(to_json(inspection));
}

asio::awaitable<Result<Json>> import_vnk_bundle(ImportServices services, ImportVnkRequest request) {
  // The names bind to the members of ImportServices by position, so a change to the order of that
  // struct must be made here too.
  auto [db, embed, gate, settings, events, cancel, queue] = std::move(services);
  // The input shares ownership of the database, the token and the event emitter with the blocking
  // step. Later steps still use db and events, so those are copied, while the request is moved.
  BundleImportInput input{std::move(request), db, cancel->begin(), events, util::imported_dir()};
  auto run = [input = std::move(input)]() { return run_bundle_import(input); };
  CO_TRY_INTO(auto results, co_await blocking("import_vnk_bundle", std::move(run)));
  // The imported projects are indexed for search later, one at a time when the machine is idle;
  // the reply does not wait for them. The setting counts as it is once the import has ended.
  const settings::AppSettings snapshot = co_await settings::settings_snapshot(*settings);
  if (snapshot.auto_embed) {
    const search::IndexServices index{db, embed, events, gate, queue, {}};
    for (const auto& r : results) {
      // Indexing needs both an arrived status and a job id to work on; a result that lacks either
      // is passed over.
      if (!arrived(r.status) || !r.job_id) continue;
      util::Runtime::global().spawn(search::run_post_transcription_embedding(index, *r.job_id));
    }
  }
  // Goes by the status alone and runs even with auto_embed off. With three results, two arrived
  // and one of those without a job id, the log says 2 while one project is indexed.
  std::size_t arrived_count = 0;
  for (const auto& r : results) {
    if (arrived(r.status)) ++arrived_count;
  }
  if (events) {
    events::emit_log_info(
        *events, "imported " + std::to_string(arrived_count) + " project(s) from .vnk bundle",
        std::nullopt);
  }
  co_return Json(to_json(results));
}

// ---- Media relinking ----

util::json_strict::Decoded<RelinkJobMediaRequest> read_relink_request(
    const util::json_strict::Value& value) {
  namespace js = util::json_strict;
  using R = RelinkJobMediaRequest;
  // Built on the first call and shared by later ones. The flag marks job_id and path as required;
  // copy_into_library may be left out and then keeps the true that R{} starts with.
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, true),
      js::field("path", &R::path, js::read_path, true),
      js::field("copy_into_library", &R::copy_into_library, js::read_bool),
  };
  return js::read_record<R>(value, {"struct RelinkJobMediaRequest"}, fields, R{});
}

namespace {

// What the job ends up pointing at. copied tells whether this call made a copy, so it stays false
// for a file that already lay in the job's folder.
struct Relinked {
  std::string path;
  bool copied = false;
};

// The copy's destination: none without a copy, or when the file already lies in the job's
// media folder as written. A source name that is no UTF-8 gives the copy its readable name.
std::optional<fs::path> plan_library_copy(const fs::path& source, const fs::path& media_folder,
                                          bool copy) {
  // Compares the paths as text, without resolving links or dots: "/lib/a/../a/x.mp3" has the
  // parent "/lib/a/../a", which differs from "/lib/a", so that file is copied.
  if (!copy || source.parent_path() == media_folder) return std::nullopt;
  const std::string name = util::readable_name(source.filename().string());
  return media_folder / util::sanitize_file_name(name.empty() ? "media" : name);
}

// Holds the database lock twice, for the existence check and for the update, and copies the file
// between them, so a long copy does not block other users of the library.
Result<Relinked> relink_task(db::DbState& db, const RelinkJobMediaRequest& request) {
  auto exists =
      TRY(db.with_lock([&](db::Connection& conn) { return job_exists(conn, request.job_id); }));
  if (!exists) return fail(ErrorCode::not_found, "job not found: " + request.job_id);
  // The job id names a folder of the library: only ids that are safe as one path component.
  if (!is_bundle_job_id(request.job_id))
    return fail(ErrorCode::not_found, "job not found: " + request.job_id);
  const fs::path folder = util::imported_path(request.job_id);
  Relinked out{request.path, false};
  const auto destination = plan_library_copy(request.path, folder, request.copy_into_library);
  if (destination) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(util::write_failure("mkdir " + folder.string(), ec.value()));
    // The copy is made under a partial name and then renamed, so the final name does not appear
    // until the whole file has been copied.
    const fs::path partial = partial_path_for(*destination);
    fs::copy_file(request.path, partial, fs::copy_options::overwrite_existing, ec);
    if (ec)
      return fail(util::write_failure("copy " + request.path + " into the library", ec.value()));
    fs::rename(partial, *destination, ec);
    if (ec) {
      // A separate error code, because the cleanup would otherwise overwrite the rename's error
      // that the next line reports.
      std::error_code ignored;
      fs::remove(partial, ignored);
      return fail(util::write_failure("move media into " + destination->string(), ec.value()));
    }
    out = {destination->string(), true};
  }
  std::optional<fs::path> before;
  // The old path is read under the same lock as the update and ahead of it, since the update
  // replaces the source it comes from. A failed read or a missing row leaves it unset, which only
  // skips carrying the playback copy.
  TRY(db.with_lock([&](db::Connection& conn) -> Status {
    if (auto row = db::get_job_row(conn, request.job_id); row && *row) {
      const auto& job = **row;
      // A non-empty local copy takes precedence over the original path; an empty string counts as
      // no copy.
      before = job.local_copy_path && !job.local_copy_path->empty() ? *job.local_copy_path
                                                                    : job.original_path;
    }
    auto changed = db::set_job_media_source(conn, request.job_id, out.path,
                                            media::media_kind_for_path(out.path));
    if (!changed) return fail(changed.error().within("set media source " + request.job_id));
    // The job may have been deleted while the file was being copied, after the first check had
    // found it. Zero changed rows reveals that.
    if (*changed == 0) return fail(ErrorCode::not_found, "job not found: " + request.job_id);
    return {};
  }));
  // Waits until the row names the new file: if this ran earlier and the update then failed, the
  // job could still point at a file removed here.
  if (destination) remove_sibling_files(*destination);
  // The same file under another name keeps the copy the player plays.
  if (before) media::carry_playback_copy(request.job_id, *before, out.path);
  return out;
}

}  // namespace

// Checks the path first, so one that can't be read or is a directory is refused before the
// database or the library folder is touched.
asio::awaitable<Result<Json>> relink_job_media(Db db, Events events,
                                               RelinkJobMediaRequest request) {
  std::error_code ec;
  const auto status = fs::status(request.path, ec);
  if (ec || !fs::exists(status)) {
    co_return fail(ec ? ErrorCode::io : ErrorCode::not_found,
                   "can't read " + request.path + ": " +
                       (ec ? ec.message() : std::string("No such file or directory")));
  }
  if (fs::is_directory(status))
    co_return fail(ErrorCode::invalid_args, request.path + " is not a file");
  // Failure here does not stop the relinking. file_size then returns the largest possible value,
  // so the reply tests ec and sends 0 instead; ec must therefore not be reused in between.
  const std::uint64_t bytes = fs::file_size(request.path, ec);
  // Copies the request rather than moving it, because the log event below still needs the job id.
  auto relink = [db, request]() { return relink_task(*db, request); };
  CO_TRY_INTO(auto relinked, co_await blocking("relink_job_media", std::move(relink)));
  if (events) {
    events::emit_log_info(*events,
                          "relinked media for " + request.job_id + " " +
                              log::file_kind(relinked.path) +
                              (relinked.copied ? " (copied into the library)" : ""),
                          request.job_id);
  }
  co_return Json{{"path", util::path_as_text(relinked.path)},
                 {"copied", relinked.copied},
                 {"bytes", ec ? 0 : bytes}};
}

}  // namespace tolvanmere::transfer
