/*
 * Turns a job's transcript and its human notes into Markdown notes with a language model and
 * stores them. One database run takes a snapshot; after that the compute permit is acquired, a
 * provider is chosen and its context size decides whether the prompt carries the transcript lines
 * or a digest of them. The reply is saved in a second database run, so no database callback is
 * running while the model works. The snapshot's fingerprint ties a digest to the segments it was
 * made from.
 */
#include "llm/enhanced_notes.hpp"

#include <fmt/format.h>

#include "db/jobs.hpp"
#include "events/transcription_event.hpp"
#include "llm/budget.hpp"
#include "llm/cloud_coding.hpp"
#include "llm/transcript.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tolvanmere::llm {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::llm::enhanced_notes";

// Used through fmt::runtime, so the compiler does not check it against its argument: it must keep
// exactly one {} and double any literal brace. Both forms of the prompt start with it.
constexpr std::string_view kNotesHeader =
    "--- MEETING NOTES (written by a human during the meeting) ---\n{}\n--- END MEETING NOTES "
    "---\n\n";

// What one database run reads for the job. cached_digest is set only if its stored fingerprint
// equals that of the segments read here.
struct Snapshot {
  TranscriptForLlm transcript;
  std::string fingerprint;
  std::optional<std::string> cached_digest;
};

Result<Snapshot> take_snapshot(db::Connection& conn, const std::string& job_id) {
  auto transcript = TRY(load_transcript_for_llm(conn, job_id));
  Snapshot snapshot{std::move(transcript), {}, std::nullopt};
  // Computed from the snapshot's own copy, since `transcript` has been moved from by now.
  snapshot.fingerprint = to_hex(digest_fingerprint(snapshot.transcript.segments));
  auto cached = TRY(load_transcript_digest(conn, job_id));
  // A digest of other segments is left out, as if none were stored.
  if (cached && cached->fingerprint == snapshot.fingerprint) {
    snapshot.cached_digest = std::move(cached->digest);
  }
  return snapshot;
}

}  // namespace

// The title rule has a reader in code: extract_notes_title expects the "# " line first. The
// section headings are only asked for, not checked in this file.
std::string enhanced_notes_system_prompt() {
  return "You turn a meeting transcript plus the participant's own notes into polished meeting "
         "notes.\n"
         "\n"
         "Output MARKDOWN ONLY. Start with a single title line, then EXACTLY these four `##` "
         "sections, in this exact order:\n"
         "\n"
         "# <title>\n"
         "## Summary\n"
         "## Key points\n"
         "## Decisions\n"
         "## Action items\n"
         "\n"
         "Rules:\n"
         "- The title line is a single `# ` heading, 3-8 words, specific to this meeting's "
         "actual content (its main topic or decision). Do NOT use a date. Do NOT use a generic "
         "title like \"Meeting\" or \"Sync\". Do NOT wrap the title in quotes.\n"
         "- Write \"## Summary\" as 2-4 short prose sentences. Write \"## Key points\", \"## "
         "Decisions\", and \"## Action items\" as bullet lists (`- `).\n"
         "- If a section has nothing to report, write a single bullet (or, for Summary, a single "
         "sentence) reading exactly: None noted.\n"
         "- Ground every statement in the transcript. Use the human notes to judge what mattered "
         "to the participant, and to get correct spellings of names, jargon, and proper nouns.\n"
         "- Do NOT invent facts that aren't supported by the transcript or the notes.\n"
         "- No preamble, no commentary, no closing remarks — output starts directly with the "
         "\"# \" title line and ends after the Action items section.";
}

