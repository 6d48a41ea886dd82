// Table rows of the language-model commands; their bodies live in the llm module.
#include "commands/all_commands.hpp"
#include "commands/strict_args.hpp"
#include "llm/cloud_coding.hpp"
#include "llm/commands.hpp"
#include "llm/enhanced_notes.hpp"
#include "llm/product_commands.hpp"
#include "llm/summary_translation.hpp"

namespace tolvanmere::commands {
namespace {

auto dispatch() {
  return arg::state<llm::LlmDispatchState>("llmDispatch");
}
auto keystore() {
  return arg::state<llm::KeyStore>("keystore");
}
auto db_state() {
  return arg::state<db::DbState>("db");
}
// The lookup key is the general word "state", so a search for the type's name will not lead to it.
auto analysis_runs() {
  return arg::state<llm::AnalysisRuns>("state");
}
// Summary and translation runs share this one state, apart from the analysis runs above, so each
// cancel row has to be given the right one of the two.
auto product_runs() {
  return arg::state<llm::ProductRuns>("productRuns");
}
auto gate() {
  return arg::state<llm::ComputeGate>("gate");
}

// Running the transcript analysis, reading and cancelling it.
void register_analysis_commands(CommandTable& table) {
  // The request is moved, as this lambda is its last user. The states come in the order database,
  // dispatch, runs, gate, unlike the summary and translation rows, where the gate stands before
  // the runs.
  table.add(async_command(
      "analyze_transcript",
      [](auto db, auto d, auto r, auto g, llm::AnalyzeTranscriptRequest request) {
        return llm::analyze_transcript(db, d, r, g, std::move(request));
      },
      db_state(), dispatch(), analysis_runs(), gate(),
      arg::object("request", strict(llm::read_analyze_request))));
  // No lambda is needed where a body's own parameters already match the descriptors in order; the
  // function goes into the row directly.
  table.add(async_command("get_pending_analysis", llm::pending_analysis_command, db_state(),
                          arg::text("jobId")));
  // Cancelling an analysis also takes the database, while the summary and translation cancels
  // below work on the run state alone.
  table.add(async_command(
      "cancel_analysis",
      [](auto db, auto r, std::string job_id) {
        return llm::cancel_analysis(db, r, std::move(job_id));
      },
      db_state(), analysis_runs(), arg::text("jobId")));
}

// Taking or leaving the analysis's suggestions: corrections and speaker names.
void register_suggestion_commands(CommandTable& table) {
  // The four rows have one shape, database then request. Each has a reader of its own, so a body
  // and its reader must be changed as a pair.
  table.add(async_command("accept_correction", llm::accept_correction_command, db_state(),
                          arg::object("request", strict(llm::read_accept_correction_request))));
  table.add(async_command("dismiss_correction", llm::dismiss_correction_command, db_state(),
                          arg::object("request", strict(llm::read_dismiss_correction_request))));
  table.add(async_command("accept_speaker_label", llm::accept_speaker_label_command, db_state(),
                          arg::object("request", strict(llm::read_accept_speaker_request))));
  table.add(async_command("dismiss_speaker_label", llm::dismiss_speaker_label_command, db_state(),
                          arg::object("request", strict(llm::read_dismiss_speaker_request))));
}

// Summaries and translations: starting and cancelling their runs.
void register_product_run_commands(CommandTable& table) {
  // Gathers the states of a run into one ProductContext, with the event emitter looked up at the
  // time of the call. The braces fill the members by position, so the order db, d, g, p, emitter
  // has to follow the struct.
  auto context = [](std::shared_ptr<AppHandle> app, auto db, auto d, auto g, auto p) {
    return llm::ProductContext{db, d, g, p, app->states().template get<events::EventEmitter>()};
  };
  // The helper is captured by value because the row outlives this function; a reference to the
  // local would dangle by the time the command runs.
  table.add(async_command(
      "summarize_job",
      [context](std::shared_ptr<AppHandle> app, auto db, auto d, auto g, auto p,
                std::string job_id) {
        return llm::summarize_job(context(app, db, d, g, p), std::move(job_id));
      },
      AppParam{}, db_state(), dispatch(), gate(), product_runs(),
      arg::object("request", strict(llm::read_summarize_request))));
  table.add(async_command(
      "translate_job",
      [context](std::shared_ptr<AppHandle> app, auto db, auto d, auto g, auto p,
                llm::JobLanguageRequest request) {
        return llm::translate_job(context(app, db, d, g, p), std::move(request));
      },
      AppParam{}, db_state(), dispatch(), gate(), product_runs(),
      arg::object("request", strict(llm::read_job_language_request))));
  // Two rows come out of one body: "summary" gives cancel_summary and "translation" gives
  // cancel_translation. The captured pointer refers to a string literal, which lives as long as
  // the program, so copying the pointer is enough.
  for (const char* kind : {"summary", "translation"}) {
    table.add(async_command(
        std::string("cancel_") + kind,
        [kind](std::shared_ptr<llm::ProductRuns> p, std::string job_id) -> llm::CommandResult {
          // The command name and the run kind differ for translations: kind "translation" fails
          // the comparison and becomes "translate", while "summary" stays "summary". The
          // string_view makes this a comparison of characters; two plain char pointers would
          // compare addresses.
          llm::cancel_product_run(*p, kind == std::string_view("summary") ? "summary" : "translate",
                                  job_id);
          // The reply is null in either case and does not tell whether there was a run to cancel.
          co_return Json(nullptr);
        },
        product_runs(), arg::text("jobId")));
  }
}

// The stored translations: listed, edited segment by segment, deleted.
void register_translation_commands(CommandTable& table) {
  // translate_job, this row and delete_translation share read_job_language_request, so a change to
  // that reader reaches all three commands.
  table.add(async_command(
      "list_translations",
      [](std::shared_ptr<db::DbState> db, std::shared_ptr<llm::LlmDispatchState> d,
         llm::JobLanguageRequest request) {
        return llm::list_translations_command(std::move(db), *d, std::move(request));
      },
      db_state(), dispatch(), arg::object("request", strict(llm::read_job_language_request))));
  table.add(async_command("update_segment_translation", llm::update_segment_translation_command,
                          db_state(),
                          arg::object("request", strict(llm::read_update_translation_request))));
  table.add(async_command("delete_translation", llm::delete_translation_command, db_state(),
                          arg::object("request", strict(llm::read_job_language_request))));
}

// The analysis, summary and translation commands.
void register_llm_product_commands(CommandTable& table) {
  register_analysis_commands(table);
  register_suggestion_commands(table);
  register_product_run_commands(table);
  register_translation_commands(table);
}

}  // namespace

// Adds the settings, provider, key and notes rows itself and leaves the analysis, summary and
// translation rows to the product helper called at the end.
void register_llm_commands(CommandTable& table) {
  table.add(async_command(
      "get_llm_settings", [](auto s) { return llm::get_llm_settings(*s); },
      arg::state<settings::SettingsState>("settings")));
  table.add(async_command(
      "set_llm_settings",
      [](auto s, auto keys, auto d, settings::LlmConfig config) {
        return llm::set_llm_settings(*s, std::move(keys), *d, std::move(config));
      },
      arg::state<settings::SettingsState>("settings"), keystore(), dispatch(),
      arg::object("request", strict(llm::read_set_llm_settings_request))));
  table.add(async_command(
      "test_llm_provider", [](auto d) { return llm::test_llm_provider_command(*d); }, dispatch()));
  table.add(async_command("find_llama_server", llm::find_llama_server_command));
  table.add(async_command(
      "get_active_llm_provider_id",
      [](std::shared_ptr<llm::LlmDispatchState> d) -> llm::CommandResult {
        // source and the by-value handle d sit in the coroutine frame and so outlast the await.
        llm::DispatchProviderSource source(*d);
        co_return co_await settings::get_active_llm_provider_id(source);
      },
      dispatch()));
  table.add(async_command(
      "has_llm_api_key",
      [](auto keys, llm::KeyRequest request) {
        return llm::has_llm_api_key(*keys, std::move(request));
      },
      keystore(), arg::object("request", strict(llm::read_provider_request))));
  table.add(async_command(
      "set_llm_api_key",
      [](auto keys, llm::KeyRequest request) {
        return llm::set_llm_api_key(*keys, std::move(request));
      },
      keystore(), arg::object("request", strict(llm::read_key_request))));
  table.add(async_command(
      "clear_llm_api_key",
      [](auto keys, llm::KeyRequest request) {
        return llm::clear_llm_api_key(*keys, std::move(request));
      },
      keystore(), arg::object("request", strict(llm::read_provider_request))));
  table.add(async_command(
      "generate_enhanced_notes",
      [](std::string job_id, std::shared_ptr<AppHandle> app, std::shared_ptr<db::DbState> db,
         std::shared_ptr<llm::LlmDispatchState> d,
         std::shared_ptr<llm::ComputeGate> gate) -> llm::CommandResult {
        // Held in a local for as long as the body runs, because the body receives a bare pointer.
        auto events = app->states().get<events::EventEmitter>();
        // CO_TRY_INTO leaves result as the unwrapped value, so to_json takes it without a
        // dereference.
        CO_TRY_INTO(auto result, co_await llm::generate_enhanced_notes(*db, *d, *gate, events.get(),
                                                                       std::move(job_id)));
        co_return llm::to_json(result);
      },
      arg::text("jobId"), AppParam{}, arg::state<db::DbState>("db"), dispatch(),
      arg::state<llm::ComputeGate>("gate")));
  register_llm_product_commands(table);
}

}  // namespace tolvanmere::commands
