// Adding jobs: the request readers, the model choice, and the enqueue of media files and
// documents.
#include <array>

#include <fmt/format.h>

#include "db/job_enqueue.hpp"
#include "db/job_status.hpp"
#include "events/transcription_event.hpp"
#include "ingest/document_kind.hpp"
#include "jobs/job_operations.hpp"
#include "media/media_kind.hpp"
#include "media/probe.hpp"
#include "models/model_commands.hpp"
#include "util/ids.hpp"
#include "util/json_strict.hpp"
#include "util/log.hpp"
#include "util/path_text.hpp"
#include "util/paths.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace tolvanmere::jobs {
namespace {

namespace js = util::json_strict;

constexpr std::string_view kLogTarget = "tolvanmere_offline_lib::jobs";

// ---- Request readers

js::Decoded<std::optional<std::uint64_t>> read_max_speakers(const js::Value& value) {
  if (value.is_null()) return std::optional<std::uint64_t>();
  auto number = TRY(js::read_u64(value));
  // The limit itself passes; only a larger number is refused.
  if (number > kMaxSpeakersLimit) {
    return std::unexpected(
        js::Error{fmt::format("max_speakers must be at most {}", kMaxSpeakersLimit), value.at, {}});
  }
  return std::optional(number);
}

const auto read_optional_list = js::or_null(js::read_string_list);

js::Decoded<std::optional<models::PerformanceMode>> read_performance_mode(const js::Value& value) {
  if (value.is_null()) return std::optional<models::PerformanceMode>();
  static constexpr std::array<std::string_view, 3> names = {"auto", "maxspeed",
                                                            "maxresponsiveness"};
  // The reader gives a position in the names, which is cast straight to the enum, so the names
  // must stay in the order of the enumerators.
  auto index = TRY(js::read_enum(value, names, false));
  return std::optional(static_cast<models::PerformanceMode>(index));
}

js::Decoded<EnqueueJobRequest> read_enqueue_strict(const js::Value& value) {
  using R = EnqueueJobRequest;
  static constexpr std::string_view kExpected = "struct EnqueueJobRequest";
  // The array form gives at least the first four fields.
  if (const auto* items = value.array(); items && items->size() < 4) {
    return std::unexpected(js::Error{
        fmt::format("invalid length {}, expected {} with 18 elements", items->size(), kExpected),
        value.at,
        {}});
  }
  // These are the 18 fields that the length error above counts, so a field added here changes that
  // number too. In the array form values go by position: a field put in the middle would shift the
  // ones after it.
  static const std::vector<js::Field<R>> fields = {
      js::field("path", &R::path, js::read_path, true),
      js::field("model_id", &R::model_id, js::read_optional_string),
      js::field("language", &R::language, js::read_optional_string),
      js::field("hotwords", &R::hotwords, js::read_optional_string),
      js::field("verbatim", &R::verbatim, js::read_bool),
      js::field("use_vad", &R::use_vad, js::read_bool),
      js::field("enable_diarization", &R::enable_diarization, js::read_bool),
      js::field("max_speakers", &R::max_speakers, read_max_speakers),
      js::field("parallel", &R::parallel, js::read_bool),
      js::field("performance_mode", &R::performance_mode, read_performance_mode),
      js::field("name", &R::name, js::read_optional_string),
      js::field("folder_id", &R::folder_id, js::read_optional_string),
      js::field("dedupe_by_path", &R::dedupe_by_path, js::read_bool),
      js::field("multilingual_languages", &R::multilingual_languages, read_optional_list),
      js::field("spoken_language_codes", &R::spoken_language_codes, read_optional_list),
      js::field("global_vocab_resolved", &R::global_vocab_resolved, js::read_bool),
      js::field("origin", &R::origin, js::read_optional_string),
      js::field("session_id", &R::session_id, js::read_optional_string),
  };
  return js::read_record<R>(value, {kExpected}, fields, R{});
}

js::Decoded<EnqueueDocumentJobRequest> read_document_strict(const js::Value& value) {
  using R = EnqueueDocumentJobRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("path", &R::path, js::read_path, true),
      js::field("folder_id", &R::folder_id, js::read_optional_string),
      js::field("name", &R::name, js::read_optional_string),
  };
  return js::read_record<R>(value, {"struct EnqueueDocumentJobRequest", true}, fields, R{});
}

