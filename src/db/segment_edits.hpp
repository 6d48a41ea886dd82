#pragma once
// Database steps of the segment editor's commands: rewrite a segment's text and words, give it
// another speaker, split it, merge two segments, and delete across segments. Every rewrite of a
// segment marks it edited and raises its `edit_version` by one in the same statement, and the
// step reads the new version back before it commits, so a reply never carries a version that was
// not stored and a failure leaves nothing stored. Each step runs on a connection whose mutex the
// caller holds and opens and ends its own transaction.
#include <cstdint>
#include <string_view>
#include <vector>

#include <string>
#include <vector>
#include "db/sqlite.hpp"
#include "util/result.hpp"

namespace tolvanmere::db {

// A highlight's new place in its segment's text, in UTF-16 code units.
struct HighlightOffsets {
  std::int64_t id = 0;
  std::int64_t start_char = 0;
  std::int64_t end_char = 0;
};

struct UpdateSegmentRequest {
  std::string job_id;
  std::int64_t segment_id = 0;
  std::string text;
  std::string words_json;
  std::vector<HighlightOffsets> highlights;
};

struct UpdateSegmentSpeakerRequest {
  std::string job_id;
  std::int64_t segment_id = 0;
  std::string speaker_key;
};

struct SplitSegmentRequest {
  std::string job_id;
  std::int64_t left_id = 0;
  std::string left_text;
  std::string left_words_json;
  double left_end_seconds = 0;
  std::string right_text;
  std::string right_words_json;
  double right_start_seconds = 0;
  double right_end_seconds = 0;
  std::string right_speaker_key;
};

struct MergeSegmentsRequest {
  std::string job_id;
  std::int64_t left_id = 0;
  std::int64_t right_id = 0;
  std::string merged_text;
  std::string merged_words_json;
  double merged_end_seconds = 0;
  std::int64_t left_text_len = 0;
  std::int64_t joiner_len = 1;
};

struct DeleteAcrossSegmentsRequest {
  std::string job_id;
  std::int64_t head_id = 0;
  std::vector<std::int64_t> removed_ids;
  std::string merged_text;
  std::string merged_words_json;
  double merged_end_seconds = 0;
};

// A highlight a deletion across segments dropped, as it was: offsets in UTF-16 code units.
struct RestoredHighlight {
  std::int64_t start_char = 0;
  std::int64_t end_char = 0;
  std::string color;
  std::optional<std::string> note;
};

struct RestoredSegment {
  std::string text;
  std::string words_json;
  double start_seconds = 0;
  double end_seconds = 0;
  std::string speaker_key;
  std::vector<RestoredHighlight> highlights;
};

struct RestoreSegmentsRequest {
  std::string job_id;
  std::int64_t head_id = 0;
  std::string head_text;
  std::string head_words_json;
  double head_end_seconds = 0;
  std::vector<RestoredSegment> restored;
  std::vector<RestoredHighlight> head_highlights;
};

struct RestoredIds {
  std::int64_t head_edit_version = 0;
  std::vector<std::int64_t> ids;
  // The new ids of the highlights put back: the head's first, then each segment's, as sent.
  std::vector<std::int64_t> highlight_ids;
};

struct SplitResult {
  std::int64_t right_id = 0;
  std::int64_t left_edit_version = 0;
  std::int64_t right_edit_version = 0;
};

// Rewrites text and words of one segment of the job and returns its new version; runs inside
// the caller's transaction, if any. Texts: "update segment {id}: {cause}",
// "update_segment_edit: no row for job_id={job} segment_id={id}", "read edit_version: {cause}".
Result<std::int64_t> update_segment_edit(Connection& conn, std::string_view job_id,
                                         std::int64_t segment_id, std::string_view text,
                                         std::string_view words_json);

// Moves the listed highlights of the segment; entries naming no highlight of this segment and
// job change nothing. Texts: "prepare update_highlight_offsets: {cause}",
// "update_highlight_offsets {id}: {cause}".
Status update_highlight_offsets(Connection& conn, std::string_view job_id, std::int64_t segment_id,
                                const std::vector<HighlightOffsets>& highlights);

// The segment's text, words and listed highlight offsets in one transaction; the new version.
Result<std::int64_t> update_segment_tx(Connection& conn, const UpdateSegmentRequest& request);

// The segment's speaker key; the new version. Texts: "update segment speaker {id}: {cause}",
// "update_segment_speaker: no row for job_id={job} segment_id={id}", "read edit_version: {cause}".
Result<std::int64_t> update_segment_speaker_tx(Connection& conn,
                                               const UpdateSegmentSpeakerRequest& request);

// Keeps the row as the left half, inserts the right half after it with the left half's source,
// pushes later positions down by one and shares the highlights out at the cut (the left text's
// length in UTF-16 code units).
Result<SplitResult> split_segment_tx(Connection& conn, const SplitSegmentRequest& request);
// Puts back segments a deletion across segments removed (its undo): the head takes its old text,
// words and end again and the segments return after it with their texts, words, times and
// speakers and the head's meeting channel, later positions moved down, and the head's and each
// segment's highlights are the ones given (those the deletion dropped); all of them or none.
Result<RestoredIds> restore_segments_tx(Connection& conn, const RestoreSegmentsRequest& request);

// Writes the joined segment into the left one, copies the right one's highlights onto it shifted
// by left_text_len + joiner_len, deletes the right one and pulls later positions up by one.
Result<std::int64_t> merge_segments_tx(Connection& conn, const MergeSegmentsRequest& request);

// Rewrites the head, drops its highlights, deletes the removed segments (ids of no segment of the
// job are passed over) and renumbers the job's positions from 0; the head's new version.
Result<std::int64_t> delete_across_segments_tx(Connection& conn,
                                               const DeleteAcrossSegmentsRequest& request);

}  // namespace tolvanmere::db
