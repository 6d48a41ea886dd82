#pragma once
// Database steps of the speaker commands: add, rename, merge one speaker into another, and
// remove speakers no segment carries. Each runs on a connection whose mutex the caller holds.
#include "db/speaker_edits.hpp"

namespace tolvanmere::edit {

using db::add_speaker_row;
using db::commit_merge_speakers_error;
using db::delete_src_speaker_error;
using db::merge_speakers_tx;
using db::prune_orphan_speakers_row;
using db::reassign_segments_error;
using db::rename_speaker_row;

}  // namespace tolvanmere::edit