// Runs a strict reader over the JSON and turns its error into the error of a Result. The value
// type is taken from the reader, so one body serves both requests.
template <class Reader>
auto decode(const nlohmann::ordered_json& value, Reader reader)
    -> Result<typename std::invoke_result_t<Reader, const js::Value&>::value_type> {
  auto decoded = reader(js::Value::from_json(value));
  if (!decoded) return fail(decoded.error().to_error());
  return std::move(*decoded);
}

// ---- Enqueue steps

void announce(const JobServices& services, std::string message, const std::string& job_id) {
  // Events are optional: without a receiver the job is queued all the same.
  if (!services.events) return;
  events::emit_transcription_event(*services.events,
                                   events::Log{"info", std::move(message), job_id});
}

// A job whose row is written but that cannot be queued is marked failed, so that no row claims
// to wait in a queue that does not hold it. A create that failed may have written the row (a task
// lost to an exception after the insert); for a row never written the mark changes nothing.
asio::awaitable<void> abandon(const JobServices& services, const std::string& job_id,
                              const std::string& error) {
  // The task holds its own copies of the strings, so it does not lean on the caller's references
  // while it waits to run.
  auto task = [job_id, error](db::Connection& conn) {
    return db::mark_queued_job_failed(conn, job_id, "enqueue", error);
  };
  auto marked = co_await services.db->run("mark job failed", std::move(task));
  // Nothing is returned, as the callers report the error that led here; a failed mark is only
  // logged beside it.
  if (!marked) {
    log::warn(kLogTarget, "marking an unqueued job failed did not work",
              {{"job_id", job_id}, {"error", marked.error().text()}});
  }
}

// Step 6: the start timecode the file carries, when the converter finds one. Only a failure of
// the Database task itself is an error.
asio::awaitable<Status> store_detected_timecode(const JobServices& services,
                                                const std::string& job_id,
                                                const std::string& path) {
  auto probe_file = [path] { return media::probe_media(path); };
  // Probing a file can block, so it goes through the runtime's blocking runner and does not run in
  // the coroutine itself.
  auto probed = co_await util::run_blocking(services.db->runtime(), std::move(probe_file));
  if (!probed) {
    log::debug(kLogTarget, "timecode probe failed",
               {{"file", log::file_kind(path)}, {"error", probed.error().text()}});
    // A file that cannot be probed is no reason to refuse the job: it goes on without a start
    // timecode, just like a file that carries none.
    co_return Status();
  }
  if (!probed->timecode) co_return Status();
  const media::DetectedTimecode& found = *probed->timecode;
  db::TimecodeValues timecode{found.source, found.offset_seconds, found.frame_rate,
                              found.drop_frame};
  // A failed write is only logged; the task fails only when it cannot run.
  auto task = [job_id, timecode](db::Connection& conn) {
    auto stored = db::set_detected_timecode(conn, job_id, timecode);
    if (!stored) {
      log::warn(kLogTarget, "storing detected timecode failed",
                {{"job_id", job_id}, {"error", stored.error().text()}});
    }
    return Status();
  };
  co_return co_await services.db->run("set_detected_timecode", std::move(task));
}

// Steps 6 to 9: everything the worker must find written before the job reaches the queue.
asio::awaitable<Result<std::vector<db::VocabularyTerm>>> prepare_job(const JobServices& services,
                                                                     const EnqueueJobRequest& r,
                                                                     const std::string& job_id) {
  // Only the exact text "meeting" counts. With another origin, or none, the file is probed and no
  // origin is stored.
  const bool meeting = r.origin && *r.origin == "meeting";
  // A meeting recording is the recorder's own WAV file, which carries no start timecode; probing
  // it would hold the hand-over for a converter run.
  if (!meeting) {
    CO_TRY(co_await store_detected_timecode(services, job_id, r.path));
  }
  if (meeting) {
    auto task = [job_id](db::Connection& conn) { return db::set_job_origin(conn, job_id); };
    CO_TRY(co_await services.db->run("set_job_origin", std::move(task)));
  }
  // A draft is promoted only for a request that names a session. As with the other steps, a
  // failure ends the preparation at once, and the caller then marks the job failed.
  if (r.session_id) {
    auto task = [job_id, session = *r.session_id](db::Connection& conn) {
      return db::promote_draft(conn, job_id, session);
    };
    CO_TRY(co_await services.db->run("promote_draft", std::move(task)));
  }
  // The terms are the result of the whole preparation: the caller moves them into the queue entry,
  // so the run uses the vocabulary as it stood at this moment.
  auto task = [job_id, folder = r.folder_id,
               resolved = r.global_vocab_resolved](db::Connection& conn) {
    return db::load_job_vocabulary(conn, job_id, folder, resolved);
  };
  co_return co_await services.db->run("job vocabulary", std::move(task));
}

}  // namespace

