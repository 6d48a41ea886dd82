#pragma once
// Model files that come with the program instead of being downloaded: the voice-activity model,
// which every job and dictation needs. Its bytes are compiled in and written into the models
// folder the first time the program starts.
#include <string_view>

#include "util/result.hpp"

namespace tolvanmere::models {

// The compiled-in voice-activity model, byte for byte the catalogue's "silero-vad" file.
std::string_view bundled_vad_bytes();

// Whether the entry comes with the program (it is never offered for download).
bool comes_with_program(std::string_view id);

// Writes every file that comes with the program into the models folder unless a non-empty file
// of that name is already there. The file goes through "<name>.partial" and takes its final name
// only when its digest is the catalogue's. Errors: the models folder's, or a write failure.
Status install_bundled_models();

}  // namespace tolvanmere::models
