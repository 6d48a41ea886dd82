// Bodies of the redaction commands: detection of one job or many under the compute gate, the
// review of single spans, the redacted copy of one job or of many into one folder, and the export
// defaults kept in the settings.
#include "redact/redaction_commands.hpp"

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db/segments.hpp"
#include "events/transcription_event.hpp"
#include "export/atomic_write.hpp"
#include "export/job_export.hpp"
#include "redact/detect.hpp"
#include "redact/llm_detect.hpp"
#include "redact/redaction_store.hpp"
#include "redact/writers.hpp"
#include "util/log.hpp"
#include "util/path_text.hpp"
#include "util/runtime.hpp"
#include "util/user_files.hpp"

namespace tolvanmere::redact {
namespace {

namespace ex = exports;
using Db = std::shared_ptr<db::DbState>;
using Events = std::shared_ptr<events::EventEmitter>;
using Gate = std::shared_ptr<runtime::ComputeGate>;
using Dispatch = std::shared_ptr<llm::LlmDispatchState>;

// Takes the label and the callable by value and moves both on, so the work must own what it uses.
// Callers capture copies or move their data in rather than refer to locals.
template <class F>
auto blocking(std::string label, F fn) {
  return util::run_blocking_step(util::Runtime::global(), std::move(label), std::move(fn));
}

// A null emitter makes this a no-op, so callers never have to test for one. The bulk loops pass
// the id of the job about to start, and no id with their closing 100 percent.
void progress(const Events& events, std::string stage, double percent,
              std::optional<std::string> job_id) {
  if (!events) return;
  events::emit_transcription_event(*events,
                                   events::Progress{std::move(stage), percent, std::move(job_id)});
}

// The model's spans for the passages, four to a request, appended to their lists. A failed
// request or an unreadable answer costs that batch only.
// Returns whether any batch was answered readably.
asio::awaitable<bool> add_llm_spans(llm::ProviderHandle provider, std::string job_id,
                                    const std::vector<std::string>& passages,
                                    std::vector<std::vector<DetectedSpan>>& lists) {
  // Turns true with the first batch that is answered readably and is never set back. One good
  // batch out of three is therefore enough for the caller to report that names were searched.
  bool answered = false;
  // `lists` must have an entry for every passage, at the same index. With four to a batch, ten
  // passages give the ranges 0-4, 4-8 and 8-10, the end excluded; `std::min` keeps the last one
  // inside the vector. No passages means no request and a false result.
  for (std::size_t first = 0; first < passages.size(); first += kLlmBatch) {
    const std::size_t last = std::min(passages.size(), first + kLlmBatch);
    std::vector<std::string> batch(passages.begin() + static_cast<std::ptrdiff_t>(first),
                                   passages.begin() + static_cast<std::ptrdiff_t>(last));
    std::vector<llm::LlmMessage> messages = {{llm::LlmRole::system, std::string(kLlmPiiSystemText)},
                                             {llm::LlmRole::user, llm_batch_user_text(batch)}};
    // The token limit follows the real size of the batch, so a short last batch asks for the limit
    // of its own size.
    llm::CompletionParams params{llm::ThinkingMode{}, 0.6F, llm_batch_max_tokens(batch.size()), 7U,
                                 std::nullopt};
    Result<std::string> answer = co_await provider->complete(std::move(messages), params);
    if (!answer) {
      log::warn(
          "tolvanmere::redact",
          "llm pii batched detection failed: " + llm::llm_error_to_message(answer.error()).text(),
          {{"job_id", job_id}});
      continue;
    }
    // Answers are numbered within the batch while `lists` is numbered over the whole job. In the
    // second batch `targets[0]` points to `lists[4]`. The pointers hold because `lists` itself is
    // not resized here; only its inner lists may grow.
    std::vector<std::vector<DetectedSpan>*> targets;
    for (std::size_t k = first; k < last; ++k) targets.push_back(&lists[k]);
    // A returned string is the warning for an unreadable answer; nothing returned means that the
    // answer was taken. The loop goes on either way.
    if (auto warning = apply_llm_answer(*answer, batch, targets)) {
      log::warn("tolvanmere::redact", *warning, {{"job_id", job_id}});
    } else {
      answered = true;
    }
  }
  co_return answered;
}

// What one pass did: the rows it added, and whether names were looked for at all (only a
// language model on this machine finds them; the patterns find addresses, numbers and the
// like).
struct PassOutcome {
  // Rows added by this pass alone. `detect_redactions` reports the job's total next to it from a
  // separate count.
  std::uint64_t inserted = 0;
  bool names_searched = false;
};

// One job end to end: its segments, the pattern detectors, the language model when the active
// provider keeps prompts on this machine, the new rows, the scan marker. The caller holds the
// compute permit.
asio::awaitable<Result<PassOutcome>> run_redaction_pass(Db db, Dispatch dispatch,
                                                        std::string job_id) {
  const auto started = std::chrono::steady_clock::now();
  llm::ProviderHandle provider;
  if (dispatch) {
    provider = co_await dispatch->current();
    // The segment texts would go into the prompt, so a provider that does not report itself as
    // offline must be dropped before `add_llm_spans` can see it. With the handle reset, the pass
    // takes the same path as one without a provider: pattern detection only, not an error.
    if (provider && !provider->capabilities().offline) {
      log::warn("tolvanmere::redact",
                "LLM-PII skipped: active provider is remote; running regex-only redaction to keep "
                "transcripts off the network. Switch to bundled Qwen or another local model in "
                "settings if you want semantic PII detection.",
                {{"provider", std::string(provider->id())}, {"job_id", job_id}});
      provider.reset();
    }
  }
  auto load = [job_id](db::Connection& conn) { return db::load_job_segments(conn, job_id); };
  CO_TRY_INTO(std::vector<db::SegmentRow> segments,
              co_await db->run("list_segments for redact", std::move(load)));
  const Passages passages = passages_of(segments);
  // The texts are copied into the task because `passages` is needed again afterwards, for the
  // model and for turning spans back into rows.
  auto detect = [texts = passages.texts]() -> Result<std::vector<std::vector<DetectedSpan>>> {
    return detect_pii_spans(texts);
  };
  CO_TRY_INTO(std::vector<std::vector<DetectedSpan>> spans,
              co_await blocking("detect pii", std::move(detect)));
  // A job without text has nothing in which a name could be missed, so it counts as searched. With
  // text, this begins as false and turns true only through a readable answer from the model.
  bool names_searched = passages.texts.empty();
  if (provider && !passages.texts.empty()) {
    names_searched = co_await add_llm_spans(provider, job_id, passages.texts, spans);
    // The model's spans were appended behind the pattern spans of the same passage, so each
    // combined list goes through the sweep before it becomes rows. Without a provider the lists
    // pass on as the detectors returned them.
    for (auto& list : spans) list = sweep_spans(std::move(list));
  }
  // Needs the same `segments` and `passages` the spans were found in, since the spans refer to
  // passages and the rows to segments. `spans` is moved out here and must not be read below.
  std::vector<SegmentSpans> found = records_of(segments, passages, std::move(spans));
  std::uint64_t inserted = 0;
  if (!found.empty()) {
    auto insert = [found = std::move(found), job_id](db::Connection& conn) {
      return insert_redactions(conn, found, job_id);
    };
    CO_TRY_INTO(std::uint64_t count, co_await db->run("insert_redactions", std::move(insert)));
    inserted = count;
  }
  // Runs even when nothing was found, so a job without hits still counts as scanned. It must stay
  // after the insert: a failed load, detection or insert returns earlier and leaves the job
  // unmarked. Failed model batches do not stop it.
  auto mark = [job_id](db::Connection& conn) { return mark_redaction_scanned(conn, job_id); };
  CO_TRY(co_await db->run("mark_redaction_scanned", std::move(mark)));
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  log::info("tolvanmere::redact", "PII redaction pass complete",
            {{"job_id", job_id},
             {"inserted", std::to_string(inserted)},
             {"elapsed_ms", std::to_string(elapsed.count())}});
  co_return PassOutcome{inserted, names_searched};
}

}  // namespace

asio::awaitable<Result<DetectionCounts>> detect_redactions(Db db, Dispatch dispatch, Gate gate,
                                                           std::string job_id) {
  // The permit is a local that lives until the coroutine ends, so it covers the pass and the count
  // after it. `run_redaction_pass` does not take one itself.
  auto permit = co_await gate->acquire();
  CO_TRY_INTO(PassOutcome pass, co_await run_redaction_pass(db, dispatch, job_id));
  auto count = [job_id](db::Connection& conn) { return count_redactions(conn, job_id); };
  // Counted after the insert, so the total includes the new rows as well as those stored before.
  CO_TRY_INTO(std::uint64_t total, co_await db->run("count_redactions", std::move(count)));
  co_return DetectionCounts{pass.inserted, total, pass.names_searched};
}

asio::awaitable<BulkDetection> bulk_detect_redactions(Db db, Dispatch dispatch, Gate gate,
                                                      Events events,
                                                      std::vector<std::string> job_ids) {
  // One permit is held for the whole list, so the jobs run one after another under it.
  auto permit = co_await gate->acquire();
  BulkDetection done;
  const auto n = static_cast<double>(job_ids.size());
  for (std::size_t i = 0; i < job_ids.size(); ++i) {
    const std::string& job_id = job_ids[i];
    // Reports the share finished before this job starts: four jobs give 0, 25, 50 and 75, and the
    // call after the loop gives 100. An empty list never reaches the division by `n`.
    progress(events, "redact-detect", static_cast<double>(i) / n * 100.0, job_id);
    Result<PassOutcome> pass = co_await run_redaction_pass(db, dispatch, job_id);
    if (pass) {
      done.total_inserted += pass->inserted;
      // One job whose names were not searched makes the answer false for the whole run, and later
      // jobs cannot turn it back. A failed job leaves the flag alone and appears in `errors`
      // instead.
      done.names_searched = done.names_searched && pass->names_searched;
    } else {
      done.errors.push_back(util::row_failure(job_id, pass.error()));
    }
  }
  progress(events, "redact-detect", 100.0, std::nullopt);
  co_return done;
}

asio::awaitable<Status> review_redaction(Db db, RedactionIdRequest request, Review review) {
  // Whatever is not `confirm` is treated as a rejection. The task and its label both follow from
  // this one flag, so a further kind of review would need its own branch in both places.
  const bool confirm = review == Review::confirm;
  auto task = [request, confirm](db::Connection& conn) {
    return confirm ? confirm_redaction(conn, request.redaction_id, request.job_id)
                   : reject_redaction(conn, request.redaction_id, request.job_id);
  };
  CO_TRY(co_await db->run(confirm ? "confirm_redaction" : "reject_redaction", std::move(task)));
  co_return Status{};
}

namespace {

// Opened as binary because stored offsets count the bytes of the source file, and translated line
// ends would shift them. An empty file gives an empty string: copying no characters sets the fail
// bit on `out`, while only `in` is tested.
Result<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::string(std::strerror(errno)));
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return fail(std::string(std::strerror(errno)));
  return out.str();
}