// The prompt for a transcript that does not fit. The notes may be shortened by
// truncate_meeting_notes, while the digest goes in whole.
std::vector<LlmMessage> build_enhanced_notes_prompt(std::string_view notes,
                                                    std::string_view digest) {
  Block notes_block = truncate_meeting_notes(util::trimmed(notes));
  std::string user = fmt::format(fmt::runtime(kNotesHeader), notes_block.text) +
                     "The transcript was too long to include in full, so it is given below as an "
                     "ordered set of section summaries — a faithful condensation of the whole "
                     "meeting, not verbatim quotes. Base the notes on these summaries together "
                     "with the human notes above.\n\n" +
                     std::string(digest);
  return {{LlmRole::system, enhanced_notes_system_prompt()}, {LlmRole::user, std::move(user)}};
}

// Looks only at the first line that is not blank. "# Budget plan" gives "Budget plan"; "##
// Summary" or plain text in that place gives no title, even if a "# " line follows later.
std::optional<std::string> extract_notes_title(std::string_view markdown) {
  while (!markdown.empty()) {
    std::size_t newline = markdown.find('\n');
    std::string_view line = util::trim_unicode_space(markdown.substr(0, newline));
    // Advances before the tests, so that skipping a blank line still makes progress; after the
    // last line the view is empty and the loop ends.
    markdown =
        newline == std::string_view::npos ? std::string_view() : markdown.substr(newline + 1);
    if (line.empty()) continue;
    if (line.size() < 2 || !line.starts_with("# ")) return std::nullopt;
    std::string title = util::trimmed(line.substr(2));
    if (title.empty()) return std::nullopt;
    return title;
  }
  return std::nullopt;
}

