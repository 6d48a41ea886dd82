/*
 * Prepares recognised text for storage: it forms speaker keys, cleans dash-led turn markers from
 * text and words, and picks the speaker or language with the most time. key_chunk_text ties the
 * cleaning together for one chunk and takes a speaker number that dominant_speaker_in_window can
 * supply. The functions keep no state, so they can be called in any order.
 */
#include "diarize/speaker_keys.hpp"

#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>

#include "util/text.hpp"

namespace tolvanmere::diarize {
namespace {

// Each marker ends in a blank or tab, so a dash joined to what follows, as in "-5", is left alone.
constexpr std::array<std::string_view, 6> kLeadingMarkers{"- ",  "\u2014 ",  "\u2013 ",
                                                          "-\t", "\u2014\t", "\u2013\t"};
constexpr std::array<std::string_view, 3> kInnerMarkers{" - ", " \u2014 ", " \u2013 "};
constexpr std::array<std::string_view, 3> kDashes{"-", "\u2014", "\u2013"};

// Compares the whole text, so callers trim it first.
bool is_dash(std::string_view text) {
  return std::find(kDashes.begin(), kDashes.end(), text) != kDashes.end();
}

void strip_leading_markers(std::string& text) {
  // Repeats until a pass changes nothing, since removing one marker can expose another kind
  // already tried: "— - hi" becomes "- hi" in the first pass and "hi" in the second.
  for (std::size_t before = std::string::npos; before != text.size();) {
    before = text.size();
    for (std::string_view marker : kLeadingMarkers) {
      while (text.starts_with(marker)) {
        const std::string_view rest =
            util::trim_unicode_space(std::string_view(text).substr(marker.size()));
        // rest points into text, so it is copied to a string of its own before text is
        // overwritten.
        text = std::string(rest);
      }
    }
    // Trimming takes the blank off a lone last marker, so "- -" comes down to "-", which no marker
    // matches any more.
    if (is_dash(text)) text.clear();
  }
}

void replace_inner_markers(std::string& text) {
  // Neighbouring markers share a blank, so one pass can miss some: "a - - b" becomes "a - b" and
  // only then "a b". Each replacement shortens the text, so the loop ends.
  for (std::size_t before = std::string::npos; before != text.size();) {
    before = text.size();
    for (std::string_view marker : kInnerMarkers) {
      std::string out;
      std::size_t from = 0;
      for (std::size_t at; (at = text.find(marker, from)) != std::string::npos;
           from = at + marker.size())
        out.append(text, from, at - from).push_back(' ');
      out.append(text, from);
      text = std::move(out);
    }
  }
}

bool starts_with_space(std::string_view rest) {
  // Trimming returns a view into the same buffer, so a moved start means there was leading white
  // space.
  return util::trim_unicode_space(rest).data() != rest.data();
}

// Splits at Unicode white space and joins the pieces with single blanks.
std::string collapse_space(std::string_view text) {
  std::string out;
  text = util::trim_unicode_space(text);
  while (!text.empty()) {
    // text is trimmed and not empty here, so at least one byte is taken and the outer loop always
    // advances.
    std::size_t end = 0;
    while (end < text.size() && !starts_with_space(text.substr(end))) ++end;
    if (!out.empty()) out.push_back(' ');
    out.append(text.substr(0, end));
    text = util::trim_unicode_space(text.substr(end));
  }
  return out;
}

}  // namespace

std::string speaker_key(std::uint32_t speaker) {
  return fmt::format("SPEAKER_{:02}", speaker);
}

std::string unknown_speaker_key() {
  return "SPEAKER_??";
}

std::string speaker_key_or_unknown(std::optional<std::uint32_t> speaker) {
  return speaker ? speaker_key(*speaker) : unknown_speaker_key();
}

std::string strip_dash_turn_markers(std::string_view text) {
  std::string out(util::trim_unicode_space(text));
  strip_leading_markers(out);
  replace_inner_markers(out);
  // Has to come last, because replacing markers can leave several blanks in a row.
  return collapse_space(out);
}

std::vector<db::Word> filter_dash_words(std::span<const db::Word> words) {
  std::vector<db::Word> kept;
  for (const db::Word& word : words)
    if (!is_dash(util::trim_unicode_space(word.word))) kept.push_back(word);
  return kept;
}

std::optional<std::uint32_t> dominant_speaker_in_window(double start, double end,
                                                        std::span<const SpeakerRun> runs) {
  // Overlaps are summed per speaker, so several short runs can beat one long run. For the window
  // 10 to 14, speaker 1 at 9–12 and 13.5–15 gets 2.5 s and wins over speaker 0 at 12–13 with 1 s.
  std::map<std::uint32_t, double> totals;
  for (const SpeakerRun& run : runs) {
    const double overlap = std::min(run.end, end) - std::max(run.start, start);
    if (overlap > 0) totals[run.speaker] += overlap;
  }
  std::optional<std::uint32_t> best;
  double best_total = 0;
  // The map goes through speakers in ascending order and only a larger total replaces the best, so
  // a tie goes to the lowest number.
  for (const auto& [speaker, total] : totals)
    if (!best || total > best_total) {
      best = speaker;
      best_total = total;
    }
  return best;
}

std::optional<KeyedText> key_chunk_text(std::string_view text, std::span<const db::Word> words,
                                        std::optional<std::uint32_t> speaker) {
  if (text.empty()) return std::nullopt;
  std::string cleaned = strip_dash_turn_markers(text);
  // Text made of markers alone, such as "- ", is empty only after cleaning, hence the second
  // check.
  if (cleaned.empty()) return std::nullopt;
  return KeyedText{speaker_key_or_unknown(speaker), std::move(cleaned), filter_dash_words(words)};
}

std::optional<std::string> dominant_language(std::span<const LanguageStretch> chunks) {
  std::map<std::string_view, double> totals;
  for (const LanguageStretch& chunk : chunks) {
    const std::string_view language = util::trim_unicode_space(chunk.language);
    if (language.empty() || language == "auto") continue;
    // The small extra lets chunks of no length count: two of them in one language give 0.002 and
    // beat a single one in another.
    totals[language] += std::max(0.0, chunk.end - chunk.start) + 0.001;
  }
  std::optional<std::string> best;
  double best_total = 0;
  for (const auto& [language, total] : totals)
    if (!best || total > best_total) {
      // The map's keys are views into the callers' text, so the result is copied. On a tie the
      // language first in byte order wins.
      best = std::string(language);
      best_total = total;
    }
  return best;
}

Error empty_transcript_message(double speech_seconds) {
  if (speech_seconds < 1.0) return Error("no speech detected");
  return Error(ErrorCode::no_output, "Parakeet Orvex wrote nothing for this recording");
}

}  // namespace tolvanmere::diarize