// Only `docx` has a writer of its own. Project text (`extracted`) goes through the text writer
// like a real text file, which is why its `WriterChoice` must carry a usable format; the callers
// here give it `txt`.
Result<RedactedOutput> apply_writer(const WriterChoice& writer, const std::string& bytes,
                                    const std::vector<ExportSpan>& spans, MarkerStyle style) {
  return writer.writer == CopyWriter::docx ? redact_docx_file(bytes, spans, style)
                                           : redact_text_file(bytes, writer.format, spans, style);
}

// What the copy is made from: the source file itself, or the project's text when the writer
// cannot read the file. A source's raw bytes never pass for a redacted copy.
asio::awaitable<Result<std::string>> copy_source(Db db, const WriterChoice& writer,
                                                 std::string job_id, std::filesystem::path source,
                                                 std::vector<ExportJoinRow>& rows) {
  if (writer.writer == CopyWriter::extracted) {
    auto load = [job_id](db::Connection& conn) { return db::load_job_segments(conn, job_id); };
    CO_TRY_INTO(std::vector<db::SegmentRow> segments,
                co_await db->run("list_segments for redacted copy", std::move(load)));
    // The chunk offsets count bytes of the source file, not of this text.
    for (ExportJoinRow& row : rows) {
      // `rows` belongs to the caller's join and is changed in place. That is why `copy_source` has
      // to finish before `copy_spans` reads the same rows.
      row.chunk_byte_start.reset();
      row.chunk_byte_end.reset();
    }
    // The content is now text built from the segments; the source file is not opened on this path.
    co_return extracted_text(segments);
  }
  auto read = [source]() -> Result<std::string> {
    auto bytes = read_whole(source);
    if (!bytes) return fail(bytes.error().within("read original " + source.string()));
    return bytes;
  };
  co_return co_await blocking("read original", std::move(read));
}

