#include "edit/edit_commands.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <utility>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "db/job_delete.hpp"
#include "edit/highlight_edits.hpp"
#include "edit/paragraph_edits.hpp"
#include "edit/segment_edits.hpp"
#include "edit/speaker_edits.hpp"
#include "edit/statements.hpp"
#include "edit/timecode_edit.hpp"

namespace tolvanmere::edit {
namespace {

// Once an edit that replaced text is committed, the old text leaves the library's files before
// the edit is acknowledged (segment texts are in the words indexes too).
template <class R>
R wiped(db::Connection& conn, std::string_view change, bool segment_texts, R done) {
  if (done) db::jobs::wipe_after_change(conn, change, segment_texts);
  return done;
}

// Segment texts are in the words indexes too, and merging those rewrites the whole index: a cost
// of the library's size, not of the edit, and typing saves a paragraph every few seconds. So the
// log, which holds only what the edit wrote, is emptied before the reply, and the indexes are
// merged once the text edits pause, on a turn of the database of their own. The library is
// marked as unmerged before the edit, so that an exit or a start within the pause merges it.
constexpr std::chrono::seconds kIndexWipePause{2};
std::atomic<std::uint64_t> latest_text_edit{0};

asio::awaitable<void> wipe_indexes_after_pause(Db db, std::uint64_t edit) {
  asio::steady_timer pause(co_await asio::this_coro::executor, kIndexWipePause);
  std::error_code stopped;
  co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, stopped));
  // A later edit's merge takes this one's text along; a program that ends before merges on its
  // way out, or at its next start when it was killed.
  if (stopped || latest_text_edit.load() != edit) co_return;
  co_await db->run("wipe replaced text", [](db::Connection& conn) -> Status {
    db::jobs::wipe_after_change(conn, "text edits", true);
    return {};
  });
}

// After a committed change of segment texts.
void wipe_replaced_text(Db db, db::Connection& conn, std::string_view change) {
  db::jobs::wipe_after_change(conn, change, false);
  auto& runtime = db->runtime();
  runtime.spawn(wipe_indexes_after_pause(std::move(db), ++latest_text_edit));
}

}  // namespace

asio::awaitable<Result<HighlightIdReply>> add_highlight(Db db, AddHighlightRequest r) {
  auto task = [r = std::move(r)](db::Connection& conn) -> Result<HighlightIdReply> {
    auto id = TRY(
        insert_highlight(conn, r.job_id, r.segment_id, r.start_char, r.end_char, r.color, r.note));
    return HighlightIdReply{id};
  };
  co_return co_await db->run("add_highlight", std::move(task));
}

asio::awaitable<Status> delete_highlight(Db db, DeleteHighlightRequest r) {
  auto task = [r = std::move(r)](db::Connection& conn) {
    return wiped(conn, "delete_highlight", false,
                 delete_highlight_row(conn, r.highlight_id, r.job_id));
  };
  co_return co_await db->run("delete_highlight", std::move(task));
}

asio::awaitable<Status> update_highlight_color(Db db, UpdateHighlightColorRequest r) {
  auto task = [r = std::move(r)](db::Connection& conn) {
    return update_highlight_color_row(conn, r.highlight_id, r.job_id, r.color);
  };
  co_return co_await db->run("update_highlight_color", std::move(task));
}

asio::awaitable<Status> update_highlight_note(Db db, UpdateHighlightNoteRequest r) {
  auto task = [r = std::move(r)](db::Connection& conn) {
    return wiped(conn, "update_highlight_note", false,
                 update_highlight_note_row(conn, r.highlight_id, r.job_id, r.note));
  };
  co_return co_await db->run("update_highlight_note", std::move(task));
}

asio::awaitable<Status> set_word_checked(Db db, SetWordCheckedRequest r) {
  auto task = [r = std::move(r)](db::Connection& conn) {
    return set_word_checked_row(conn, r.job_id, r.start_ms, r.end_ms, r.checked);
  };
  co_return co_await db->run("set_word_checked", std::move(task));
}

asio::awaitable<Result<MergeSpeakersReply>> merge_speakers(Db db, MergeSpeakersRequest r) {
  auto task = [r = std::move(r)](db::Connection& conn) -> Result<MergeSpeakersReply> {
    auto moved = TRY(merge_speakers_tx(conn, r.job_id, r.src_speaker_key, r.dst_speaker_key));
    return MergeSpeakersReply{moved};
  };
  co_return co_await db->run("merge_speakers", std::move(task));
}

asio::awaitable<Result<PruneOrphanSpeakersReply>> prune_orphan_speakers(
    Db db, PruneOrphanSpeakersRequest r) {
  auto task = [r = std::move(r)](db::Connection& conn) -> Result<PruneOrphanSpeakersReply> {
    auto removed = TRY(prune_orphan_speakers_row(conn, r.job_id));
    return PruneOrphanSpeakersReply{removed};
  };
  co_return co_await db->run("prune_orphan_speakers", std::move(task));
}

asio::awaitable<Status> add_speaker(Db db, AddSpeakerRequest r) {
  auto task = [r = std::move(r)](db::Connection& conn) {
    return add_speaker_row(conn, r.job_id, r.speaker_key, r.display_name, r.color);
  };
  co_return co_await db->run("add_speaker", std::move(task));
}

