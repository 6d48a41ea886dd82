// Table rows of the meeting-prep and meeting-notes commands; their readers and bodies live in the
// meetings module.
#include "commands/all_commands.hpp"
#include "commands/raw_reply.hpp"
#include "meetings/prep_commands.hpp"

namespace tolvanmere::commands {

void register_meeting_prep_commands(CommandTable& table) {
  // The database reaches a body at the position where db() stands in its row: last in most of
  // them, first in save_meeting_prep, before events() in link_recording_to_prep.
  auto db = [] { return arg::state<db::DbState>("db"); };
  auto events = [] { return arg::shell<events::EventEmitter>("events"); };
  // raw fits a body that replies with a string of finished JSON; rows without it hand their body's
  // own result type to the table. Adding or dropping raw therefore goes with a change of the
  // body's return type.
  table.add(
      async_command("get_prep_for_job", raw(meetings::get_prep_for_job), arg::text("jobId"), db()));
  table.add(async_command("get_prep_for_recording", raw(meetings::get_prep_for_recording),
                          arg::text("recordingId"), db()));
  table.add(async_command("get_meeting_prep", raw(meetings::get_meeting_prep), arg::text("prepId"),
                          db()));
  table.add(async_command("list_meeting_preps", raw(meetings::list_meeting_preps), db()));
  // The reader is passed bare here, without the strict adapter that other tables put around
  // theirs.
  table.add(async_command("save_meeting_prep", raw(meetings::save_meeting_prep), db(),
                          arg::object("prep", meetings::read_save_prep)));
  table.add(async_command("delete_meeting_prep", meetings::delete_meeting_prep, arg::text("prepId"),
                          db()));
  table.add(async_command("save_meeting_context", meetings::save_meeting_context,
                          arg::text("prepId"), arg::text("contentMd"), db()));
  // Both ids are plain text, so swapping the two descriptors would still compile and hand each id
  // to the other's parameter.
  table.add(async_command("link_job_to_prep", meetings::link_job_to_prep, arg::text("jobId"),
                          arg::text("prepId"), db()));
  // The prep id may be absent here, while link_job_to_prep demands one. This is also the one row
  // of the table that passes the event emitter to its body.
  table.add(async_command("link_recording_to_prep", raw(meetings::link_recording_to_prep),
                          arg::text("recordingId"), arg::optional_text("prepId"), db(), events()));
  // File arguments go through arg::path rather than arg::text, here and in the three file rows
  // that follow.
  table.add(async_command("attach_prep_file", raw(meetings::attach_prep_file), arg::text("prepId"),
                          arg::path("path"), db()));
  table.add(async_command("detach_prep_file", meetings::detach_prep_file, arg::text("prepId"),
                          arg::path("path"), db()));
  table.add(async_command("open_prep_file", meetings::open_prep_file, arg::text("prepId"),
                          arg::path("path"), db()));
  table.add(async_command("set_prep_file_library_job", meetings::set_prep_file_library_job,
                          arg::text("prepId"), arg::path("path"), arg::text("jobId"), db()));
  // Of the three texts, language may be left out; the other two are required.
  table.add(async_command("prep_vocabulary_candidates", raw(meetings::prep_vocabulary_candidates),
                          arg::text("prepId"), arg::text("notesMd"), arg::optional_text("language"),
                          db()));
  table.add(async_command("get_meeting_notes", raw(meetings::get_meeting_notes), arg::text("jobId"),
                          db()));
  table.add(async_command("save_meeting_notes", meetings::save_meeting_notes, arg::text("jobId"),
                          arg::text("contentMd"), db()));
  table.add(async_command("get_meeting_note_draft", raw(meetings::get_meeting_note_draft),
                          arg::text("recordingId"), db()));
  table.add(async_command("save_meeting_note_draft", meetings::save_meeting_note_draft,
                          arg::text("recordingId"), arg::text("contentMd"), db()));
  table.add(async_command("save_enhanced_notes", meetings::save_enhanced_notes, arg::text("jobId"),
                          arg::text("contentMd"), db()));
  // No database here: the row needs just the number and the window service.
  table.add(async_command("set_meeting_popup_height", meetings::set_meeting_popup_height,
                          arg::number("height"), arg::shell<events::WindowService>("windows")));
}

}  // namespace tolvanmere::commands