// The job's registry and segments, for the coded names its copy leaves out; nothing to leave out
// without a registry or a coded entity. A registry that cannot be read fails the copy, since its
// names would stay in it.
struct CopyNames {
  ex::PrivacyInputs privacy;
  std::vector<db::SegmentRow> segments;
};

asio::awaitable<Result<CopyNames>> load_copy_names(Db db,
                                                   std::shared_ptr<ex::PrivacyRegistry> registry,
                                                   std::string job_id) {
  // An empty result is a valid one: later steps then receive no segments and a null registry
  // pointer.
  if (!registry) co_return CopyNames{};
  auto load = [registry, job_id](db::Connection& conn) -> Result<CopyNames> {
    CopyNames names;
    auto privacy = ex::load_privacy_inputs(registry.get(), conn, job_id);
    if (!privacy) return fail(privacy.error().within("redacted export: read the coded names"));
    names.privacy = std::move(*privacy);
    const bool any_coded =
        std::any_of(names.privacy.entities.begin(), names.privacy.entities.end(),
                    [](const ex::PiiEntity& e) { return e.status == ex::EntityStatus::coded; });
    // Returns with `privacy` filled but `segments` empty. The bulk export still uses `privacy` for
    // the file name, so it is kept even when no entity is coded.
    if (!any_coded) return names;
    auto segments = db::load_job_segments(conn, job_id);
    if (!segments) return fail(segments.error().within("redacted export: read the coded names"));
    names.segments = std::move(*segments);
    return names;
  };
  co_return co_await db->run("load coded names for redacted copy", std::move(load));
}

