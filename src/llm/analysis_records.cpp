// The analysis record: the JSON of its list columns and the write of a finished review.
#include <fmt/format.h>

#include "llm/analysis.hpp"
#include "llm/analysis_detail.hpp"

namespace tolvanmere::llm {
namespace {

using namespace analysis_detail;

js::Decoded<SpeakerSnap> read_speaker_snap(const js::Value& v) {
  using R = SpeakerSnap;
  static const std::vector<js::Field<R>> fields = {
      js::field("speaker_key", &R::speaker_key, js::read_string, kRequired),
      js::field("display_name", &R::display_name, js::read_string, kRequired),
  };
  return js::read_record<R>(v, {"struct SpeakerSnap", true}, fields, R{});
}

// Unlike the fields of a single snapshot entry, neither list here is marked as required.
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

}  // namespace

// The excerpt is the one field not marked as required. The names must stay the same as those in
// the TOLVANMERE_JSON_RECORD line for this type, which writes the stored column: after a rename on
// one side, decode_corrections would return an empty list without reporting an error.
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

// Also reads the entries of the older bare list, so a new required field here would make those
// stored lists unreadable as well.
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

// The read error is discarded, so a caller cannot tell an unreadable column from an empty one. A
// single bad record empties the whole list, because read_list stops at the first failure.
std::vector<TextCorrection> decode_corrections(std::string_view text) {
  auto read = js::decode_text(
      text, [](const js::Value& v) { return read_list<TextCorrection>(v, read_text_correction); });
  return read ? std::move(*read) : std::vector<TextCorrection>{};
}

std::vector<std::string> decode_dismissed(std::string_view text) {
  auto read = js::decode_text(text, js::read_string_list);
  return read ? std::move(*read) : std::vector<std::string>{};
}

// The envelope is tried first and the bare list is the fallback. A bare list has no snapshot, so
// its suggestions come back with an empty one.
PersistedSpeakers decode_speakers_envelope(std::string_view text) {
  if (auto envelope = js::decode_text(text, read_envelope)) return std::move(*envelope);
  auto bare = js::decode_text(text, [](const js::Value& v) {
    return read_list<SpeakerLabelSuggestion>(v, read_speaker_suggestion);
  });
  if (bare) return {{}, std::move(*bare)};
  return {};
}

// The ordered JSON type keeps the order of insertion, so the snapshot is written first. dump
// throws on a string that is not valid UTF-8, and callers must be ready for that.
std::string encode_speakers_envelope(const PersistedSpeakers& envelope) {
  nlohmann::ordered_json out;
  out["snapshot"] = list_json(envelope.snapshot);
  out["suggestions"] = list_json(envelope.suggestions);
  return out.dump();
}

// Both columns are encoded before the database is touched, so an encoding failure leaves the row
// as it was.
Status store_analysis_result(db::Connection& conn, std::string_view job_id,
                             std::int64_t run_at_seconds, const AnalysisResult& result) {
  std::string corrections;
  std::string envelope;
  // The texts come from the model and the transcript, and dump throws if one holds invalid UTF-8.
  // Catching it here turns the exception into a failed Status that names the column at fault.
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
  if (auto done = db::store_completed_analysis(conn, job_id, run_at_seconds,
                                               result.text_snapshot_hash, corrections, envelope);
      !done) {
    return fail(done.error().within("write llm_analysis completed"));
  }
  return {};
}

}  // namespace tolvanmere::llm
