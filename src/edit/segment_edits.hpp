#pragma once
// Database steps of the segment editor's commands: rewrite a segment's text and words, give it
// another speaker, split it, merge two segments, and delete across segments. Every rewrite of a
// segment marks it edited and raises its `edit_version` by one in the same statement, and the
// step reads the new version back before it commits, so a reply never carries a version that was
// not stored and a failure leaves nothing stored. Each step runs on a connection whose mutex the
// caller holds and opens and ends its own transaction. The undo of a deletion puts the removed
// segments back.
#include "db/segment_edits.hpp"
#include "edit/edit_requests.hpp"

namespace tolvanmere::edit {

using db::delete_across_segments_tx;
using db::merge_segments_tx;
using db::restore_segments_tx;
using db::split_segment_tx;
using db::SplitResult;
using db::update_highlight_offsets;
using db::update_segment_edit;
using db::update_segment_speaker_tx;
using db::update_segment_tx;

}  // namespace tolvanmere::edit
