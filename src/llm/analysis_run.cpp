/*
 * Carries one analysis of a job from its registration to its stored result, and answers for the
 * pending suggestions and for cancelling. analyze_transcript registers a run and spawns run_body
 * on the run's strand; run_body snapshots the job, picks the provider, waits for the compute gate
 * and a permit, runs the review as a cancellable task and stores what it found. The registry's map
 * and each run's aborted flag are shared with other requests and change together under the
 * registry's lock. An abort is therefore checked after the long waits and once more after the run
 * has left the map.
 */
#include "llm/analysis_run.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "llm/cloud_coding.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace tolvanmere::llm {
namespace {

namespace js = util::json_strict;
constexpr std::string_view kTarget = "tolvanmere_offline_lib::llm::analysis";

// The input of one review, read once and then shared as const, so that the review does not go back
// to the database for it.
struct Snapshot {
  TranscriptForLlm transcript;
  std::vector<std::string> dismissed;
};

Result<Snapshot> take_snapshot(db::Connection& conn, const std::string& job_id) {
  TRY(mark_analysis_running(conn, job_id));
  auto transcript = TRY(load_transcript_for_llm(conn, job_id));
  auto record = TRY(load_analysis_record(conn, job_id));
  Snapshot snapshot{std::move(transcript), {}};
  if (record) snapshot.dismissed = decode_dismissed(record->dismissed_terms_json);
  return snapshot;
}

// Drops the outcome of the write, so that the caller reports its own reason (a cancel or a failed
// model call) and not a failed status update. The caller keeps `db` alive until this has finished.
asio::awaitable<void> set_idle_leniently(db::DbState& db, std::string job_id) {
  auto idle = [job_id](db::Connection& conn) { return mark_analysis_idle(conn, job_id); };
  (void)co_await db.run("set_idle", std::move(idle));
}

using Reply = Result<nlohmann::ordered_json>;

// The parameters are taken by value because the coroutine frame must own them across its
// suspensions.
asio::awaitable<Reply> run_body(std::shared_ptr<db::DbState> db,
                                std::shared_ptr<LlmDispatchState> dispatch,
                                std::shared_ptr<AnalysisRuns> runs,
                                std::shared_ptr<ComputeGate> gate, std::shared_ptr<AnalysisRun> run,
                                AnalyzeTranscriptRequest request) {
  const std::string job_id = request.job_id;
  auto cancelled = [&]() -> asio::awaitable<Reply> {
    co_await set_idle_leniently(*db, job_id);
    co_return fail("analysis cancelled");
  };
  auto snap = [job_id](db::Connection& conn) { return take_snapshot(conn, job_id); };
  CO_TRY_INTO(auto snapshot_result, co_await db->run("take_snapshot", std::move(snap)));
  auto snapshot = std::make_shared<const Snapshot>(std::move(snapshot_result));
  // Checked before a provider, the gate or a permit is asked for. Unlike the lenient path, a
  // failed status write is returned here in place of the message.
  if (snapshot->transcript.segments.empty()) {
    auto idle = [job_id](db::Connection& conn) { return mark_analysis_idle(conn, job_id); };
    CO_TRY(co_await db->run("set_idle", std::move(idle)));
    co_return fail("nothing to analyze: this job has no transcript segments");
  }
  if (run->aborted()) co_return co_await cancelled();
  // The reply's codes become names again before its suggestions are matched to the transcript.
  CO_TRY_INTO(JobProvider chosen, co_await provider_for_job(*dispatch, *db, job_id, true));
  ProviderHandle provider = chosen.provider;
  // An abort does not interrupt these two waits, since nothing is bound to the run's slot yet.
  // Only the flag tells of it, so it is read again once both are held.
  auto compute = co_await gate->acquire();
  auto permit = co_await runs->acquire_permit();
  if (run->aborted()) co_return co_await cancelled();

  // The review: its own task, cancelled through the run's slot; it owns the permits.
  auto review =
      [](ProviderHandle provider, std::shared_ptr<const Snapshot> snapshot, bool vocab,
         bool speakers, ComputeGate::Permit compute,
         util::AsyncRwLock::WriteGuard permit) -> asio::awaitable<Result<AnalysisResult>> {
    auto result = co_await run_analysis_review(snapshot->transcript, snapshot->dismissed, *provider,
                                               vocab, speakers);
    // Both are given up before the result goes back to run_body, so the database write that
    // follows does not keep another analysis waiting.
    compute.unlock();
    permit.unlock();
    co_return result;
  };
  // Three cases follow: empty when the task threw (the text is in `fault`), an error from the
  // review, or its result.
  std::optional<Result<AnalysisResult>> outcome;
  std::string fault;
  try {
    auto task = review(provider, snapshot, request.vocab, request.speakers, std::move(compute),
                       std::move(permit));
    outcome =
        co_await asio::co_spawn(run->strand(), std::move(task),
                                asio::bind_cancellation_slot(run->slot(), asio::use_awaitable));
  } catch (const std::exception& e) {
    fault = e.what();
  }
  // The run must leave the map before the flag is read. After that neither a cancel nor a newer
  // run can find it, so a cancel that returned true cannot be followed by this run storing its
  // result.
  runs->finish(job_id, run);
  if (run->aborted()) co_return co_await cancelled();
  if (!outcome) co_return fail(fmt::format("analyze task panicked: {}", fault));
  if (!*outcome) {
    co_await set_idle_leniently(*db, job_id);
    co_return fail(llm_error_to_message(outcome->error()));
  }
  AnalysisResult result = std::move(**outcome);
  const std::int64_t run_at = util::now_unix_ms() / 1000;
  // The closure takes a copy of the result, because to_json still needs it after the write.
  auto persist = [job_id, result, run_at](db::Connection& conn) {
    return store_analysis_result(conn, job_id, run_at, result);
  };
  CO_TRY(co_await db->run("persist_result", std::move(persist)));
  co_return to_json(result);
}

}  // namespace

