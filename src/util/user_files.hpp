#pragma once
// Files the user asks for in folders of their own (exports, bundles, the diagnostics archive)
// take the modes the user's other files have. The program narrows its own umask at start, so
// the user's is remembered first.
#include <sys/types.h>

#include <filesystem>

#include "util/result.hpp"

namespace tolvanmere::util {

// Called once at start, before the program sets its own umask, with the umask it found.
void remember_user_umask(mode_t mask);

// The umask remembered at start; without one, this process's own.
mode_t user_umask();

// 0666 and 0777 less the user's umask: the modes a file or folder the user makes gets.
mode_t user_file_mode();
mode_t user_dir_mode();

// The mode a file the user asked for at `target` gets: the user's usual one, except inside the
// program's own data folder, where everything stays its owner's alone.
mode_t requested_file_mode(const std::filesystem::path& target);

// Creates `dir` with its missing parents; every folder it creates outside the program's own data
// folder takes user_dir_mode(). Error: the cause alone, for the caller's own step text.
Status make_requested_dirs(const std::filesystem::path& dir);

}  // namespace tolvanmere::util
