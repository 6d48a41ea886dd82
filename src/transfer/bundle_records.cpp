/*
 * Turns JSON values into the records of a bundle and back. Each record has a reader that hands a
 * table of fields to js::read_record, and larger records name the readers of smaller ones, so
 * read_project_bundle and read_manifest pull in the whole tree below them. The parse functions
 * start from text and go through js::decode_text; writing goes the other way, from record to
 * ordered JSON to pretty text. The readers check shape and type, while rules about content, such
 * as is_bundle_job_id, are separate calls. Apart from the constant field tables there is no shared
 * state.
 */
#include "transfer/bundle_records.hpp"

#include <exception>
#include <utility>

namespace tolvanmere::transfer {
namespace {

using Json = nlohmann::ordered_json;
using js::read_i64;
using js::read_u32;
using js::read_u64;
// Passed as the last argument of js::field to make a missing key a refusal. A field without it may
// be absent, and the record then keeps the value it had in the R{} handed to read_record.
constexpr bool kRequired = true;

// Short names for the shared readers, so that the tables below show at a glance which fields take
// plain text and which may hold null.
const auto read_text = js::read_string;
const auto read_opt_text = js::read_optional_string;
// or_null wraps a reader so that a JSON null is accepted as "no value" and anything else goes to
// the wrapped reader. That is about the value; whether the key may be left out is decided by
// kRequired, so the two can be combined freely.
const auto read_opt_i64 = js::or_null(read_i64);
const auto read_opt_f64 = js::or_null(js::read_f64);

// No field of a job is marked required, unlike in the other records here, so a job that lacks some
// keys still reads and keeps the defaults of BundleJob for them. A key that is present must still
// have the right type: "max_speakers" given as text is refused, not defaulted. A new field added
// without kRequired keeps bundles written before it readable.
js::Decoded<BundleJob> read_job(const js::Value& value) {
  using R = BundleJob;
  // The table is built on the first call and then shared by later ones, which matters for records
  // read by the thousand, such as segments. It holds member pointers, not values, so nothing of
  // one record carries over to the next. Since the array form of a record has no keys, the order
  // of the rows matters: add new fields at the end.
  static const std::vector<js::Field<R>> fields = {
      js::field("name", &R::name, read_text),
      js::field("original_path", &R::original_path, read_text),
      js::field("original_file_name", &R::original_file_name, read_opt_text),
      js::field("duration_seconds", &R::duration_seconds, read_opt_f64),
      js::field("language", &R::language, read_text),
      js::field("diarization_enabled", &R::diarization_enabled, js::read_bool),
      js::field("max_speakers", &R::max_speakers, read_i64),
      js::field("model_id", &R::model_id, read_text),
      js::field("hotwords_json", &R::hotwords_json, read_opt_text),
      js::field("power_profile", &R::power_profile, read_opt_text),
      js::field("status", &R::status, read_text),
      js::field("created_at", &R::created_at, read_i64),
      js::field("updated_at", &R::updated_at, read_i64),
      js::field("finished_at", &R::finished_at, read_opt_i64),
      js::field("pipeline_profile_json", &R::pipeline_profile_json, read_opt_text),
      js::field("metadata_json", &R::metadata_json, read_text),
      js::field("summary_text", &R::summary_text, read_opt_text),
      js::field("summary_generated_at", &R::summary_generated_at, read_opt_i64),
      js::field("source_kind", &R::source_kind, read_text),
      js::field("source_format", &R::source_format, read_opt_text),
      js::field("media_kind", &R::media_kind, read_text),
      js::field("origin", &R::origin, read_text),
      js::field("redaction_scanned_at", &R::redaction_scanned_at, read_opt_i64),
      js::field("enhanced_notes_md", &R::enhanced_notes_md, read_opt_text),
      js::field("enhanced_notes_generated_at", &R::enhanced_notes_generated_at, read_opt_i64),
      js::field("transcript_digest_md", &R::transcript_digest_md, read_opt_text),
      js::field("transcript_digest_hash", &R::transcript_digest_hash, read_opt_text),
      js::field("timecode_offset_seconds", &R::timecode_offset_seconds, read_opt_f64),
      js::field("timecode_offset_enabled", &R::timecode_offset_enabled, js::read_bool),
      js::field("timecode_frame_rate", &R::timecode_frame_rate, read_opt_f64),
      js::field("timecode_drop_frame", &R::timecode_drop_frame, js::read_bool),
      js::field("timecode_source", &R::timecode_source, read_opt_text),
      js::field("paragraph_style", &R::paragraph_style, read_text),
  };
  // R{} is the starting record: what the table does not fill in stays as that default.
  return js::read_record<R>(value, {"struct BundleJob"}, fields, R{});
}

// The key ties a speaker to its segments, which repeat it in their own "speaker_key". Nothing here
// checks that the two sides match or that a key is listed once.
js::Decoded<BundleSpeaker> read_speaker(const js::Value& value) {
  using R = BundleSpeaker;
  static const std::vector<js::Field<R>> fields = {
      js::field("speaker_key", &R::speaker_key, read_text, kRequired),
      js::field("display_name", &R::display_name, read_text, kRequired),
      js::field("color", &R::color, read_opt_text),
  };
  return js::read_record<R>(value, {"struct BundleSpeaker"}, fields, R{});
}

// The place, times, speaker and text of a segment must be given; the edit state, the words and the
// source may be left out. "words_json" is read as a plain string, so JSON held inside it is not
// parsed or checked at this point.
js::Decoded<BundleSegment> read_segment(const js::Value& value) {
  using R = BundleSegment;
  static const std::vector<js::Field<R>> fields = {
      js::field("id", &R::id, read_i64, kRequired),
      js::field("position", &R::position, read_i64, kRequired),
      js::field("start_seconds", &R::start_seconds, js::read_f64, kRequired),
      js::field("end_seconds", &R::end_seconds, js::read_f64, kRequired),
      js::field("speaker_key", &R::speaker_key, read_text, kRequired),
      js::field("text", &R::text, read_text, kRequired),
      js::field("edited", &R::edited, js::read_bool),
      js::field("edit_version", &R::edit_version, read_i64),
      js::field("words_json", &R::words_json, read_text),
      js::field("source", &R::source, read_text),
  };
  return js::read_record<R>(value, {"struct BundleSegment"}, fields, R{});
}

// "segment_id" refers to the "id" of a segment in the same project document. The character range
// is taken as two plain integers: this reader does not compare start with end or with the length
// of the text.
js::Decoded<BundleHighlight> read_highlight(const js::Value& value) {
  using R = BundleHighlight;
  static const std::vector<js::Field<R>> fields = {
      js::field("segment_id", &R::segment_id, read_i64, kRequired),
      js::field("start_char", &R::start_char, read_i64, kRequired),
      js::field("end_char", &R::end_char, read_i64, kRequired),
      js::field("color", &R::color, read_text, kRequired),
      js::field("note", &R::note, read_opt_text),
      js::field("created_at", &R::created_at, read_i64),
  };
  return js::read_record<R>(value, {"struct BundleHighlight"}, fields, R{});
}

// "start_ms" and "end_ms" are both required and nullable: the key must be there, but its value may
// be null. So {"start_ms": null} passes this field, while a redaction without the key is refused.
js::Decoded<BundleRedaction> read_redaction(const js::Value& value) {
  using R = BundleRedaction;
  static const std::vector<js::Field<R>> fields = {
      js::field("segment_id", &R::segment_id, read_i64, kRequired),
      js::field("start_char", &R::start_char, read_i64, kRequired),
      js::field("end_char", &R::end_char, read_i64, kRequired),
      // Null for a document's span; bundles written before that always hold a number.
      js::field("start_ms", &R::start_ms, read_opt_i64, kRequired),
      js::field("end_ms", &R::end_ms, read_opt_i64, kRequired),
      js::field("entity_type", &R::entity_type, read_text, kRequired),
      js::field("user_confirmed", &R::user_confirmed, js::read_bool),
  };
  return js::read_record<R>(value, {"struct BundleRedaction"}, fields, R{});
}

// A translation belongs to one segment and one target language, and both must be given along with
// the text. The edit state and the two times fall back to their defaults when absent.
js::Decoded<BundleTranslation> read_translation(const js::Value& value) {
  using R = BundleTranslation;
  static const std::vector<js::Field<R>> fields = {
      js::field("segment_id", &R::segment_id, read_i64, kRequired),
      js::field("target_lang", &R::target_lang, read_text, kRequired),
      js::field("text", &R::text, read_text, kRequired),
      js::field("edited", &R::edited, js::read_bool),
      js::field("edit_version", &R::edit_version, read_i64),
      js::field("created_at", &R::created_at, read_i64),
      js::field("updated_at", &R::updated_at, read_i64),
  };
  return js::read_record<R>(value, {"struct BundleTranslation"}, fields, R{});
}

// Just the segment is required. The page, the byte range and the heading may be null or left out
// altogether, so a chunk that knows nothing but its segment still reads.
js::Decoded<BundleDocumentChunk> read_chunk(const js::Value& value) {
  using R = BundleDocumentChunk;
  static const std::vector<js::Field<R>> fields = {
      js::field("segment_id", &R::segment_id, read_i64, kRequired),
      js::field("page", &R::page, read_opt_i64),
      js::field("byte_start", &R::byte_start, read_opt_i64),
      js::field("byte_end", &R::byte_end, read_opt_i64),
      js::field("heading", &R::heading, read_opt_text),
  };
  return js::read_record<R>(value, {"struct BundleDocumentChunk"}, fields, R{});
}

// "variants" is a list of strings and may be absent; the term and its kind may not.
js::Decoded<BundleVocabTerm> read_vocab_term(const js::Value& value) {
  using R = BundleVocabTerm;
  static const std::vector<js::Field<R>> fields = {
      js::field("term", &R::term, read_text, kRequired),
      js::field("kind", &R::kind, read_text, kRequired),
      js::field("variants", &R::variants, js::read_string_list),
  };
  return js::read_record<R>(value, {"struct BundleVocabTerm"}, fields, R{});
}

// The profile, counters and run are JSON carried as text: they are read as strings here, and their
// inner form is left to whoever uses them.
js::Decoded<db::PiiRegistryRow> read_pii_registry_row(const js::Value& value) {
  using R = db::PiiRegistryRow;
  static const std::vector<js::Field<R>> fields = {
      js::field("profile_json", &R::profile_json, read_text, kRequired),
      js::field("counters_json", &R::counters_json, read_text, kRequired),
      js::field("run_json", &R::run_json, read_opt_text),
      js::field("last_run_at", &R::last_run_at, read_opt_i64),
      js::field("rev", &R::rev, read_i64),
  };
  return js::read_record<R>(value, {"struct PiiRegistryRow"}, fields, R{});
}

// Here the label is nullable and optional, while the code, category, canonical form and variants
// must be present. "variants_json" is one string, unlike the "variants" list of a vocabulary term.
js::Decoded<db::PiiEntityRow> read_pii_entity(const js::Value& value) {
  using R = db::PiiEntityRow;
  static const std::vector<js::Field<R>> fields = {
      js::field("id", &R::id, read_text, kRequired),
      js::field("code", &R::code, read_text, kRequired),
      js::field("label", &R::label, read_opt_text),
      js::field("category", &R::category, read_text, kRequired),
      js::field("canonical", &R::canonical, read_text, kRequired),
      js::field("variants_json", &R::variants_json, read_text, kRequired),
      js::field("status", &R::status, read_text, kRequired),
      js::field("is_participant", &R::is_participant, js::read_bool),
      js::field("source", &R::source, read_text, kRequired),
      js::field("created_at", &R::created_at, read_i64),
      js::field("first_position", &R::first_position, read_opt_i64),
  };
  return js::read_record<R>(value, {"struct PiiEntityRow"}, fields, R{});
}

// All five fields are required: an override without one of them is refused and never filled with a
// default, which could make it point at another segment, entity or ordinal.
js::Decoded<db::PiiOverrideRow> read_pii_override(const js::Value& value) {
  using R = db::PiiOverrideRow;
  static const std::vector<js::Field<R>> fields = {
      js::field("segment_id", &R::segment_id, read_i64, kRequired),
      js::field("entity_id", &R::entity_id, read_text, kRequired),
      js::field("surface_norm", &R::surface_norm, read_text, kRequired),
      js::field("ordinal", &R::ordinal, read_i64, kRequired),
      js::field("decision", &R::decision, read_text, kRequired),
  };
  return js::read_record<R>(value, {"struct PiiOverrideRow"}, fields, R{});
}

// Combines the three readers above. The registry row must be there, but the lists of entities and
// overrides may be left out. A refusal in one nested record refuses the whole registry.
js::Decoded<db::BundlePiiRegistry> read_pii_registry(const js::Value& value) {
  using R = db::BundlePiiRegistry;
  static const std::vector<js::Field<R>> fields = {
      js::field("registry", &R::registry, read_pii_registry_row, kRequired),
      js::field("entities", &R::entities, js::list_of(read_pii_entity)),
      js::field("overrides", &R::overrides, js::list_of(read_pii_override)),
  };
  return js::read_record<R>(value, {"struct BundlePiiRegistry"}, fields, R{});
}

// The path, name, size and digest are all required. "bytes" uses the unsigned reader, so a
// negative size is refused while reading and cannot turn into a huge number.
js::Decoded<MediaEntry> read_media(const js::Value& value) {
  using R = MediaEntry;
  static const std::vector<js::Field<R>> fields = {
      js::field("path", &R::path, read_text, kRequired),
      js::field("file_name", &R::file_name, read_text, kRequired),
      js::field("bytes", &R::bytes, read_u64, kRequired),
      js::field("sha256", &R::sha256, read_text, kRequired),
  };
  return js::read_record<R>(value, {"struct MediaEntry"}, fields, R{});
}

// The job id, the name and the project path are what a reader needs to find a project, so they are
// required; the counts and kinds are a summary and may be absent. "media" is null for a project
// without a media file, but when an object is given it must be a complete MediaEntry.
js::Decoded<ManifestEntry> read_manifest_entry(const js::Value& value) {
  using R = ManifestEntry;
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, read_text, kRequired),
      js::field("name", &R::name, read_text, kRequired),
      js::field("source_kind", &R::source_kind, read_text),
      js::field("media_kind", &R::media_kind, read_text),
      js::field("duration_seconds", &R::duration_seconds, read_opt_f64),
      js::field("segment_count", &R::segment_count, read_u64),
      js::field("speaker_count", &R::speaker_count, read_u64),
      js::field("folder_path", &R::folder_path, js::read_string_list),
      js::field("project_path", &R::project_path, read_text, kRequired),
      js::field("media", &R::media, js::or_null(read_media)),
  };
  return js::read_record<R>(value, {"struct ManifestEntry"}, fields, R{});
}

}  // namespace

