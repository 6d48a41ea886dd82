#pragma once
// Joining recognised words back into text.
#include <string>
#include <string_view>

namespace tolvanmere::util {

// Appends `word` to `text`, with one space before it unless both the last character of `text`
// and the first of `word` are CJK ideographs, kana or full-width forms. Hangul is spaced.
// Existing white space is not looked at: callers pass trimmed words.
void push_word_with_space(std::string& text, std::string_view word);

}  // namespace tolvanmere::util
