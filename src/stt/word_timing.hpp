#pragma once
// Reading Whisper's segments into transcript records: words built from the tokens (tokens that
// continue a word, split UTF-8 characters, attached punctuation, ideographs that stand alone)
// and timed by the tokens' DTW times, or their own times where a token has none.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "stt/whisper/whisper.hpp"
#include "transcript/records.hpp"

namespace tolvanmere::stt {

using transcript::SttSegment;
using transcript::Word;

// The raw bytes of a token; may hold part of a UTF-8 character.
using TokenTextLookup = std::function<std::string(std::int32_t token)>;

SttSegment read_whisper_segment(const whisper::SegmentData& segment,
                                const TokenTextLookup& token_text);

std::vector<SttSegment> read_whisper_segments(std::span<const whisper::SegmentData> segments,
                                              const TokenTextLookup& token_text);

}  // namespace tolvanmere::stt
