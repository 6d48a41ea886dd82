/*
 * Turns the JSON value of each editing command into its typed request record. Each record reader
 * holds a table that ties a JSON key to a member, a value reader and a required flag, and hands it
 * to js::read_record, which fills a fresh record or returns an error. Nested records and lists are
 * read by further readers named in the table, so one call decodes the whole request. Word lists go
 * through read_words_json_text, which parses them as a check. The tables look at shape alone:
 * whether a job exists or a start lies before its end is not looked at here.
 */
#include "edit/edit_requests.hpp"

#include "db/segments.hpp"

namespace tolvanmere::edit {
namespace {

using js::read_i64;
// Names the last argument of js::field. A row without it is an optional key: when the key is
// missing, the member keeps the value that R{} gave it.
constexpr bool kRequired = true;

// Wrapped readers accept null as well as a value, and null gives an empty optional. A missing key
// also leaves the optional empty, so the record cannot tell the two apart.
const auto read_optional_f64 = js::or_null(js::read_f64);
const auto read_optional_bool = js::or_null(js::read_bool);

// Moves an existing highlight, so it carries the id. RestoredHighlight below has none, because its
// row is put back anew.
js::Decoded<HighlightOffsets> read_highlight_offsets(const js::Value& value) {
  using R = HighlightOffsets;
  // Built once, on the first call, and only read afterwards; the language makes that first build
  // safe across threads. The row order is part of the format, since it gives the places of the
  // array form: [12, 0, 5] reads as id 12, start_char 0, end_char 5. The same holds for the other
  // tables here.
  static const std::vector<js::Field<R>> fields = {
      js::field("id", &R::id, read_i64, kRequired),
      js::field("start_char", &R::start_char, read_i64, kRequired),
      js::field("end_char", &R::end_char, read_i64, kRequired),
  };
  return js::read_record<R>(value, {"struct HighlightOffsets"}, fields, R{});
}

}  // namespace

// The word list is stored as sent, but only once it reads as one: a damaged list would later
// read as a segment without words.
js::Decoded<std::string> read_words_json_text(const js::Value& value) {
  // The list must arrive as a JSON string that holds JSON text. An array put there directly fails
  // in read_string.
  auto text = TRY(js::read_string(value));
  // Parsing is only a check: the parsed words are dropped and the sent text is returned unchanged.
  // The error carries the position of the string in the request, with the parser's own message
  // behind the prefix.
  if (auto words = db::parse_words_json(text); !words) {
    return std::unexpected(js::Error{"not a word list: " + words.error().text(), value.at, {}});
  }
  return text;
}

js::Decoded<AddHighlightRequest> read_add_highlight_request(const js::Value& value) {
  using R = AddHighlightRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, kRequired),
      js::field("segment_id", &R::segment_id, read_i64, kRequired),
      js::field("start_char", &R::start_char, read_i64, kRequired),
      js::field("end_char", &R::end_char, read_i64, kRequired),
      js::field("color", &R::color, js::read_string, kRequired),
      js::field("note", &R::note, js::read_optional_string),
  };
  return js::read_record<R>(value, {"struct AddHighlightRequest"}, fields, R{});
}

// Unlike most records here, the three that address an existing highlight put highlight_id before
// job_id. In the array form [12, "a"] reads, while ["a", 12] is refused because read_i64 meets a
// string.
js::Decoded<DeleteHighlightRequest> read_delete_highlight_request(const js::Value& value) {
  using R = DeleteHighlightRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("highlight_id", &R::highlight_id, read_i64, kRequired),
      js::field("job_id", &R::job_id, js::read_string, kRequired),
  };
  return js::read_record<R>(value, {"struct DeleteHighlightRequest"}, fields, R{});
}

// The colour is taken as any string; no list of known colours is consulted at this stage.
js::Decoded<UpdateHighlightColorRequest> read_update_highlight_color_request(
    const js::Value& value) {
  using R = UpdateHighlightColorRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("highlight_id", &R::highlight_id, read_i64, kRequired),
      js::field("job_id", &R::job_id, js::read_string, kRequired),
      js::field("color", &R::color, js::read_string, kRequired),
  };
  return js::read_record<R>(value, {"struct UpdateHighlightColorRequest"}, fields, R{});
}

