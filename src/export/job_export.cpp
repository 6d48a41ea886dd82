/*
 * Takes an export from its JSON request to finished files. For a transcript, the job's rows are
 * first read into memory, then the folder and file names are settled, then the content is rendered
 * into staged files, which are moved into place last. That last move happens either directly or
 * inside a savepoint together with a database check or record. Copying a transcript as text and
 * exporting a chat answer take shorter paths that share the same privacy replacement and naming
 * helpers. Errors come back as values, and TRY hands the first one to the caller.
 */
#include "export/job_export.hpp"

#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "db/project_store.hpp"
#include "db/transaction.hpp"
#include "export/atomic_write.hpp"
#include "export/render.hpp"
#include "util/ids.hpp"
#include "util/safe_name.hpp"
#include "util/user_files.hpp"

namespace tolvanmere::exports {
namespace {

// Both the text added to a stem and the length cut off again in prepare_export_paths, so the two
// uses must share this one constant. It is 15 characters long.
constexpr std::string_view kTableSuffix = "_code-table.csv";

namespace js = util::json_strict;
namespace fs = std::filesystem;

Status make_folder(const fs::path& folder, std::string_view step) {
  // A bare file name such as "notes.txt" has an empty parent path. There is nothing to create
  // then, and that counts as success.
  if (folder.empty()) return {};
  if (auto made = util::make_requested_dirs(folder); !made) {
    return fail(made.error().within(fmt::format("{} {}", step, folder.string())));
  }
  return {};
}

// Entities in another status do not count: with none coded, stage_export_files makes no code
// table, whatever the options ask for.
bool has_coded(const PrivacyInputs& inputs) {
  for (const PiiEntity& e : inputs.entities) {
    if (e.status == EntityStatus::coded) return true;
  }
  return false;
}

std::string local_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's own struct, where localtime would share one static buffer
  // between threads. The text is eight digits, a hyphen and six digits, 15 characters plus the
  // terminator, so it fits in 32 bytes.
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

Error job_not_found(std::string_view job_id) {
  // Carries the not_found code besides the text, so a caller can tell a missing job from other
  // failures without comparing messages.
  return Error(ErrorCode::not_found, fmt::format("job not found: {}", job_id));
}

}  // namespace

js::Decoded<ExportJobRequest> read_export_job_request(const js::Value& value) {
  using R = ExportJobRequest;
  // Static, so the list is built on the first call and reused by later ones.
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, true),
      js::field("format", &R::format, read_export_format, true),
      js::field("dest_dir", &R::dest_dir, js::read_optional_path),
      js::field("options", &R::options, read_export_options),
      js::field("dest_path", &R::dest_path, js::read_optional_path),
  };
  return js::read_record<R>(value, {"struct ExportJobRequest"}, fields, R{});
}

js::Decoded<ExportJobTextRequest> read_export_job_text_request(const js::Value& value) {
  using R = ExportJobTextRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, true),
      js::field("options", &R::options, read_export_options),
  };
  return js::read_record<R>(value, {"struct ExportJobTextRequest"}, fields, R{});
}

js::Decoded<ExportChatToDocxRequest> read_export_chat_request(const js::Value& value) {
  using R = ExportChatToDocxRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, true),
      js::field("job_name", &R::job_name, js::read_string, true),
      js::field("question", &R::question, js::read_string, true),
      js::field("answer_markdown", &R::answer_markdown, js::read_string, true),
      js::field("dest_dir", &R::dest_dir, js::read_optional_path),
      js::field("privacy", &R::privacy, read_privacy_mode),
  };
  return js::read_record<R>(value, {"struct ExportChatToDocxRequest"}, fields, R{});
}

Result<ChatDocxTexts> chat_docx_texts(db::Connection& conn, const ExportChatToDocxRequest& request,
                                      const PrivacyRegistry* registry) {
  // Starts as a copy of the texts as sent, which is also the result when there is no registry, the
  // mode is Original or the job has no entities.
  ChatDocxTexts texts{request.job_name, request.question, request.answer_markdown};
  // Loaded before the mode is looked at, so a loader failure fails the call even for Original.
  auto privacy = TRY(load_privacy_inputs(registry, conn, request.job_id));
  if (!registry || request.privacy == PrivacyMode::Original || privacy.entities.empty()) {
    return texts;
  }
  // One sweep over the entities serves both the question and the answer. The name goes through its
  // own function, which takes the registry instead.
  const std::unique_ptr<MentionSweep> sweep = registry->sweep(privacy.entities);
  texts.job_name = apply_privacy_to_name(request.job_name, privacy, request.privacy, registry);
  texts.question = apply_privacy_to_text(request.question, *sweep, privacy, request.privacy);
  texts.answer_markdown =
      apply_privacy_to_text(request.answer_markdown, *sweep, privacy, request.privacy);
  return texts;
}

