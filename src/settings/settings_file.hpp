#pragma once
// settings.json in the settings directory: the boot read, which never fails, and the one writer,
// which replaces the file whole.
#include <filesystem>
#include <string_view>
#include <system_error>

#include "settings/app_settings.hpp"
#include "util/result.hpp"

namespace tolvanmere::settings {

inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kLogTarget = "tolvanmere_offline_lib::settings";

// Reads settings.json in `dir`. A missing file gives the defaults silently; a file that cannot
// be read or does not parse gives the defaults with a warning, and is left where it is.
AppSettings load_boot_settings(const std::filesystem::path& dir);

// Writes the whole record to settings.json in `dir` (created when missing) through
// settings.json.tmp, flushed to disk and then renamed over the old file, so a reader sees the old
// record or the new one whole. A settings.json that no longer reads is first kept beside it as
// settings.json.corrupt-<UTC time>, so that replacing it loses nothing the user could recover.
Status save_settings(const std::filesystem::path& dir, const AppSettings& settings);

// The code of a failed file call on the settings: a missing path is not_found, rights the
// process lacks or a read-only disk unavailable, a disk with no room left (or no quota) disk_full,
// anything else io.
ErrorCode file_error_code(std::error_code error);

}  // namespace tolvanmere::settings
