#pragma once
// Joining recognised words back into text.
#include <string>
#include <string_view>

namespace tolvanmere::util {

// Appends `word` to `text`, with one space before it unless both the last character of `text`
// and the first of `word` are CJK ideographs, kana or full-width forms. Hangul is spaced.
// Existing white space is not looked at: callers pass trimmed words.
void push_word_with_space(std::string& text, std::string_view word);

// Whether text that ends with `before` and goes on with `after` needs a space between the two:
// not when either side already has white space there, not before closing punctuation, not after
// an opening bracket, and not between two ideographic characters.
bool needs_space_between(std::string_view before, std::string_view after);

}  // namespace tolvanmere::util