// The stored spans the copy takes, then the coded names.
std::vector<ExportSpan> copy_spans(const std::vector<ExportJoinRow>& rows, bool include_suggested,
                                   const CopyNames& names, const ex::PrivacyRegistry* registry,
                                   std::uint64_t file_len) {
  // Both kinds of span are built against the length of the content being written, so `file_len`
  // must be the size of that same content. The two lists are joined end to end, with no sorting or
  // merging here.
  std::vector<ExportSpan> spans = build_export_spans(rows, include_suggested, file_len);
  std::vector<ExportSpan> coded =
      coded_name_spans(names.segments, names.privacy, registry, file_len);
  spans.insert(spans.end(), std::make_move_iterator(coded.begin()),
               std::make_move_iterator(coded.end()));
  return spans;
}

// True exactly when the extension has a text format. `export_redacted_job` relies on this when it
// dereferences the same lookup without testing it.
bool is_text_source(std::string_view path) {
  return text_format_for_extension(extension_of(path)).has_value();
}

// Writes the copy beside `output`, then records it on the job and moves it into place under one
// hold of the lock: a job deleted meanwhile gets no file, and the copy's failure leaves none.
asio::awaitable<Status> write_and_mark(Db db, std::string step, std::filesystem::path output,
                                       std::string bytes, std::string job_id, bool make_folder) {
  auto write = [output, bytes = std::move(bytes),
                make_folder]() -> Result<std::vector<exports::StagedFile>> {
    const std::filesystem::path folder = output.parent_path();
    // The single export asks for missing folders to be made; the bulk export passes false, having
    // checked its folder at the start. The parent path is empty for a bare file name, and then
    // there is nothing to make.
    if (make_folder && !folder.empty()) {
      if (auto made = util::make_requested_dirs(folder); !made) {
        return fail(made.error().within("mkdir " + folder.string()));
      }
    }
    // Writing happens here, in the blocking step, so the database work that follows only has to
    // record the copy and place it.
    auto staged = TRY(exports::StagedFile::write(output, bytes));
    std::vector<exports::StagedFile> files;
    files.push_back(std::move(staged));
    return files;
  };
  CO_TRY_INTO(auto written, co_await blocking(std::move(step), std::move(write)));
  // `written` is captured by reference because it stays owned by this coroutine, whose frame lives
  // until the awaited run has finished.
  auto place = [&files = written, job_id, path = output.string()](db::Connection& conn) {
    return exports::place_staged_files(
        conn, files, [&](db::Connection& c) { return mark_redacted_export(c, job_id, path); });
  };
  co_return co_await db->run("mark_redacted_export", std::move(place));
}

}  // namespace

