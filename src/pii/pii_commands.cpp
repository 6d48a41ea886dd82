// Bodies of the personal-data commands: the profile in the settings, the registry view and the
// user's changes to a job's registry, and the detection runs. Every registry command answers
// with the job's whole registry view, built under the same database lock as its change.
#include "pii/pii_commands.hpp"

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/pii_rows.hpp"
#include "db/transaction.hpp"
#include "events/transcription_event.hpp"
#include "models/install_state.hpp"
#include "pii/control.hpp"
#include "pii/edits.hpp"
#include "pii/profile.hpp"
#include "pii/second_pass.hpp"
#include "pii/state.hpp"
#include "pii/store.hpp"
#include "util/arg_errors.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/text_bounds.hpp"

namespace tolvanmere::pii {
namespace {

using Db = std::shared_ptr<db::DbState>;
using Settings = std::shared_ptr<settings::SettingsState>;
using exports::PiiCategory;
using exports::Profile;
using util::invalid_args;

// The refusal of an edit on a job that has no registry yet. load_change_save returns it unless its
// caller asked for a new registry to be started.
constexpr std::string_view kNoScan = "No personal-data scan for this job yet";

// ---- Request records ----

using js::read_i64;
using js::read_u64;

// Builds a reader for an enum that may be null: null gives an empty optional, and a name gives the
// enumerator whose number is the name's position in `names`. The table must therefore list the
// names in the enum's own order.
template <class T, std::size_t N>
auto optional_enum(const std::array<std::string_view, N>& names) {
  // The array is captured by reference, so it has to outlive the reader. The two tables used here
  // are namespace-scope constants; a temporary or local array would leave the field table with a
  // dangling reference.
  return [&names](const js::Value& value) -> js::Decoded<std::optional<T>> {
    if (value.is_null()) return std::optional<T>();
    auto index = TRY(js::read_enum(value, names, false));
    return std::optional<T>(static_cast<T>(index));
  };
}

// This reader and the next must stay above kUpdateFields. Objects at namespace scope in one file
// are initialised from top to bottom, and that table takes both while it is being built.
const auto read_optional_category = js::or_null(exports::pii_category_from_name);

const auto read_optional_bool = js::or_null(js::read_bool);

// The common body of the public readers below: one record type, the name it is announced by, and
// its field table, decoded onto a default-built R.
template <class R>
js::Decoded<R> read_request(const js::Value& value, std::string_view expected,
                            const std::vector<js::Field<R>>& fields) {
  return js::read_record<R>(value, {expected}, fields, R{});
}

const std::vector<js::Field<JobIdRequest>> kJobIdFields = {
    js::field("job_id", &JobIdRequest::job_id, js::read_string, true)};

const std::vector<js::Field<BulkRunRequest>> kBulkFields = {
    js::field("job_ids", &BulkRunRequest::job_ids, js::read_string_list, true)};

// The order is used in both directions. Reading "include" gives position 1 and so
// Decision::include; store_override then indexes this table with that value to get the text it
// stores. Reordering the names without the enum would swap the two decisions.
constexpr std::array<std::string_view, 2> kDecisionNames = {"exclude", "include"};

// The first five fields together name one occurrence; `decision` says what to do with it. A null
// decision is a request of its own: it removes the stored override.
const std::vector<js::Field<OverrideRequest>> kOverrideFields = {
    js::field("job_id", &OverrideRequest::job_id, js::read_string, true),
    js::field("segment_id", &OverrideRequest::segment_id, read_i64, true),
    js::field("entity_id", &OverrideRequest::entity_id, js::read_string, true),
    js::field("surface_norm", &OverrideRequest::surface_norm, js::read_string, true),
    js::field("ordinal", &OverrideRequest::ordinal, read_u64, true),
    js::field("decision", &OverrideRequest::decision, optional_enum<Decision>(kDecisionNames)),
};

const std::vector<js::Field<AddEntityRequest>> kAddEntityFields = {
    js::field("job_id", &AddEntityRequest::job_id, js::read_string, true),
    js::field("category", &AddEntityRequest::category, exports::pii_category_from_name, true),
    js::field("text", &AddEntityRequest::text, js::read_string, true),
};

const std::vector<js::Field<VariantRequest>> kVariantFields = {
    js::field("job_id", &VariantRequest::job_id, js::read_string, true),
    js::field("entity_id", &VariantRequest::entity_id, js::read_string, true),
    js::field("text", &VariantRequest::text, js::read_string, true),
};

// Positions are cast to exports::EntityStatus, so a status added to or moved within that enum
// needs the same change here. As it stands, "coded" becomes the enumerator with value 1.
constexpr std::array<std::string_view, 3> kStatusNames = {"suggested", "coded", "excluded"};

// Apart from the two ids, a field that reads as null leaves that property of the entity as it is.
// This is how one command can change a single property without sending the others back.
const std::vector<js::Field<UpdateEntityRequest>> kUpdateFields = {
    js::field("job_id", &UpdateEntityRequest::job_id, js::read_string, true),
    js::field("entity_id", &UpdateEntityRequest::entity_id, js::read_string, true),
    js::field("status", &UpdateEntityRequest::status,
              optional_enum<exports::EntityStatus>(kStatusNames)),
    js::field("label", &UpdateEntityRequest::label, js::read_optional_string),
    js::field("canonical", &UpdateEntityRequest::canonical, js::read_optional_string),
    js::field("category", &UpdateEntityRequest::category, read_optional_category),
    js::field("is_participant", &UpdateEntityRequest::is_participant, read_optional_bool),
};

const std::vector<js::Field<MergeRequest>> kMergeFields = {
    js::field("job_id", &MergeRequest::job_id, js::read_string, true),
    js::field("from_id", &MergeRequest::from_id, js::read_string, true),
    js::field("into_id", &MergeRequest::into_id, js::read_string, true),
};

const std::vector<js::Field<DismissFindingRequest>> kDismissFields = {
    js::field("job_id", &DismissFindingRequest::job_id, js::read_string, true),
    js::field("index", &DismissFindingRequest::index, read_u64, true),
    js::field("run_at", &DismissFindingRequest::run_at, read_i64, true),
};

const std::vector<js::Field<ProfileRequest>> kProfileFields = {
    js::field("profile", &ProfileRequest::profile, settings::deserialize_pii_profile_settings,
              true),
    js::field("llm_enabled", &ProfileRequest::llm_enabled, js::read_bool, true),
};

}  // namespace

js::Decoded<JobIdRequest> read_job_id_request(const js::Value& value) {
  return read_request(value, "struct JobIdRequest", kJobIdFields);
}
js::Decoded<BulkRunRequest> read_bulk_run_request(const js::Value& value) {
  return read_request(value, "struct BulkRunRequest", kBulkFields);
}
js::Decoded<OverrideRequest> read_override_request(const js::Value& value) {
  return read_request(value, "struct OverrideRequest", kOverrideFields);
}
js::Decoded<AddEntityRequest> read_add_entity_request(const js::Value& value) {
  return read_request(value, "struct AddEntityRequest", kAddEntityFields);
}
js::Decoded<VariantRequest> read_variant_request(const js::Value& value) {
  return read_request(value, "struct VariantRequest", kVariantFields);
}
js::Decoded<UpdateEntityRequest> read_update_entity_request(const js::Value& value) {
  return read_request(value, "struct UpdateEntityRequest", kUpdateFields);
}
js::Decoded<MergeRequest> read_merge_request(const js::Value& value) {
  return read_request(value, "struct MergeRequest", kMergeFields);
}
js::Decoded<DismissFindingRequest> read_dismiss_finding_request(const js::Value& value) {
  return read_request(value, "struct DismissFindingRequest", kDismissFields);
}
js::Decoded<ProfileRequest> read_profile_request(const js::Value& value) {
  // The name announced here differs from the C++ type's, unlike in the other readers.
  return read_request(value, "struct PiiProfileSettings", kProfileFields);
}

namespace {

// ---- Profiles: the settings' record and the registry's are one shape in two modules ----

Profile to_profile(const settings::PiiProfileSettings& pii) {
  Profile profile;
  // Policy and category cross between the modules by number, here and in to_settings. The enums on
  // both sides must keep the same enumerators in the same order, or a stored category would
  // silently turn into another.
  profile.policy = static_cast<exports::PiiPolicy>(pii.policy);
  for (const settings::CategoryConfig& c : pii.categories) {
    profile.categories.push_back({static_cast<PiiCategory>(c.category), c.enabled, c.prefix});
  }
  return profile;
}

// The reverse of to_profile, used when a normalised profile goes back into the settings record. A
// field added to one category record has to be copied in both functions, or it is lost on the way
// through.
settings::PiiProfileSettings to_settings(const Profile& profile) {
  settings::PiiProfileSettings pii;
  pii.policy = static_cast<settings::PiiPolicy>(profile.policy);
  for (const exports::CategoryConfig& c : profile.categories) {
    pii.categories.push_back({static_cast<settings::PiiCategory>(c.category), c.enabled, c.prefix});
  }
  return pii;
}

// Normalises on the way out as well, because get_pii_profile passes in whatever the settings hold.
// The normalised form goes only into the reply; nothing is written back from here.
nlohmann::ordered_json profile_reply(const settings::AppSettings& record) {
  nlohmann::ordered_json out;
  out["profile"] = exports::write_profile(pii::normalize_pii_profile(to_profile(record.pii)));
  out["llm_enabled"] = record.pii_llm_enabled;
  return out;
}

}  // namespace

asio::awaitable<Result<nlohmann::ordered_json>> get_pii_profile(Settings s) {
  const settings::AppSettings record = co_await settings::settings_snapshot(*s);
  co_return profile_reply(record);
}

asio::awaitable<Result<nlohmann::ordered_json>> set_pii_profile(Settings s,
                                                                ProfileRequest request) {
  // A clashing or unusable prefix is never refused: the normalisation gives each category a
  // prefix of its own, and the reply shows the ones stored.
  const Profile asked = to_profile(request.profile);
  const Profile normalized = pii::normalize_pii_profile(asked);
  // Both values change inside one update call, so the profile and the switch are handed over
  // together. The callback refers to `normalized` and `request` by reference, which holds because
  // both live in this coroutine's frame until the await is over.
  CO_TRY_INTO(auto stored,
              co_await settings::update_settings(*s, [&](settings::AppSettings& record) {
                record.pii = to_settings(normalized);
                record.pii_llm_enabled = request.llm_enabled;
              }));
  co_return profile_reply(stored);
}

namespace {

// ---- The frame of the registry commands ----

Result<std::string> view_text(db::Connection& conn, const std::string& job_id,
                              const Profile& profile, std::optional<double> running) {
  auto state = TRY(pii::build_pii_state(conn, job_id, profile, running));
  return pii::pii_state_to_text(state);
}

// A change of the registry's tables, run with the database lock held before the view is built.
using Step = std::function<Status(db::Connection&, const Profile& settings_profile)>;

// The path shared by the commands that change a registry: take the profile from the settings,
// queue one database task, and in that task run the step and then build the view on the same
// connection. The step and the view get the same copy of the profile, so a settings change made
// while the task waits its turn affects neither.
asio::awaitable<Result<std::string>> in_frame(std::string name, Db db, Settings s,
                                              std::string job_id, Step step) {
  const Profile profile = to_profile((co_await settings::settings_snapshot(*s)).pii);
  auto task = [job_id, profile,
               step = std::move(step)](db::Connection& conn) -> Result<std::string> {
    // A failing step ends the task here, so the caller gets the step's error and no view is built.
    TRY(step(conn, profile));
    return view_text(conn, job_id, profile, std::nullopt);
  };
  CO_TRY_INTO(auto text, co_await db->run(std::move(name), std::move(task)));
  co_return text;
}

// Load, change in memory, save in one transaction. A refused change writes nothing.
using Edit = std::function<Status(pii::StoredRegistry&, std::int64_t now)>;

// Turns an Edit, which sees only the registry in memory, into a Step that also loads and saves.
// With `start_when_missing` an absent registry is replaced by an empty one; without it the edit is
// refused. Only add_pii_entity sets it, since the other edits need an entity that is already
// there.
Step load_change_save(std::string job_id, Edit edit, bool start_when_missing = false) {
  return [job_id = std::move(job_id), edit = std::move(edit), start_when_missing](
             db::Connection& conn, const Profile& settings_profile) -> Status {
    auto loaded = TRY(pii::load_or_import_pii_registry(conn, job_id, settings_profile));
    if (!loaded) {
      if (!start_when_missing) return fail(std::string(kNoScan));
      // A registry started here takes its profile from the settings, normalised first so that the
      // entity about to be added gets its code from usable prefixes. That profile is saved along
      // with the registry.
      loaded.emplace();
      loaded->profile = pii::normalize_pii_profile(settings_profile);
    }
    pii::StoredRegistry& stored = *loaded;
    // The edit has to succeed before anything is saved. An Edit may therefore leave the registry
    // half changed in memory when it fails, because that copy is simply dropped.
    TRY(edit(stored, util::now_unix_ms()));
    TRY(pii::save_pii_registry(conn, job_id, stored.profile, stored.registry, std::nullopt,
                               std::nullopt));
    return {};
  };
}

// The pointer leads into the registry's vector, so it is good only until entities are added,
// removed or moved. It is null when no entity has the id.
pii::PiiEntity* entity_named(pii::PiiRegistry& registry, std::string_view id) {
  for (pii::PiiEntity& entity : registry.entities) {
    if (entity.id == id) return &entity;
  }
  return nullptr;
}

// ---- The registry commands ----

// A decision is kept only for an occurrence that can exist: of an entity the job's registry
// holds, and numbered below the longest segment text (each occurrence takes a byte at least).
Status check_override(db::Connection& conn, const OverrideRequest& r) {
  constexpr std::string_view kCommand = "set_pii_occurrence_override";
  // Ordinals count from zero, so the largest one accepted is kMaxTextBytes - 1, the figure the
  // message gives. The bound also keeps an absurdly large number from being stored as an override
  // that no text could match.
  if (r.ordinal >= util::kMaxTextBytes) {
    return fail(ErrorCode::invalid_args,
                invalid_args("ordinal", kCommand,
                             fmt::format("at most {}: no segment holds more occurrences",
                                         util::kMaxTextBytes - 1)));
  }
  // Two failures are kept apart: a query that did not work passes on its own error with context
  // added, while a query that worked and found nothing becomes not_found.
  auto found = db::pii_entity_exists(conn, r.job_id, r.entity_id);
  if (!found) return fail(found.error().within("set pii override"));
  if (!*found) {
    return fail(ErrorCode::not_found,
                invalid_args("entity_id", kCommand, "the project's registry holds no such entity"));
  }
  return {};
}

Status store_override(db::Connection& conn, const OverrideRequest& r) {
  const db::PiiOverrideKey key{r.job_id, r.segment_id, r.entity_id, r.surface_norm,
                               static_cast<std::int64_t>(r.ordinal)};
  // Clearing comes before check_override and skips it, so an override can still be removed after
  // its entity has left the registry. Only storing a decision requires the entity to exist.
  if (!r.decision) {
    if (auto done = db::clear_pii_override(conn, key); !done) {
      return fail(done.error().within("clear pii override"));
    }
    return {};
  }
  TRY(check_override(conn, r));
  if (auto done =
          db::set_pii_override(conn, key, kDecisionNames[static_cast<std::size_t>(*r.decision)]);
      !done) {
    return fail(done.error().within("set pii override"));
  }
  return {};
}

// The four deletions succeed or fail together: a half-cleared registry would show entities whose
// overrides are gone.
Status clear_registry(db::Connection& conn, const std::string& job_id) {
  return db::clear_pii_rows(conn, job_id);
}

}  // namespace

asio::awaitable<Result<std::string>> set_pii_occurrence_override(Db db, Settings s,
                                                                 OverrideRequest request) {
  // Copied out before `request` is moved into the step; afterwards the request's strings are in a
  // moved-from state and could no longer name the job.
  std::string job_id = request.job_id;
  Step step = [request = std::move(request)](db::Connection& conn, const Profile&) {
    return store_override(conn, request);
  };
  co_return co_await in_frame("set_pii_occurrence_override", std::move(db), std::move(s),
                              std::move(job_id), std::move(step));
}

asio::awaitable<Result<std::string>> add_pii_entity(Db db, Settings s, AddEntityRequest request) {
  // Here and in the edits below the request is copied into the lambda, not moved, because its
  // job_id is still read after the lambda is made. The prefixes come from the registry's stored
  // profile and not from the current settings, so a new code follows the scheme the registry
  // already uses.
  Edit edit = [request](pii::StoredRegistry& stored, std::int64_t now) -> Status {
    TRY(pii::add_manual_entity(stored.registry, request.category, request.text,
                               stored.profile.categories, now));
    return {};
  };
  std::string job_id = request.job_id;
  // The final `true` lets the user enter a name by hand for a job that has never been scanned.
  co_return co_await in_frame("add_pii_entity", std::move(db), std::move(s), job_id,
                              load_change_save(job_id, std::move(edit), true));
}

asio::awaitable<Result<std::string>> remove_pii_variant(Db db, Settings s, VariantRequest request) {
  Edit edit = [request](pii::StoredRegistry& stored, std::int64_t) -> Status {
    // This edit never refuses. Once the registry is loaded, the command goes on to the save and
    // answers with the resulting view, so the caller learns from the view what the entity now
    // holds.
    pii::remove_variant_from_entity(stored.registry, request.entity_id, request.text);
    return {};
  };
  co_return co_await in_frame("remove_pii_variant", std::move(db), std::move(s), request.job_id,
                              load_change_save(request.job_id, std::move(edit)));
}

asio::awaitable<Result<std::string>> add_pii_variant(Db db, Settings s, VariantRequest request) {
  Edit edit = [request](pii::StoredRegistry& stored, std::int64_t) -> Status {
    // Three outcomes are refusals and leave the stored registry untouched. Every other outcome
    // falls to the default and counts as success, so a new refusal added to AddVariantOutcome
    // needs a case of its own here or it will pass unnoticed.
    switch (pii::add_variant_to_entity(stored.registry, request.entity_id, request.text,
                                       pii::PiiSource::manual)) {
      case pii::AddVariantOutcome::no_entity:
        return fail(ErrorCode::not_found, std::string("entity not found"));
      case pii::AddVariantOutcome::not_a_form:
        return fail(
            ErrorCode::invalid_args,
            invalid_args("text", "add_pii_variant",
                         fmt::format("a form holds 1 to {} characters", pii::kMaxVariantChars)));
      case pii::AddVariantOutcome::entity_full:
        return fail(
            ErrorCode::invalid_args,
            fmt::format("cannot add the form: the entity already has {} forms", pii::kMaxVariants));
      default:
        return {};
    }
  };
  co_return co_await in_frame("add_pii_variant", std::move(db), std::move(s), request.job_id,
                              load_change_save(request.job_id, std::move(edit)));
}

asio::awaitable<Result<std::string>> split_pii_variant(Db db, Settings s, VariantRequest request) {
  Edit edit = [request](pii::StoredRegistry& stored, std::int64_t now) -> Status {
    // A single false stands for both an unknown form and an entity's only form, which is why the
    // message names the two together. Splitting off the only form would leave the old entity
    // without any.
    if (!pii::split_variant(stored.registry, request.entity_id, request.text,
                            stored.profile.categories, now)) {
      return fail(ErrorCode::invalid_args,
                  std::string("cannot split: form not found or it is the only one"));
    }
    return {};
  };
  co_return co_await in_frame("split_pii_variant", std::move(db), std::move(s), request.job_id,
                              load_change_save(request.job_id, std::move(edit)));
}

asio::awaitable<Result<std::string>> update_pii_entity(Db db, Settings s,
                                                       UpdateEntityRequest request) {
  Edit edit = [request](pii::StoredRegistry& stored, std::int64_t) -> Status {
    pii::PiiEntity* entity = entity_named(stored.registry, request.entity_id);
    if (!entity) return fail(ErrorCode::not_found, std::string("entity not found"));
    // The position is kept because the pointer may not survive set_entity_category, which is given
    // the whole registry. It still finds the right entity only as long as that call neither
    // reorders the entities nor removes an earlier one.
    const std::size_t position = static_cast<std::size_t>(entity - stored.registry.entities.data());
    // The category goes first, so a status or label sent in the same request is written after it
    // and has the last word.
    if (request.category) {
      pii::set_entity_category(stored.registry, request.entity_id, *request.category,
                               stored.profile.categories);
    }
    entity = &stored.registry.entities[position];
    if (request.status) entity->status = *request.status;
    if (request.label) {
      const std::string_view label = util::trim_unicode_space(*request.label);
      // A label of nothing but white space clears the stored one: "  " trims to empty and becomes
      // nullopt, while " Anna " is stored as "Anna". An absent label never gets this far.
      entity->label = label.empty() ? std::nullopt : std::optional<std::string>(label);
    }
    if (request.canonical) {
      const std::string_view canonical = util::trim_unicode_space(*request.canonical);
      // Unlike a label, a canonical name cannot be cleared: a blank one is ignored and the old
      // name stays. A new one is also offered to the entity as a form entered by hand, so that the
      // text can be recognised by the name it is shown under.
      if (!canonical.empty()) {
        entity->canonical = std::string(canonical);
        pii::add_variant_to_entity(stored.registry, entity->id, canonical, pii::PiiSource::manual);
      }
    }
    if (request.is_participant) entity->is_participant = *request.is_participant;
    return {};
  };
  co_return co_await in_frame("update_pii_entity", std::move(db), std::move(s), request.job_id,
                              load_change_save(request.job_id, std::move(edit)));
}

asio::awaitable<Result<std::string>> merge_pii_entities(Db db, Settings s, MergeRequest request) {
  Edit edit = [request](pii::StoredRegistry& stored, std::int64_t) -> Status {
    const pii::MergeOutcome outcome =
        pii::merge_pii_entity_into(stored.registry, request.from_id, request.into_id, true);
    // The order of the tests tells the two failures apart. A merge that was not made but counts
    // dropped forms failed for lack of room; one that counts none failed because an entity was not
    // found. Either way the error stops the save, so no form is lost.
    if (outcome.merged) return {};
    if (outcome.dropped > 0) {
      return fail(
          ErrorCode::invalid_args,
          fmt::format(
              "cannot merge: {} of the forms would not fit (an entity holds at most {} forms); "
              "remove some forms first",
              outcome.dropped, pii::kMaxVariants));
    }
    return fail(ErrorCode::not_found, std::string("merge failed: entity not found"));
  };
  co_return co_await in_frame("merge_pii_entities", std::move(db), std::move(s), request.job_id,
                              load_change_save(request.job_id, std::move(edit)));
}

asio::awaitable<Result<std::string>> dismiss_pii_finding(Db db, Settings s,
                                                         DismissFindingRequest request) {
  Step step = [request](db::Connection& conn, const Profile&) -> Status {
    auto control = TRY(pii::load_pii_control(conn, request.job_id));
    // Without a stored check there is nothing to dismiss, and the command still succeeds and
    // answers with the view.
    if (!control) return {};
    pii::ControlResult& result = *control;
    // An index means something only within the check that numbered it. If the check was run again
    // after the view was drawn, index 2 may now be a different finding, so the request is refused
    // as stale.
    if (result.run_at != request.run_at) {
      return fail(
          ErrorCode::stale,
          std::string(
              "the second-pass findings changed since this view was shown; nothing was dismissed"));
    }
    // An index past the end removes nothing and is not an error: of three findings, 2 erases the
    // last and 3 leaves them all. The test also keeps the iterator arithmetic within the vector.
    if (request.index < result.findings.size()) {
      result.findings.erase(result.findings.begin() + static_cast<std::ptrdiff_t>(request.index));
    }
    return pii::save_pii_control(conn, request.job_id, result);
  };
  co_return co_await in_frame("dismiss_pii_finding", std::move(db), std::move(s), request.job_id,
                              std::move(step));
}

asio::awaitable<Result<std::string>> clear_pii_registry(Db db, Settings s, JobIdRequest request) {
  // Does not go through load_change_save, so clearing a job that was never scanned is not refused
  // with kNoScan.
  Step step = [job_id = request.job_id](db::Connection& conn, const Profile&) {
    return clear_registry(conn, job_id);
  };
  co_return co_await in_frame("clear_pii_registry", std::move(db), std::move(s), request.job_id,
                              std::move(step));
}

asio::awaitable<Result<std::string>> get_pii_state(Db db, Settings s,
                                                   std::shared_ptr<pii::PiiRuns> runs,
                                                   JobIdRequest request) {
  // Written out instead of using in_frame, which always passes an empty progress value. This is
  // the one registry command that reports a run under way.
  const Profile profile = to_profile((co_await settings::settings_snapshot(*s)).pii);
  // Read before the database task is queued, so the percentage in the view may lag slightly behind
  // the run when the task has to wait.
  const std::optional<double> running = runs->get(request.job_id);
  auto task = [job_id = request.job_id, profile, running](db::Connection& conn) {
    return view_text(conn, job_id, profile, running);
  };
  CO_TRY_INTO(auto text, co_await db->run("get_pii_state", std::move(task)));
  co_return text;
}

// ---- Detection ----

namespace {

// What one finished run hands to either command. `state` is already JSON text, and `coded` counts
// all the entities with status coded in the resulting registry, not just those this run created.
struct JobDetection {
  std::string state;
  pii::PiiRunReport report;
  std::uint64_t coded = 0;
};

// Gathers the settings, provider and models folder afresh for each job, so a change made during a
// bulk run applies from the next job on. `states` is a reference held across suspensions: callers
// must keep the object in their own frame and await this at once.
asio::awaitable<Result<pii::DriverContext>> driver_context(const DetectionStates& states,
                                                           const std::string& job_id) {
  const settings::AppSettings record = co_await settings::settings_snapshot(*states.settings);
  llm::ProviderHandle provider = co_await states.dispatch->current();
  // Without a models folder there is no named-entity model: the run goes on with the patterns
  // (and a local language model, if any).
  auto models = models::models_dir();
  if (!models) {
    log::warn("tolvanmere::pii",
              "models folder not found; detecting without the named-entity model: " +
                  models.error().text());
  }
  pii::DriverContext context{*states.runs,
                             *states.ner,
                             models ? *models : std::filesystem::path(),
                             to_profile(record.pii),
                             pii::llm_access(record.pii_llm_enabled, std::move(provider)),
                             {}};
  std::shared_ptr<events::EventEmitter> events = states.events;
  // The callback holds its own shared pointer and a copy of the job id, so it does not depend on
  // `states` while the run reports progress.
  context.emit_progress = [events, job_id](double percent) {
    events::emit_progress(*events, "pii-detect-job", percent, job_id);
  };
  co_return context;
}

// Runs one job without taking a compute permit. Both callers already hold one; acquiring it again
// here could leave the bulk run waiting for itself.
asio::awaitable<Result<JobDetection>> detect_one(const DetectionStates& states,
                                                 std::string job_id) {
  CO_TRY_INTO(auto context, co_await driver_context(states, job_id));
  CO_TRY_INTO(auto outcome,
              co_await pii::detect_pii_for_job(*states.db, std::move(context), job_id));
  JobDetection done{pii::pii_state_to_text(outcome.state), outcome.report, 0};
  for (const pii::PiiEntity& e : outcome.state.entities) {
    if (e.status == exports::EntityStatus::coded) ++done.coded;
  }
  co_return done;
}

}  // namespace

asio::awaitable<Result<std::string>> run_pii_detection(DetectionStates states,
                                                       std::shared_ptr<runtime::ComputeGate> gate,
                                                       JobIdRequest request) {
  // The permit is a local of the coroutine and is given back when the coroutine ends, on failure
  // too. Settings and provider are read only after it is granted, so the run uses those in force
  // when it starts, not when it was requested.
  auto permit = co_await gate->acquire();
  auto done = co_await detect_one(states, request.job_id);
  if (!done) {
    // The run's last event, also when it fails: every view that follows it sees it end.
    events::emit_progress(*states.events, "pii-detect-job", 100.0, request.job_id);
    co_return fail(done.error());
  }
  // Both parts are already JSON text, so they are joined as they are, without parsing the registry
  // view and writing it out again.
  co_return "{\"state\":" + done->state +
      ",\"report\":" + pii::serialize_pii_run_report(done->report) + "}";
}

asio::awaitable<Result<BulkRunReply>> bulk_run_pii_detection(
    DetectionStates states, std::shared_ptr<runtime::ComputeGate> gate, BulkRunRequest request) {
  auto permit = co_await gate->acquire();
  const std::size_t n = request.job_ids.size();
  BulkRunReply reply;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& job_id = request.job_ids[i];
    // This event tracks the whole batch, while "pii-detect-job" tracks a single job. It is sent
    // before each job: four jobs give 0, 25, 50 and 75, and the 100 follows the loop. An empty
    // list skips the loop, so there is no division by zero.
    events::emit_progress(*states.events, "pii-detect",
                          100.0 * static_cast<double>(i) / static_cast<double>(n), job_id);
    auto done = co_await detect_one(states, job_id);
    if (done) {
      reply.total_created += done->report.created;
      reply.results.push_back({job_id, done->report.created, done->coded});
    } else {
      log::warn("tolvanmere::pii::commands", "bulk pii detection failed: " + done.error().text(),
                {{"job_id", job_id}});
      reply.errors.push_back(util::row_failure(job_id, done.error()));
    }
  }
  // Sent even when jobs failed, and without a job id, since it closes the batch and not one job.
  events::emit_progress(*states.events, "pii-detect", 100.0, std::nullopt);
  co_return reply;
}

