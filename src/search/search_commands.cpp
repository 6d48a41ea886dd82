/*
 * Turns decoded JSON requests into settings changes, database counts, indexing passes and model
 * warm-ups, written as coroutines over shared services. Status and indexing calls hand their
 * errors back to the caller, while the background warm-ups only log them. Both prewarm_models,
 * through run_prewarm, and preload_search rely on prewarm_embedding for the search model. Indexing
 * waits its turn at the compute gate, whereas a prewarm that finds the gate busy gives up at once.
 */
#include "search/search_commands.hpp"

#include <array>

#include <asio/experimental/awaitable_operators.hpp>

#include "util/log.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::search {
namespace {

namespace js = util::json_strict;

// The order matters: read_prewarm_target maps position 0 to AskAnything and any other position to
// Chat.
constexpr std::array<std::string_view, 2> kTargetNames = {"askAnything", "chat"};

}  // namespace

js::Decoded<SetAutoEmbedRequest> read_set_auto_embed_request(const js::Value& value) {
  using R = SetAutoEmbedRequest;
  const std::vector<js::Field<R>> fields = {js::field("enabled", &R::enabled, js::read_bool, true)};
  return js::read_record<R>(value, {"struct SetAutoEmbedRequest", false}, fields, R{});
}

js::Decoded<EmbeddingStatusRequest> read_embedding_status_request(const js::Value& value) {
  using R = EmbeddingStatusRequest;
  const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_optional_string)};
  return js::read_record<R>(value, {"struct EmbeddingStatusRequest", false}, fields, R{});
}

asio::awaitable<Status> set_auto_embed(std::shared_ptr<settings::SettingsState> settings,
                                       SetAutoEmbedRequest request) {
  auto change = [enabled = request.enabled](settings::AppSettings& s) { s.auto_embed = enabled; };
  CO_TRY(co_await settings::update_settings(*settings, std::move(change)));
  co_return Status{};
}

asio::awaitable<Result<EmbeddingStatus>> embedding_status(
    std::shared_ptr<db::DbState> db, std::shared_ptr<settings::SettingsState> settings,
    EmbeddingStatusRequest request) {
  // Read before the count, so the reported switch can be slightly older than the segment numbers.
  const settings::AppSettings snapshot = co_await settings::settings_snapshot(*settings);
  auto count = [job = request.job_id](db::Connection& conn) -> Result<EmbeddingStatus> {
    EmbeddingStatus status;
    auto total = TRY(count_dirty_segments(conn, std::nullopt));
    status.dirty_segments_total = total;
    // Without a job_id the per-job count stays empty, which differs from a count of 0 for a job
    // that was asked about.
    if (job) {
      auto for_job = TRY(count_dirty_segments(conn, std::string_view(*job)));
      status.dirty_segments_for_job = for_job;
    }
    return status;
  };
  CO_TRY_INTO(auto status, co_await db->run("embedding_status", std::move(count)));
  status.auto_embed = snapshot.auto_embed;
  status.model_version = std::string(kModelVersion);
  status.model_ready = embedding_model_installed();
  co_return status;
}

asio::awaitable<Result<RetroIndexReport>> index_job_dirty(IndexServices services,
                                                          std::string job_id) {
  auto permit = co_await services.gate->acquire();
  // The result is kept whole rather than unwrapped, so a failed pass also reaches the unlock
  // below.
  auto report = co_await run_embedding_pass(services, std::move(job_id));
  permit.unlock();
  co_return report;
}

js::Decoded<PrewarmTarget> read_prewarm_target(const js::Value& value) {
  auto index = TRY(js::read_enum(value, kTargetNames));
  return index == 0 ? PrewarmTarget::AskAnything : PrewarmTarget::Chat;
}

asio::awaitable<Status> prewarm_embedding(std::shared_ptr<EmbedState> embed,
                                          std::shared_ptr<events::EventEmitter> events) {
  CO_TRY_INTO(const bool loaded, co_await load_installed_embedding_model(embed, events));
  // A model that is not installed counts as success, so callers log no warning for it.
  if (!loaded) co_return Status{};
  // Only the warm-up's cost matters; an encoding that fails here fails again where it counts.
  auto warm = [embed] {
    const std::vector<std::string> text{"warmup"};
    (void)encode_locked(*embed, text, "");
    return true;
  };
  // Encoding runs as a blocking step, away from the coroutine's own thread; the closure's copy of
  // the pointer keeps the model state alive meanwhile.
  CO_TRY(co_await util::run_blocking_step(util::Runtime::global(), "embedding prewarm",
                                          std::move(warm)));
  co_return Status{};
}

asio::awaitable<std::string> run_prewarm(PrewarmServices services, PrewarmTarget target) {
  using namespace asio::experimental::awaitable_operators;
  auto model = co_await current_language_model(services.llm.get());
  std::string outcome = "Ran";
  // Declared outside the branches so that the guard taken in the condition below lasts through the
  // awaits, until the reset. It stays empty when the prewarm is skipped.
  std::optional<util::AsyncRwLock::WriteGuard> in_flight;
  if (!services.gate->try_acquire()) {
    outcome = "Skipped(\"compute-busy\")";
  } else if (in_flight = services.prewarm->in_flight.try_lock(); !in_flight) {
    outcome = "Skipped(\"in-flight\")";
  } else if (target == PrewarmTarget::Chat) {
    // A failed warm-up is only logged; the outcome remains "Ran".
    if (auto warmed = co_await model->prewarm(); !warmed) {
      log::warn(kLogTarget, "llm prewarm failed", {{"error", warmed.error().text()}});
    }
  } else {
    // Both warm-ups run concurrently and return errors as values, so an error from one does not
    // cancel the other.
    auto [embedding, llm] =
        co_await (prewarm_embedding(services.embed, services.events) && model->prewarm());
    if (!embedding)
      log::warn(kLogTarget, "embedding prewarm failed", {{"error", embedding.error().text()}});
    if (!llm) log::warn(kLogTarget, "llm prewarm failed", {{"error", llm.error().text()}});
  }
  in_flight.reset();
  log::info(kLogTarget, "prewarm_models",
            {{"target", target == PrewarmTarget::AskAnything ? "AskAnything" : "Chat"},
             {"outcome", outcome}});
  co_return outcome;
}

asio::awaitable<void> preload_search(std::shared_ptr<db::DbState> db,
                                     std::shared_ptr<EmbedState> embed) {
  // A failure here must not end the coroutine, since the vector index loads independently of the
  // model.
  if (auto warmed = co_await prewarm_embedding(embed, nullptr); !warmed) {
    log::warn(kLogTarget, "search model preload failed", {{"error", warmed.error().text()}});
  }
  co_await load_vector_index(std::move(db));
}

Status prewarm_models(PrewarmServices services, PrewarmTarget target) {
  // The lambda captures nothing and takes its inputs as parameters, which are kept in the
  // coroutine frame. Captures would dangle, because the closure is destroyed when this function
  // returns while the task may still be running.
  auto task = [](PrewarmServices s, PrewarmTarget t) -> asio::awaitable<void> {
    co_await run_prewarm(std::move(s), t);
  };
  util::Runtime::global().spawn(task(std::move(services), target));
  return {};
}

}  // namespace tolvanmere::search