asio::awaitable<Status> rename_speaker(Db db, RenameSpeakerRequest r) {
  auto task = [r = std::move(r)](db::Connection& conn) {
    return wiped(conn, "rename_speaker", false,
                 rename_speaker_row(conn, r.job_id, r.speaker_key, r.display_name));
  };
  co_return co_await db->run("rename_speaker", std::move(task));
}

namespace {

// A database step that changes segment texts and yields the segment's new version, replied as
// {"edit_version": n}.
template <class Request, class Step>
asio::awaitable<Result<EditVersionReply>> versioned(Db db, const char* command, Request request,
                                                    Step step) {
  auto task = [db, request = std::move(request), step,
               command](db::Connection& conn) -> Result<EditVersionReply> {
    TRY(db::jobs::mark_words_unmerged(conn));
    auto version = TRY(step(conn, request));
    wipe_replaced_text(db, conn, command);
    return EditVersionReply{version};
  };
  co_return co_await db->run(command, std::move(task));
}

}  // namespace

asio::awaitable<Result<EditVersionReply>> update_segment(Db db, UpdateSegmentRequest r) {
  return versioned(std::move(db), "update_segment", std::move(r), update_segment_tx);
}

asio::awaitable<Result<EditVersionsReply>> update_segments(Db db, UpdateSegmentsRequest r) {
  auto task = [db, r = std::move(r)](db::Connection& conn) -> Result<EditVersionsReply> {
    TRY(db::jobs::mark_words_unmerged(conn));
    auto tx = TRY(begin(conn, "update_segments tx"));
    EditVersionsReply reply;
    reply.edit_versions.reserve(r.edits.size());
    for (const SegmentTextEdit& e : r.edits) {
      reply.edit_versions.push_back(
          TRY(update_segment_edit(conn, r.job_id, e.segment_id, e.text, e.words_json)));
      TRY(update_highlight_offsets(conn, r.job_id, e.segment_id, e.highlights));
    }
    TRY(commit(tx, "commit update_segments tx"));
    wipe_replaced_text(db, conn, "update_segments");
    return reply;
  };
  co_return co_await db->run("update_segments", std::move(task));
}

// A speaker change leaves the texts, and so the words indexes, as they were: only the log is
// emptied, as for a speaker rename.
asio::awaitable<Result<EditVersionReply>> update_segment_speaker(Db db,
                                                                 UpdateSegmentSpeakerRequest r) {
  auto task = [r = std::move(r)](db::Connection& conn) -> Result<EditVersionReply> {
    auto version =
        TRY(wiped(conn, "update_segment_speaker", false, update_segment_speaker_tx(conn, r)));
    return EditVersionReply{version};
  };
  co_return co_await db->run("update_segment_speaker", std::move(task));
}

asio::awaitable<Result<EditVersionReply>> merge_segments(Db db, MergeSegmentsRequest r) {
  return versioned(std::move(db), "merge_segments", std::move(r), merge_segments_tx);
}

asio::awaitable<Result<EditVersionReply>> delete_across_segments(Db db,
                                                                 DeleteAcrossSegmentsRequest r) {
  return versioned(std::move(db), "delete_across_segments", std::move(r),
                   delete_across_segments_tx);
}

asio::awaitable<Result<SplitSegmentReply>> split_segment(Db db, SplitSegmentRequest r) {
  auto task = [r = std::move(r)](db::Connection& conn) -> Result<SplitSegmentReply> {
    auto split = TRY(split_segment_tx(conn, r));
    return SplitSegmentReply{split.right_id, split.left_edit_version, split.right_edit_version};
  };
  co_return co_await db->run("split_segment", std::move(task));
}

asio::awaitable<Result<RestoreSegmentsReply>> restore_segments(Db db, RestoreSegmentsRequest r) {
  auto task = [db, r = std::move(r)](db::Connection& conn) -> Result<RestoreSegmentsReply> {
    TRY(db::jobs::mark_words_unmerged(conn));
    auto restored = TRY(restore_segments_tx(conn, r));
    wipe_replaced_text(db, conn, "restore_segments");
    return RestoreSegmentsReply{restored.head_edit_version, std::move(restored.ids),
                                std::move(restored.highlight_ids)};
  };
  co_return co_await db->run("restore_segments", std::move(task));
}

asio::awaitable<Result<UpdateParagraphStyleResponse>> update_paragraph_style(
    Db db, UpdateParagraphStyleRequest r) {
  auto task = [r = std::move(r)](db::Connection& conn) -> Result<UpdateParagraphStyleResponse> {
    auto counts = TRY(update_paragraph_style_tx(conn, r.job_id, r.style));
    return UpdateParagraphStyleResponse{counts.before, counts.after, counts.before != counts.after};
  };
  co_return co_await db->run("update_paragraph_style", std::move(task));
}

asio::awaitable<Result<ReformatParagraphsResponse>> reformat_paragraphs(
    Db db, ReformatParagraphsRequest r) {
  auto task = [r = std::move(r)](db::Connection& conn) -> Result<ReformatParagraphsResponse> {
    auto counts = TRY(reformat_paragraphs_tx(conn, r.job_id));
    return ReformatParagraphsResponse{counts.before, counts.after};
  };
  co_return co_await db->run("reformat_paragraphs", std::move(task));
}

asio::awaitable<Status> update_project_timecode(Db db, UpdateProjectTimecodeRequest r) {
  auto task = [r = std::move(r)](db::Connection& conn) {
    return update_project_timecode_row(conn, r);
  };
  co_return co_await db->run("update_project_timecode", std::move(task));
}

}  // namespace tolvanmere::edit
