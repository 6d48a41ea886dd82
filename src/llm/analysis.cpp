#include "llm/analysis.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "edit/edit_requests.hpp"
#include "edit/statements.hpp"
#include "llm/reply_salvage.hpp"
#include "util/text.hpp"

namespace tolvanmere::llm {
namespace {

namespace js = util::json_strict;
constexpr bool kRequired = true;

template <class T, class Reader>
js::Decoded<std::vector<T>> read_list(const js::Value& value, Reader reader) {
  const js::Value::Array* items = value.array();
  if (!items) return std::unexpected(js::invalid_type(value, "a sequence"));
  std::vector<T> out;
  for (const js::Value& item : *items) {
    auto read = reader(item);
    if (!read) return std::unexpected(std::move(read.error()));
    out.push_back(std::move(*read));
  }
  return out;
}

js::Decoded<SpeakerSnap> read_speaker_snap(const js::Value& v) {
  using R = SpeakerSnap;
  static const std::vector<js::Field<R>> fields = {
      js::field("speaker_key", &R::speaker_key, js::read_string, kRequired),
      js::field("display_name", &R::display_name, js::read_string, kRequired),
  };
  return js::read_record<R>(v, {"struct SpeakerSnap", true}, fields, R{});
}

js::Decoded<RawCorrection> read_raw_correction(const js::Value& v) {
  using R = RawCorrection;
  static const std::vector<js::Field<R>> fields = {
      js::field("original", &R::original, js::read_string, kRequired),
      js::field("correction", &R::correction, js::read_string, kRequired),
      js::field("example_segment_id", &R::example_segment_id, js::read_i64, kRequired),
      js::field("example_excerpt", &R::example_excerpt, js::read_string),
      js::field("confidence", &R::confidence, js::read_f32, kRequired),
  };
  return js::read_record<R>(v, {"struct RawCorrection", true}, fields, R{});
}

js::Decoded<RawSpeaker> read_raw_speaker(const js::Value& v) {
  using R = RawSpeaker;
  static const std::vector<js::Field<R>> fields = {
      js::field("speaker_key", &R::speaker_key, js::read_string, kRequired),
      js::field("proposed_name", &R::proposed_name, js::read_string, kRequired),
      js::field("evidence_segment_id", &R::evidence_segment_id, js::read_i64, kRequired),
      js::field("evidence_excerpt", &R::evidence_excerpt, js::read_string),
      js::field("confidence", &R::confidence, js::read_f32, kRequired),
  };
  return js::read_record<R>(v, {"struct RawSpeaker", true}, fields, R{});
}

js::Decoded<RawResponse> read_raw_response(const js::Value& v) {
  using R = RawResponse;
  static const std::vector<js::Field<R>> fields = {
      js::field(
          "corrections", &R::corrections,
          [](const js::Value& x) { return read_list<RawCorrection>(x, read_raw_correction); }),
      js::field("speaker_labels", &R::speaker_labels,
                [](const js::Value& x) { return read_list<RawSpeaker>(x, read_raw_speaker); }),
  };
  return js::read_record<R>(v, {"struct RawResponse"}, fields, R{});
}

js::Decoded<PersistedSpeakers> read_envelope(const js::Value& v) {
  using R = PersistedSpeakers;
  static const std::vector<js::Field<R>> fields = {
      js::field("snapshot", &R::snapshot,
                [](const js::Value& x) { return read_list<SpeakerSnap>(x, read_speaker_snap); }),
      js::field("suggestions", &R::suggestions,
                [](const js::Value& x) {
                  return read_list<SpeakerLabelSuggestion>(x, read_speaker_suggestion);
                }),
  };
  return js::read_record<R>(v, {"struct PersistedSpeakers"}, fields, R{});
}

Status run_update(db::Connection& conn, std::string_view sql, std::string_view job_id,
                  std::string_view text, std::string_view error) {
  auto done = edit::execute(conn, sql, job_id, text);
  if (!done) return fail(fmt::format("{}: {}", error, done.error()));
  return {};
}

}  // namespace

AnalysisStatus parse_analysis_status(std::string_view text) {
  if (text == "running") return AnalysisStatus::running;
  if (text == "stale") return AnalysisStatus::stale;
  if (text == "completed") return AnalysisStatus::completed;
  return AnalysisStatus::idle;
}

std::string_view analysis_status_text(AnalysisStatus status) {
  switch (status) {
    case AnalysisStatus::running:
      return "running";
    case AnalysisStatus::stale:
      return "stale";
    case AnalysisStatus::completed:
      return "completed";
    case AnalysisStatus::idle:
      break;
  }
  return "idle";
}

nlohmann::ordered_json to_json(const TextCorrection& c) {
  nlohmann::ordered_json out;
  out["original"] = c.original;
  out["correction"] = c.correction;
  out["example_segment_id"] = c.example_segment_id;
  out["segment_edit_version"] = c.segment_edit_version;
  out["example_excerpt"] = c.example_excerpt;
  out["confidence"] = js::f32_number(c.confidence);
  return out;
}

nlohmann::ordered_json to_json(const SpeakerLabelSuggestion& s) {
  nlohmann::ordered_json out;
  out["speaker_key"] = s.speaker_key;
  out["proposed_name"] = s.proposed_name;
  out["evidence_segment_id"] = s.evidence_segment_id;
  out["segment_edit_version"] = s.segment_edit_version;
  out["evidence_excerpt"] = s.evidence_excerpt;
  out["confidence"] = js::f32_number(s.confidence);
  return out;
}

nlohmann::ordered_json to_json(const SpeakerSnap& s) {
  nlohmann::ordered_json out;
  out["speaker_key"] = s.speaker_key;
  out["display_name"] = s.display_name;
  return out;
}

js::Decoded<TextCorrection> read_text_correction(const js::Value& v) {
  using R = TextCorrection;
  static const std::vector<js::Field<R>> fields = {
      js::field("original", &R::original, js::read_string, kRequired),
      js::field("correction", &R::correction, js::read_string, kRequired),
      js::field("example_segment_id", &R::example_segment_id, js::read_i64, kRequired),
      js::field("segment_edit_version", &R::segment_edit_version, js::read_i64, kRequired),
      js::field("example_excerpt", &R::example_excerpt, js::read_string),
      js::field("confidence", &R::confidence, js::read_f32, kRequired),
  };
  return js::read_record<R>(v, {"struct TextCorrection", true}, fields, R{});
}

js::Decoded<SpeakerLabelSuggestion> read_speaker_suggestion(const js::Value& v) {
  using R = SpeakerLabelSuggestion;
  static const std::vector<js::Field<R>> fields = {
      js::field("speaker_key", &R::speaker_key, js::read_string, kRequired),
      js::field("proposed_name", &R::proposed_name, js::read_string, kRequired),
      js::field("evidence_segment_id", &R::evidence_segment_id, js::read_i64, kRequired),
      js::field("segment_edit_version", &R::segment_edit_version, js::read_i64, kRequired),
      js::field("evidence_excerpt", &R::evidence_excerpt, js::read_string),
      js::field("confidence", &R::confidence, js::read_f32, kRequired),
  };
  return js::read_record<R>(v, {"struct SpeakerLabelSuggestion", true}, fields, R{});
}

std::vector<TextCorrection> decode_corrections(std::string_view text) {
  auto read = js::decode_text(
      text, [](const js::Value& v) { return read_list<TextCorrection>(v, read_text_correction); });
  return read ? std::move(*read) : std::vector<TextCorrection>{};
}

std::vector<std::string> decode_dismissed(std::string_view text) {
  auto read = js::decode_text(text, js::read_string_list);
  return read ? std::move(*read) : std::vector<std::string>{};
}

PersistedSpeakers decode_speakers_envelope(std::string_view text) {
  if (auto envelope = js::decode_text(text, read_envelope)) return std::move(*envelope);
  auto bare = js::decode_text(text, [](const js::Value& v) {
    return read_list<SpeakerLabelSuggestion>(v, read_speaker_suggestion);
  });
  if (bare) return {{}, std::move(*bare)};
  return {};
}

std::string encode_speakers_envelope(const PersistedSpeakers& envelope) {
  nlohmann::ordered_json out;
  out["snapshot"] = list_json(envelope.snapshot);
  out["suggestions"] = list_json(envelope.suggestions);
  return out.dump();
}

Result<std::optional<AnalysisRecord>> load_analysis_record(db::Connection& conn,
                                                           std::string_view job_id) {
  auto error = [](std::string_view cause) {
    return fail(fmt::format("get llm_analysis: {}", cause));
  };
  auto stmt = conn.prepare(
      "SELECT job_id, last_run_at, last_snapshot_hash,\n"
      "pending_vocab_json, pending_speakers_json,\n"
      "dismissed_terms_json, status\n"
      "FROM llm_analysis WHERE job_id = ?1");
  if (!stmt) return error(stmt.error());
  stmt->bind(1, job_id);
  auto row = stmt->step();
  if (!row) return error(row.error());
  if (!*row) return std::optional<AnalysisRecord>{};
  for (int text_column : {0, 3, 4, 5, 6}) {
    if (stmt->column_type(text_column) != SQLITE_TEXT) {
      return error(fmt::format("column {} is not text", text_column));
    }
  }
  const int run_type = stmt->column_type(1);
  if (run_type != SQLITE_NULL && run_type != SQLITE_INTEGER) {
    return error("column last_run_at is not an integer");
  }
  const int hash_type = stmt->column_type(2);
  if (hash_type != SQLITE_NULL && hash_type != SQLITE_BLOB) {
    return error("column last_snapshot_hash is not a blob");
  }
  AnalysisRecord record;
  record.job_id = stmt->get_text(0);
  record.last_run_at = stmt->get_opt_int(1);
  if (hash_type == SQLITE_BLOB) {
    auto blob = stmt->get_blob(2);
    record.last_snapshot_hash = std::string(blob.begin(), blob.end());
  }
  record.pending_vocab_json = stmt->get_text(3);
  record.pending_speakers_json = stmt->get_text(4);
  record.dismissed_terms_json = stmt->get_text(5);
  record.status = parse_analysis_status(stmt->get_text(6));
  return std::optional<AnalysisRecord>(std::move(record));
}

Status save_pending_speakers(db::Connection& conn, std::string_view job_id, std::string_view text) {
  return run_update(conn, "UPDATE llm_analysis SET pending_speakers_json = ?2 WHERE job_id = ?1",
                    job_id, text, "set pending_speakers_json");
}

Status save_pending_corrections(db::Connection& conn, std::string_view job_id,
                                std::string_view text) {
  return run_update(conn, "UPDATE llm_analysis SET pending_vocab_json = ?2 WHERE job_id = ?1",
                    job_id, text, "set pending_vocab_json");
}

Status save_dismissed_terms(db::Connection& conn, std::string_view job_id, std::string_view text) {
  return run_update(conn, "UPDATE llm_analysis SET dismissed_terms_json = ?2 WHERE job_id = ?1",
                    job_id, text, "set dismissed_terms_json");
}

Status mark_analysis_running(db::Connection& conn, std::string_view job_id) {
  auto done = edit::execute(conn,
                            "INSERT INTO llm_analysis (job_id, status) VALUES (?1, 'running')\n"
                            "         ON CONFLICT(job_id) DO UPDATE SET status = 'running'",
                            job_id);
  if (!done) return fail("set llm_analysis running: " + done.error());
  return {};
}

Status mark_analysis_idle(db::Connection& conn, std::string_view job_id) {
  auto done =
      edit::execute(conn, "UPDATE llm_analysis SET status = 'idle' WHERE job_id = ?1", job_id);
  if (!done) return fail("set llm_analysis idle: " + done.error());
  return {};
}

Status reset_interrupted_analyses(db::Connection& conn) {
  auto done =
      edit::execute(conn, "UPDATE llm_analysis SET status = 'idle' WHERE status = 'running'");
  if (!done) return fail("reset interrupted analyses: " + done.error());
  return {};
}

nlohmann::ordered_json to_json(const AnalysisResult& result) {
  nlohmann::ordered_json out;
  out["corrections"] = list_json(result.corrections);
  out["speaker_labels"] = list_json(result.speaker_labels);
  out["text_snapshot_hash"] = to_hex(result.text_snapshot_hash);
  out["speakers_snapshot"] = list_json(result.speakers_snapshot);
  return out;
}

Status store_analysis_result(db::Connection& conn, std::string_view job_id,
                             std::int64_t run_at_seconds, const AnalysisResult& result) {
  std::string corrections;
  std::string envelope;
  try {
    corrections = list_json(result.corrections).dump();
  } catch (const std::exception& e) {
    return fail(fmt::format("encode corrections: {}", e.what()));
  }
  try {
    envelope = encode_speakers_envelope({result.speakers_snapshot, result.speaker_labels});
  } catch (const std::exception& e) {
    return fail(fmt::format("encode speakers envelope: {}", e.what()));
  }
  auto stmt = conn.prepare(
      "INSERT INTO llm_analysis (\n"
      "             job_id, last_run_at, last_snapshot_hash,\n"
      "             pending_vocab_json, pending_speakers_json, status\n"
      "         ) VALUES (?1, ?2, ?3, ?4, ?5, 'completed')\n"
      "         ON CONFLICT(job_id) DO UPDATE SET\n"
      "             last_run_at = excluded.last_run_at,\n"
      "             last_snapshot_hash = excluded.last_snapshot_hash,\n"
      "             pending_vocab_json = excluded.pending_vocab_json,\n"
      "             pending_speakers_json = excluded.pending_speakers_json,\n"
      "             status = excluded.status");
  if (!stmt) return fail("write llm_analysis completed: " + stmt.error());
  stmt->bind(1, job_id).bind(2, run_at_seconds);
  stmt->bind_blob(3, result.text_snapshot_hash.data(), result.text_snapshot_hash.size());
  stmt->bind(4, corrections).bind(5, envelope);
  if (auto done = stmt->run(); !done) return fail("write llm_analysis completed: " + done.error());
  return {};
}

// ---- Prompt ----

namespace {

constexpr std::string_view kCorrectionsSection =
    "Identify SPEECH-RECOGNITION ERRORS: individual MISHEARD WORDS in the transcript. Emit the "
    "EXACT substring as it appears (in `original`) plus the corrected form (in `correction`).\n"
    "\n"
    "SCOPE OF `original` — this is critical:\n"
    "  - It must be the SMALLEST substring needed to identify the error.\n"
    "  - Almost always exactly ONE word.\n"
    "  - Occasionally 2-3 words ONLY for fixed multi-word proper nouns ('Anwen Roe', 'New York', "
    "'San Francisco') or compound technical terms that are always written together.\n"
    "  - NEVER include surrounding articles ('the', 'a', 'an'), conjunctions ('and', 'or', "
    "'but'), prepositions ('of', 'in', 'with'), or filler around the actual misheard word. If "
    "only one word is suspect, `original` must be just that one word.\n"
    "  - NEVER a whole phrase, clause, or sentence fragment.\n"
    "\n"
    "PHONETIC SIMILARITY RULE — this is the most important constraint:\n"
    "  The `correction` must be ACOUSTICALLY similar to the `original`. A speech-to-text system "
    "mishears phonemes; it does not substitute synonyms. The corrected word must sound enough "
    "like the original that you could plausibly mishear one for the other. Edit distance is a "
    "good proxy — the two should differ by at most a few letters.\n"
    "\n"
    "  EXAMPLES of phonetic similarity (acceptable):\n"
    "    'schlossen' ↔ 'geschlossen'  (missing prefix)\n"
    "    'Stufkopf'  ↔ 'Sturkopf'     (one consonant swap)\n"
    "    'katte'     ↔ 'cat'          (near homophone)\n"
    "    'fife'      ↔ 'five'          (final consonant)\n"
    "    'Synodine'  ↔ 'Synodyne'     (one vowel)\n"
    "\n"
    "  EXAMPLES of semantic substitution (NOT acceptable):\n"
    "    'clock'  ↔ 'machine'          (different words, same idea — REJECT)\n"
    "    'record' ↔ 'album'            (synonyms — REJECT)\n"
    "    'Strat'  ↔ 'Stratocaster'     (truncation vs full form — REJECT)\n"
    "    'saken'  ↔ 'gracious'         (different word entirely — REJECT)\n"
    "    'which'  ↔ 'that'             (grammar preference — REJECT)\n"
    "\n"
    "PROPOSE corrections for:\n"
    "  - Sound-alike substitutions where one word was misheard as another (e.g. 'katte' for "
    "'cat', 'put' for 'pet', 'fife' for 'five').\n"
    "  - Missing prefixes/suffixes from word-boundary errors ('schlossen' for 'geschlossen').\n"
    "  - Garbled near-misses where the model produced a non-word or wrong word ('Stufkopf' for "
    "'Sturkopf').\n"
    "  - Wrong proper nouns where the right spelling is recoverable from context ('Synodine' for "
    "'Synodyne').\n"
    "  - Acronyms transcribed as their pronunciation ('I owe' for 'I/O').\n"
    "\n"
    "DO NOT propose corrections for:\n"
    "  - Already-correct words. If a word sounds plausible and fits the context, leave it.\n"
    "  - SEMANTIC substitutions. If the proposed correction is a synonym or different concept "
    "rather than a phonetic near-miss, REJECT it. ('clock' → 'machine' is wrong even if the idiom "
    "'well-oiled machine' is more common.)\n"
    "  - Multi-word PHRASES. Flag the single wrong word inside the phrase, not the whole phrase.\n"
    "  - Stylistic or grammatical preferences ('clean up' vs 'cleanup'; 'which' vs 'that'). Leave "
    "the transcript's wording alone.\n"
    "  - Truncated forms vs full forms ('Strat' vs 'Stratocaster'). If the speaker said the short "
    "form, that's what the transcript should keep.\n"
    "  - Punctuation, capitalization, or spacing ('coding,' is not a fix for 'coding').\n"
    "  - Filler words, hesitations, or sentence-fragment cleanup.\n"
    "  - Rewording for clarity, conciseness, or style.\n"
    "  - Adding/removing words that aren't a clear mishearing.\n"
    "  - Proper nouns that are spelled consistently in the transcript and look plausible — don't "
    "second-guess names you don't recognize.\n"
    "\n"
    "If a substring looks suspicious but you cannot confidently determine the correction, set "
    "`correction` equal to `original` and lower the confidence — the user will inspect.\n"
    "\n"
    "Each entry covers ONE specific substring in ONE transcript segment. When unsure, OMIT the "
    "suggestion — false positives are much worse than missed ones. ";

constexpr std::string_view kSpeakersSection =
    "Identify speaker NAMES: when a speaker explicitly self-introduces ('Hi, I'm Anwen Roe', 'My "
    "name is …') or is unambiguously addressed by name ('Anwen, what do you think?'), propose a "
    "real human name for that SPEAKER_NN.\n"
    "\n"
    "DO NOT propose:\n"
    "  - Informal address tokens as names ('dude', 'man', 'bro', 'hey').\n"
    "  - Job titles, roles, or pronouns ('the CEO', 'our designer', 'she').\n"
    "  - Random capitalized words just because they appear near the speaker line.\n"
    "  - Names for speakers with NO clear introduction or address — leave them as SPEAKER_NN.\n"
    "  - The same first name for two different speaker_keys; if a name appears but you can't tie "
    "it to one speaker confidently, omit the suggestion.\n"
    "\n"
    "Confidence MUST reflect ambiguity. Prefer leaving a speaker unlabeled to guessing. ";

constexpr std::string_view kOutputSection =
    "Output strict JSON matching this schema. Output ONLY the JSON object, no markdown fences, no "
    "commentary:\n"
    "{\n"
    "  \"corrections\": [\n"
    "    { \"original\": \"...\", \"correction\": \"...\", \"example_segment_id\": <int>, "
    "\"example_excerpt\": \"...\", \"confidence\": 0.0 }\n"
    "  ],\n"
    "  \"speaker_labels\": [\n"
    "    { \"speaker_key\": \"SPEAKER_00\", \"proposed_name\": \"...\", \"evidence_segment_id\": "
    "<int>, \"evidence_excerpt\": \"...\", \"confidence\": 0.0 }\n"
    "  ]\n"
    "}\n"
    "Use an empty array [] for either section if there are no candidates. `original` must be the "
    "exact substring as it appears in the transcript. Confidence is a float between 0.0 and 1.0.";

}  // namespace

std::string render_dismissed_originals(const std::vector<std::string>& dismissed) {
  std::string out;
  for (std::size_t i = 0; i < dismissed.size(); ++i) {
    if (out.size() > 250) {
      out += ", …";
      break;
    }
    if (i > 0) out += ", ";
    out += '"' + dismissed[i] + '"';
  }
  return out;
}

AnalysisPrompt build_analysis_prompt(const TranscriptForLlm& transcript,
                                     const std::vector<std::string>& dismissed, bool vocab,
                                     bool speakers) {
  std::string system =
      "You are a careful transcript reviewer. You will be given a transcript with speaker labels "
      "(SPEAKER_00, SPEAKER_01, etc.) produced by a speech-to-text system. ";
  const std::string name = util::trimmed(transcript.job_name);
  if (!name.empty()) {
    system += "\n\nCONTEXT FOR THIS TRANSCRIPT:\n- File: \"" + name + "\"";
    const std::string folder = transcript.folder_name ? util::trimmed(*transcript.folder_name) : "";
    if (!folder.empty()) system += "\n- Folder: \"" + folder + "\"";
    system +=
        "\nWords that look like proper nouns or domain jargon in this context should be treated "
        "as CORRECT unless an obvious transcription error is visible.\n\n";
  }
  const std::string notes =
      transcript.meeting_notes ? util::trimmed(*transcript.meeting_notes) : "";
  if (!notes.empty()) {
    system += "\n\n--- MEETING NOTES (written by a human during the meeting) ---\n";
    system += truncate_meeting_notes(notes).text;
    system += "\n--- END MEETING NOTES ---\n";
    system +=
        "\nProper nouns, names, and jargon spelled out in these notes are likely correct "
        "spellings. Prefer these spellings ONLY when the transcript already contains an "
        "acoustically similar mistranscription of them; do NOT introduce a note term that does "
        "not appear in the transcript. These notes may also help identify who a SPEAKER_NN is, "
        "even if that person never explicitly introduces themselves in the transcript.\n\n";
  }
  system += "Your job is to identify ";
  system += vocab && speakers ? "TWO things:\n\n1) " : "the following:\n\n";
  if (vocab) {
    system += kCorrectionsSection;
    if (speakers) system += "\n\n2) ";
  }
  if (speakers) system += kSpeakersSection;
  system += "\n\n";
  system += kOutputSection;
  if (vocab && !dismissed.empty()) {
    system +=
        "\n\nThe user has already reviewed and dismissed corrections for the following "
        "substrings. Do NOT propose corrections for them again: " +
        render_dismissed_originals(dismissed) + ".";
  }
  Block lines = format_transcript_lines(transcript.lines);
  std::string user =
      "Analyze the following transcript. Each line is \"<segment_id> SPEAKER_NN: text\".\n\n" +
      lines.text;
  if (lines.truncated) user += "\n(The transcript above was truncated; analyze what's shown.)";
  return {std::move(system), std::move(user)};
}

// ---- Reply ----

namespace {

void strip_fences(std::string_view& text) {
  text = util::trim_unicode_space(text);
  if (text.size() >= 7 && text.starts_with("```json")) {
    text = util::trim_unicode_space_start(text.substr(7));
  } else if (text.size() >= 3 && text.starts_with("```")) {
    text = util::trim_unicode_space_start(text.substr(3));
  }
  if (text.size() >= 3 && text.ends_with("```")) {
    text = util::trim_unicode_space_end(text.substr(0, text.size() - 3));
  }
}

template <class T, class Reader>
std::vector<T> salvage(std::string_view text, std::string_view key, Reader reader) {
  std::vector<T> out;
  for (std::string_view entry : complete_list_entries(text, key)) {
    if (auto read = js::decode_text(entry, reader)) out.push_back(std::move(*read));
  }
  return out;
}

}  // namespace

RawResponse read_analysis_reply(std::string_view reply) {
  std::string_view text = reply;
  strip_fences(text);
  const std::size_t open = text.find('{');
  const std::size_t close = text.rfind('}');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    if (auto strict = js::decode_text(text.substr(open, close - open + 1), read_raw_response)) {
      return std::move(*strict);
    }
  }
  return {salvage<RawCorrection>(text, "corrections", read_raw_correction),
          salvage<RawSpeaker>(text, "speaker_labels", read_raw_speaker)};
}

