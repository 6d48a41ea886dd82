#pragma once
// Bodies of the personal-data commands: the profile in the settings, the registry view and the
// user's changes to a job's registry, the detection runs and the second-pass check. The registry
// commands and the runs answer with JSON text (the job's whole registry view, built under the
// same database lock as its change).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "db/db_state.hpp"
#include "events/shell.hpp"
#include "export/privacy.hpp"
#include "llm/dispatch.hpp"
#include "pii/driver.hpp"
#include "pii/ner.hpp"
#include "runtime/compute_gate.hpp"
#include "settings/settings_state.hpp"
#include "util/json_record.hpp"
#include "util/json_strict.hpp"
#include "util/row_failure.hpp"

namespace tolvanmere::pii {

namespace js = util::json_strict;

struct JobIdRequest {
  std::string job_id;
};

struct BulkRunRequest {
  std::vector<std::string> job_ids;
};

enum class Decision { exclude, include };

struct OverrideRequest {
  std::string job_id;
  std::int64_t segment_id = 0;
  std::string entity_id;
  std::string surface_norm;
  std::uint64_t ordinal = 0;
  std::optional<Decision> decision;
};

struct AddEntityRequest {
  std::string job_id;
  exports::PiiCategory category = exports::PiiCategory::OTHER;
  std::string text;
};

struct VariantRequest {
  std::string job_id;
  std::string entity_id;
  std::string text;
};

struct UpdateEntityRequest {
  std::string job_id;
  std::string entity_id;
  std::optional<exports::EntityStatus> status;
  std::optional<std::string> label;
  std::optional<std::string> canonical;
  std::optional<exports::PiiCategory> category;
  std::optional<bool> is_participant;
};

struct MergeRequest {
  std::string job_id;
  std::string from_id;
  std::string into_id;
};

// A finding is named by the check that produced it and its position, so that a view that is out
// of date cannot dismiss another finding.
struct DismissFindingRequest {
  std::string job_id;
  std::uint64_t index = 0;
  std::int64_t run_at = 0;
};

struct ProfileRequest {
  settings::PiiProfileSettings profile;
  bool llm_enabled = true;
};

js::Decoded<JobIdRequest> read_job_id_request(const js::Value& value);
js::Decoded<BulkRunRequest> read_bulk_run_request(const js::Value& value);
js::Decoded<OverrideRequest> read_override_request(const js::Value& value);
js::Decoded<AddEntityRequest> read_add_entity_request(const js::Value& value);
js::Decoded<VariantRequest> read_variant_request(const js::Value& value);
js::Decoded<UpdateEntityRequest> read_update_entity_request(const js::Value& value);
js::Decoded<MergeRequest> read_merge_request(const js::Value& value);
js::Decoded<DismissFindingRequest> read_dismiss_finding_request(const js::Value& value);
js::Decoded<ProfileRequest> read_profile_request(const js::Value& value);

using Db = std::shared_ptr<db::DbState>;
using Settings = std::shared_ptr<settings::SettingsState>;

// The profile as stored, normalised, and the language-model switch.
asio::awaitable<Result<nlohmann::ordered_json>> get_pii_profile(Settings s);
// A clashing or unusable prefix is never refused: each category gets a prefix of its own.
asio::awaitable<Result<nlohmann::ordered_json>> set_pii_profile(Settings s, ProfileRequest request);

// The registry commands: each answers with the job's registry view after its change.
asio::awaitable<Result<std::string>> get_pii_state(Db db, Settings s, std::shared_ptr<PiiRuns> runs,
                                                   JobIdRequest request);
asio::awaitable<Result<std::string>> clear_pii_registry(Db db, Settings s, JobIdRequest request);
asio::awaitable<Result<std::string>> set_pii_occurrence_override(Db db, Settings s,
                                                                 OverrideRequest request);
asio::awaitable<Result<std::string>> add_pii_entity(Db db, Settings s, AddEntityRequest request);
asio::awaitable<Result<std::string>> remove_pii_variant(Db db, Settings s, VariantRequest request);
asio::awaitable<Result<std::string>> add_pii_variant(Db db, Settings s, VariantRequest request);
asio::awaitable<Result<std::string>> split_pii_variant(Db db, Settings s, VariantRequest request);
asio::awaitable<Result<std::string>> update_pii_entity(Db db, Settings s,
                                                       UpdateEntityRequest request);
asio::awaitable<Result<std::string>> merge_pii_entities(Db db, Settings s, MergeRequest request);
asio::awaitable<Result<std::string>> dismiss_pii_finding(Db db, Settings s,
                                                         DismissFindingRequest request);

// What a detection run uses.
struct DetectionStates {
  Db db;
  Settings settings;
  std::shared_ptr<llm::LlmDispatchState> dispatch;
  std::shared_ptr<PiiRuns> runs;
  std::shared_ptr<PiiNerState> ner;
  std::shared_ptr<events::EventEmitter> events;
};

// Under the compute permit; the run's last progress event goes out also when it fails.
asio::awaitable<Result<std::string>> run_pii_detection(DetectionStates states,
                                                       std::shared_ptr<runtime::ComputeGate> gate,
                                                       JobIdRequest request);
// A job the bulk run went through: the codes it created and the names it codes now.
struct BulkRunJob {
  std::string job_id;
  std::uint64_t created = 0;
  std::uint64_t coded_entities = 0;
};
TOLVANMERE_JSON_RECORD(BulkRunJob, job_id, created, coded_entities)

// `results` in request order; a job that failed is in `errors` instead.
struct BulkRunReply {
  std::uint64_t total_created = 0;
  std::vector<BulkRunJob> results;
  std::vector<util::RowFailure> errors;
};
TOLVANMERE_JSON_RECORD(BulkRunReply, total_created, results, errors)

// One permit for all the jobs; a job that fails is listed with its error and the others go on.
asio::awaitable<Result<BulkRunReply>> bulk_run_pii_detection(
    DetectionStates states, std::shared_ptr<runtime::ComputeGate> gate, BulkRunRequest request);

// What the second-pass check uses.
struct ControlStates {
  Db db;
  Settings settings;
  std::shared_ptr<llm::LlmDispatchState> dispatch;
  std::shared_ptr<runtime::ComputeGate> gate;
  std::shared_ptr<PiiRuns> runs;
  std::shared_ptr<events::EventEmitter> events;
};

// Runs only with a local language model that is switched on.
asio::awaitable<Result<std::string>> run_pii_control(ControlStates states, JobIdRequest request);

}  // namespace tolvanmere::pii
