#pragma once
// Bodies of the search and index commands that the web interface invokes: switching automatic
// indexing, the index status, indexing one job or the library, and the model prewarm.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "search/index.hpp"
#include "search/library_search.hpp"
#include "settings/settings_state.hpp"
#include "util/async_rwlock.hpp"
#include "util/json_record.hpp"
#include "util/json_strict.hpp"

namespace tolvanmere::search {

struct SetAutoEmbedRequest {
  bool enabled = false;
};
util::json_strict::Decoded<SetAutoEmbedRequest> read_set_auto_embed_request(
    const util::json_strict::Value& value);

struct EmbeddingStatusRequest {
  std::optional<std::string> job_id;
};
util::json_strict::Decoded<EmbeddingStatusRequest> read_embedding_status_request(
    const util::json_strict::Value& value);

struct EmbeddingStatus {
  std::int64_t dirty_segments_total = 0;
  std::optional<std::int64_t> dirty_segments_for_job;
  bool auto_embed = false;
  std::string model_version;
  // The embedding model's files are on this computer.
  bool model_ready = false;
};
TOLVANMERE_JSON_RECORD(EmbeddingStatus, dirty_segments_total, dirty_segments_for_job, auto_embed,
                       model_version, model_ready)

// Saves settings.json with the new switch; nothing is started or stopped.
asio::awaitable<Status> set_auto_embed(std::shared_ptr<settings::SettingsState> settings,
                                       SetAutoEmbedRequest request);

asio::awaitable<Result<EmbeddingStatus>> embedding_status(
    std::shared_ptr<db::DbState> db, std::shared_ptr<settings::SettingsState> settings,
    EmbeddingStatusRequest request);

// Holds the compute permit for the whole pass.
asio::awaitable<Result<RetroIndexReport>> index_job_dirty(IndexServices services,
                                                          std::string job_id);

// The application state "prewarm": the one permit that marks a prewarm in flight.
struct PrewarmState {
  util::AsyncRwLock in_flight;
};

enum class PrewarmTarget { AskAnything, Chat };
util::json_strict::Decoded<PrewarmTarget> read_prewarm_target(
    const util::json_strict::Value& value);

struct PrewarmServices {
  std::shared_ptr<EmbedState> embed;
  std::shared_ptr<events::EventEmitter> events;
  std::shared_ptr<LanguageModelSource> llm;
  std::shared_ptr<runtime::ComputeGate> gate;
  std::shared_ptr<PrewarmState> prewarm;
};

// Loads the embedding model when it is installed (never downloading it) and runs it once on a
// short text.
asio::awaitable<Status> prewarm_embedding(std::shared_ptr<EmbedState> embed,
                                          std::shared_ptr<events::EventEmitter> events);

// What the first search needs, loaded at start-up on the blocking pool: the search model when it
// is installed (never downloaded here) with one encoding done, and the in-memory vector index.
asio::awaitable<void> preload_search(std::shared_ptr<db::DbState> db,
                                     std::shared_ptr<EmbedState> embed);

// The detached task behind prewarm_models; returns its outcome as logged: "Ran",
// "Skipped(\"compute-busy\")" or "Skipped(\"in-flight\")".
asio::awaitable<std::string> run_prewarm(PrewarmServices services, PrewarmTarget target);

// Starts run_prewarm detached and replies at once.
Status prewarm_models(PrewarmServices services, PrewarmTarget target);

}  // namespace tolvanmere::search
