// Table rows of the personal-data commands; their readers and bodies live in the pii module. The
// registry view and the runs' replies come as JSON text and go out as they are.
#include "commands/all_commands.hpp"
#include "commands/raw_reply.hpp"
#include "commands/strict_args.hpp"
#include "pii/pii_commands.hpp"

namespace tolvanmere::commands {

void register_pii_commands(CommandTable& table) {
  using namespace pii;
  auto db = [] { return arg::state<db::DbState>("db"); };
  auto settings = [] { return arg::state<settings::SettingsState>("settings"); };
  // Takes a strict reader and wraps it for the argument "request", so each row names just its
  // reader. The parameter is generic because the readers return different request types.
  auto request = [](auto reader) { return arg::object("request", strict(reader)); };
  auto dispatch = [] { return arg::state<llm::LlmDispatchState>("llmDispatch"); };
  auto gate = [] { return arg::state<runtime::ComputeGate>("gate"); };
  auto runs = [] { return arg::state<PiiRuns>("runs"); };
  auto events = [] { return arg::shell<events::EventEmitter>("events"); };
  table.add(async_command("get_pii_profile", get_pii_profile, settings()));
  table.add(
      async_command("set_pii_profile", set_pii_profile, settings(), request(read_profile_request)));
  // Besides database and settings this view takes the run state, which the editing rows below do
  // without.
  table.add(async_command("get_pii_state", raw(get_pii_state), db(), settings(), runs(),
                          request(read_job_id_request)));
  // From here to dismiss_pii_finding the rows have one shape: database, settings, request, with
  // the body's JSON text passed through raw.
  table.add(async_command("clear_pii_registry", raw(clear_pii_registry), db(), settings(),
                          request(read_job_id_request)));
  table.add(async_command("set_pii_occurrence_override", raw(set_pii_occurrence_override), db(),
                          settings(), request(read_override_request)));
  table.add(async_command("add_pii_entity", raw(add_pii_entity), db(), settings(),
                          request(read_add_entity_request)));
  // Remove, add and split share read_variant_request; a change to that reader reaches all three.
  table.add(async_command("remove_pii_variant", raw(remove_pii_variant), db(), settings(),
                          request(read_variant_request)));
  table.add(async_command("add_pii_variant", raw(add_pii_variant), db(), settings(),
                          request(read_variant_request)));
  table.add(async_command("split_pii_variant", raw(split_pii_variant), db(), settings(),
                          request(read_variant_request)));
  table.add(async_command("update_pii_entity", raw(update_pii_entity), db(), settings(),
                          request(read_update_entity_request)));
  table.add(async_command("merge_pii_entities", raw(merge_pii_entities), db(), settings(),
                          request(read_merge_request)));
  table.add(async_command("dismiss_pii_finding", raw(dismiss_pii_finding), db(), settings(),
                          request(read_dismiss_finding_request)));
  // Packs the six handles that a detection run needs into one struct, for the single and the bulk
  // row alike. The braces fill DetectionStates by position, so the order dispatch, runs, ner,
  // events must follow its members. The parameters are by-value handles, which is why they can be
  // moved on.
  auto detection = [](Db d, Settings s, std::shared_ptr<llm::LlmDispatchState> dispatch,
                      std::shared_ptr<PiiRuns> runs, std::shared_ptr<PiiNerState> ner,
                      std::shared_ptr<events::EventEmitter> events) {
    return DetectionStates{std::move(d),    std::move(s),   std::move(dispatch),
                           std::move(runs), std::move(ner), std::move(events)};
  };
  // as_raw is called directly because raw would pass the arguments on one to one, while this body
  // wants the states bundled, then the gate, then the request. The gate stays outside the bundle.
  table.add(async_command(
      "run_pii_detection",
      [detection](Db d, Settings s, auto dispatch, auto gate, auto runs, auto ner, auto events,
                  JobIdRequest r) {
        return as_raw(
            run_pii_detection(detection(d, s, dispatch, runs, ner, events), gate, std::move(r)));
      },
      db(), settings(), dispatch(), gate(), runs(), arg::state<PiiNerState>("ner"), events(),
      request(read_job_id_request)));
  // The bulk run's own result goes to the table without as_raw, unlike the single run's JSON text.
  table.add(async_command(
      "bulk_run_pii_detection",
      [detection](Db d, Settings s, auto dispatch, auto gate, auto runs, auto ner, auto events,
                  BulkRunRequest r) {
        return bulk_run_pii_detection(detection(d, s, dispatch, runs, ner, events), gate,
                                      std::move(r));
      },
      db(), settings(), dispatch(), gate(), runs(), arg::state<PiiNerState>("ner"), events(),
      request(read_bulk_run_request)));
  // The control run takes a different bundle: ControlStates is given the gate as a member and no
  // ner state, so the detection helper does not fit.
  table.add(async_command(
      "run_pii_control",
      [](Db d, Settings s, auto dispatch, auto gate, auto runs, auto events, JobIdRequest r) {
        return as_raw(
            run_pii_control(ControlStates{std::move(d), std::move(s), std::move(dispatch),
                                          std::move(gate), std::move(runs), std::move(events)},
                            std::move(r)));
      },
      db(), settings(), dispatch(), gate(), runs(), events(), request(read_job_id_request)));
}

}  // namespace tolvanmere::commands