asio::awaitable<Result<EnhancedNotesResult>> generate_enhanced_notes(db::DbState& db,
                                                                     LlmDispatchState& dispatch,
                                                                     ComputeGate& gate,
                                                                     events::EventEmitter* events,
                                                                     std::string job_id) {
  // Named, not temporaries of the co_await expressions (see util::run_blocking).
  auto snap = [job_id](db::Connection& conn) { return take_snapshot(conn, job_id); };
  CO_TRY_INTO(auto snapshot, co_await db.run("take_snapshot", std::move(snap)));
  // A reference into `snapshot`, as is `notes` below, so the snapshot must not be moved or changed
  // before the prompt is built.
  const TranscriptForLlm& transcript = snapshot.transcript;
  if (transcript.segments.empty()) {
    co_return fail("nothing to enhance: this job has no transcript segments");
  }
  if (!transcript.meeting_notes) {
    co_return fail(ErrorCode::not_found,
                   "this job has no meeting notes to enhance: enhanced notes require human notes "
                   "taken during a meeting");
  }
  const std::string& notes = *transcript.meeting_notes;

  // Acquired after the two checks, so a job with nothing to enhance does not wait for it. The
  // clock starts afterwards: elapsed_ms leaves out the wait but includes any digest work, the
  // completion and the save.
  auto permit = co_await gate.acquire();
  const auto start = std::chrono::steady_clock::now();
  // The notes are the user's own document: the reply's codes are written as names.
  CO_TRY_INTO(JobProvider chosen, co_await provider_for_job(dispatch, db, job_id, true));
  ProviderHandle provider = chosen.provider;
  log::info(kTarget, "generate enhanced notes via dispatch",
            {{"job_id", job_id}, {"provider", std::string(provider->id())}});
  std::size_t context = co_await provider->context_tokens();
  // The second argument grows with the notes up to a limit: 3000 bytes give 1024 + 1000 = 2024,
  // and from 8000 bytes on it stays at 1024 + 2666 = 3690.
  std::size_t budget =
      prompt_char_budget(context, 1024 + std::min<std::size_t>(notes.size(), 8000) / 3);
  std::vector<std::string> rendered;
  for (const auto& line : transcript.lines) {
    rendered.push_back(fmt::format("{} {}: {}", line.segment_id, line.speaker,
                                   util::trim_unicode_space(line.text)));
  }

  std::vector<LlmMessage> messages;
  std::optional<std::string> new_digest;
  // A digest is used only if the lines need at least two chunks. A single chunk goes in directly,
  // and so does everything when the budget is zero.
  if (budget > 0 && pack_lines_into_chunks(rendered, budget).size() >= 2) {
    auto digest = co_await build_transcript_digest(snapshot.cached_digest, *provider, rendered,
                                                   context, budget);
    if (!digest) co_return fail(llm_error_to_message(digest.error()));
    messages = build_enhanced_notes_prompt(notes, digest->prompt_text);
    // Empty when the builder reports no new digest; the store step then leaves the saved one
    // alone.
    new_digest = std::move(digest->new_digest);
  } else {
    Block notes_block = truncate_meeting_notes(util::trimmed(notes));
    Block lines = format_transcript_lines(transcript.lines);
    // Tells the model that the end is missing, so that it does not take the shown part for the
    // whole meeting.
    std::string suffix =
        lines.truncated
            ? "\n(The transcript above was truncated; write notes based on what's shown.)"
            : "";
    std::string user = fmt::format(fmt::runtime(kNotesHeader), notes_block.text) +
                       "Transcript. Each line is \"<segment_id> SPEAKER_NN: text\".\n\n" +
                       lines.text + suffix;
    messages = {{LlmRole::system, enhanced_notes_system_prompt()},
                {LlmRole::user, std::move(user)}};
  }

  CompletionParams params{resolve_think_budget("enhanced_notes"), 0.4f, 1024, 42, std::nullopt};
  auto reply = co_await provider->complete(std::move(messages), std::move(params));
  if (!reply) co_return fail(llm_error_to_message(reply.error()));
  std::string result_md = util::trimmed(*reply);
  // A blank reply fails before the store step, so notes saved earlier are not overwritten by
  // nothing.
  if (result_md.empty()) {
    co_return fail(llm_error_to_message(
        llm_error(LlmFailure::invalid_response, "LLM returned empty enhanced notes")));
  }

  std::string fingerprint = snapshot.fingerprint;
  // Captures copies, because result_md is still needed for the title, the log and the reply.
  auto store = [job_id, result_md, new_digest,
                fingerprint](db::Connection& conn) -> Result<std::int64_t> {
    TRY(set_enhanced_notes(conn, job_id, result_md));
    TRY(set_enhanced_notes_by(conn, job_id, std::nullopt));
    if (new_digest) {
      // Saved with the fingerprint of the snapshot, not a fresh one. If the segments changed while
      // the model was working, the next take_snapshot sees a different fingerprint and ignores
      // this digest.
      TRY(save_transcript_digest(conn, job_id, *new_digest, fingerprint));
    }
    // Reads the row back to return the stored generation time, or 0 if the column is null.
    auto row = TRY(db::get_job_row(conn, job_id));
    if (!row) return fail(ErrorCode::not_found, "job not found after save: " + job_id);
    return row->enhanced_notes_generated_at.value_or(0);
  };
  CO_TRY_INTO(auto stored, co_await db.run("set_enhanced_notes", std::move(store)));

  EnhancedNotesResult result;
  result.elapsed_ms = static_cast<std::int64_t>(elapsed_ms(start));
  result.generated_at_ms = stored;
  result.suggested_title = extract_notes_title(result_md);
  log::info(kTarget, "generate enhanced notes complete",
            {{"job_id", job_id},
             {"elapsed_ms", std::to_string(result.elapsed_ms)},
             {"chars", std::to_string(result_md.size())},
             {"has_suggested_title", result.suggested_title ? "true" : "false"}});
  // The emitter may be null; the result is then only logged.
  if (events) {
    events::emit_transcription_event(
        *events, events::Log{"info",
                             fmt::format("generated enhanced notes for job {} in {} ms ({} chars)",
                                         job_id, result.elapsed_ms, result_md.size()),
                             job_id});
  }
  // Moved last, after its size and title have been taken; the title is a string of its own, not a
  // view into it.
  result.enhanced_notes_md = std::move(result_md);
  permit.unlock();
  co_return result;
}

}  // namespace tolvanmere::llm
