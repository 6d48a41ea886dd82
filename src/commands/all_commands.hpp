#pragma once
// The application's one command table and the dispatcher the shell installs.
#include "commands/command_table.hpp"
#include "commands/invocation.hpp"

namespace tolvanmere::commands {

// Each module adds its rows in one function; build_command_table calls each once.
void register_inline_commands(CommandTable& table);
void register_settings_commands(CommandTable& table);
void register_llm_commands(CommandTable& table);
void register_app_commands(CommandTable& table);
void register_library_commands(CommandTable& table);
void register_media_commands(CommandTable& table);
void register_job_commands(CommandTable& table);
void register_model_commands(CommandTable& table);
void register_word_commands(CommandTable& table);
void register_vocabulary_commands(CommandTable& table);
void register_vocabulary_store_commands(CommandTable& table);
void register_stt_commands(CommandTable& table);
void register_edit_commands(CommandTable& table);
void register_export_commands(CommandTable& table);
void register_redaction_commands(CommandTable& table);
void register_recording_commands(CommandTable& table);
void register_search_commands(CommandTable& table);
void register_browser_host_commands(CommandTable& table);
void register_transfer_commands(CommandTable& table);
void register_dictation_commands(CommandTable& table);
void register_chat_commands(CommandTable& table);
void register_meeting_prep_commands(CommandTable& table);
void register_assistant_commands(CommandTable& table);
void register_pii_commands(CommandTable& table);

CommandTable build_command_table();

// Every command of the application, built on first use and never changed afterwards.
const CommandTable& command_table();

// The shell's one handler of application commands (names that do not begin with "plugin:"),
// called on the thread that delivered the invocation. Async commands run on the process-wide
// runtime. False: no command has that name and nothing was sent; the shell then rejects the call
// with command_not_found(name).
bool command_dispatcher(CommandInvocation invocation);

}  // namespace tolvanmere::commands