// ---- Filter ----

namespace {

const std::unordered_set<std::string_view>& stop_words() {
  static const std::unordered_set<std::string_view> words = {
      "a",    "i",    "an",   "or",    "of",    "in",    "on",    "at",    "to",   "by",   "is",
      "be",   "he",   "we",   "it",    "the",   "any",   "all",   "few",   "and",  "but",  "for",
      "are",  "was",  "you",  "she",   "this",  "that",  "very",  "some",  "many", "much", "with",
      "were", "been", "they", "these", "those", "quite", "being", "really"};
  return words;
}

std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  while (true) {
    text = util::trim_unicode_space_start(text);
    if (text.empty()) return words;
    // The word runs to the first white space: find it by trimming the rest from its start.
    std::size_t end = 0;
    while (end < text.size()) {
      std::string_view rest = text.substr(end);
      if (util::trim_unicode_space_start(rest).size() != rest.size()) break;
      UChar32 c;
      std::int32_t i = static_cast<std::int32_t>(end);
      U8_NEXT(text.data(), i, static_cast<std::int32_t>(text.size()), c);
      end = static_cast<std::size_t>(i);
    }
    words.push_back(text.substr(0, end));
    text = text.substr(end);
  }
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    out.push_back(static_cast<char32_t>(c < 0 ? 0xFFFD : c));
  }
  return out;
}

