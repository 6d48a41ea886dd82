#pragma once
// Where the application keeps its files on this machine.
#include <filesystem>

namespace tolvanmere::util {

inline constexpr const char* kAppIdentifier = "com.tolvanmere.offline";

// $XDG_DATA_HOME/com.tolvanmere.offline (default ~/.local/share/...): settings.json,
// library.sqlite3, models, recordings.
std::filesystem::path app_data_dir();

// $XDG_STATE_HOME/com.tolvanmere.offline/logs (default ~/.local/state/...).
std::filesystem::path log_dir();

// $TMPDIR, else /tmp.
std::filesystem::path temp_dir();

// The folder that holds the running executable.
std::filesystem::path executable_dir();

}  // namespace tolvanmere::util