Result<EnqueueJobRequest> read_enqueue_job_request(const nlohmann::ordered_json& value) {
  return decode(value, read_enqueue_strict);
}

Result<EnqueueDocumentJobRequest> read_enqueue_document_job_request(
    const nlohmann::ordered_json& value) {
  return decode(value, read_document_strict);
}

// Picks the name a job is listed under. The trim only tests whether a given name holds anything;
// the name itself is kept as written, outer spaces included. A name of three spaces with the path
// "/a/talk.wav" falls through to "talk.wav", which is then made readable. A path without a file
// name is used whole.
std::string job_name_for(const std::optional<std::string>& name, std::string_view path) {
  if (name && !util::trim_unicode_space(*name).empty()) return *name;
  if (auto file = util::path_file_name(path)) return util::readable_name(*file);
  return util::readable_name(path);
}

// Writes the row, prepares what belongs to it and pushes the queue entry last. The result is the
// new id, or the id of a job that already holds this recording. The arguments are taken by value
// because the helpers borrow them by reference across suspensions; this coroutine's frame keeps
// them alive meanwhile.
asio::awaitable<Result<std::string>> enqueue_recording_job(EnqueueJobRequest request,
                                                           JobServices services) {
  std::string model_id;
  // A model named in the request is taken as it is; the languages matter only when one has to be
  // picked.
  if (request.model_id) {
    model_id = *request.model_id;
  } else {
    std::vector<std::string> languages;
    // "auto" names no language and is left out. Language "nl" with the codes "fr" and "en" gives
    // nl, fr, en; "auto" with the same codes gives fr, en; with neither, the list is empty.
    if (request.language && *request.language != "auto") languages.push_back(*request.language);
    if (request.spoken_language_codes) {
      languages.insert(languages.end(), request.spoken_language_codes->begin(),
                       request.spoken_language_codes->end());
    }
    model_id = co_await models::pick_model_for_job(services.settings, std::move(languages));
  }
  const std::string job_id = util::new_uuid_v4();
  models::ParagraphStyle style = models::ParagraphStyle::Balanced;
  // Without settings the style stays Balanced. The snapshot is taken now, so a setting changed
  // later does not reach this queue entry.
  if (services.settings) {
    auto snapshot = co_await settings::settings_snapshot(*services.settings);
    style = models::paragraph_style_from_text(snapshot.default_paragraph_style);
  }

  db::NewJob row;
  row.id = job_id;
  row.name = job_name_for(request.name, request.path);
  row.original_path = request.path;
  row.language = request.language.value_or("auto");
  row.diarization_enabled = request.enable_diarization;
  // The row writes 0 for "no maximum given"; rebuilding a queue entry from the row turns 0 back
  // into an unset value.
  row.max_speakers = static_cast<std::int64_t>(request.max_speakers.value_or(0));
  row.model_id = model_id;
  row.hotwords_json = request.hotwords;
  row.folder_id = request.folder_id;
  row.media_kind = media::media_kind_for_path(request.path);
  // The search for an existing job on the same path and the insert are one call in one database
  // task, not two tasks with a gap between them.
  auto create = [row, dedupe = request.dedupe_by_path](db::Connection& conn) {
    return db::create_job(conn, row, row.original_path, dedupe);
  };
  auto created = co_await services.db->run("create_job", std::move(create));
  if (!created) {
    co_await abandon(services, job_id, created.error().text());
    co_return fail(created.error());
  }
  // A filled optional is the id of the job found for this path. The id made above is dropped, and
  // nothing is prepared or queued for it.
  if (*created) {
    log::info(kLogTarget, "enqueue skipped: this recording is already in the library",
              {{"job_id", **created}, {"file", log::file_kind(request.path)}});
    co_return std::move(**created);
  }

  // From here on the row exists, so a failure has to pass through abandon before it is returned;
  // otherwise the row would go on claiming to wait.
  auto terms = co_await prepare_job(services, request, job_id);
  if (!terms) {
    co_await abandon(services, job_id, terms.error().text());
    co_return fail(terms.error());
  }

  // The entry also carries choices that the row above is not given, such as verbatim, use_vad and
  // the multilingual list; for this run the entry decides them.
  runtime::QueuedJob job;
  job.job_id = job_id;
  job.path = request.path;
  job.model_id = model_id;
  // Passed on as asked: a missing language stays unset here, while the row says "auto" for it.
  job.language = request.language;
  job.max_speakers = request.max_speakers;
  job.vocabulary.terms = std::move(*terms);
  job.vocabulary.hotwords_json = request.hotwords;
  job.multilingual_languages = request.multilingual_languages;
  job.verbatim = request.verbatim;
  job.source_kind = "audio";
  job.use_vad = request.use_vad;
  job.enable_diarization = request.enable_diarization;
  job.parallel = request.parallel;
  job.paragraph_style = style;
  job.performance_mode = request.performance_mode;
  // With a mode, the hardware profile sets the thread count and replaces the parallel choice of
  // the request, so this must come after the plain assignments above. Without one, the request's
  // own choice stands.
  if (request.performance_mode) {
    auto probe = [] { return models::probe_hardware(); };
    auto hardware = co_await util::run_blocking(services.db->runtime(), std::move(probe));
    auto profile = models::recommend_profile(*request.performance_mode, hardware);
    job.whisper_threads = profile.whisper_threads;
    job.parallel = profile.parallel;
  }
  // Once pushed, the job can be taken at any moment, so nothing it depends on may be written after
  // this line.
  co_await runtime::job_queue_push(*services.queue, std::move(job));
  announce(services, fmt::format("enqueued job {} ({})", job_id, request.path), job_id);
  co_return job_id;
}

