/*
 * Walks the characters up to the first strong one outside an isolate, with the depth of open
 * isolates as its one piece of state.
 */
#include "util/text_direction.hpp"

#include <unicode/uchar.h>

#include "util/utf8_chars.hpp"

namespace tolvanmere::util {

TextDirection paragraph_direction(std::string_view text) {
  int isolates = 0;
  for (const Utf8Char& ch : utf8_chars(text)) {
    if (!ch.valid) continue;
    switch (u_charDirection(static_cast<UChar32>(ch.c))) {
      case U_LEFT_TO_RIGHT_ISOLATE:
      case U_RIGHT_TO_LEFT_ISOLATE:
      case U_FIRST_STRONG_ISOLATE:
        ++isolates;
        break;
      case U_POP_DIRECTIONAL_ISOLATE:
        // A stray pop is ignored: a count of -1 would fail every later test for zero, and the
        // strong letters after it would be passed over.
        if (isolates > 0) --isolates;
        break;
      case U_BLOCK_SEPARATOR:
        // A paragraph separator ends the paragraph the direction is taken from.
        if (isolates == 0) return TextDirection::neutral;
        break;
      case U_LEFT_TO_RIGHT:
        if (isolates == 0) return TextDirection::left_to_right;
        break;
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC:
        if (isolates == 0) return TextDirection::right_to_left;
        break;
      default:
        break;
    }
  }
  return TextDirection::neutral;
}

}  // namespace tolvanmere::util
