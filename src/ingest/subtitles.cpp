#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "ingest/parsers.hpp"
#include "util/text.hpp"

namespace tolvanmere::ingest {
namespace {

struct CueBlock {
  std::uint64_t position = 0;
  std::uint64_t length = 0;
  std::vector<std::string_view> lines;
};

std::vector<CueBlock> cut_cue_blocks(std::string_view text) {
  std::vector<CueBlock> blocks;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t cut = text.find("\n\n", start);
    std::size_t end = cut == std::string_view::npos ? text.size() : cut;
    std::string_view piece = text.substr(start, end - start);
    CueBlock block{start, piece.size(), {}};
    while (!piece.empty() && piece.front() == '\n') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == '\n') piece.remove_suffix(1);
    if (!piece.empty()) {
      std::size_t line_start = 0;
      while (true) {
        std::size_t feed = piece.find('\n', line_start);
        if (feed == std::string_view::npos) {
          block.lines.push_back(piece.substr(line_start));
          break;
        }
        block.lines.push_back(piece.substr(line_start, feed - line_start));
        line_start = feed + 1;
      }
      blocks.push_back(std::move(block));
    }
    if (cut == std::string_view::npos) break;
    start = cut + 2;
  }
  return blocks;
}

bool is_cue_number(std::string_view line) {
  std::string_view digits = line;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  std::int64_t value = 0;
  std::string_view signed_text = line.front() == '+' ? line.substr(1) : line;
  auto [end, error] =
      std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  return error == std::errc() && end == signed_text.data() + signed_text.size();
}

std::optional<double> read_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The fraction in milliseconds: whole for up to three digits, so that a time of whole
// milliseconds is read exactly.
std::optional<double> read_fraction_ms(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  double value = 0;
  double scale = 100;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value += (c - '0') * scale;
    scale /= 10;
  }
  return value;
}

// Longer than any recording a subtitle file could belong to: a time past it is a damaged file.
constexpr double kMaxCueSeconds = 100.0 * 3600.0;

// The 1-based line of `line`, a view into `text`.
std::size_t line_number(std::string_view text, std::string_view line) {
  const auto offset = static_cast<std::size_t>(line.data() - text.data());
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
}

bool usable_time(double seconds) {
  return std::isfinite(seconds) && seconds >= 0.0 && seconds <= kMaxCueSeconds;
}

// One cue as the parser found it, before its text is cleaned.
struct RawCue {
  const CueBlock* block = nullptr;
  std::string_view raw;  // the text lines, a stretch of the source
  std::uint64_t raw_offset = 0;
  std::pair<double, double> times;
};

using CleanText = std::string (*)(std::string_view);

// SubRip text: b, i, u and font tags dropped, and the word joiner our own export puts into
// "-->" (which SubRip cannot escape) taken out again.
std::string srt_cue_text(std::string_view raw) {
  constexpr std::string_view joined_arrow = "--\u2060>";
  std::string out = strip_cue_markup(raw);
  for (std::size_t at = out.find(joined_arrow); at != std::string::npos;
       at = out.find(joined_arrow, at)) {
    out.replace(at, joined_arrow.size(), "-->");
    at += 3;
  }
  return out;
}

std::string vtt_text(std::string_view raw) {
  return parse_vtt_cue_text(raw).text;
}

