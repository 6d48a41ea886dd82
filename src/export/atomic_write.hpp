#pragma once
// The one way every export writes a file: the whole content goes into a fresh temporary file in
// the target's own folder, is flushed to the device, and is renamed over the target, after which
// the folder is flushed too. A reader sees the old file or the whole new one, never a part, also
// after a crash or a power loss.
#include <filesystem>
#include <string_view>

#include "util/result.hpp"

namespace tolvanmere::exports {

// Texts: "no parent directory for {path}", "create temp file in {folder}: {cause}", "write
// {path}: {cause}", "finalize {path}: failed to persist temporary file: {cause}". The target's
// folder must exist; no folder is created. On failure the temporary file is removed.
Status write_file_atomically(const std::filesystem::path& target, std::string_view content);

}  // namespace tolvanmere::exports
