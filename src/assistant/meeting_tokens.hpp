#pragma once
// Version tokens of the meeting texts an assistant may overwrite: the tools show them, the writes
// compare them with the token of what is stored now and refuse a stale one.
#include <string>
#include <string_view>

#include "db/preps.hpp"

namespace tolvanmere::assistant {

// The first 8 bytes of the SHA-256 digest of `bytes`, as 16 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The token of a prep's title, date, agenda, language, folder, people and terms (not its id,
// context note, creator, times or files).
std::string prep_base_version(const db::MeetingPrep& prep);

}  // namespace tolvanmere::assistant
