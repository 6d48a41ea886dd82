#pragma once
// The bodies of the transcript editing commands: each moves its request into one database task
// on the blocking pool (holding the database mutex for the whole of it) and maps the outcome to
// the reply. None emits an event. A failed task itself reads "join {command}: {cause}"; a
// poisoned lock "db mutex: {cause}".
#include <cstdint>
#include <memory>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "db/db_state.hpp"
#include "edit/edit_requests.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"

namespace tolvanmere::edit {

using Db = std::shared_ptr<db::DbState>;

// {"id": n}
struct HighlightIdReply {
  std::int64_t id = 0;
};
TOLVANMERE_JSON_RECORD(HighlightIdReply, id)
// {"edit_version": n}
struct EditVersionReply {
  std::int64_t edit_version = 0;
};
TOLVANMERE_JSON_RECORD(EditVersionReply, edit_version)
// {"edit_versions": [n, ...]}: each edit's new version, in the order of the edits
struct EditVersionsReply {
  std::vector<std::int64_t> edit_versions;
};
TOLVANMERE_JSON_RECORD(EditVersionsReply, edit_versions)
// {"right_id", "left_edit_version", "right_edit_version"}
struct SplitSegmentReply {
  std::int64_t right_id = 0;
  std::int64_t left_edit_version = 0;
  std::int64_t right_edit_version = 0;
};
TOLVANMERE_JSON_RECORD(SplitSegmentReply, right_id, left_edit_version, right_edit_version)
// {"head_edit_version": n, "ids": [n, ...], "highlight_ids": [n, ...]}: the restored segments'
// ids in document order and the put-back highlights' ids in the order they were sent
struct RestoreSegmentsReply {
  std::int64_t head_edit_version = 0;
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> highlight_ids;
};
TOLVANMERE_JSON_RECORD(RestoreSegmentsReply, head_edit_version, ids, highlight_ids)
// {"updated_segments": n}
struct MergeSpeakersReply {
  std::uint32_t updated_segments = 0;
};
TOLVANMERE_JSON_RECORD(MergeSpeakersReply, updated_segments)
// {"removed": n}
struct PruneOrphanSpeakersReply {
  std::uint32_t removed = 0;
};
TOLVANMERE_JSON_RECORD(PruneOrphanSpeakersReply, removed)
// {"segmentsBefore", "segmentsAfter", "appliedToExisting"}
struct UpdateParagraphStyleResponse {
  std::uint64_t segments_before = 0;
  std::uint64_t segments_after = 0;
  bool applied_to_existing = false;
};
TOLVANMERE_JSON_RECORD(UpdateParagraphStyleResponse, (segments_before, "segmentsBefore"),
                       (segments_after, "segmentsAfter"),
                       (applied_to_existing, "appliedToExisting"))
// {"segments_before", "segments_after"}
struct ReformatParagraphsResponse {
  std::uint64_t segments_before = 0;
  std::uint64_t segments_after = 0;
};
TOLVANMERE_JSON_RECORD(ReformatParagraphsResponse, segments_before, segments_after)

asio::awaitable<Result<HighlightIdReply>> add_highlight(Db db, AddHighlightRequest request);
asio::awaitable<Status> delete_highlight(Db db, DeleteHighlightRequest request);
asio::awaitable<Status> update_highlight_color(Db db, UpdateHighlightColorRequest request);
asio::awaitable<Status> update_highlight_note(Db db, UpdateHighlightNoteRequest request);
asio::awaitable<Status> set_word_checked(Db db, SetWordCheckedRequest request);

asio::awaitable<Result<MergeSpeakersReply>> merge_speakers(Db db, MergeSpeakersRequest request);
asio::awaitable<Result<PruneOrphanSpeakersReply>> prune_orphan_speakers(
    Db db, PruneOrphanSpeakersRequest request);
asio::awaitable<Status> add_speaker(Db db, AddSpeakerRequest request);
asio::awaitable<Status> rename_speaker(Db db, RenameSpeakerRequest request);

asio::awaitable<Result<EditVersionReply>> update_segment(Db db, UpdateSegmentRequest request);
// Every edit or none: a segment that is not the job's stops the batch and nothing is stored.
asio::awaitable<Result<EditVersionsReply>> update_segments(Db db, UpdateSegmentsRequest request);
asio::awaitable<Result<EditVersionReply>> update_segment_speaker(
    Db db, UpdateSegmentSpeakerRequest request);
asio::awaitable<Result<SplitSegmentReply>> split_segment(Db db, SplitSegmentRequest request);
asio::awaitable<Result<EditVersionReply>> merge_segments(Db db, MergeSegmentsRequest request);
asio::awaitable<Result<EditVersionReply>> delete_across_segments(
    Db db, DeleteAcrossSegmentsRequest request);
// Undoes a deletion across segments: every removed segment back, or none.
asio::awaitable<Result<RestoreSegmentsReply>> restore_segments(Db db,
                                                               RestoreSegmentsRequest request);

asio::awaitable<Result<UpdateParagraphStyleResponse>> update_paragraph_style(
    Db db, UpdateParagraphStyleRequest request);
asio::awaitable<Result<ReformatParagraphsResponse>> reformat_paragraphs(
    Db db, ReformatParagraphsRequest request);
asio::awaitable<Status> update_project_timecode(Db db, UpdateProjectTimecodeRequest request);

}  // namespace tolvanmere::edit
