#pragma once
// Drops the subtitle credit lines ("thanks for watching" and the like) that Whisper writes over
// silence, but only when their words were recognised with low confidence.
#include <string>
#include <string_view>
#include <vector>

#include "transcript/records.hpp"

namespace tolvanmere::stt {

using transcript::SttSegment;
using transcript::Word;

// Letters and digits in full lower case, every run of other characters between them as one
// space, nothing at either end: "  THANKS, for... watching" reads "thanks for watching".
std::string normalise_for_phrase_match(std::string_view text);

// Removes, in place and keeping order, each segment whose normalised text is one of the known
// credit lines and whose words' mean confidence is below the gate (TOLVANMERE_HALLUCINATION_CONF,
// default 0.6) or that has no word confidence at all. TOLVANMERE_HALLUCINATION_FILTER "false"
// (any case) or "0" turns it off. Both are read on every call.
void hallucination_filter(std::vector<SttSegment>& segments);

}  // namespace tolvanmere::stt
