/*
 * Drops a segment when its whole text is a known credit line and its words carry low confidence or
 * none. The text is first reduced to lower-case words with single spaces, then compared for
 * equality, so a credit inside a longer sentence stays. The two environment settings are read once
 * at the start of a call and hold for all its segments.
 */
#include "stt/hallucination_filter.hpp"

#include <cmath>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "util/log.hpp"
#include "util/text.hpp"

namespace tolvanmere::stt {
namespace {

constexpr std::string_view kFilterVariable = "TOLVANMERE_HALLUCINATION_FILTER";
constexpr std::string_view kGateVariable = "TOLVANMERE_HALLUCINATION_CONF";
constexpr double kDefaultGate = 0.6;

// Entries must be written as normalise_for_phrase_match would return them, since the comparison is
// exact: "Amara.org" has to stand here as "amara org". An entry with a capital or a full stop
// could not match.
constexpr std::array<std::string_view, 7> kPhrases = {
    "thanks for watching",
    "thank you for watching",
    "bedankt voor het kijken",
    "tv gelderland",
    "subtitles by the amara org community",
    "ondertiteld door de amara org gemeenschap",
    "ondertiteling door de amara org gemeenschap",
};

std::optional<std::string> read_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool filter_enabled() {
  const auto value = read_env(kFilterVariable);
  if (!value) return true;
  // Only these two values turn the filter off; "no" or "off" leaves it on.
  return !(*value == "0" || util::unicode_lower(*value) == "false");
}

double read_gate() {
  const auto value = read_env(kGateVariable);
  if (!value) return kDefaultGate;
  double gate = 0;
  const char* first = value->data();
  const char* last = first + value->size();
  // Parsing ignores the locale and skips no leading space. The whole value must be used up, so
  // "0.6x" and " 0.6" both fall back to the default.
  const auto [end, error] = std::from_chars(first, last, gate);
  // "nan" and "inf" parse, but no confidence compares sensibly with them.
  if (error != std::errc() || end != last || !std::isfinite(gate)) return kDefaultGate;
  return gate;
}

bool is_letter_or_digit(UChar32 c) {
  // Unicode properties, not ASCII ranges, so accented and non-Latin letters count as part of a
  // word.
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Dropped when no word has a confidence or their mean is below the gate.
bool below_gate(const SttSegment& segment, double gate) {
  double sum = 0;
  std::size_t count = 0;
  for (const Word& word : segment.words) {
    // A word without a confidence is left out of the mean, not counted as zero: 0.5, none and 0.6
    // average 0.55, which is below a gate of 0.6.
    if (!word.confidence) continue;
    sum += *word.confidence;
    ++count;
  }
  // The count is tested first, which avoids dividing by zero. A mean equal to the gate keeps the
  // segment.
  return count == 0 || sum / static_cast<double>(count) < gate;
}

}  // namespace

std::string normalise_for_phrase_match(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::string out;
  bool pending_space = false;
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t begin = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || !is_letter_or_digit(c)) {
      // The space is only noted here and written once another letter or digit follows, so none is
      // left at either end. Malformed bytes separate words just as punctuation does.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += util::unicode_lower(
        text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin)));
  }
  return out;
}

void hallucination_filter(std::vector<SttSegment>& segments) {
  if (!filter_enabled()) return;
  const double gate = read_gate();
  const auto dropped = std::erase_if(segments, [gate](const SttSegment& segment) {
    const std::string normalised = normalise_for_phrase_match(segment.text);
    const bool matches = std::ranges::find(kPhrases, normalised) != kPhrases.end();
    return matches && below_gate(segment, gate);
  });
  if (dropped == 0) return;
  log::info(fmt::format("{}::stt", log::kAppTarget), "hallucination_filter dropped segment(s)",
            {{"dropped", std::to_string(dropped)}, {"gate", fmt::format("{}", gate)}});
}

}  // namespace tolvanmere::stt