asio::awaitable<Result<RedactedCopy>> export_redacted_job(
    Db db, std::shared_ptr<ex::PrivacyRegistry> registry, ExportRedactedRequest request) {
  const std::string ext = extension_of(request.output_path);
  // The extension is checked before the database or a file is touched, so an unsupported one costs
  // nothing and leaves nothing behind.
  std::optional<WriterChoice> chosen = writer_for_extension(ext);
  if (!chosen) {
    co_return fail(ErrorCode::invalid_args, "redacted export: unsupported output extension " + ext +
                                                " (expected one of: " + copy_extensions_text() +
                                                ")");
  }
  WriterChoice writer = *chosen;
  auto load = [job_id = request.job_id](db::Connection& conn) {
    return load_export_join(conn, job_id, "export_redacted_job", true);
  };
  CO_TRY_INTO(ExportJoin join, co_await db->run("export_redacted_job load", std::move(load)));
  const std::filesystem::path source = join.job.original_path;
  const std::filesystem::path output = request.output_path;
  // Has to come before `write_and_mark`, which would otherwise put the copy in the place of the
  // original.
  if (paths_collide(source, output)) {
    co_return fail(ErrorCode::invalid_args,
                   "redacted export: output_path must differ from the original file");
  }
  if (writer.writer == CopyWriter::docx && extension_of(source.string()) != "docx") {
    co_return fail(
        ErrorCode::invalid_args,
        "redacted export: a Word copy needs a Word source file; choose plain text instead");
  }
  // The output extension picked the writer, but the source decides how it is read. A source
  // without a text format switches to the project's text, written as `txt`. One with a text format
  // keeps that format, whatever the output extension asked for. Word copies skip both branches,
  // having been matched with a Word source above.
  if (writer.writer != CopyWriter::docx && !is_text_source(source.string())) {
    writer = WriterChoice{CopyWriter::extracted, TextFormat::txt};
  } else if (writer.writer != CopyWriter::docx) {
    // The copy keeps what the import read of the file, so it is read as the import read it:
    // a subtitle file asked for as plain text still loses its notes and cue identifiers.
    writer.format = *text_format_for_extension(extension_of(source.string()));
  }
  // May clear the chunk offsets in `join.rows`, so the spans must not be built before this line.
  CO_TRY_INTO(std::string bytes, co_await copy_source(db, writer, join.job.id, source, join.rows));
  std::string content = std::move(bytes);
  CO_TRY_INTO(CopyNames names, co_await load_copy_names(db, registry, join.job.id));
  // `content.size()` is read here because the next statement moves `content` into the task;
  // afterwards the string no longer holds the text.
  std::vector<ExportSpan> spans =
      copy_spans(join.rows, request.include_suggested, names, registry.get(), content.size());
  auto apply = [writer, content = std::move(content), spans = std::move(spans),
                style = request.marker_style] {
    return apply_writer(writer, content, spans, style);
  };
  CO_TRY_INTO(RedactedOutput result, co_await blocking("apply_redactions", std::move(apply)));
  CO_TRY(co_await write_and_mark(db, "write redacted", output, std::move(result.bytes), join.job.id,
                                 true));
  // Both tests must run before the warnings are moved into the reply. Either one alone makes the
  // copy partial, and it is still written and returned, not turned into an error.
  const bool unredacted =
      warn_unreviewed(join.rows, request.include_suggested, result.applied_count, result.warnings);
  const bool partial = unredacted || is_partial(result.warnings);
  co_return RedactedCopy{util::path_as_text(request.output_path), result.applied_count,
                         std::move(result.warnings), partial};
}

