#pragma once
// Transcript analysis: the model reviews a transcript for misheard words and for the names of the
// diarised speakers. This header holds the job's analysis record (its row in `llm_analysis` and
// the JSON of its three list columns), the review's prompt, the tolerant reading of the model's
// reply and the filter that decides which proposals reach the user.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "db/analysis_store.hpp"
#include "db/sqlite.hpp"
#include "llm/provider.hpp"
#include "llm/transcript.hpp"
#include "util/json_record.hpp"
#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace tolvanmere::llm {

// The analysis row and its status live with the other tables.
using db::analysis_status_text;
using db::AnalysisStatus;
using db::parse_analysis_status;

struct TextCorrection {
  std::string original;
  std::string correction;
  std::int64_t example_segment_id = 0;
  std::int64_t segment_edit_version = 0;
  std::string example_excerpt;
  float confidence = 0;
  bool operator==(const TextCorrection&) const = default;
};
TOLVANMERE_JSON_RECORD(TextCorrection, original, correction, example_segment_id,
                       segment_edit_version, example_excerpt,
                       (confidence, util::json_strict::f32_number))

struct SpeakerLabelSuggestion {
  std::string speaker_key;
  std::string proposed_name;
  std::int64_t evidence_segment_id = 0;
  std::int64_t segment_edit_version = 0;
  std::string evidence_excerpt;
  float confidence = 0;
  bool operator==(const SpeakerLabelSuggestion&) const = default;
};
TOLVANMERE_JSON_RECORD(SpeakerLabelSuggestion, speaker_key, proposed_name, evidence_segment_id,
                       segment_edit_version, evidence_excerpt,
                       (confidence, util::json_strict::f32_number))

struct SpeakerSnap {
  std::string speaker_key;
  std::string display_name;
  bool operator==(const SpeakerSnap&) const = default;
};
TOLVANMERE_JSON_RECORD(SpeakerSnap, speaker_key, display_name)

struct PersistedSpeakers {
  std::vector<SpeakerSnap> snapshot;
  std::vector<SpeakerLabelSuggestion> suggestions;
};

template <class T>
nlohmann::ordered_json list_json(const std::vector<T>& items) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

// Record readers: object or positional array form, every record of a list readable or none.
util::json_strict::Decoded<TextCorrection> read_text_correction(const util::json_strict::Value& v);
util::json_strict::Decoded<SpeakerLabelSuggestion> read_speaker_suggestion(
    const util::json_strict::Value& v);
// A stored list column; an unreadable text is an empty list.
std::vector<TextCorrection> decode_corrections(std::string_view text);
std::vector<std::string> decode_dismissed(std::string_view text);
// Object form, positional form or the older bare list of suggestions; never fails.
PersistedSpeakers decode_speakers_envelope(std::string_view text);
std::string encode_speakers_envelope(const PersistedSpeakers& envelope);

using db::AnalysisRecord;
using db::load_analysis_record;
using db::mark_analysis_idle;
using db::mark_analysis_running;
using db::reset_interrupted_analyses;
using db::save_dismissed_terms;
using db::save_pending_corrections;
using db::save_pending_speakers;

struct AnalysisResult {
  std::vector<TextCorrection> corrections;
  std::vector<SpeakerLabelSuggestion> speaker_labels;
  Sha256 text_snapshot_hash{};
  std::vector<SpeakerSnap> speakers_snapshot;
};
TOLVANMERE_JSON_RECORD(AnalysisResult, corrections, speaker_labels, (text_snapshot_hash, to_hex),
                       speakers_snapshot)

// Writes the result with status completed; the dismissed list is left alone.
Status store_analysis_result(db::Connection& conn, std::string_view job_id,
                             std::int64_t run_at_seconds, const AnalysisResult& result);

// ---- The review ----

struct RawCorrection {
  std::string original;
  std::string correction;
  std::int64_t example_segment_id = 0;
  std::string example_excerpt;
  float confidence = 0;
};

struct RawSpeaker {
  std::string speaker_key;
  std::string proposed_name;
  std::int64_t evidence_segment_id = 0;
  std::string evidence_excerpt;
  float confidence = 0;
};

struct RawResponse {
  std::vector<RawCorrection> corrections;
  std::vector<RawSpeaker> speaker_labels;
};

struct AnalysisPrompt {
  std::string system;
  std::string user;
};

std::string render_dismissed_originals(const std::vector<std::string>& dismissed);
AnalysisPrompt build_analysis_prompt(const TranscriptForLlm& transcript,
                                     const std::vector<std::string>& dismissed, bool vocab,
                                     bool speakers);
// Fences and prose around the object are passed over; when the object does not read as a whole,
// every complete entry that reads is salvaged. Never fails.
RawResponse read_analysis_reply(std::string_view reply);

// ---- The filter ----

using SegmentVersions = std::map<std::int64_t, std::int64_t>;

std::vector<TextCorrection> filter_proposed_corrections(std::vector<RawCorrection> raw,
                                                        const SegmentVersions& versions);
std::vector<SpeakerLabelSuggestion> filter_speaker_suggestions(std::vector<RawSpeaker> raw,
                                                               const SegmentVersions& versions);
std::pair<std::string, std::string> narrow_to_differing_words(std::string_view original,
                                                              std::string_view correction);
// 1 - distance / longer length, over characters, in 32-bit floats.
float word_similarity(std::string_view a, std::string_view b);
void finalize_suggestions(std::vector<TextCorrection>& corrections,
                          std::vector<SpeakerLabelSuggestion>& speakers, bool vocab,
                          bool want_speakers, const std::vector<std::string>& dismissed,
                          const std::vector<SpeakerSnap>& known_speakers);

std::vector<SpeakerSnap> speaker_snaps(const TranscriptForLlm& transcript);

// One model call; an unreadable reply gives empty lists, only the call's own error fails it.
asio::awaitable<Result<AnalysisResult>> run_analysis_review(
    const TranscriptForLlm& transcript, const std::vector<std::string>& dismissed,
    const LlmProvider& provider, bool vocab, bool speakers);

}  // namespace tolvanmere::llm