bool usable(float confidence) {
  return std::isfinite(confidence) && confidence > 0.0f;
}

std::string join(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

}  // namespace

std::pair<std::string, std::string> narrow_to_differing_words(std::string_view original,
                                                              std::string_view correction) {
  auto wo = words_of(original);
  auto wc = words_of(correction);
  auto same = [](std::string_view a, std::string_view b) {
    return util::unicode_lower(a) == util::unicode_lower(b);
  };
  std::size_t p = 0;
  while (p < wo.size() && p < wc.size() && same(wo[p], wc[p])) ++p;
  std::size_t eo = wo.size(), ec = wc.size();
  while (eo > p && ec > p && same(wo[eo - 1], wc[ec - 1])) {
    --eo;
    --ec;
  }
  if (p == 0 && eo == wo.size() && ec == wc.size()) {
    return {std::string(original), std::string(correction)};
  }
  return {join(wo, p, eo), join(wc, p, ec)};
}

float word_similarity(std::string_view a, std::string_view b) {
  const std::u32string x = code_points(a), y = code_points(b);
  const std::size_t m = std::max(x.size(), y.size());
  if (m == 0) return 1.0f;
  std::vector<std::size_t> previous(y.size() + 1), current(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t substitution = previous[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
    }
    std::swap(previous, current);
  }
  return 1.0f - static_cast<float>(previous[y.size()]) / static_cast<float>(m);
}