// The flag is visible at once from any thread, while the signal may only be touched on the strand,
// so its emission is posted there. The posted handler holds a reference to the run, which must
// therefore be owned by a shared_ptr, as start() arranges.
void AnalysisRun::abort() {
  aborted_.store(true);
  asio::post(strand_, [self = shared_from_this()] {
    self->signal_.emit(asio::cancellation_type::terminal);
  });
}

std::shared_ptr<AnalysisRun> RunRegistry::start(const std::string& job_id,
                                                asio::any_io_executor executor) {
  auto run = std::make_shared<AnalysisRun>(std::move(executor));
  std::shared_ptr<AnalysisRun> replaced;
  {
    std::lock_guard lock(mutex_);
    // A new key gets a null slot, so the exchange yields null and there is nothing to abort.
    auto& slot = runs_[job_id];
    replaced = std::exchange(slot, run);
    // Under the lock: once a run has left the map, its aborted flag is final.
    if (replaced) replaced->abort();
  }
  return run;
}

// Erasing and aborting happen under one lock, so a second cancel of the same run finds nothing and
// returns false.
bool RunRegistry::cancel(const std::string& job_id) {
  std::shared_ptr<AnalysisRun> run;
  {
    std::lock_guard lock(mutex_);
    auto found = runs_.find(job_id);
    if (found == runs_.end()) return false;
    run = std::move(found->second);
    runs_.erase(found);
    run->abort();
  }
  return true;
}

void RunRegistry::finish(const std::string& job_id, const std::shared_ptr<AnalysisRun>& run) {
  std::lock_guard lock(mutex_);
  // The pointer is compared because a replaced run may finish late: it must not remove the newer
  // run that now holds the key. Calling this twice for one run is harmless.
  auto found = runs_.find(job_id);
  if (found != runs_.end() && found->second == run) runs_.erase(found);
}

