// Table rows of the redaction commands; their readers and bodies live in the redact module.
#include "commands/all_commands.hpp"
#include "commands/strict_args.hpp"
#include "redact/redaction_commands.hpp"

namespace tolvanmere::commands {
namespace {

namespace rd = redact;
using Db = std::shared_ptr<db::DbState>;

// The review of one span: confirm or reject.
auto review(rd::Review review) {
  // The choice is captured by value when the row is built, so it outlives this call and stays
  // fixed for the row. The command's request carries no say in the outcome; the row that was
  // called decides it.
  return [review](Db db, rd::RedactionIdRequest request) {
    return rd::review_redaction(std::move(db), std::move(request), review);
  };
}

}  // namespace

void register_redaction_commands(CommandTable& table) {
  auto db = [] { return arg::state<db::DbState>("db"); };
  auto gate = [] { return arg::state<runtime::ComputeGate>("gate"); };
  auto events = [] { return arg::shell<events::EventEmitter>("events"); };
  auto settings_state = [] { return arg::state<settings::SettingsState>("settings"); };
  auto dispatch = [] { return arg::state<llm::LlmDispatchState>("llmDispatch"); };
  // The body takes the job id alone, so the lambda unpacks the decoded request and moves the one
  // field out of it.
  table.add(async_command(
      "detect_redactions",
      [](Db d, auto dispatch, auto gate, rd::DetectRedactionsRequest r) {
        return rd::detect_redactions(std::move(d), std::move(dispatch), std::move(gate),
                                     std::move(r.job_id));
      },
      db(), dispatch(), gate(),
      arg::object("request", strict(rd::read_detect_redactions_request))));
  // The bulk form adds the event emitter and hands over the list of ids. Its parameters follow the
  // descriptors: database, dispatch, gate, events, request.
  table.add(async_command(
      "bulk_detect_redactions",
      [](Db d, auto dispatch, auto gate, auto events,
         rd::BulkDetectRedactionsRequest r) -> asio::awaitable<Result<rd::BulkDetection>> {
        co_return co_await rd::bulk_detect_redactions(std::move(d), std::move(dispatch),
                                                      std::move(gate), std::move(events),
                                                      std::move(r.job_ids));
      },
      db(), dispatch(), gate(), events(),
      arg::object("request", strict(rd::read_bulk_detect_redactions_request))));
  // Confirm and reject use the same reader and body; apart from the name, the enum value given to
  // review is the whole difference between the two rows.
  table.add(async_command("confirm_redaction", review(rd::Review::confirm), db(),
                          arg::object("request", strict(rd::read_redaction_id_request))));
  table.add(async_command("reject_redaction", review(rd::Review::reject), db(),
                          arg::object("request", strict(rd::read_redaction_id_request))));
  table.add(async_command(
      "export_redacted_job",
      [](Db d, std::shared_ptr<AppHandle> app, rd::ExportRedactedRequest r) {
        // A null app handle is allowed for: registry is then null and the export is still called
        // with it. Otherwise the registry is looked up by type at call time.
        auto registry = app ? app->states().get<exports::PrivacyRegistry>() : nullptr;
        return rd::export_redacted_job(std::move(d), std::move(registry), std::move(r));
      },
      db(), arg::app(), arg::object("request", strict(rd::read_export_redacted_request))));
  // The emitter sits between the database and the app handle here, so the parameter list is not
  // the single export's with one more at the end.
  table.add(async_command(
      "bulk_export_redacted_jobs",
      [](Db d, auto events, std::shared_ptr<AppHandle> app, rd::BulkExportRedactedRequest r) {
        auto registry = app ? app->states().get<exports::PrivacyRegistry>() : nullptr;
        return rd::bulk_export_redacted_jobs(std::move(d), std::move(events), std::move(registry),
                                             std::move(r));
      },
      db(), events(), arg::app(),
      arg::object("request", strict(rd::read_bulk_export_redacted_request))));
  // This setter and the getter below work on the settings state, not on the database that the
  // other rows use.
  table.add(
      async_command("set_redact_export_defaults", rd::set_export_defaults, settings_state(),
                    arg::object("request", strict(rd::read_set_redact_export_defaults_request))));
  table.add(async_command(
      "get_redact_export_defaults",
      [](std::shared_ptr<settings::SettingsState> s)
          -> asio::awaitable<Result<rd::ExportDefaults>> {
        co_return co_await rd::export_defaults(std::move(s));
      },
      settings_state()));
}

}  // namespace tolvanmere::commands