std::vector<TextCorrection> filter_proposed_corrections(std::vector<RawCorrection> raw,
                                                        const SegmentVersions& versions) {
  std::vector<TextCorrection> kept;
  for (RawCorrection& entry : raw) {
    auto version = versions.find(entry.example_segment_id);
    if (version == versions.end() || !usable(entry.confidence)) continue;
    std::string o = util::trimmed(entry.original);
    std::string c = util::trimmed(entry.correction);
    if (o.empty()) continue;
    auto words = words_of(o);
    if (words.size() > 3) continue;
    const std::string lower_o = util::unicode_lower(o);
    if (stop_words().contains(words_of(lower_o).front())) continue;
    const bool flagged = c.empty() || util::unicode_lower(c) == lower_o;
    if (!flagged) {
      auto [narrow_o, narrow_c] = narrow_to_differing_words(o, c);
      if (util::trim_unicode_space(narrow_o).empty() &&
          util::trim_unicode_space(narrow_c).empty()) {
        continue;
      }
      const std::string a = util::unicode_lower(narrow_o), b = util::unicode_lower(narrow_c);
      const std::size_t la = code_points(a).size(), lb = code_points(b).size();
      const std::string_view longer = la >= lb ? a : b, shorter = la >= lb ? b : a;
      if (la > 0 && lb > 0 && longer.find(shorter) != std::string_view::npos &&
          std::max(la, lb) - std::min(la, lb) >= 6) {
        continue;
      }
      if (word_similarity(a, b) < 0.39f) continue;
    }
    kept.push_back({std::move(o), std::move(c), entry.example_segment_id, version->second,
                    std::move(entry.example_excerpt), std::min(entry.confidence, 1.0f)});
  }
  return kept;
}