// The cue's text cut into pieces of bounded size. The pieces tile the cue's bytes in the source
// (the first one from the cue's start, the last one to its end) and share its time span in
// proportion to their length. `prefix` is taken off the front of the first piece.
void add_cue_pieces(const RawCue& cue, CleanText clean, const std::optional<std::string>& speaker,
                    std::string_view prefix, std::vector<DocBlock>& out) {
  const std::string_view raw = cue.raw;
  std::vector<std::size_t> cuts = piece_cuts(raw);
  cuts.push_back(raw.size());
  std::size_t from = 0;
  std::uint64_t byte_start = cue.block->position;
  const auto [first_time, last_time] = cue.times;
  const double span = last_time - first_time;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    std::string text = clean(raw.substr(from, cuts[i] - from));
    if (i == 0 && text.starts_with(prefix)) text.erase(0, prefix.size());
    const bool last = i + 1 == cuts.size();
    const std::uint64_t byte_end =
        last ? cue.block->position + cue.block->length : cue.raw_offset + cuts[i];
    if (!util::trim_unicode_space(text).empty()) {
      DocBlock block;
      block.text = std::move(text);
      block.byte_start = byte_start;
      block.byte_end = byte_end;
      block.start_seconds = first_time + span * static_cast<double>(from) / raw.size();
      block.end_seconds =
          last ? last_time : first_time + span * static_cast<double>(cuts[i]) / raw.size();
      block.speaker = speaker;
      out.push_back(std::move(block));
      byte_start = byte_end;
    } else if (!out.empty() && out.back().byte_end == byte_start) {
      out.back().byte_end = byte_end;
      byte_start = byte_end;
    }
    from = cuts[i];
  }
}

// The cue of a block with its timing line at `timing_index`; nothing when the block is no cue.
Result<std::optional<RawCue>> read_cue(std::string_view source, const CueBlock& block,
                                       std::size_t timing_index, char separator) {
  const std::string_view timing = block.lines[timing_index];
  auto times = parse_timing_line(timing, separator);
  if (!times || timing_index + 1 >= block.lines.size()) return std::nullopt;
  if (!usable_time(times->first) || !usable_time(times->second)) {
    return ingest_fail(IngestFailure::Parser,
                       fmt::format("subtitle line {}: \"{}\" holds a time that is not between 0 "
                                   "and 100 hours",
                                   line_number(source, timing), util::trim_unicode_space(timing)));
  }
  // The cue's text lines are one stretch of the source, joined by their own line feeds.
  const std::string_view first = block.lines[timing_index + 1];
  const std::string_view last = block.lines.back();
  const std::string_view raw(first.data(),
                             static_cast<std::size_t>(last.data() + last.size() - first.data()));
  return RawCue{&block, raw, static_cast<std::uint64_t>(first.data() - source.data()), *times};
}

// Our own export writes a speaker's name as "Name: " before the first line of every cue. A file
// is read that way only when every cue starts so, with a name of one short line.
constexpr std::size_t kMaxWrittenNameBytes = 200;

std::optional<std::string> written_name(std::string_view text) {
  const std::string_view line = text.substr(0, text.find('\n'));
  std::size_t colon = line.find(": ");
  if (colon == std::string_view::npos && line.ends_with(':')) colon = line.size() - 1;
  if (colon == std::string_view::npos || colon == 0 || colon > kMaxWrittenNameBytes) {
    return std::nullopt;
  }
  const std::string_view name = line.substr(0, colon);
  if (util::trim_unicode_space(name).size() != name.size()) return std::nullopt;
  return std::string(name);
}

// The cues' speakers: a WebVTT voice where there is one, else the names our export wrote when
// the whole file is written that way.
void emit_cues(const std::vector<RawCue>& cues, CleanText clean, bool has_voices,
               std::vector<DocBlock>& out) {
  std::vector<std::string> texts;
  std::vector<std::optional<std::string>> voices;
  for (const RawCue& cue : cues) {
    texts.push_back(clean(cue.raw));
    voices.push_back(has_voices ? parse_vtt_cue_text(cue.raw).voice : std::nullopt);
  }
  std::vector<std::optional<std::string>> names(cues.size());
  bool all_named = !has_voices;
  for (std::size_t i = 0; i < cues.size() && all_named; ++i) {
    names[i] = written_name(texts[i]);
    all_named = names[i].has_value();
  }
  for (std::size_t i = 0; i < cues.size(); ++i) {
    if (all_named) {
      const std::string prefix = *names[i] + ":";
      const bool spaced = texts[i].size() > prefix.size() && texts[i][prefix.size()] == ' ';
      add_cue_pieces(cues[i], clean, names[i], spaced ? prefix + " " : prefix, out);
    } else {
      add_cue_pieces(cues[i], clean, voices[i], {}, out);
    }
  }
}

