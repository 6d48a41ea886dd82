#pragma once
// Database steps of the highlight and word-review commands. Each runs one statement outside any
// explicit transaction on a connection whose mutex the caller holds.
#include "db/highlight_edits.hpp"

namespace tolvanmere::edit {

using db::delete_highlight_row;
using db::insert_highlight;
using db::set_word_checked_row;
using db::update_highlight_color_row;
using db::update_highlight_note_row;

}  // namespace tolvanmere::edit