namespace {

// The bare entry for a job: nothing applied, no warnings and no optional field set. Skipped jobs
// return it as it is; failed and finished ones fill in more.
JobCopy job_result(const std::string& job_id, const std::string& name, const std::string& status) {
  return JobCopy{job_id, name, status, 0, {}, std::nullopt, std::nullopt, std::nullopt};
}

// Carries the error both as text and as the name of its code, so one failed job becomes an entry
// in the results rather than the end of the run.
JobCopy failed_job_result(const std::string& job_id, const std::string& name, const Error& error) {
  JobCopy entry = job_result(job_id, name, "error");
  entry.error = error.text();
  entry.code = std::string(code_name(error.code));
  return entry;
}

// State shared by all jobs of one bulk export and passed by reference from job to job. It is
// filled by position in `bulk_export_redacted_jobs`, so the order of the fields matters: swapping
// the two flags would still compile and reverse their meaning.
struct BulkRun {
  std::filesystem::path folder;
  std::string suffix;
  MarkerStyle style = MarkerStyle::black_box;
  bool include_suggested = false;
  bool skip_clean = true;
  std::set<std::string> taken;  // file names given out in this run
  std::shared_ptr<ex::PrivacyRegistry> registry;
};

asio::awaitable<JobCopy> export_one_job_redacted(Db db, std::string job_id, BulkRun& run) {
  auto load = [job_id](db::Connection& conn) {
    return load_export_join(conn, job_id, "bulk", false);
  };
  Result<ExportJoin> join = co_await db->run("bulk load", std::move(load));
  // The name comes from the join, so when loading fails there is none to show and a placeholder
  // stands in for it.
  if (!join) co_return failed_job_result(job_id, "(unknown)", join.error());
  const std::string name = join->job.name;
  if (join->job.source_kind == "audio") co_return job_result(job_id, name, "skipped_audio");
  const bool any_confirmed = std::any_of(join->rows.begin(), join->rows.end(),
                                         [](const ExportJoinRow& r) { return r.user_confirmed; });
  // Skips only when all three hold. A job with three suggested spans and none confirmed is skipped
  // with `skip_clean` on and `include_suggested` off; turning either around gives it a copy.
  if (!any_confirmed && run.skip_clean && !run.include_suggested) {
    co_return job_result(job_id, name, "skipped_no_confirmed");
  }
  const std::string original = join->job.original_path;
  // There is no output extension to go by here, so the source's own picks the writer. One that no
  // writer knows falls back to the project's text as `txt`.
  const WriterChoice writer = writer_for_extension(extension_of(original))
                                  .value_or(WriterChoice{CopyWriter::extracted, TextFormat::txt});
  Result<std::string> bytes = co_await copy_source(db, writer, join->job.id, original, join->rows);
  if (!bytes) co_return failed_job_result(job_id, name, bytes.error());
  std::string content = std::move(*bytes);
  Result<CopyNames> names = co_await load_copy_names(db, run.registry, join->job.id);
  if (!names) co_return failed_job_result(job_id, name, names.error());
  std::vector<ExportSpan> spans =
      copy_spans(join->rows, run.include_suggested, *names, run.registry.get(), content.size());
  // The copy is named after the source with its names coded, as coded exports name theirs.
  std::string file = std::filesystem::path(original).filename().string();
  // The content is plain text now, so the name must say so: `report.xyz` becomes `report.txt`.
  if (writer.writer == CopyWriter::extracted)
    file = std::filesystem::path(file).replace_extension("txt").string();
  // Coded names are replaced first, then the spans are applied to what is left of the name. This
  // must stay ahead of the `apply` task below, which moves `spans` away.
  file = redact_name(
      ex::apply_privacy_to_name(file, names->privacy, ex::PrivacyMode::Coded, run.registry.get()),
      spans, run.style);
  // `run.taken` goes along because sources from different folders may share a file name, and all
  // the copies land in one folder.
  const std::filesystem::path output = bulk_output_path(run.folder, file, run.suffix, run.taken);
  // Can happen when the output folder is the source's own and the name comes out unchanged. Only
  // this job fails; the run goes on.
  if (paths_collide(original, output)) {
    co_return failed_job_result(
        job_id, name,
        Error(ErrorCode::invalid_args,
              "output path collides with original \u2014 would overwrite source"));
  }
  auto apply = [writer, content = std::move(content), spans = std::move(spans), style = run.style] {
    return apply_writer(writer, content, spans, style);
  };
  Result<RedactedOutput> redacted = co_await blocking("apply", std::move(apply));
  if (!redacted) co_return failed_job_result(job_id, name, redacted.error());
  RedactedOutput result = std::move(*redacted);
  Status placed =
      co_await write_and_mark(db, "write", output, std::move(result.bytes), join->job.id, false);
  if (!placed) co_return failed_job_result(job_id, name, placed.error());
  const bool unredacted =
      warn_unreviewed(join->rows, run.include_suggested, result.applied_count, result.warnings);
  // A copy that left a span in place is not reported as redacted.
  JobCopy entry =
      job_result(job_id, name, unredacted || is_partial(result.warnings) ? "partial" : "ok");
  entry.output_path = util::path_as_text(output.native());
  entry.applied_count = result.applied_count;
  entry.warnings = std::move(result.warnings);
  co_return entry;
}

}  // namespace

