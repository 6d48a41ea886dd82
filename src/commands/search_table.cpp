// Table rows of the library search and index commands; their readers and bodies live in the
// search module.
#include "search/search_commands.hpp"

#include "commands/all_commands.hpp"
#include "commands/strict_args.hpp"

namespace tolvanmere::commands {
namespace {

using namespace search;

// Looks the services up each time a command runs, not when the table is built. The braces fill
// SearchServices by position, so the order here must follow that type's own.
SearchServices search_services(const AppHandle& app) {
  const auto& s = app.states();
  return {s.get<db::DbState>(), s.get<EmbedState>(), s.get<events::EventEmitter>(),
          s.get<LanguageModelSource>(), s.get<settings::SettingsState>()};
}

IndexServices index_services(const AppHandle& app) {
  const auto& s = app.states();
  // The last slot gets an empty value instead of a looked-up state.
  return {s.get<db::DbState>(),          s.get<EmbedState>(),        s.get<events::EventEmitter>(),
          s.get<runtime::ComputeGate>(), s.get<runtime::JobQueue>(), {}};
}

PrewarmServices prewarm_services(const AppHandle& app) {
  const auto& s = app.states();
  return {s.get<EmbedState>(), s.get<events::EventEmitter>(), s.get<LanguageModelSource>(),
          s.get<runtime::ComputeGate>(), s.get<PrewarmState>()};
}

}  // namespace

void register_search_commands(CommandTable& table) {
  // Every request reader here goes through strict, which feeds it a strict JSON value and converts
  // its decode error to the table's error type.
  auto request = [](auto reader) { return arg::object("request", strict(reader)); };
  // This local hides the namespace db only as a plain name. Before "::" the lookup ignores
  // variables, so db::DbState still names the type; the same holds for settings below.
  auto db = [] { return arg::state<db::DbState>("db"); };
  auto embed = [] { return arg::state<EmbedState>("embed"); };
  auto gate = [] { return arg::state<runtime::ComputeGate>("gate"); };
  auto settings = [] { return arg::state<settings::SettingsState>("settings"); };
  // The database and embed parameters are unnamed because the body takes its services from the app
  // handle, which also supplies the three that have no descriptor here. The descriptors after the
  // lambda stand in the order of its parameters, so a change to one list needs the same change in
  // the other.
  table.add(async_command(
      "library_search",
      [](std::shared_ptr<AppHandle> app, std::shared_ptr<db::DbState>, std::shared_ptr<EmbedState>,
         LibrarySearchRequest r) {
        return run_library_search(search_services(*app), std::move(r));
      },
      arg::app(), db(), embed(), request(read_library_search_request)));
  table.add(async_command(
      "ask_anything",
      [](std::shared_ptr<AppHandle> app, std::shared_ptr<db::DbState>, std::shared_ptr<EmbedState>,
         AskAnythingRequest r) { return ask_anything(search_services(*app), std::move(r)); },
      arg::app(), db(), embed(), request(read_ask_anything_request)));
  // The body takes exactly the described arguments, so it is registered directly, without a lambda
  // to gather services.
  table.add(async_command("set_auto_embed", search::set_auto_embed, settings(),
                          request(read_set_auto_embed_request)));
  table.add(async_command("embedding_status", search::embedding_status, db(), settings(),
                          request(read_embedding_status_request)));
  table.add(async_command(
      "retro_index_all",
      [](std::shared_ptr<AppHandle> app, std::shared_ptr<db::DbState>, std::shared_ptr<EmbedState>,
         std::shared_ptr<runtime::ComputeGate>) {
        return run_retro_index_all(index_services(*app));
      },
      arg::app(), db(), embed(), gate()));
  // Unlike retro_index_all this takes a job: the required text "jobId" is the last descriptor and
  // so the last parameter, moved on into the body.
  table.add(async_command(
      "index_job_dirty",
      [](std::shared_ptr<AppHandle> app, std::shared_ptr<db::DbState>, std::shared_ptr<EmbedState>,
         std::shared_ptr<runtime::ComputeGate>, std::string job_id) {
        return search::index_job_dirty(index_services(*app), std::move(job_id));
      },
      arg::app(), db(), embed(), gate(), arg::text("jobId")));
  table.add(async_command("list_library_speakers", search::list_library_speakers, db(),
                          request(read_list_library_speakers_request)));
  // The one synchronous row of this table. Its argument is read from the member "target", not
  // "request", and the emitter and language model source come from the app handle only.
  table.add(sync_command(
      "prewarm_models",
      [](std::shared_ptr<AppHandle> app, std::shared_ptr<EmbedState>,
         std::shared_ptr<runtime::ComputeGate>, std::shared_ptr<PrewarmState>,
         PrewarmTarget target) { return prewarm_models(prewarm_services(*app), target); },
      arg::app(), embed(), gate(), arg::state<PrewarmState>("prewarm"),
      arg::object("target", strict(read_prewarm_target))));
}

}  // namespace tolvanmere::commands
