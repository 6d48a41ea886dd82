#pragma once
// Which way a paragraph of UTF-8 text runs, as the Unicode bidirectional algorithm finds it: by
// its first strong letter (rules P2 and P3), what isolates hold being skipped. Arabic and
// Hebrew paragraphs run right to left whatever Latin words or digits they hold.
#include <string_view>

namespace tolvanmere::util {

enum class TextDirection { neutral, left_to_right, right_to_left };

TextDirection paragraph_direction(std::string_view text);

inline bool is_right_to_left(std::string_view text) {
  return paragraph_direction(text) == TextDirection::right_to_left;
}

}  // namespace tolvanmere::util
