#pragma once
// Hesitation words taken out of recognised segments.
#include <string_view>
#include <vector>

#include "transcript/records.hpp"

namespace tolvanmere::stt {

using transcript::SttSegment;
using transcript::Word;

// Removes hesitation words ("uh" in any language, "um" only in "en", with at most one trailing
// comma, any letter case). A segment that lost words gets its times from the remaining words,
// its text rebuilt with single spaces and, when it began with a capitalised hesitation, its new
// first letter upper-cased; a segment that lost every word is dropped; others pass unchanged.
std::vector<SttSegment> strip_filler_words(std::vector<SttSegment> segments,
                                           std::string_view language);

}  // namespace tolvanmere::stt