js::Decoded<UpdateHighlightNoteRequest> read_update_highlight_note_request(const js::Value& value) {
  using R = UpdateHighlightNoteRequest;
  // In the object form the note may be left out, and the record then holds an empty optional, just
  // as for an explicit null. Code behind this reader therefore sees one case, "no note", for both.
  static const std::vector<js::Field<R>> fields = {
      js::field("highlight_id", &R::highlight_id, read_i64, kRequired),
      js::field("job_id", &R::job_id, js::read_string, kRequired),
      js::field("note", &R::note, js::read_optional_string),
  };
  // In the array form the note must be there, as null or a string.
  return js::read_record<R>(value, {"struct UpdateHighlightNoteRequest", true}, fields, R{});
}

// Words are addressed by a time span in whole milliseconds, not by segment or word index. Both
// ends must be JSON integers, so 1500.5 is refused and not rounded.
js::Decoded<SetWordCheckedRequest> read_set_word_checked_request(const js::Value& value) {
  using R = SetWordCheckedRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, kRequired),
      js::field("start_ms", &R::start_ms, read_i64, kRequired),
      js::field("end_ms", &R::end_ms, read_i64, kRequired),
      js::field("checked", &R::checked, js::read_bool, kRequired),
  };
  return js::read_record<R>(value, {"struct SetWordCheckedRequest"}, fields, R{});
}

js::Decoded<MergeSpeakersRequest> read_merge_speakers_request(const js::Value& value) {
  using R = MergeSpeakersRequest;
  // Both speaker keys are plain strings, so nothing would catch them being swapped in this table.
  // In the array form ["a", "S2", "S1"] makes S2 the source and S1 the destination.
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, kRequired),
      js::field("src_speaker_key", &R::src_speaker_key, js::read_string, kRequired),
      js::field("dst_speaker_key", &R::dst_speaker_key, js::read_string, kRequired),
  };
  return js::read_record<R>(value, {"struct MergeSpeakersRequest"}, fields, R{});
}

// Even with a single field the request stays a record: {"job_id": "a"} or ["a"], not the bare
// string.
js::Decoded<PruneOrphanSpeakersRequest> read_prune_orphan_speakers_request(const js::Value& value) {
  using R = PruneOrphanSpeakersRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, kRequired),
  };
  return js::read_record<R>(value, {"struct PruneOrphanSpeakersRequest"}, fields, R{});
}

js::Decoded<AddSpeakerRequest> read_add_speaker_request(const js::Value& value) {
  using R = AddSpeakerRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, kRequired),
      js::field("speaker_key", &R::speaker_key, js::read_string, kRequired),
      js::field("display_name", &R::display_name, js::read_string, kRequired),
      js::field("color", &R::color, js::read_optional_string),
  };
  return js::read_record<R>(value, {"struct AddSpeakerRequest"}, fields, R{});
}

// Takes the keys of read_add_speaker_request without the colour. A colour sent along in the object
// form is an undeclared key and is passed over, so it does not cause a refusal.
js::Decoded<RenameSpeakerRequest> read_rename_speaker_request(const js::Value& value) {
  using R = RenameSpeakerRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, kRequired),
      js::field("speaker_key", &R::speaker_key, js::read_string, kRequired),
      js::field("display_name", &R::display_name, js::read_string, kRequired),
  };
  return js::read_record<R>(value, {"struct RenameSpeakerRequest"}, fields, R{});
}

js::Decoded<UpdateSegmentRequest> read_update_segment_request(const js::Value& value) {
  using R = UpdateSegmentRequest;
  // Highlights may be left out, but words_json may not: text and words are sent together, so that
  // neither is replaced without the other.
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, kRequired),
      js::field("segment_id", &R::segment_id, read_i64, kRequired),
      js::field("text", &R::text, js::read_string, kRequired),
      js::field("words_json", &R::words_json, read_words_json_text, kRequired),
      js::field("highlights", &R::highlights, js::list_of(read_highlight_offsets)),
  };
  return js::read_record<R>(value, {"struct UpdateSegmentRequest"}, fields, R{});
}

namespace {

// Has the rows of read_update_segment_request minus job_id, which the batch gives once for all its
// edits. A key added to one of the two tables usually belongs in the other too.
js::Decoded<SegmentTextEdit> read_segment_text_edit(const js::Value& value) {
  using R = SegmentTextEdit;
  static const std::vector<js::Field<R>> fields = {
      js::field("segment_id", &R::segment_id, read_i64, kRequired),
      js::field("text", &R::text, js::read_string, kRequired),
      js::field("words_json", &R::words_json, read_words_json_text, kRequired),
      js::field("highlights", &R::highlights, js::list_of(read_highlight_offsets)),
  };
  return js::read_record<R>(value, {"struct SegmentTextEdit"}, fields, R{});
}

}  // namespace