Result<ExportInputs> load_export_inputs(db::Connection& conn, std::string_view job_id,
                                        const PrivacyRegistry* registry) {
  auto job = TRY(db::get_job_row(conn, job_id));
  // A failed query has already returned through TRY. An empty optional means that the query worked
  // but found no such job.
  if (!job) return fail(job_not_found(job_id));
  ExportInputs inputs;
  inputs.job = std::move(*job);
  auto segments = TRY(db::load_job_segments(conn, job_id));
  inputs.segments = std::move(segments);
  auto speakers = TRY(db::load_job_speakers(conn, job_id));
  inputs.speakers = std::move(speakers);
  auto highlights = TRY(db::load_job_highlights(conn, job_id));
  inputs.highlights = std::move(highlights);
  auto redactions = TRY(db::load_job_redactions(conn, job_id));
  inputs.redactions = std::move(redactions);
  auto privacy = TRY(load_privacy_inputs(registry, conn, job_id));
  // The result owns the rows it was given, and a failure in one of the loaders returns the error
  // instead of partly filled inputs.
  inputs.privacy = std::move(privacy);
  return inputs;
}

Result<ExportPaths> prepare_export_paths(const ExportInputs& inputs,
                                         const ExportJobRequest& request,
                                         const fs::path& app_data_dir,
                                         const PrivacyRegistry* registry) {
  ExportPaths paths;
  // Wins over dest_dir when both are set. The chosen name is used as it stands: neither the
  // request's format nor the privacy mode changes it.
  if (request.dest_path) {
    paths.main = fs::path(*request.dest_path);
    paths.folder = paths.main.parent_path();
    TRY(make_folder(paths.folder, "mkdir"));
    // For "/a/talk.docx" the stem is "talk", which gives "/a/talk_code-table.csv" when the
    // folder's name limit allows it.
    paths.code_table = paths.folder / util::fit_file_name(paths.main.stem().string(), kTableSuffix,
                                                          util::file_name_limit(paths.folder));
    return paths;
  }
  paths.folder =
      request.dest_dir ? fs::path(*request.dest_dir) : app_data_dir / "exports" / inputs.job.id;
  TRY(make_folder(paths.folder, "mkdir"));
  // Privacy replacement comes before sanitizing, so the replaced text is made fit for a file name
  // too.
  const std::string name = util::sanitize_file_name(
      apply_privacy_to_name(inputs.job.name, inputs.privacy, request.options.privacy, registry));
  // The code table's suffix is longer than any extension: a stem cut to fit it serves both.
  const std::string table =
      util::fit_file_name(name, kTableSuffix, util::file_name_limit(paths.folder));
  // With the table named "Interview_code-table.csv", 24 characters less 15 leave the stem
  // "Interview", and a docx export becomes "Interview.docx". This depends on fit_file_name
  // shortening the name and keeping the suffix whole.
  const std::string stem = table.substr(0, table.size() - kTableSuffix.size());
  paths.main = paths.folder / fmt::format("{}.{}", stem, format_extension(request.format));
  paths.code_table = paths.folder / table;
  return paths;
}

Result<StagedExport> stage_export_files(const ExportPaths& paths, ExportInputs inputs,
                                        const ExportOptions& options, ExportFormat format,
                                        const PrivacyRegistry* registry) {
  // Needs both a mode that asks for a table and at least one coded entity.
  const bool table_due = options.codeTable != CodeTableMode::None && has_coded(inputs.privacy);
  std::vector<db::SegmentRow> counting;
  // These copies must be taken before the moves into ExportSource below, which empty `inputs`.
  // They are made only when a table is due, to spare copying the whole transcript otherwise.
  if (table_due) counting = inputs.segments;
  std::vector<PiiEntity> entities = table_due ? inputs.privacy.entities : std::vector<PiiEntity>{};
  PrivacyInputs privacy = table_due ? inputs.privacy : PrivacyInputs{};
  ExportSource source{inputs.job.id,
                      inputs.job.name,
                      std::move(inputs.segments),
                      std::move(inputs.speakers),
                      std::move(inputs.highlights),
                      std::move(inputs.redactions),
                      std::move(inputs.privacy),
                      has_timeline(inputs.job)};
  auto outcome = TRY(stage_render_export(format, paths.main, std::move(source), options, registry));
  StagedExport staged;
  staged.unreplaced.assign(outcome.privacy.unreplaced_forms.begin(),
                           outcome.privacy.unreplaced_forms.end());
  // The main file goes in first, and files are committed in this order.
  staged.files.push_back(std::move(outcome.file));
  if (!table_due) return staged;
  // A second pass over the untouched copy, run only for its mention counts. It uses Coded whatever
  // mode the export has, so a Blocked or Original export still gets counts for its table. The
  // changed segments are then dropped.
  const PrivacyOutcome counts =
      apply_privacy_to_segments(counting, privacy, PrivacyMode::Coded, registry);
  const std::string table = render_code_table(entities, counts.mention_counts, options.codeTable);
  // A failure here returns before anything is committed, so the main file is not put in place
  // without its table.
  auto written = TRY(StagedFile::write(paths.code_table, table));
  staged.files.push_back(std::move(written));
  return staged;
}