// Takes whichever permit is free without waiting; when both are held, it queues on the first.
asio::awaitable<util::AsyncRwLock::WriteGuard> AnalysisRuns::acquire_permit() {
  for (auto& permit : permits_) {
    if (auto taken = permit.try_lock()) co_return std::move(*taken);
  }
  co_return co_await permits_[0].lock();
}

js::Decoded<AnalyzeTranscriptRequest> read_analyze_request(const js::Value& v) {
  using R = AnalyzeTranscriptRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, true),
      js::field("vocab", &R::vocab, js::read_bool),
      js::field("speakers", &R::speakers, js::read_bool),
  };
  return js::read_record<R>(v, {"struct AnalyzeTranscriptRequest"}, fields, R{});
}

asio::awaitable<Result<nlohmann::ordered_json>> analyze_transcript(
    std::shared_ptr<db::DbState> db, std::shared_ptr<LlmDispatchState> dispatch,
    std::shared_ptr<AnalysisRuns> runs, std::shared_ptr<ComputeGate> gate,
    AnalyzeTranscriptRequest request) {
  // Registered before anything else, so that a cancel at any later point reaches this run.
  auto run = runs->start(request.job_id, co_await asio::this_coro::executor);
  // Copied before the request is moved into the body, since finish() below needs it.
  const std::string job_id = request.job_id;
  auto body = run_body(db, dispatch, runs, gate, run, std::move(request));
  auto reply = co_await asio::co_spawn(run->strand(), std::move(body), asio::use_awaitable);
  // run_body has early returns that come before its own finish(), such as an empty transcript, and
  // this removes those runs from the map.
  runs->finish(job_id, run);
  co_return reply;
}

Result<nlohmann::ordered_json> pending_analysis_json(db::Connection& conn,
                                                     std::string_view job_id) {
  auto record = TRY(load_analysis_record(conn, job_id));
  if (!record) return nlohmann::ordered_json(nullptr);
  const AnalysisRecord& r = *record;
  PersistedSpeakers speakers = decode_speakers_envelope(r.pending_speakers_json);
  nlohmann::ordered_json out;
  out["job_id"] = r.job_id;
  out["status"] = analysis_status_text(r.status);
  out["last_run_at"] = r.last_run_at ? nlohmann::ordered_json(*r.last_run_at) : nullptr;
  if (r.last_snapshot_hash) {
    std::string hex;
    // Two lower-case digits for each byte, so 0x0a gives "0a". Reading it as unsigned char keeps
    // bytes from 0x80 up from turning negative.
    for (unsigned char byte : *r.last_snapshot_hash) hex += fmt::format("{:02x}", byte);
    out["last_snapshot_hash_hex"] = hex;
  } else {
    out["last_snapshot_hash_hex"] = nullptr;
  }
  out["corrections"] = list_json(decode_corrections(r.pending_vocab_json));
  out["speaker_labels"] = list_json(speakers.suggestions);
  out["speakers_snapshot"] = list_json(speakers.snapshot);
  out["dismissed_originals"] = decode_dismissed(r.dismissed_terms_json);
  return out;
}

asio::awaitable<Result<nlohmann::ordered_json>> cancel_analysis(std::shared_ptr<db::DbState> db,
                                                                std::shared_ptr<AnalysisRuns> runs,
                                                                std::string job_id) {
  // The run is aborted first and the status is written whether or not one was found, so a job
  // stored as running with no live run is reset too. The caller gets null in both cases; only the
  // log tells them apart.
  const bool aborted = runs->cancel(job_id);
  auto idle = [job_id](db::Connection& conn) { return mark_analysis_idle(conn, job_id); };
  CO_TRY(co_await db->run("set_idle", std::move(idle)));
  log::info(kTarget, "cancel_analysis",
            {{"job_id", job_id}, {"aborted", aborted ? "true" : "false"}});
  co_return nlohmann::ordered_json(nullptr);
}

}  // namespace tolvanmere::llm