// Works on bytes with fixed ASCII ranges, so the result does not depend on the locale and a letter
// outside ASCII is refused. With "." and "/" not allowed, an id can be neither ".." nor hold a
// path separator, which is what lets write_project put it straight into an entry name. "job-1_a"
// passes; "a/b" and "a.b" do not.
bool is_bundle_job_id(std::string_view id) {
  // An empty id would give a folder with no name. 128 bytes still pass, 129 do not.
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The top of the project document, where just the id and the job are required; a project without
// segments or highlights may leave those lists out. "job_id" is taken as any text here, so code
// that builds a path from it has to call is_bundle_job_id first. "pii_registry" may be null.
js::Decoded<ProjectBundle> read_project_bundle(const js::Value& value) {
  using R = ProjectBundle;
  static const std::vector<js::Field<R>> fields = {
      js::field("job_id", &R::job_id, read_text, kRequired),
      js::field("job", &R::job, read_job, kRequired),
      js::field("folder_path", &R::folder_path, js::read_string_list),
      js::field("speakers", &R::speakers, js::list_of(read_speaker)),
      js::field("segments", &R::segments, js::list_of(read_segment)),
      js::field("highlights", &R::highlights, js::list_of(read_highlight)),
      js::field("redactions", &R::redactions, js::list_of(read_redaction)),
      js::field("translations", &R::translations, js::list_of(read_translation)),
      js::field("document_chunks", &R::document_chunks, js::list_of(read_chunk)),
      js::field("meeting_notes_md", &R::meeting_notes_md, read_opt_text),
      js::field("vocabulary", &R::vocabulary, js::list_of(read_vocab_term)),
      js::field("pii_registry", &R::pii_registry, js::or_null(read_pii_registry)),
  };
  return js::read_record<R>(value, {"struct ProjectBundle"}, fields, R{});
}

// The format name and version are required but not compared with kBundleFormat or
// kBundleFormatVersion: this reader accepts any text and any 32-bit unsigned number. A manifest
// without "projects" reads as one with an empty list.
js::Decoded<Manifest> read_manifest(const js::Value& value) {
  using R = Manifest;
  static const std::vector<js::Field<R>> fields = {
      js::field("format", &R::format, read_text, kRequired),
      js::field("format_version", &R::format_version, read_u32, kRequired),
      js::field("app_version", &R::app_version, read_text),
      js::field("exported_at_epoch_ms", &R::exported_at_epoch_ms, read_i64),
      js::field("projects", &R::projects, js::list_of(read_manifest_entry)),
  };
  return js::read_record<R>(value, {"struct Manifest"}, fields, R{});
}

// decode_text parses the text and runs the given reader on the result, so a syntax error and a
// wrong field both come back as a failed Result.
Result<ProjectBundle> parse_project_document(std::string_view text) {
  return js::decode_text(text, read_project_bundle);
}

Result<Manifest> parse_manifest_document(std::string_view text) {
  return js::decode_text(text, read_manifest);
}

// The unqualified call lets the compiler find the to_json of the record's own namespace, which for
// a project is the one of db. The result is ordered JSON, so keys stay in the order they were
// written and are not sorted by name.
Json project_to_json(const ProjectBundle& p) {
  return to_json(p);
}

Json manifest_to_json(const Manifest& m) {
  return to_json(m);
}

// Exceptions are turned into an error here and must not pass this function: the manifest is
// written from inside a libzip callback, and an exception may not travel through the frames of a C
// library.
Result<std::string> write_document(const Json& json) {
  try {
    return js::pretty(json);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace tolvanmere::transfer
