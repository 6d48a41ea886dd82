#pragma once
// Small steps shared by the editing commands: the database's statement steps, the unit of
// highlight offsets and the clock of highlight rows.
#include <cstdint>
#include <string>
#include <string_view>

#include "db/statements.hpp"
#include "util/result.hpp"

namespace tolvanmere::edit {

// The statement steps live with the tables; the editing code names them as its own.
using db::begin;
using db::commit;
using db::execute;
using db::kNoRows;
using db::query_int;

using db::now_unix_seconds;
using db::utf16_length;

}  // namespace tolvanmere::edit
