// Table rows of the job commands; the operations and their readers live in the jobs module and
// the database steps in db/.
#include "commands/all_commands.hpp"
#include "db/job_reads.hpp"
#include "jobs/job_operations.hpp"
#include "models/catalogue.hpp"
#include "util/json_record.hpp"

namespace tolvanmere::commands {
namespace {

using namespace jobs;

using Db = std::shared_ptr<db::DbState>;
using Queue = std::shared_ptr<runtime::JobQueue>;
using Settings = std::shared_ptr<settings::SettingsState>;
using Events = std::shared_ptr<events::EventEmitter>;

// Gives commands that yield a job id an object with one member, such as {"job_id": "a1"}, in place
// of a bare string.
struct JobIdReply {
  std::string job_id;
};
TOLVANMERE_JSON_RECORD(JobIdReply, job_id)

// Plain functions, so that the coroutines below return a finished value and build no aggregate
// inside their frames.
Result<JobIdReply> job_id_reply(Result<std::string> id) {
  // TRY returns early with the failure, so an error from the operation reaches the reply
  // unchanged.
  return JobIdReply{TRY(std::move(id))};
}

Result<RawJson> raw_reply(Result<std::string> text) {
  return RawJson{TRY(std::move(text))};
}

// Adapts an operation that yields a bare id. An asio awaitable does not run until it is awaited,
// so the operation begins inside this coroutine and its result is held in a named local before it
// is converted.
asio::awaitable<Result<JobIdReply>> as_reply(asio::awaitable<Result<std::string>> operation) {
  Result<std::string> id = co_await std::move(operation);
  co_return job_id_reply(std::move(id));
}

// The catalogue's engine for a job's model id, so that the interface applies no rule of its own.
std::string_view engine_family(std::string_view model_id) {
  // Handed to the database readers as a function, which lets them put the engine's name in the
  // JSON they write without holding the rule themselves.
  return models::family_name(models::speech_family(model_id));
}

// The database step writes the finished JSON text, and RawJson carries it on, so a long list is
// never built as a document here.
asio::awaitable<Result<RawJson>> list_jobs(Db db) {
  auto task = [](db::Connection& conn) { return db::list_jobs_json(conn, engine_family); };
  Result<std::string> text = co_await db->run("list_jobs", task);
  co_return raw_reply(std::move(text));
}

asio::awaitable<Result<RawJson>> get_job(std::string job_id, Db db) {
  // The id moves into the task, which then owns it for as long as it needs; the outer job_id must
  // not be used after this line.
  auto task = [job_id = std::move(job_id)](db::Connection& conn) {
    return db::job_detail_json(conn, job_id, engine_family);
  };
  Result<std::string> text = co_await db->run("get_job", std::move(task));
  co_return raw_reply(std::move(text));
}

// One range of a long transcript, for the view that reads it range by range.
asio::awaitable<Result<RawJson>> get_job_segments(std::string job_id, std::int64_t offset,
                                                  std::int64_t limit, Db db) {
  // Offset and limit go to the database step as they came, with no range check here.
  auto task = [job_id = std::move(job_id), offset, limit](db::Connection& conn) {
    return db::job_segments_json(conn, job_id, offset, limit);
  };
  Result<std::string> text = co_await db->run("get_job_segments", std::move(task));
  co_return raw_reply(std::move(text));
}

}  // namespace

// Arguments that stand alone are named in camel case, as in {"jobId": "a1"}, while commands with
// several fields take one "request" object. Each lambda lists its parameters in the order of the
// descriptors that follow it.
void register_job_commands(CommandTable& table) {
  auto db = [] { return arg::state<db::DbState>("db"); };
  auto queue = [] { return arg::state<runtime::JobQueue>("queue"); };
  auto settings = [] { return arg::state<settings::SettingsState>("settings"); };
  // The emitter is asked for through arg::shell, unlike the other three, which come from
  // arg::state.
  auto events = [] { return arg::shell<events::EventEmitter>("events"); };

  // The lambda gathers the services into a JobServices in the order database, queue, settings,
  // events. This order also holds where a null stands in for a service.
  table.add(async_command(
      "enqueue_job",
      [](Db d, Queue q, Settings s, Events e, EnqueueJobRequest request) {
        return as_reply(enqueue_recording_job(std::move(request), JobServices{d, q, s, e}));
      },
      db(), queue(), settings(), events(), arg::object("request", read_enqueue_job_request)));
  // No settings are passed for a document job: the third service is null, so enqueue_document_job
  // must not come to rely on it without a change to this row.
  table.add(async_command(
      "enqueue_document_job",
      [](Db d, Queue q, Events e, EnqueueDocumentJobRequest request) {
        return as_reply(enqueue_document_job(std::move(request), JobServices{d, q, nullptr, e}));
      },
      db(), queue(), events(), arg::object("request", read_enqueue_document_job_request)));
  table.add(async_command("list_jobs", list_jobs, db()));
  table.add(async_command("get_job", get_job, arg::text("jobId"), db()));
  table.add(async_command("get_job_segments", get_job_segments, arg::text("jobId"),
                          arg::integer("offset"), arg::integer("limit"), db()));
  // Cancel and retry return the operation's own result and skip as_reply, since they do not answer
  // with a job id.
  table.add(async_command(
      "cancel_job",
      [](std::string id, Db d, Queue q, Events e) {
        return cancel_job(std::move(id), JobServices{d, q, nullptr, e});
      },
      arg::text("jobId"), db(), queue(), events()));
  table.add(async_command(
      "retry_job",
      [](std::string id, Db d, Queue q, Events e) {
        return retry_job(std::move(id), JobServices{d, q, nullptr, e});
      },
      arg::text("jobId"), db(), queue(), events()));
  // Needs the settings as well, like enqueue_job, and answers with a job id in the same form.
  table.add(async_command(
      "transcribe_again",
      [](Db d, Queue q, Settings s, Events e, TranscribeAgainRequest request) {
        return as_reply(transcribe_again(std::move(request), JobServices{d, q, s, e}));
      },
      db(), queue(), settings(), events(), arg::object("request", read_transcribe_again_request)));
  // Deleting gets neither settings nor events, so a deletion that should emit something would need
  // the emitter added to this row.
  table.add(async_command(
      "delete_job",
      [](std::string id, Db d, Queue q) {
        return delete_job(std::move(id), JobServices{d, q, nullptr, nullptr});
      },
      arg::text("jobId"), db(), queue()));
  table.add(async_command(
      "bulk_delete_jobs",
      [](BulkDeleteRequest request, Db d, Queue q) -> asio::awaitable<Result<BulkDeleteResult>> {
        // Named first: GCC 12 destroys a temporary of a co_await operand twice.
        JobServices services{d, q, nullptr, nullptr};
        // The lambda is itself a coroutine because the operation yields a plain BulkDeleteResult;
        // the co_return wraps it in the Result that the row replies with.
        BulkDeleteResult result = co_await bulk_delete_jobs(std::move(request.job_ids), services);
        co_return result;
      },
      arg::object("request", read_bulk_delete_request), db(), queue()));
}

}  // namespace tolvanmere::commands
