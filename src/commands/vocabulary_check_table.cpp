// Table row of the vocabulary check; its body lives in the Parakeet engine's module.
#include "commands/all_commands.hpp"
#include "stt/parakeet/vocabulary_commands.hpp"

namespace tolvanmere::commands {

void register_vocabulary_commands(CommandTable& table) {
  table.add(async_command("unwritable_vocabulary_terms", stt::parakeet::unwritable_vocabulary_terms,
                          arg::list<std::string>("terms")));
}

}  // namespace tolvanmere::commands