// Keeps the order of a recording, row first and queue last, but has no preparation between them:
// no model is picked, no timecode probed and no vocabulary loaded.
asio::awaitable<Result<std::string>> enqueue_document_job(EnqueueDocumentJobRequest request,
                                                          JobServices services) {
  CO_TRY_INTO(auto kind, ingest::document_kind_from_path(request.path));
  // Refused before an id or a row exists, so there is nothing to abandon. A path whose kind cannot
  // be told has already returned its own error above.
  if (kind == ingest::DocumentKind::Media) {
    co_return fail(ErrorCode::invalid_args,
                   "audio files use the transcription pipeline; call `enqueue_job` instead");
  }
  const std::string job_id = util::new_uuid_v4();
  const std::string format(ingest::source_format(kind));
  // Kind and format go into both the row and the queue entry. The two must agree, because a retry
  // rebuilds the entry from the row alone.
  const std::string source_kind = ingest::is_subtitle(kind) ? "subtitle" : "document";
  // The folder goes into the insert itself, so a folder that does not exist fails the enqueue
  // instead of leaving the job unfiled.
  db::NewJob row;
  row.id = job_id;
  row.name = job_name_for(request.name, request.path);
  row.original_path = request.path;
  row.language = "na";
  row.model_id = "na";
  row.folder_id = request.folder_id;
  row.source_kind = source_kind;
  row.source_format = format;
  // A plain insert: unlike the recording path, it asks for no search for an earlier job on the
  // same path.
  auto insert = [row](db::Connection& conn) { return db::insert_job(conn, row); };
  auto inserted = co_await services.db->run("create_job", std::move(insert));
  if (!inserted) {
    co_await abandon(services, job_id, inserted.error().text());
    co_return fail(inserted.error());
  }
  runtime::QueuedJob job;
  job.job_id = job_id;
  job.path = request.path;
  job.model_id = "na";
  job.source_kind = source_kind;
  job.source_format = format;
  job.use_vad = false;
  job.parallel = false;
  co_await runtime::job_queue_push(*services.queue, std::move(job));
  announce(services, fmt::format("enqueued document job {} ({})", job_id, request.path), job_id);
  co_return job_id;
}

}  // namespace tolvanmere::jobs
