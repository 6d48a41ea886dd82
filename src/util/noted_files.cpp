/*
 * Keeps a note on disk for each temporary file, so that a later start can remove what a killed run
 * left. A caller uses note_file() before it creates the file and forget_note() when the file is
 * finished or gone. sweep_noted_files() acts on every note it finds, so it has to run before new
 * work is noted. The digest of the file's path names the note and lets the sweep check that note
 * and content belong together.
 */
#include "util/noted_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "util/fd_io.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/sha256.hpp"

namespace tolvanmere::util {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tolvanmere::util::noted_files";
// The length of the random ending a library adds to its temporary's name.
constexpr std::size_t kLibrarySuffix = 6;

// The note's name is the digest of the path it notes: one note per file, found again by name.
fs::path note_for(const fs::path& notes_dir, const fs::path& file) {
  Sha256 sha;
  const std::string text = file.string();
  sha.update(text.data(), text.size());
  return notes_dir / (sha.hex() + ".export");
}

bool is_plain_file(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link to a regular file does not count. An error
  // also gives false.
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

bool is_library_temporary(const std::string& name, const std::string& prefix) {
  // For "a.pdf" the prefix is "a.pdf.": "a.pdf.Ab3x9Z" matches, "a.pdf.old" is too short.
  if (name.size() != prefix.size() + kLibrarySuffix || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size())) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

void remove_library_temporaries(const fs::path& file) {
  const std::string prefix = file.filename().string() + ".";
  std::error_code ec;
  fs::directory_iterator it(file.parent_path(), ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    if (is_library_temporary(it->path().filename().string(), prefix) && is_plain_file(it->path())) {
      std::error_code file_error;
      fs::remove(it->path(), file_error);
    }
  }
}

void sweep_one(const fs::path& notes_dir, const fs::path& note) {
  std::ifstream in(note, std::ios::binary);
  const std::string noted((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  const fs::path file(noted);
  // A note cut off while it was written holds a shorter path, whose digest does not match the
  // note's name, so nothing outside the notes folder is touched for it.
  if (file.is_absolute() && file.has_filename() && note_for(notes_dir, file) == note) {
    if (is_plain_file(file)) {
      log::info(kLogTarget, "removing a file an interrupted export left",
                {{"file", log::file_kind(file.string())}});
      std::error_code ec;
      fs::remove(file, ec);
    }
    // Runs even when the noted file is absent, since a library's temporary may exist before the
    // file has its name.
    remove_library_temporaries(file);
  }
  std::error_code ec;
  // The note goes last: a sweep that is itself killed finds it again at the next start.
  fs::remove(note, ec);
}

}  // namespace

fs::path noted_files_dir(const fs::path& app_data_dir) {
  return app_data_dir / "exports-in-progress";
}

Result<fs::path> note_file(const fs::path& notes_dir, const fs::path& file, NoteMode mode) {
  if (Status made = make_private_dir(notes_dir); !made) {
    return fail(made.error().within("mkdir " + notes_dir.string()));
  }
  const fs::path note = note_for(notes_dir, file);
  // O_EXCL makes the test for an existing note and its creation one step, so two callers cannot
  // both get the same name.
  const int exclusive = mode == NoteMode::fresh ? O_EXCL : O_TRUNC;
  const int fd = ::open(note.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | exclusive,
                        kPrivateFileMode);
  // Kept apart from other failures so that a caller can tell a taken name by its code.
  if (fd < 0 && errno == EEXIST) {
    return fail(ErrorCode::stale, "note " + file.string() + ": " + std::strerror(EEXIST));
  }
  if (fd < 0) return fail("note " + file.string() + ": " + std::strerror(errno));
  const int error = write_all(fd, file.string());
  ::close(fd);
  if (error != 0) {
    ::unlink(note.c_str());
    // The incomplete note is unlinked first, which also frees the name for another try.
    return fail("note " + file.string() + ": " + write_error_text(error));
  }
  return note;
}

void forget_note(const fs::path& note) {
  if (note.empty()) return;
  std::error_code ec;
  fs::remove(note, ec);
}

void sweep_noted_files(const fs::path& notes_dir) {
  std::error_code ec;
  fs::directory_iterator it(notes_dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    // Other files in the folder are left alone.
    if (it->path().extension() == ".export") sweep_one(notes_dir, it->path());
  }
}

}  // namespace tolvanmere::util
