#pragma once
// The request records of the transcript editing commands and their strict readers: keys compared
// exactly, undeclared keys passed over, a key given twice refused, integers only as JSON integers
// within the signed 64-bit range, and each record also accepted as an array of its field values
// in declaration order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/segment_edits.hpp"
#include "util/json_strict.hpp"

namespace tolvanmere::edit {

namespace js = util::json_strict;

struct AddHighlightRequest {
  std::string job_id;
  std::int64_t segment_id = 0;
  std::int64_t start_char = 0;
  std::int64_t end_char = 0;
  std::string color;
  std::optional<std::string> note;
};

struct DeleteHighlightRequest {
  std::int64_t highlight_id = 0;
  std::string job_id;
};

struct UpdateHighlightColorRequest {
  std::int64_t highlight_id = 0;
  std::string job_id;
  std::string color;
};

struct UpdateHighlightNoteRequest {
  std::int64_t highlight_id = 0;
  std::string job_id;
  std::optional<std::string> note;
};

struct SetWordCheckedRequest {
  std::string job_id;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool checked = false;
};

struct MergeSpeakersRequest {
  std::string job_id;
  std::string src_speaker_key;
  std::string dst_speaker_key;
};

struct PruneOrphanSpeakersRequest {
  std::string job_id;
};

struct AddSpeakerRequest {
  std::string job_id;
  std::string speaker_key;
  std::string display_name;
  std::optional<std::string> color;
};

struct RenameSpeakerRequest {
  std::string job_id;
  std::string speaker_key;
  std::string display_name;
};

// The segment edits are records of the library's own steps.
using db::DeleteAcrossSegmentsRequest;
using db::HighlightOffsets;
using db::MergeSegmentsRequest;
using db::RestoredHighlight;
using db::RestoredSegment;
using db::RestoreSegmentsRequest;
using db::SplitSegmentRequest;
using db::UpdateSegmentRequest;
using db::UpdateSegmentSpeakerRequest;

// One segment's new text of a batch: the fields of a single update without the job.
struct SegmentTextEdit {
  std::int64_t segment_id = 0;
  std::string text;
  std::string words_json;
  std::vector<HighlightOffsets> highlights;
};

// Many segments of one job rewritten together (a Replace All), stored or refused as one.
struct UpdateSegmentsRequest {
  std::string job_id;
  std::vector<SegmentTextEdit> edits;
};

// Sent with camelCase keys: jobId, style.
struct UpdateParagraphStyleRequest {
  std::string job_id;
  std::string style;
};

struct ReformatParagraphsRequest {
  std::string job_id;
};

// Sent with camelCase keys: jobId, enabled, offsetSeconds, frameRate, dropFrame.
struct UpdateProjectTimecodeRequest {
  std::string job_id;
  bool enabled = false;
  double offset_seconds = 0;
  std::optional<double> frame_rate;
  std::optional<bool> drop_frame;
};

// A string holding the JSON text of a word list, checked to parse as one before it is accepted.
js::Decoded<std::string> read_words_json_text(const js::Value& value);

js::Decoded<AddHighlightRequest> read_add_highlight_request(const js::Value& value);
js::Decoded<DeleteHighlightRequest> read_delete_highlight_request(const js::Value& value);
js::Decoded<UpdateHighlightColorRequest> read_update_highlight_color_request(
    const js::Value& value);
js::Decoded<UpdateHighlightNoteRequest> read_update_highlight_note_request(const js::Value& value);
js::Decoded<SetWordCheckedRequest> read_set_word_checked_request(const js::Value& value);
js::Decoded<MergeSpeakersRequest> read_merge_speakers_request(const js::Value& value);
js::Decoded<PruneOrphanSpeakersRequest> read_prune_orphan_speakers_request(const js::Value& value);
js::Decoded<AddSpeakerRequest> read_add_speaker_request(const js::Value& value);
js::Decoded<RenameSpeakerRequest> read_rename_speaker_request(const js::Value& value);
js::Decoded<UpdateSegmentRequest> read_update_segment_request(const js::Value& value);
js::Decoded<UpdateSegmentsRequest> read_update_segments_request(const js::Value& value);
js::Decoded<UpdateSegmentSpeakerRequest> read_update_segment_speaker_request(
    const js::Value& value);
js::Decoded<SplitSegmentRequest> read_split_segment_request(const js::Value& value);
js::Decoded<MergeSegmentsRequest> read_merge_segments_request(const js::Value& value);
js::Decoded<DeleteAcrossSegmentsRequest> read_delete_across_segments_request(
    const js::Value& value);
js::Decoded<RestoreSegmentsRequest> read_restore_segments_request(const js::Value& value);
js::Decoded<UpdateParagraphStyleRequest> read_update_paragraph_style_request(
    const js::Value& value);
js::Decoded<ReformatParagraphsRequest> read_reformat_paragraphs_request(const js::Value& value);
js::Decoded<UpdateProjectTimecodeRequest> read_update_project_timecode_request(
    const js::Value& value);

}  // namespace tolvanmere::edit