std::vector<SpeakerLabelSuggestion> filter_speaker_suggestions(std::vector<RawSpeaker> raw,
                                                               const SegmentVersions& versions) {
  std::vector<SpeakerLabelSuggestion> kept;
  for (RawSpeaker& entry : raw) {
    auto version = versions.find(entry.evidence_segment_id);
    if (version == versions.end() || !usable(entry.confidence)) continue;
    if (util::trim_unicode_space(entry.speaker_key).empty() ||
        util::trim_unicode_space(entry.proposed_name).empty()) {
      continue;
    }
    kept.push_back({std::move(entry.speaker_key), std::move(entry.proposed_name),
                    entry.evidence_segment_id, version->second, std::move(entry.evidence_excerpt),
                    std::min(entry.confidence, 1.0f)});
  }
  return kept;
}

void finalize_suggestions(std::vector<TextCorrection>& corrections,
                          std::vector<SpeakerLabelSuggestion>& speakers, bool vocab,
                          bool want_speakers, const std::vector<std::string>& dismissed,
                          const std::vector<SpeakerSnap>& known_speakers) {
  if (!vocab) corrections.clear();
  if (!want_speakers) speakers.clear();
  if (!dismissed.empty()) {
    const std::unordered_set<std::string> gone(dismissed.begin(), dismissed.end());
    std::erase_if(corrections, [&](const TextCorrection& c) {
      return gone.contains(util::unicode_lower(c.original));
    });
  }
  std::unordered_set<std::string> keys;
  for (const SpeakerSnap& snap : known_speakers) keys.insert(snap.speaker_key);
  std::erase_if(speakers,
                [&](const SpeakerLabelSuggestion& s) { return !keys.contains(s.speaker_key); });
  auto by_confidence = [](const auto& a, const auto& b) { return a.confidence > b.confidence; };
  std::stable_sort(corrections.begin(), corrections.end(), by_confidence);
  std::stable_sort(speakers.begin(), speakers.end(), by_confidence);
}

