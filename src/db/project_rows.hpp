#pragma once
// One job and every row that travels with it, as a project document carries them: the job's
// columns, its speakers, segments, highlights, redactions, translations, document chunks, meeting
// notes and vocabulary.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pii_rows.hpp"
#include "db/translations.hpp"
#include "util/json_record.hpp"

namespace tolvanmere::db {

struct BundleJob {
  std::string name;
  std::string original_path;
  std::optional<std::string> original_file_name;
  std::optional<double> duration_seconds;
  std::string language;
  bool diarization_enabled = false;
  std::int64_t max_speakers = 0;
  std::string model_id;
  std::optional<std::string> hotwords_json;
  std::optional<std::string> power_profile;
  std::string status;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> finished_at;
  std::optional<std::string> pipeline_profile_json;
  std::string metadata_json;
  std::optional<std::string> summary_text;
  std::optional<std::int64_t> summary_generated_at;
  std::string source_kind;
  std::optional<std::string> source_format;
  std::string media_kind;
  std::string origin;
  std::optional<std::int64_t> redaction_scanned_at;
  std::optional<std::string> enhanced_notes_md;
  std::optional<std::int64_t> enhanced_notes_generated_at;
  std::optional<std::string> transcript_digest_md;
  std::optional<std::string> transcript_digest_hash;
  std::optional<double> timecode_offset_seconds;
  bool timecode_offset_enabled = false;
  std::optional<double> timecode_frame_rate;
  bool timecode_drop_frame = false;
  std::optional<std::string> timecode_source;
  std::string paragraph_style;

  bool operator==(const BundleJob&) const = default;
};
TOLVANMERE_JSON_RECORD(BundleJob, name, original_path, original_file_name,
                       (duration_seconds, util::json_finite), language, diarization_enabled,
                       max_speakers, model_id, hotwords_json, power_profile, status, created_at,
                       updated_at, finished_at, pipeline_profile_json, metadata_json, summary_text,
                       summary_generated_at, source_kind, source_format, media_kind, origin,
                       redaction_scanned_at, enhanced_notes_md, enhanced_notes_generated_at,
                       transcript_digest_md, transcript_digest_hash,
                       (timecode_offset_seconds, util::json_finite), timecode_offset_enabled,
                       (timecode_frame_rate, util::json_finite), timecode_drop_frame,
                       timecode_source, paragraph_style)

struct BundleSpeaker {
  std::string speaker_key;
  std::string display_name;
  std::optional<std::string> color;
  bool operator==(const BundleSpeaker&) const = default;
};
TOLVANMERE_JSON_RECORD(BundleSpeaker, speaker_key, display_name, color)

struct BundleSegment {
  std::int64_t id = 0;
  std::int64_t position = 0;
  double start_seconds = 0;
  double end_seconds = 0;
  std::string speaker_key;
  std::string text;
  bool edited = false;
  std::int64_t edit_version = 0;
  std::string words_json;
  std::string source = "mixed";
  bool operator==(const BundleSegment&) const = default;
};
TOLVANMERE_JSON_RECORD(BundleSegment, id, position, (start_seconds, util::json_finite),
                       (end_seconds, util::json_finite), speaker_key, text, edited, edit_version,
                       words_json, source)

struct BundleHighlight {
  std::int64_t segment_id = 0;
  std::int64_t start_char = 0;
  std::int64_t end_char = 0;
  std::string color;
  std::optional<std::string> note;
  std::int64_t created_at = 0;
  bool operator==(const BundleHighlight&) const = default;
};
TOLVANMERE_JSON_RECORD(BundleHighlight, segment_id, start_char, end_char, color, note, created_at)

struct BundleRedaction {
  std::int64_t segment_id = 0;
  std::int64_t start_char = 0;
  std::int64_t end_char = 0;
  // Both null for a span of a text without a timeline.
  std::optional<std::int64_t> start_ms;
  std::optional<std::int64_t> end_ms;
  std::string entity_type;
  bool user_confirmed = false;
  bool operator==(const BundleRedaction&) const = default;
};
TOLVANMERE_JSON_RECORD(BundleRedaction, segment_id, start_char, end_char, start_ms, end_ms,
                       entity_type, user_confirmed)

// A bundle carries a translation exactly as the library stores it.
using BundleTranslation = TranslationRow;

struct BundleDocumentChunk {
  std::int64_t segment_id = 0;
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> byte_start;
  std::optional<std::int64_t> byte_end;
  std::optional<std::string> heading;
  bool operator==(const BundleDocumentChunk&) const = default;
};
TOLVANMERE_JSON_RECORD(BundleDocumentChunk, segment_id, page, byte_start, byte_end, heading)

struct BundleVocabTerm {
  std::string term;
  std::string kind;
  std::vector<std::string> variants;
  bool operator==(const BundleVocabTerm&) const = default;
};
TOLVANMERE_JSON_RECORD(BundleVocabTerm, term, kind, variants)

// The job's personal-data registry: its row, its entities with their codes and variants, and the
// user's decisions on single occurrences (by the segment ids of the same document).
struct BundlePiiRegistry {
  PiiRegistryRow registry;
  std::vector<PiiEntityRow> entities;
  std::vector<PiiOverrideRow> overrides;
  bool operator==(const BundlePiiRegistry&) const = default;
};
TOLVANMERE_JSON_RECORD(BundlePiiRegistry, registry, entities, overrides)

// A code of the registry that the import gave another number, because an earlier entity of the
// same document held it.
struct RenumberedCode {
  std::string entity_id;
  std::string from;
  std::string to;
  bool operator==(const RenumberedCode&) const = default;
};
TOLVANMERE_JSON_RECORD(RenumberedCode, entity_id, from, to)

struct ProjectBundle {
  std::string job_id;
  BundleJob job;
  std::vector<std::string> folder_path;
  std::vector<BundleSpeaker> speakers;
  std::vector<BundleSegment> segments;
  std::vector<BundleHighlight> highlights;
  std::vector<BundleRedaction> redactions;
  std::vector<BundleTranslation> translations;
  std::vector<BundleDocumentChunk> document_chunks;
  std::optional<std::string> meeting_notes_md;
  std::vector<BundleVocabTerm> vocabulary;
  // After the keys every reader knows, so an older one passes it over; null without a registry.
  std::optional<BundlePiiRegistry> pii_registry;
  bool operator==(const ProjectBundle&) const = default;
};
TOLVANMERE_JSON_RECORD(ProjectBundle, job_id, job, folder_path, speakers, segments, highlights,
                       redactions, translations, document_chunks, meeting_notes_md, vocabulary,
                       pii_registry)

// The text after the last "\" or "/" of a path, or the whole path without one; none when that
// is empty.
std::optional<std::string> original_file_name_of(std::string_view original_path);

}  // namespace tolvanmere::db