// ---- The second-pass check ----

namespace {

// The checks run from cheap to costly: the switch and the provider first, then the registry, and
// only then the model. The settings are read after the permit is granted, so switching the feature
// off while the check waits in the queue still stops it.
asio::awaitable<Result<std::string>> control_run(ControlStates states, JobIdRequest request) {
  auto permit = co_await states.gate->acquire();
  const settings::AppSettings record = co_await settings::settings_snapshot(*states.settings);
  const llm::ProviderHandle provider = co_await states.dispatch->current();
  const llm::ProviderCapabilities capabilities = provider->capabilities();
  // The provider that stands in while language-model features are off counts as switched off.
  if (!record.pii_llm_enabled || !capabilities.available) {
    co_return fail(std::string(
        "AI reading is turned off in Settings \u2192 AI, so the second-pass check can't run."));
  }
  // A separate test from the one above: a provider can be available and still not offline. It
  // stands before any transcript is loaded.
  if (!capabilities.offline) {
    co_return fail(std::string(
        "The AI model is set to a cloud provider. The second-pass check only runs with a local "
        "model, so the transcript never leaves this machine."));
  }
  const std::string job_id = request.job_id;
  // The run is entered here, after the refusals over settings and provider, so a check turned down
  // for those never shows up as running.
  states.runs->set(job_id, 0.0);
  pii::PiiRunGuard guard(*states.runs, job_id);
  const Profile profile = to_profile(record.pii);
  auto load = [job_id, profile](db::Connection& conn) {
    return pii::load_control_inputs(conn, job_id, profile);
  };
  CO_TRY_INTO(auto inputs, co_await states.db->run("pii control load", std::move(load)));
  if (!inputs.registry) co_return fail(std::string("Run Find personal data first."));
  // Taken once and given to check_excerpt as the time of this check. dismiss_pii_finding compares
  // the stored run time with the one in its request.
  const std::int64_t run_at = util::now_unix_ms();
  // The model is given these lines, built with the registry's entities and the user's overrides
  // applied, and not the loaded segments themselves.
  const std::vector<std::string> lines = pii::build_pseudonymized_excerpt(
      inputs.segments, inputs.registry->registry.entities, inputs.overrides);
  auto progress = [&](std::size_t done, std::size_t total) {
    const double percent = static_cast<double>(done) * 100.0 / static_cast<double>(total);
    states.runs->set(job_id, percent);
    // Capped at 99 because 100 means the run is over, and the findings are not saved yet: with 12
    // parts, the third gives 25 and the twelfth gives 99. The run table gets the uncapped figure.
    events::emit_progress(*states.events, "pii-detect-job", std::min(percent, 99.0), job_id);
  };
  // The policy comes from the registry's own profile, the one stored with the codes being checked,
  // and not from the current settings.
  CO_TRY_INTO(auto result, co_await pii::check_excerpt(*provider, inputs.registry->profile.policy,
                                                       lines, run_at, progress));
  guard.release();
  auto store = [job_id, profile,
                result = std::move(result)](db::Connection& conn) -> Result<std::string> {
    // Storing the findings and building the answer happen in one database task, so no other change
    // can come between them.
    auto state = TRY(pii::store_control_result(conn, job_id, result, profile));
    return pii::pii_state_to_text(state);
  };
  CO_TRY_INTO(auto text, co_await states.db->run("pii control save", std::move(store)));
  // Sent only after the save, so a view that reloads on this event finds the new findings.
  events::emit_progress(*states.events, "pii-detect-job", 100.0, job_id);
  co_return text;
}

}  // namespace

// A failed check also ends with the run's last event, as a failed detection does.
asio::awaitable<Result<std::string>> run_pii_control(ControlStates states, JobIdRequest request) {
  // The job id and the emitter are kept aside because `states` and `request` are moved into
  // control_run, and both are needed afterwards if it fails. On success control_run has already
  // sent the 100 itself.
  const std::string job_id = request.job_id;
  std::shared_ptr<events::EventEmitter> events = states.events;
  auto done = co_await control_run(std::move(states), std::move(request));
  if (!done) events::emit_progress(*events, "pii-detect-job", 100.0, job_id);
  co_return done;
}

}  // namespace tolvanmere::pii