js::Decoded<UpdateSegmentsRequest> read_update_segments_request(const js::Value& value) {
  using R = UpdateSegmentsRequest;
  // The element reader runs on each edit, so one damaged word list refuses the whole request
  // before any database work starts. The list itself must be present, but no minimum length is
  // asked for.
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, kRequired),
      js::field("edits", &R::edits, js::list_of(read_segment_text_edit), kRequired),
  };
  return js::read_record<R>(value, {"struct UpdateSegmentsRequest"}, fields, R{});
}

js::Decoded<UpdateSegmentSpeakerRequest> read_update_segment_speaker_request(
    const js::Value& value) {
  using R = UpdateSegmentSpeakerRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, kRequired),
      js::field("segment_id", &R::segment_id, read_i64, kRequired),
      js::field("speaker_key", &R::speaker_key, js::read_string, kRequired),
  };
  return js::read_record<R>(value, {"struct UpdateSegmentSpeakerRequest"}, fields, R{});
}

js::Decoded<SplitSegmentRequest> read_split_segment_request(const js::Value& value) {
  using R = SplitSegmentRequest;
  // The left half sends only its new end, while the right half sends both of its times. The two
  // inner times are separate values, so a pause can lie between the halves: left ending at 4.2 and
  // right starting at 4.6 reads fine. The right half has no id here; the reply returns it.
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, kRequired),
      js::field("left_id", &R::left_id, read_i64, kRequired),
      js::field("left_text", &R::left_text, js::read_string, kRequired),
      js::field("left_words_json", &R::left_words_json, read_words_json_text, kRequired),
      js::field("left_end_seconds", &R::left_end_seconds, js::read_f64, kRequired),
      js::field("right_text", &R::right_text, js::read_string, kRequired),
      js::field("right_words_json", &R::right_words_json, read_words_json_text, kRequired),
      js::field("right_start_seconds", &R::right_start_seconds, js::read_f64, kRequired),
      js::field("right_end_seconds", &R::right_end_seconds, js::read_f64, kRequired),
      js::field("right_speaker_key", &R::right_speaker_key, js::read_string, kRequired),
  };
  return js::read_record<R>(value, {"struct SplitSegmentRequest"}, fields, R{});
}

js::Decoded<MergeSegmentsRequest> read_merge_segments_request(const js::Value& value) {
  using R = MergeSegmentsRequest;
  // The two lengths at the end are optional but not nullable. Left out, they keep the defaults of
  // the db record; sent as null, they are refused, because read_i64 takes integers only.
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, kRequired),
      js::field("left_id", &R::left_id, read_i64, kRequired),
      js::field("right_id", &R::right_id, read_i64, kRequired),
      js::field("merged_text", &R::merged_text, js::read_string, kRequired),
      js::field("merged_words_json", &R::merged_words_json, read_words_json_text, kRequired),
      js::field("merged_end_seconds", &R::merged_end_seconds, js::read_f64, kRequired),
      js::field("left_text_len", &R::left_text_len, read_i64),
      js::field("joiner_len", &R::joiner_len, read_i64),
  };
  return js::read_record<R>(value, {"struct MergeSegmentsRequest"}, fields, R{});
}

js::Decoded<DeleteAcrossSegmentsRequest> read_delete_across_segments_request(
    const js::Value& value) {
  using R = DeleteAcrossSegmentsRequest;
  // The surviving segment is head_id and the ones to go are listed apart, as in head_id 7 with
  // removed_ids [8, 9]. This reader does not compare the two, nor look for repeated ids.
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, kRequired),
      js::field("head_id", &R::head_id, read_i64, kRequired),
      js::field("removed_ids", &R::removed_ids, js::list_of(read_i64), kRequired),
      js::field("merged_text", &R::merged_text, js::read_string, kRequired),
      js::field("merged_words_json", &R::merged_words_json, read_words_json_text, kRequired),
      js::field("merged_end_seconds", &R::merged_end_seconds, js::read_f64, kRequired),
  };
  return js::read_record<R>(value, {"struct DeleteAcrossSegmentsRequest"}, fields, R{});
}

