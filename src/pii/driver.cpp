/*
 * Takes one job through detection as a chain in which each stage feeds the next: the model check,
 * the load of inputs, the named-entity pass when a model is held, the remaining passes, and the
 * save. An error ends the chain, except that a failed model load costs only the named-entity pass.
 * The percent map is shared between runs and readers, so a mutex guards it, and a guard object
 * ties an entry to the life of its run. Job existence is checked at load and again at save,
 * because the passes in between run outside both database steps.
 */
#include "pii/driver.hpp"

#include <chrono>

#include "db/annotations.hpp"
#include "db/project_store.hpp"
#include "db/segments.hpp"
#include "models/catalogue.hpp"
#include "pii/profile.hpp"
#include "pii/store.hpp"
#include "transcript/segment.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace tolvanmere::pii {
namespace {

constexpr std::string_view kLogTarget = "tolvanmere::pii::driver";

// A job deleted before the run, or while it ran, is reported as every command reports it; its
// registry is not written (its rows would have no job to belong to).
Status job_still_there(db::Connection& conn, std::string_view job_id) {
  auto exists = TRY(db::job_exists(conn, job_id));
  if (!exists) return fail(ErrorCode::not_found, "job not found: " + std::string(job_id));
  return {};
}

}  // namespace

void PiiRuns::set(std::string_view job_id, double percent) {
  std::lock_guard lock(mutex_);
  percent_[std::string(job_id)] = percent;
}

void PiiRuns::clear(std::string_view job_id) {
  std::lock_guard lock(mutex_);
  percent_.erase(std::string(job_id));
}

// An empty optional means that no run is registered, which differs from 0.0, the value a run
// starts with.
std::optional<double> PiiRuns::get(std::string_view job_id) const {
  std::lock_guard lock(mutex_);
  const auto found = percent_.find(std::string(job_id));
  if (found == percent_.end()) return std::nullopt;
  return found->second;
}

PiiRunGuard::PiiRunGuard(PiiRuns& runs, std::string job_id)
    : runs_(&runs), job_id_(std::move(job_id)) {}

PiiRunGuard::~PiiRunGuard() {
  release();
}

// Nulling the pointer makes a second call do nothing. After an early release the destructor
// therefore cannot clear an entry that a later run of the same job has set.
void PiiRunGuard::release() {
  if (runs_) runs_->clear(job_id_);
  runs_ = nullptr;
}

Result<bool> ensure_ner_model(PiiNerState& ner, const std::filesystem::path& models_dir) {
  {
    // The lock covers only this check and is taken again to store the model; the file checks and
    // the load run without it.
    std::lock_guard lock(ner.mutex);
    if (ner.model) return true;
  }
  if (models_dir.empty()) return false;  // no models folder: no model
  const auto model = models_dir / models::names::pii_detector.file;
  const auto tokenizer = models_dir / models::names::pii_tokenizer.file;
  // With an error code passed in, is_regular_file returns false on a failed lookup instead of
  // throwing, so an unreadable path counts as a missing model.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(model, ec) ||
      !std::filesystem::is_regular_file(tokenizer, ec)) {
    return false;
  }
  auto loaded = TRY(load_ner_model(model, tokenizer));
  std::lock_guard lock(ner.mutex);
  ner.model.emplace(std::move(loaded));
  return true;
}

Result<DetectionInputs> load_detection_inputs(db::Connection& conn, std::string_view job_id,
                                              const Profile& settings_profile) {
  TRY(job_still_there(conn, job_id));
  DetectionInputs inputs;
  auto segments = TRY(db::load_job_segments(conn, job_id));
  for (db::SegmentRow& row : segments) {
    // Negative positions are clamped before the cast: -3 becomes 0, where a bare cast would wrap
    // to a huge unsigned number.
    inputs.segments.push_back(
        {std::move(row.text), static_cast<std::uint64_t>(std::max<std::int64_t>(0, row.position))});
  }
  auto speakers = TRY(db::load_job_speakers(conn, job_id));
  for (const db::SpeakerRow& speaker : speakers) {
    // A name equal to the label generated from the speaker key says nothing about a person, so it
    // is left out.
    if (speaker.display_name != transcript::default_speaker_label(speaker.speaker_key)) {
      inputs.speaker_names.push_back(speaker.display_name);
    }
  }
  auto stored = TRY(load_or_import_pii_registry(conn, job_id, settings_profile));
  // A stored registry brings its own profile, which takes precedence over the settings; without
  // one the run starts from the normalised settings and an empty registry.
  if (stored) {
    inputs.profile = std::move(stored->profile);
    inputs.registry = std::move(stored->registry);
  } else {
    inputs.profile = normalize_pii_profile(settings_profile);
  }
  return inputs;
}

