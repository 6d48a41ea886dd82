#pragma once
// Turning recognised words back into text.
#include <string>
#include <string_view>
#include <vector>

#include "stt/records.hpp"

namespace tolvanmere::stt {

// Appends `word` to `text`, with one space before it unless both the last character of `text`
// and the first of `word` are CJK ideographs, kana or full-width forms. Hangul is spaced.
// Existing white space is not looked at: callers pass trimmed words.
void push_word_with_space(std::string& text, std::string_view word);

// Removes hesitation words ("uh" in any language, "um" only in "en", with at most one trailing
// comma, any letter case). A segment that lost words gets its times from the remaining words,
// its text rebuilt with single spaces and, when it began with a capitalised hesitation, its new
// first letter upper-cased; a segment that lost every word is dropped; others pass unchanged.
std::vector<SttSegment> strip_filler_words(std::vector<SttSegment> segments,
                                           std::string_view language);

}  // namespace tolvanmere::stt
