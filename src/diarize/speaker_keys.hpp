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
#include "util/result.hpp"

namespace tolvanmere::diarize {

// "SPEAKER_" and the index, at least two digits: 0 → "SPEAKER_00", 123 → "SPEAKER_123".
std::string speaker_key(std::uint32_t speaker);

// The key of text that no speaker run covers.
std::string unknown_speaker_key();

// The speaker's key, or the unknown key for text without a speaker.
std::string speaker_key_or_unknown(std::optional<std::uint32_t> speaker);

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

// A recognised chunk's text as it is stored: its speaker key, the text without dash-led turn
// markers and the words without dash tokens.
struct KeyedText {
  std::string speaker_key;
  std::string text;
  std::vector<db::Word> words;
};

// None when the text is empty, before or after the markers are removed.
std::optional<KeyedText> key_chunk_text(std::string_view text, std::span<const db::Word> words,
                                        std::optional<std::uint32_t> speaker);

// The language of one recognised chunk over its time span.
struct LanguageStretch {
  std::string_view language;  // may be empty or "auto"
  double start = 0;
  double end = 0;
};

// The trimmed language with the largest total time, each chunk weighing max(end − start, 0) +
// 0.001 s; empty and "auto" languages are not counted. None when nothing was counted.
std::optional<std::string> dominant_language(std::span<const LanguageStretch> chunks);

// Why a run wrote no text, from the summed length of its speech intervals: at least 1.0 s of
// speech means the engine wrote nothing (code no_output: another engine may retry), less means
// there was no speech.
Error empty_transcript_message(double speech_seconds);

}  // namespace tolvanmere::diarize