Status commit_staged_files(std::vector<StagedFile>& files) {
  for (StagedFile& file : files) {
    TRY(file.commit());
  }
  return {};
}

Result<std::vector<std::string>> write_export_files(const ExportPaths& paths, ExportInputs inputs,
                                                    const ExportOptions& options,
                                                    ExportFormat format,
                                                    const PrivacyRegistry* registry) {
  // Staging finishes for all files before the first one moves, so a rendering error leaves nothing
  // in place.
  auto staged = TRY(stage_export_files(paths, std::move(inputs), options, format, registry));
  TRY(commit_staged_files(staged.files));
  // The explicit move matters: a member of a local object is not moved implicitly on return and
  // would be copied.
  return std::move(staged.unreplaced);
}

Status place_staged_files(db::Connection& conn, std::vector<StagedFile>& files,
                          const std::function<Status(db::Connection&)>& record) {
  auto savepoint = db::Savepoint::begin(conn, "place_export");
  if (!savepoint) return fail(savepoint.error().within("place export"));
  // Runs before the moves, so a missing job stops the export while the files are still only
  // staged. The savepoint is released last, because until then the record can still be undone.
  TRY(record(conn));
  TRY(commit_staged_files(files));
  if (auto released = savepoint->release(); !released) {
    return fail(released.error().within("place export"));
  }
  return {};
}

Status place_export_files(db::Connection& conn, std::vector<StagedFile>& files,
                          std::optional<db::RememberedExport> remembered, std::string_view job_id,
                          std::string_view path) {
  // The lambda runs before this function returns, so the references it captures stay valid.
  return place_staged_files(conn, files, [&](db::Connection& c) -> Status {
    // Formats without a remembered export, such as csv or pdf, write nothing to the job row, so
    // the job's existence is checked explicitly.
    if (remembered) return set_export_path(c, *remembered, job_id, path);
    auto exists = TRY(db::job_exists(c, job_id));
    if (!exists) return fail(job_not_found(job_id));
    return {};
  });
}

Result<std::string> export_job_text(db::Connection& conn, const ExportJobTextRequest& request,
                                    const PrivacyRegistry* registry) {
  auto job = TRY(db::get_job_row(conn, request.job_id));
  if (!job) return fail(job_not_found(request.job_id));
  auto segments = TRY(db::load_job_segments(conn, request.job_id));
  auto speakers = TRY(db::load_job_speakers(conn, request.job_id));
  auto redactions = TRY(db::load_job_redactions(conn, request.job_id));
  auto privacy = TRY(load_privacy_inputs(registry, conn, request.job_id));
  // Redaction markers go in first, so the privacy step works on text that already holds them.
  apply_redaction_markers(segments, redactions);
  apply_privacy_to_segments(segments, privacy, request.options.privacy, registry);
  const std::vector<db::SpeakerRow> mapped =
      apply_privacy_to_speakers(speakers, privacy.entities, request.options.privacy, registry);
  if (segments.empty()) return fail("job has no segments to copy");
  // The job's own timecode is never part of the request, so it is added here.
  const ExportOptions options = apply_project_timecode(request.options, *job);
  // Names come from the mapped speakers, not from the loaded ones, so the labels follow the
  // privacy mode like the text.
  return render_txt(segments, shown_names(segments, mapped), options, has_timeline(*job));
}

Result<fs::path> chat_export_path(const ExportChatToDocxRequest& request,
                                  const fs::path& app_data_dir) {
  // The id comes from the page as sent; as a folder name it must stay one component.
  const fs::path folder = request.dest_dir
                              ? fs::path(*request.dest_dir)
                              : app_data_dir / "exports" / util::sanitize_file_name(request.job_id);
  TRY(make_folder(folder, "create export dir"));
  // The suffix is 26 characters: "-chat-", the 15 of the stamp and ".docx". It is passed
  // separately from the name so that a long name is shortened and the time and extension remain.
  return folder / util::fit_file_name(util::sanitize_file_name(request.job_name),
                                      fmt::format("-chat-{}.docx", local_stamp()),
                                      util::file_name_limit(folder));
}

}  // namespace tolvanmere::exports