std::vector<SpeakerSnap> speaker_snaps(const TranscriptForLlm& transcript) {
  std::vector<SpeakerSnap> snaps;
  for (const auto& [key, name] : transcript.speaker_names) snaps.push_back({key, name});
  return snaps;
}

asio::awaitable<LlmResult<AnalysisResult>> run_analysis_review(
    const TranscriptForLlm& transcript, const std::vector<std::string>& dismissed,
    const LlmProvider& provider, bool vocab, bool speakers) {
  AnalysisResult result;
  result.text_snapshot_hash = transcript.text_sha256;
  result.speakers_snapshot = speaker_snaps(transcript);
  if (!vocab && !speakers) co_return result;
  AnalysisPrompt prompt = build_analysis_prompt(transcript, dismissed, vocab, speakers);
  std::vector<LlmMessage> messages{{LlmRole::system, std::move(prompt.system)},
                                   {LlmRole::user, std::move(prompt.user)}};
  CompletionParams params{resolve_think_budget("analyze"), 0.2f, 2048, 7, std::nullopt};
  auto reply = co_await provider.complete(std::move(messages), std::move(params));
  if (!reply) co_return std::unexpected(reply.error());
  RawResponse raw = read_analysis_reply(*reply);
  result.corrections =
      filter_proposed_corrections(std::move(raw.corrections), transcript.segment_versions);
  result.speaker_labels =
      filter_speaker_suggestions(std::move(raw.speaker_labels), transcript.segment_versions);
  finalize_suggestions(result.corrections, result.speaker_labels, vocab, speakers, dismissed,
                       result.speakers_snapshot);
  co_return result;
}

}  // namespace tolvanmere::llm