bool is_vtt_skipped_block(std::string_view first_line) {
  std::string_view line = util::trim_unicode_space(first_line);
  return line.starts_with("WEBVTT") || line.starts_with("NOTE ") || line == "NOTE" ||
         line == "STYLE" || line == "REGION";
}

}  // namespace

std::optional<double> parse_timestamp(std::string_view text, char separator) {
  std::size_t cut = text.find_last_of(separator == ',' ? ",." : ".,");
  std::string_view clock = cut == std::string_view::npos ? text : text.substr(0, cut);
  std::optional<double> fraction_ms =
      cut == std::string_view::npos ? 0.0 : read_fraction_ms(text.substr(cut + 1));
  if (!fraction_ms) return std::nullopt;
  double parts[3] = {0, 0, 0};
  std::size_t count = 0;
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t colon = clock.find(':', start);
    pieces.push_back(clock.substr(
        start, colon == std::string_view::npos ? clock.size() - start : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
    if (pieces.size() > 3) return std::nullopt;
  }
  if (pieces.size() > 3) return std::nullopt;
  std::size_t offset = 3 - pieces.size();
  for (std::string_view piece : pieces) parts[offset + count++] = read_number(piece).value_or(0.0);
  // Summed in milliseconds, whole for whole clock parts, and divided once: the nearest double
  // to the written time.
  return (parts[0] * 3'600'000.0 + parts[1] * 60'000.0 + parts[2] * 1000.0 + *fraction_ms) / 1000.0;
}

std::optional<std::pair<double, double>> parse_timing_line(std::string_view line, char separator) {
  std::string_view trimmed = util::trim_unicode_space(line);
  std::size_t arrow = trimmed.find("-->");
  if (arrow == std::string_view::npos) return std::nullopt;
  std::string_view start_text = util::trim_unicode_space(trimmed.substr(0, arrow));
  std::string_view end_text = util::trim_unicode_space(trimmed.substr(arrow + 3));
  std::size_t space = end_text.find_first_of(" \t\n\f\r");
  if (space != std::string_view::npos) end_text = end_text.substr(0, space);
  if (end_text.empty()) return std::nullopt;
  auto start = parse_timestamp(start_text, separator);
  auto end = parse_timestamp(end_text, separator);
  if (!start || !end) return std::nullopt;
  return std::pair{*start, *end};
}

Result<std::vector<DocBlock>> parse_srt(std::string_view text) {
  std::string normalised = normalise_line_endings(text);
  const std::vector<CueBlock> blocks = cut_cue_blocks(normalised);
  std::vector<RawCue> cues;
  for (const CueBlock& block : blocks) {
    std::size_t timing = 0;
    if (is_cue_number(util::trim_unicode_space(block.lines[0]))) {
      timing = 1;
      if (block.lines.size() < 2) continue;
    }
    auto cue = TRY(read_cue(normalised, block, timing, ','));
    if (cue && !util::trim_unicode_space(srt_cue_text(cue->raw)).empty()) cues.push_back(*cue);
  }
  std::vector<DocBlock> out;
  emit_cues(cues, srt_cue_text, false, out);
  return out;
}

Result<std::vector<DocBlock>> parse_vtt(std::string_view text) {
  std::string normalised = normalise_line_endings(text);
  const std::vector<CueBlock> blocks = cut_cue_blocks(normalised);
  std::vector<RawCue> cues;
  bool has_voices = false;
  for (const CueBlock& block : blocks) {
    if (is_vtt_skipped_block(block.lines[0])) continue;
    std::size_t timing = 0;
    while (timing < block.lines.size() && block.lines[timing].find("-->") == std::string_view::npos)
      ++timing;
    if (timing == block.lines.size()) continue;
    auto cue = TRY(read_cue(normalised, block, timing, '.'));
    if (!cue) continue;
    VttCueText parsed = parse_vtt_cue_text(cue->raw);
    if (util::trim_unicode_space(parsed.text).empty()) continue;
    has_voices = has_voices || parsed.voice.has_value();
    cues.push_back(*cue);
  }
  std::vector<DocBlock> out;
  emit_cues(cues, vtt_text, has_voices, out);
  return out;
}

}  // namespace tolvanmere::ingest