namespace {

js::Decoded<RestoredHighlight> read_restored_highlight(const js::Value& value) {
  using R = RestoredHighlight;
  static const std::vector<js::Field<R>> fields = {
      js::field("start_char", &R::start_char, read_i64, kRequired),
      js::field("end_char", &R::end_char, read_i64, kRequired),
      js::field("color", &R::color, js::read_string, kRequired),
      js::field("note", &R::note, js::read_optional_string),
  };
  return js::read_record<R>(value, {"struct RestoredHighlight"}, fields, R{});
}

// A removed segment is described in full, with both times and its speaker, since its row has to be
// created again. It carries no id; the new ids come back in the reply.
js::Decoded<RestoredSegment> read_restored_segment(const js::Value& value) {
  using R = RestoredSegment;
  static const std::vector<js::Field<R>> fields = {
      js::field("text", &R::text, js::read_string, kRequired),
      js::field("words_json", &R::words_json, read_words_json_text, kRequired),
      js::field("start_seconds", &R::start_seconds, js::read_f64, kRequired),
      js::field("end_seconds", &R::end_seconds, js::read_f64, kRequired),
      js::field("speaker_key", &R::speaker_key, js::read_string, kRequired),
      js::field("highlights", &R::highlights, js::list_of(read_restored_highlight)),
  };
  return js::read_record<R>(value, {"struct RestoredSegment"}, fields, R{});
}

}  // namespace

js::Decoded<RestoreSegmentsRequest> read_restore_segments_request(const js::Value& value) {
  using R = RestoreSegmentsRequest;
  // Highlights come in two places: those of a removed segment are nested in its entry of restored,
  // and those of the head are in head_highlights. Being optional and last, head_highlights does
  // not shift the other places of the array form.
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, kRequired),
      js::field("head_id", &R::head_id, read_i64, kRequired),
      js::field("head_text", &R::head_text, js::read_string, kRequired),
      js::field("head_words_json", &R::head_words_json, read_words_json_text, kRequired),
      js::field("head_end_seconds", &R::head_end_seconds, js::read_f64, kRequired),
      js::field("restored", &R::restored, js::list_of(read_restored_segment), kRequired),
      js::field("head_highlights", &R::head_highlights, js::list_of(read_restored_highlight)),
  };
  return js::read_record<R>(value, {"struct RestoreSegmentsRequest"}, fields, R{});
}

js::Decoded<UpdateParagraphStyleRequest> read_update_paragraph_style_request(
    const js::Value& value) {
  using R = UpdateParagraphStyleRequest;
  // Key and member name are independent, and only the key is matched. A request with job_id in
  // place of jobId is refused: the former is passed over as undeclared and the latter is then
  // missing.
  static const std::vector<js::Field<R>> fields = {
      js::field("jobId", &R::job_id, js::read_string, kRequired),
      js::field("style", &R::style, js::read_string, kRequired),
  };
  return js::read_record<R>(value, {"struct UpdateParagraphStyleRequest"}, fields, R{});
}

// Uses the snake_case key, unlike the style request above, and takes no style:
// reformat_paragraphs_tx uses the one stored with the job.
js::Decoded<ReformatParagraphsRequest> read_reformat_paragraphs_request(const js::Value& value) {
  using R = ReformatParagraphsRequest;
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, js::read_string, kRequired),
  };
  return js::read_record<R>(value, {"struct ReformatParagraphsRequest"}, fields, R{});
}

js::Decoded<UpdateProjectTimecodeRequest> read_update_project_timecode_request(
    const js::Value& value) {
  using R = UpdateProjectTimecodeRequest;
  // The offset is required even when enabled is false. Frame rate and drop frame may be missing or
  // null, so {"jobId": "a", "enabled": false, "offsetSeconds": 0.0} is a complete request.
  static const std::vector<js::Field<R>> fields = {
      js::field("jobId", &R::job_id, js::read_string, kRequired),
      js::field("enabled", &R::enabled, js::read_bool, kRequired),
      js::field("offsetSeconds", &R::offset_seconds, js::read_f64, kRequired),
      js::field("frameRate", &R::frame_rate, read_optional_f64),
      js::field("dropFrame", &R::drop_frame, read_optional_bool),
  };
  return js::read_record<R>(value, {"struct UpdateProjectTimecodeRequest"}, fields, R{});
}

}  // namespace tolvanmere::edit
