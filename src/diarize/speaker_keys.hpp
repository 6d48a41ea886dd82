#pragma once
// The rules between diarisation and the stored transcript: speaker keys, dash-led turn markers
// in recognised text, and the speaker who dominates a time window.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/segments.hpp"
#include "diarize/speaker_runs.hpp"

namespace tolvanmere::diarize {

// "SPEAKER_" and the index, at least two digits: 0 → "SPEAKER_00", 123 → "SPEAKER_123".
std::string speaker_key(std::uint32_t speaker);

// The key of text that no speaker run covers.
std::string unknown_speaker_key();

// Removes dash-led turn markers ("- ", "— ", "– " and their tab forms at the start, " - ",
// " — ", " – " inside) and collapses white space to single blanks; a dash touching a word stays.
std::string strip_dash_turn_markers(std::string_view text);

// The words without standalone dash tokens ("-", "—", "–" once trimmed); kept words are copied
// whole.
std::vector<db::Word> filter_dash_words(std::span<const db::Word> words);

// The speaker with the largest total overlap with [start, end]; none when no run overlaps by
// more than 0.
std::optional<std::uint32_t> dominant_speaker_in_window(double start, double end,
                                                        std::span<const SpeakerRun> runs);

}  // namespace tolvanmere::diarize
