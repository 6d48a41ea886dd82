#pragma once
// Writing one bundle file: project documents and media go into a ZIP archive staged beside the
// final path, the manifest last, and only a finished archive takes the final name. A writer that
// is let go unfinished removes its staging file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_state.hpp"
#include "transfer/bundle_records.hpp"
#include "util/result.hpp"

namespace tolvanmere::transfer {

// Called with each media chunk's size once it is read; false stops the copy with "cancelled".
using ProgressHook = std::function<bool(std::uint64_t)>;

inline constexpr std::size_t kMediaChunkBytes = 1024 * 1024;

// "x.tolvanmere" stages as "x.tolvanmere.partial", "x" too, "a.b.c" as "a.b.tolvanmere.partial".
std::filesystem::path staging_path_for(const std::filesystem::path& final_path);

class BundleWriter {
 public:
  // Texts: "no parent directory for {path}", "mkdir {parent}: ", "create {staging}: ".
  static Result<std::unique_ptr<BundleWriter>> open(const std::filesystem::path& final_path);
  ~BundleWriter();
  BundleWriter(const BundleWriter&) = delete;
  BundleWriter& operator=(const BundleWriter&) = delete;

  // Adds the project's document and, with a media path, its media; keeps its manifest entry.
  // Texts: "refusing to bundle unsafe job id: ", "serialize project {id}: ", "start {entry}: ",
  // "media path has no file name: ", "open media {path}: ", "bundle writer already finished".
  Status write_project(const ProjectBundle& project,
                       const std::optional<std::filesystem::path>& media_path, ProgressHook hook);

  // Writes the manifest and the archive, moves it into place and returns its size. Media are
  // copied here, chunk by chunk; the texts of their failures ("read media {path}: ",
  // "cancelled") come back as they are. The writer is finished or discarded afterwards.
  Result<std::uint64_t> finish(std::string app_version, std::int64_t exported_at_epoch_ms);

  const std::filesystem::path& staging_path() const { return staging_; }
  const std::vector<ManifestEntry>& entries() const { return entries_; }

  struct MediaSource;
  struct ManifestSource;
  struct DocumentSource;

 private:
  BundleWriter() = default;
  // Puts the document into the spool file; the archive reads it from there at finish, so a
  // bundle of many projects holds none of their documents in memory meanwhile.
  Status add_document(const std::string& name, const std::string& bytes);
  void discard();
  void forget_staging();

  std::filesystem::path final_;
  std::filesystem::path staging_;
  std::filesystem::path record_;  // notes `staging_` until the export is done or discarded
  struct Archive;
  std::unique_ptr<Archive> archive_;
  std::vector<ManifestEntry> entries_;
  std::vector<std::shared_ptr<MediaSource>> media_;
  std::vector<std::shared_ptr<DocumentSource>> documents_;
  int spool_fd_ = -1;
  std::uint64_t spool_size_ = 0;
  bool finished_ = false;
};

// Loads one project while holding the library lock for that read alone.
Result<ProjectBundle> load_project_locked(db::DbState& db, std::string_view job_id);

}  // namespace tolvanmere::transfer