asio::awaitable<Result<DetectionOutcome>> detect_pii_for_job(db::DbState& db, DriverContext context,
                                                             std::string job_id) {
  context.runs.set(job_id, 0.0);
  // Clears the entry on each early return of the CO_TRY_INTO steps below as well as on normal
  // completion.
  PiiRunGuard guard(context.runs, job_id);
  auto progress = [&](double percent) {
    context.runs.set(job_id, percent);
    if (context.emit_progress) context.emit_progress(percent);
  };

  auto ensure = [&ner = context.ner, models = context.models_dir] {
    return ensure_ner_model(ner, models);
  };
  const Result<bool> available = co_await util::run_blocking(db.runtime(), std::move(ensure));
  // An error is logged while a plain false stays silent; both leave ner_mentions unset, and the
  // run goes on.
  if (!available) {
    log::warn(kLogTarget, "pii ner load failed; falling back to the LLM vocabulary pass: " +
                              available.error().text());
  }
  auto load = [job_id, profile = context.settings_profile](db::Connection& conn) {
    return load_detection_inputs(conn, job_id, profile);
  };
  CO_TRY_INTO(auto inputs, co_await db.run("pii load", std::move(load)));

  // Unset means that no named-entity pass ran; an empty vector means that it ran and found
  // nothing.
  std::optional<std::vector<LlmMention>> ner_mentions;
  std::uint64_t ner_ms = 0;
  if (available && *available) {
    const auto started = std::chrono::steady_clock::now();
    // Segments and profile are copied into the task because the request below still needs them. An
    // error from inference ends the run, unlike an error from loading the model.
    auto infer = [&ner = context.ner, segments = inputs.segments, profile = inputs.profile] {
      return detect_ner_mentions(ner, segments, profile);
    };
    CO_TRY_INTO(auto found, co_await util::run_blocking(db.runtime(), std::move(infer)));
    ner_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - started)
                                            .count());
    log::info(kLogTarget, "pii ner pass",
              {{"mentions", std::to_string(found.size())}, {"ms", std::to_string(ner_ms)}});
    ner_mentions = std::move(found);
    progress(60.0);
  }

  // Kept for the save, so that the registry is stored with the profile the passes used, which can
  // differ from settings_profile.
  const Profile profile = inputs.profile;
  DetectionRequest request{inputs.profile,
                           std::move(inputs.registry),
                           std::move(ner_mentions),
                           std::move(inputs.segments),
                           inputs.speaker_names,
                           util::now_unix_ms(),
                           context.llm,
                           progress};
  CO_TRY_INTO(auto result, co_await run_detection(std::move(request)));
  // Has to be set before the save lambda is built, since its run_json capture serialises the
  // report at that moment.
  result.report.ner_ms = ner_ms;
  // The job has no percent entry from here on. The closing 100 goes straight to emit_progress for
  // that reason: progress() would put the entry back, and nothing would remove it.
  guard.release();

  auto save = [job_id, profile, settings_profile = context.settings_profile,
               registry = std::move(result.registry),
               run_json = serialize_pii_run_report(result.report)](
                  db::Connection& conn) -> Result<DetectionOutcome> {
    TRY(job_still_there(conn, job_id));
    auto rev =
        TRY(save_pii_registry(conn, job_id, profile, registry, run_json, util::now_unix_ms()));
    TRY(mark_redaction_scanned(conn, job_id));
    auto state = TRY(build_pii_state(conn, job_id, settings_profile, std::nullopt));
    // The report is left empty here and filled in after the save, from the copy the coroutine
    // still holds.
    return DetectionOutcome{{}, rev, std::move(state)};
  };
  CO_TRY_INTO(auto saved, co_await db.run("pii save", std::move(save)));
  saved.report = result.report;
  if (context.emit_progress) context.emit_progress(100.0);
  co_return std::move(saved);
}

}  // namespace tolvanmere::pii
