// Table rows of the transcript editing commands; their readers and bodies live in the edit
// module.
#include "commands/all_commands.hpp"
#include "commands/strict_args.hpp"
#include "edit/edit_commands.hpp"

namespace tolvanmere::commands {

// The rows share one shape: the name the interface calls, the body in the edit module, the
// database state, then the request. A new command needs its body and its own reader named side by
// side in one row, since the reader decides what the body receives.
void register_edit_commands(CommandTable& table) {
  using namespace edit;
  // Called once for each row, so the rows share no descriptor object.
  auto db = [] { return arg::state<db::DbState>("db"); };
  // The payload carries a single member named "request", and the command's fields sit inside it.
  // The reader passes through strict here, so a row added with this helper cannot leave that step
  // out.
  auto request = [](auto reader) { return arg::object("request", strict(reader)); };
  table.add(async_command("add_highlight", edit::add_highlight, db(),
                          request(read_add_highlight_request)));
  table.add(async_command("delete_highlight", edit::delete_highlight, db(),
                          request(read_delete_highlight_request)));
  table.add(async_command("update_highlight_color", edit::update_highlight_color, db(),
                          request(read_update_highlight_color_request)));
  table.add(async_command("update_highlight_note", edit::update_highlight_note, db(),
                          request(read_update_highlight_note_request)));
  // The descriptors are positional: the database state comes first and the request second, as the
  // bodies take them. Swapping the two in a row would hand the arguments over in the wrong order.
  table.add(async_command("set_word_checked", edit::set_word_checked, db(),
                          request(read_set_word_checked_request)));
  table.add(async_command("merge_speakers", edit::merge_speakers, db(),
                          request(read_merge_speakers_request)));
  table.add(async_command("prune_orphan_speakers", edit::prune_orphan_speakers, db(),
                          request(read_prune_orphan_speakers_request)));
  table.add(
      async_command("add_speaker", edit::add_speaker, db(), request(read_add_speaker_request)));
  table.add(async_command("rename_speaker", edit::rename_speaker, db(),
                          request(read_rename_speaker_request)));
  // The next three rows have names that differ by little: one segment, several segments, and the
  // speaker of a segment. Each has a reader of its own, so check name, body and reader together
  // when copying a row.
  table.add(async_command("update_segment", edit::update_segment, db(),
                          request(read_update_segment_request)));
  table.add(async_command("update_segments", edit::update_segments, db(),
                          request(read_update_segments_request)));
  table.add(async_command("update_segment_speaker", edit::update_segment_speaker, db(),
                          request(read_update_segment_speaker_request)));
  table.add(async_command("split_segment", edit::split_segment, db(),
                          request(read_split_segment_request)));
  table.add(async_command("merge_segments", edit::merge_segments, db(),
                          request(read_merge_segments_request)));
  table.add(async_command("delete_across_segments", edit::delete_across_segments, db(),
                          request(read_delete_across_segments_request)));
  table.add(async_command("restore_segments", edit::restore_segments, db(),
                          request(read_restore_segments_request)));
  table.add(async_command("update_paragraph_style", edit::update_paragraph_style, db(),
                          request(read_update_paragraph_style_request)));
  table.add(async_command("reformat_paragraphs", edit::reformat_paragraphs, db(),
                          request(read_reformat_paragraphs_request)));
  // The readers are named without a qualifier through the using-directive at the top of this
  // function, while the bodies are spelled with edit::.
  table.add(async_command("update_project_timecode", edit::update_project_timecode, db(),
                          request(read_update_project_timecode_request)));
}

}  // namespace tolvanmere::commands
