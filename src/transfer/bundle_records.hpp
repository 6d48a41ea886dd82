#pragma once
// The records of a project bundle: the project document (project.json), one per job, and the
// manifest (manifest.json) that lists the projects. Each record is read by the strict JSON
// reader (keys exact, a key twice refused, the array form accepted) and written as the pretty
// document layout, every member always present.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/project_rows.hpp"
#include "util/json_record.hpp"
#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace tolvanmere::transfer {

namespace js = util::json_strict;

inline constexpr std::string_view kBundleFormat = "tolvanmere-project-bundle";
inline constexpr std::string_view kOlderBundleFormat = "vornik-project-bundle";
inline constexpr std::uint32_t kBundleFormatVersion = 1;
inline constexpr std::string_view kManifestEntry = "manifest.json";

// 1 to 128 ASCII letters, digits, "-" and "_": the only job ids that may name a project folder
// inside a bundle or a media folder of the library.
bool is_bundle_job_id(std::string_view id);

// The rows a project carries are those of the library.
using db::BundleDocumentChunk;
using db::BundleHighlight;
using db::BundleJob;
using db::BundleRedaction;
using db::BundleSegment;
using db::BundleSpeaker;
using db::BundleTranslation;
using db::BundleVocabTerm;
using db::ProjectBundle;

struct MediaEntry {
  std::string path;
  std::string file_name;
  std::uint64_t bytes = 0;
  std::string sha256;
  bool operator==(const MediaEntry&) const = default;
};
TOLVANMERE_JSON_RECORD(MediaEntry, path, file_name, bytes, sha256)

struct ManifestEntry {
  std::string job_id;
  std::string name;
  std::string source_kind;
  std::string media_kind;
  std::optional<double> duration_seconds;
  std::uint64_t segment_count = 0;
  std::uint64_t speaker_count = 0;
  std::vector<std::string> folder_path;
  std::string project_path;
  std::optional<MediaEntry> media;
  bool operator==(const ManifestEntry&) const = default;
};
TOLVANMERE_JSON_RECORD(ManifestEntry, job_id, name, source_kind, media_kind,
                       (duration_seconds, util::json_finite), segment_count, speaker_count,
                       folder_path, project_path, media)

struct Manifest {
  std::string format;
  std::uint32_t format_version = 0;
  std::string app_version;
  std::int64_t exported_at_epoch_ms = 0;
  std::vector<ManifestEntry> projects;
  bool operator==(const Manifest&) const = default;
};
TOLVANMERE_JSON_RECORD(Manifest, format, format_version, app_version, exported_at_epoch_ms,
                       projects)

using db::original_file_name_of;

// ---- Reading ----

js::Decoded<ProjectBundle> read_project_bundle(const js::Value& value);
js::Decoded<Manifest> read_manifest(const js::Value& value);

// Parses a whole document; the text of a refusal ends with its line and column.
Result<ProjectBundle> parse_project_document(std::string_view text);
Result<Manifest> parse_manifest_document(std::string_view text);

// ---- Writing ----

nlohmann::ordered_json project_to_json(const ProjectBundle& project);
nlohmann::ordered_json manifest_to_json(const Manifest& manifest);

// The pretty document text; the error is the writer's (a text that is not valid UTF-8).
Result<std::string> write_document(const nlohmann::ordered_json& json);

}  // namespace tolvanmere::transfer