asio::awaitable<Result<BulkCopies>> bulk_export_redacted_jobs(
    Db db, Events events, std::shared_ptr<ex::PrivacyRegistry> registry,
    BulkExportRedactedRequest request) {
  // The suffix and the folder concern the whole run, so a fault in either fails the command before
  // the first job. From then on a failure belongs to its job and is reported in that job's entry.
  CO_TRY_INTO(std::string suffix, effective_suffix(request.suffix));
  std::error_code ec;
  // With `ec` given, the test does not throw. An error while looking at the folder also gives
  // false and is reported as a folder that does not exist.
  if (!std::filesystem::is_directory(request.output_folder, ec)) {
    co_return fail(ErrorCode::not_found,
                   "bulk redacted export: output folder does not exist: " + request.output_folder);
  }
  BulkRun run{request.output_folder, suffix, request.marker_style, request.include_suggested,
              request.skip_clean,    {},     std::move(registry)};
  BulkCopies copies;
  const auto n = static_cast<double>(request.job_ids.size());
  for (std::size_t i = 0; i < request.job_ids.size(); ++i) {
    const std::string job_id = request.job_ids[i];
    progress(events, "redact-export", static_cast<double>(i) / n * 100.0, job_id);
    JobCopy entry = co_await export_one_job_redacted(db, job_id, run);
    // Skipped and failed jobs are added too, so the results have one entry for each requested id,
    // in the order of the request.
    copies.results.push_back(std::move(entry));
  }
  progress(events, "redact-export", 100.0, std::nullopt);
  co_return copies;
}

asio::awaitable<Status> set_export_defaults(std::shared_ptr<settings::SettingsState> state,
                                            SetRedactExportDefaultsRequest request) {
  // Only the marker name is checked before it is stored. The suffix is saved as given; the bulk
  // export passes the suffix of its own request through `effective_suffix`.
  if (!marker_style_from_name(request.marker_style)) {
    co_return fail(ErrorCode::invalid_args,
                   "unknown marker_style " + nlohmann::ordered_json(request.marker_style).dump() +
                       " (expected black_box or labeled_bracket)");
  }
  // The lambda refers to `request`, which lives in this coroutine's frame until the awaited update
  // is done. Both defaults are set in one update, so they change together.
  CO_TRY(co_await settings::update_settings(*state, [&](settings::AppSettings& s) {
    s.redact_export_default_marker = request.marker_style;
    s.redact_export_default_suffix = request.suffix;
  }));
  co_return Status{};
}

// Reads both values from one snapshot, so they belong to the same state of the settings. They are
// returned as stored, without checking the marker name again.
asio::awaitable<ExportDefaults> export_defaults(std::shared_ptr<settings::SettingsState> state) {
  settings::AppSettings snapshot = co_await settings::settings_snapshot(*state);
  co_return ExportDefaults{snapshot.redact_export_default_marker,
                           snapshot.redact_export_default_suffix};
}

}  // namespace tolvanmere::redact
