// Table row of the word at a playback time; its reader and body live in the transcript module.
#include "commands/all_commands.hpp"
#include "commands/strict_args.hpp"
#include "transcript/word_commands.hpp"

namespace tolvanmere::commands {

void register_word_commands(CommandTable& table) {
  table.add(async_command("get_word_at", transcript::get_word_at, arg::state<db::DbState>("db"),
                          arg::object("request", strict(transcript::read_get_word_at_request))));
}

}  // namespace tolvanmere::commands
