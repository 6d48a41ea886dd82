#pragma once
// Temporary files the program writes into folders of the user's (an export's file before it
// takes its name, a bundle's staging file) are noted in the program's own folder before they are
// made, so that the next start removes exactly those a killed run left behind, and nothing else
// of the user's folders.
#include <filesystem>

#include "util/result.hpp"

namespace tolvanmere::util {

// The folder of the notes: "exports-in-progress" in the program's data folder.
std::filesystem::path noted_files_dir(const std::filesystem::path& app_data_dir);

enum class NoteMode {
  fresh,    // a note for the same file already there: the name is taken, the call fails
  replace,  // a note for the same file is written over
};

// Notes `file` (an absolute path, not yet made) in `notes_dir`; returns the note. Under
// NoteMode::fresh a name already noted fails with ErrorCode::stale. Texts: "mkdir {dir}: {cause}",
// "note {file}: {cause}".
Result<std::filesystem::path> note_file(const std::filesystem::path& notes_dir,
                                        const std::filesystem::path& file,
                                        NoteMode mode = NoteMode::fresh);

// Drops the note once its file has taken its final name or is gone; an empty path is passed over.
void forget_note(const std::filesystem::path& note);

// At start-up: removes each noted file still there (a regular file, not a link) and the files a
// library left beside it while writing it through a temporary of its own ("{name}.XXXXXX"), then
// the note. A note that does not carry its file's own name is dropped without touching anything.
void sweep_noted_files(const std::filesystem::path& notes_dir);

}  // namespace tolvanmere::util
