#pragma once
// The one way every export writes a file: the whole content goes into a fresh temporary file in
// the target's own folder, is flushed to the device, and is renamed over the target, after which
// the folder is flushed too. A reader sees the old file or the whole new one, never a part, also
// after a crash or a power loss. The temporary is noted in the program's own folder before it is
// made, so a run killed before the rename leaves nothing after the next start.
#include <filesystem>
#include <string_view>
#include <utility>

#include "util/result.hpp"

namespace tolvanmere::exports {

// A file written whole under a temporary name beside its target, not yet in place. An export
// that must check the library before it stands (the job may be gone meanwhile) commits it only
// then; one dropped uncommitted is removed.
class StagedFile {
 public:
  // Texts: "no parent directory for {path}", "create temp file in {folder}: {cause}", "write
  // {path}: {cause}". The target's folder must exist; no folder is created. The file takes the
  // mode of a file the user asked for there (util::requested_file_mode).
  static Result<StagedFile> write(const std::filesystem::path& target, std::string_view content);

  // An empty temporary beside `target`, for a library that writes the file by its path; the
  // caller gives it its mode. Error: the cause alone.
  static Result<StagedFile> create(const std::filesystem::path& target);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Renames the file over its target: "finalize {path}: failed to persist temporary file:
  // {cause}", after which the temporary is gone.
  Status commit();
  // Removes the temporary; nothing when committed or already discarded.
  void discard();

  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& path() const { return temp_; }

 private:
  StagedFile(std::filesystem::path target, std::filesystem::path temp, std::filesystem::path note)
      : target_(std::move(target)), temp_(std::move(temp)), note_(std::move(note)) {}
  std::filesystem::path target_;
  std::filesystem::path temp_;
  std::filesystem::path note_;
};

// StagedFile::write and commit in one step, with their texts.
Status write_file_atomically(const std::filesystem::path& target, std::string_view content);

}  // namespace tolvanmere::exports
