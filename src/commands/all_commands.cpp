/*
 * Gathers the rows of the command modules into one table and passes invocations to it, with the
 * process-wide runtime; whichever call needs the table first pays for building it.
 */
#include "commands/all_commands.hpp"

#include "util/runtime.hpp"

namespace tolvanmere::commands {

CommandTable build_command_table() {
  CommandTable table;
  register_inline_commands(table);
  register_settings_commands(table);
  register_app_commands(table);
  register_library_commands(table);
  register_job_commands(table);
  register_media_commands(table);
  register_model_commands(table);
  register_word_commands(table);
  register_vocabulary_commands(table);
  register_vocabulary_store_commands(table);
  register_stt_commands(table);
  register_edit_commands(table);
  register_export_commands(table);
  register_recording_commands(table);
  register_llm_commands(table);
  register_search_commands(table);
  register_browser_host_commands(table);
  register_transfer_commands(table);
  register_dictation_commands(table);
  register_chat_commands(table);
  register_meeting_prep_commands(table);
  register_assistant_commands(table);
  register_redaction_commands(table);
  register_pii_commands(table);
  return table;
}

const CommandTable& command_table() {
  // Initialisation of a function-local static is thread-safe: if two threads arrive first
  // together, one builds and the other waits for the finished table. A register function must not
  // call command_table() itself, because re-entering this initialisation is undefined behaviour.
  static const CommandTable table = build_command_table();
  return table;
}

bool command_dispatcher(CommandInvocation invocation) {
  return command_table().dispatch(std::move(invocation), util::Runtime::global());
}

}  // namespace tolvanmere::commands
