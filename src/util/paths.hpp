#pragma once
// Where the application keeps its files on this machine.
#include <filesystem>
#include <optional>
#include <string_view>

#include "util/result.hpp"

namespace tolvanmere::util {

inline constexpr const char* kAppIdentifier = "com.tolvanmere.offline";

// $XDG_DATA_HOME/com.tolvanmere.offline (default ~/.local/share/...): settings.json,
// library.sqlite3, models, recordings.
std::filesystem::path app_data_dir();

// Folders under the application data directory that hold media the application made itself:
// one folder per recording, one folder per job for media copied into the library, and the
// browser-playable copies (each file's name starts with its job id and a hyphen).
std::filesystem::path recordings_dir();
std::filesystem::path imported_dir();
std::filesystem::path playback_dir();
// imported_dir() with `name` (a job id) as one more component.
std::filesystem::path imported_path(std::string_view name);

// True when `path`, with every symbolic link resolved and "." and ".." removed, lies strictly
// inside `dir` (also resolved): compared component by component, so a sibling whose name only
// starts with the same letters is outside. A path that cannot be resolved is outside.
bool resolves_inside(const std::filesystem::path& path, const std::filesystem::path& dir);

// The last component of `path` when it names a file or folder: trailing separators and "."
// components are passed over; none for a root, an empty path or a path ending in "..".
std::optional<std::string_view> path_file_name(std::string_view path);

// The user's data stays the user's: the application's folders are open to their owner only, and
// its files readable and writable by their owner only.
inline constexpr unsigned kPrivateDirMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// Creates `dir` (its missing parents with the system's usual mode). `dir` ends with
// kPrivateDirMode, also when it was there already, made by an earlier version under a wider mode.
// Error: the cause alone, for the caller's own step text.
Status make_private_dir(const std::filesystem::path& dir);

// Creates `file` empty when it is missing and narrows an existing one to kPrivateFileMode. A
// symbolic link in its place is refused. Error: "create {file}: {cause}".
Status make_private_file(const std::filesystem::path& file);

// $XDG_STATE_HOME/com.tolvanmere.offline/logs (default ~/.local/state/...).
std::filesystem::path log_dir();

// $TMPDIR, else /tmp.
std::filesystem::path temp_dir();

// The folder that holds the running executable.
std::filesystem::path executable_dir();

}  // namespace tolvanmere::util
