/*
 * Writes the two messages of a transcript review: a system text with the instructions and a user
 * text with the transcript lines. build_analysis_prompt assembles the system text from fixed
 * sections chosen by the `vocab` and `speakers` flags, adding the file, folder and meeting notes
 * where they are present. The instructions are closely tied to the filter applied to the reply:
 * several limits stated here are enforced there, and the segment ids printed in the user text are
 * what the filter looks up. A change to one side usually needs a matching look at the other.
 */
#include <fmt/format.h>

#include "llm/analysis.hpp"
#include "llm/analysis_detail.hpp"

namespace tolvanmere::llm {

using util::trimmed;

// ---- Prompt ----

namespace {

// Several rules here have a counterpart in filter_proposed_corrections: the limit of three words,
// the ban on leading articles, the likeness in sound and the short form against the full form.
// Setting `correction` equal to `original` is the form the filter recognises as a flagged word, so
// changing that instruction would send uncertain words through the similarity check instead. The
// pair 'which' and 'that' shows the check at work: four edits over five letters give 0.2, below
// the 0.39 it asks for.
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

// Code checks a proposed name only for a cited segment in the transcript, a usable confidence,
// non-blank fields and a known speaker key. The other rules, such as no job titles and no first
// name shared by two speakers, are held by this wording alone, so loosening it changes what the
// user sees.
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

// The keys are the field names of RawCorrection and RawSpeaker. The segment's edit version is
// deliberately absent from the schema: the filter takes it from the transcript, not from the
// model. The 0.0 is a placeholder, and an entry that really came back with confidence 0.0 would be
// dropped.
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

// Quotes the terms and separates them with commas; an empty list gives an empty string. Shortening
// affects the prompt alone, as finalize_suggestions compares the reply with the full list.
std::string render_dismissed_originals(const std::vector<std::string>& dismissed) {
  std::string out;
  for (std::size_t i = 0; i < dismissed.size(); ++i) {
    // The size is in bytes and is tested before a term is added, so the text can pass 250 by the
    // last term. With eight-letter terms the first takes 10 bytes and later ones 12: 21 terms make
    // exactly 250, a 22nd is still added, and the mark follows at 262 if more remain.
    if (out.size() > 250) {
      out += ", …";
      break;
    }
    if (i > 0) out += ", ";
    out += '"' + dismissed[i] + '"';
  }
  return out;
}

// Text is appended in reading order: context, notes, task, output schema, dismissed terms. At
// least one flag should be set, since otherwise the task has a heading but no content;
// run_analysis_review returns early in that case.
AnalysisPrompt build_analysis_prompt(const TranscriptForLlm& transcript,
                                     const std::vector<std::string>& dismissed, bool vocab,
                                     bool speakers) {
  std::string system =
      "You are a careful transcript reviewer. You will be given a transcript with speaker labels "
      "(SPEAKER_00, SPEAKER_01, etc.) produced by a speech-to-text system. ";
  // The folder is mentioned only together with a file name, so a blank job name leaves out the
  // whole context block, including the advice on proper nouns.
  const std::string name = trimmed(transcript.job_name);
  if (!name.empty()) {
    system += "\n\nCONTEXT FOR THIS TRANSCRIPT:\n- File: \"" + name + "\"";
    const std::string folder = transcript.folder_name ? trimmed(*transcript.folder_name) : "";
    if (!folder.empty()) system += "\n- Folder: \"" + folder + "\"";
    system +=
        "\nWords that look like proper nouns or domain jargon in this context should be treated "
        "as CORRECT unless an obvious transcription error is visible.\n\n";
  }
  // Missing notes and notes of white space alone are treated the same, so no empty notes block is
  // written.
  const std::string notes = transcript.meeting_notes ? trimmed(*transcript.meeting_notes) : "";
  if (!notes.empty()) {
    system += "\n\n--- MEETING NOTES (written by a human during the meeting) ---\n";
    // The end marker is appended after the notes are shortened, so it is present even when they
    // are cut and the model can tell notes from instructions.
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
  // The numbering appears only when both sections are requested. The "1) " here and the "2) "
  // below depend on the same two flags and must change together.
  system += vocab && speakers ? "TWO things:\n\n1) " : "the following:\n\n";
  if (vocab) {
    system += kCorrectionsSection;
    if (speakers) system += "\n\n2) ";
  }
  if (speakers) system += kSpeakersSection;
  system += "\n\n";
  system += kOutputSection;
  // Dismissed terms concern corrections alone, so a review of speaker names leaves them out. The
  // check for an empty list avoids a sentence that ends without any terms.
  if (vocab && !dismissed.empty()) {
    system +=
        "\n\nThe user has already reviewed and dismissed corrections for the following "
        "substrings. Do NOT propose corrections for them again: " +
        render_dismissed_originals(dismissed) + ".";
  }
  // The line format described in the user text must match what format_transcript_lines writes. The
  // model copies the leading segment id into its entries, and an id that is not in the
  // transcript's version map makes the filter drop the entry.
  Block lines = format_transcript_lines(transcript.lines);
  std::string user =
      "Analyze the following transcript. Each line is \"<segment_id> SPEAKER_NN: text\".\n\n" +
      lines.text;
  // Tells the model that the text stops early, so that it does not take the cut for the end of the
  // meeting.
  if (lines.truncated) user += "\n(The transcript above was truncated; analyze what's shown.)";
  return {std::move(system), std::move(user)};
}

}  // namespace tolvanmere::llm
