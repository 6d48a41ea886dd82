// Table rows of the vocabulary commands; their readers and bodies live in the ingest module.
#include "commands/all_commands.hpp"
#include "commands/raw_reply.hpp"
#include "ingest/vocabulary_store_commands.hpp"

namespace tolvanmere::commands {

// The request readers are handed to arg::object without the strict wrapper, so each must itself
// accept the table's JSON value and return its result type.
void register_vocabulary_store_commands(CommandTable& table) {
  auto db = [] { return arg::state<db::DbState>("db"); };
  table.add(async_command("list_vocabulary", ingest::list_vocabulary, db(),
                          arg::object("request", ingest::read_list_request)));
  table.add(async_command("update_vocabulary_term", ingest::update_vocabulary, db(),
                          arg::object("request", ingest::read_update_request)));
  // The id comes before the database here, unlike in the neighbouring rows, because the
  // descriptors follow the parameter order of delete_vocabulary.
  table.add(
      async_command("delete_vocabulary_term", ingest::delete_vocabulary, arg::integer("id"), db()));
  table.add(async_command("import_vocabulary_csv", ingest::import_csv, db(),
                          arg::object("request", ingest::read_csv_request)));
  table.add(async_command("import_vocabulary", ingest::import_json, db(),
                          arg::object("request", ingest::read_import_request)));
  // The only row whose body is wrapped in raw. The path may be left out.
  table.add(async_command("export_vocabulary", raw(ingest::export_vocabulary), db(),
                          arg::optional_path("path")));
  // Works from a file path and an optional language, without the database.
  table.add(async_command("extract_vocabulary_candidates", ingest::extract_vocabulary_candidates,
                          arg::path("path"), arg::optional_text("language")));
}

}  // namespace tolvanmere::commands
