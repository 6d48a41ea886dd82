#pragma once
// Terminal punctuation for stored transcripts: a segment whose text ends in a letter or digit
// gets a full stop ("。" after CJK characters), and so does its last word.
#include <string_view>
#include <vector>

#include "transcript/segment.hpp"

namespace tolvanmere::pipeline {

using transcript::TranscriptSegment;

// The text without trailing white space is not empty and ends in an alphanumeric character.
bool ends_with_alphanumeric(std::string_view text);

void add_terminal_punctuation(std::vector<TranscriptSegment>& segments);

// Off only when TOLVANMERE_TERMINAL_PUNCT is exactly "0" or "false" in any letter case.
bool terminal_punctuation_enabled();

}  // namespace tolvanmere::pipeline
