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

std::optional<float> read_float(std::string_view text) {
  if (text.empty()) return std::nullopt;
  float value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<float> read_fraction(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  double value = 0;
  double scale = 0.1;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value += (c - '0') * scale;
    scale /= 10;
  }
  return static_cast<float>(value);
}

// Longer than any recording a subtitle file could belong to: a time past it is a damaged file.
constexpr float kMaxCueSeconds = 100.0f * 3600.0f;

// The 1-based line of `line`, a view into `text`.
std::size_t line_number(std::string_view text, std::string_view line) {
  const auto offset = static_cast<std::size_t>(line.data() - text.data());
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
}

bool usable_time(float seconds) {
  return std::isfinite(seconds) && seconds >= 0.0f && seconds <= kMaxCueSeconds;
}

// The cue's text cut into pieces of bounded size. The pieces tile the cue's bytes in the source
// (the first one from the cue's start, the last one to its end) and share its time span in
// proportion to their length.
void add_cue_pieces(const CueBlock& block, std::string_view raw, std::uint64_t raw_offset,
                    std::pair<float, float> times, std::vector<DocBlock>& out) {
  std::vector<std::size_t> cuts = piece_cuts(raw);
  cuts.push_back(raw.size());
  std::size_t from = 0;
  std::uint64_t byte_start = block.position;
  const float span = times.second - times.first;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    std::string text = strip_cue_markup(raw.substr(from, cuts[i] - from));
    const bool last = i + 1 == cuts.size();
    const std::uint64_t byte_end = last ? block.position + block.length : raw_offset + cuts[i];
    if (!util::trim_unicode_space(text).empty()) {
      DocBlock cue;
      cue.text = std::move(text);
      cue.byte_start = byte_start;
      cue.byte_end = byte_end;
      cue.start_seconds = times.first + span * static_cast<float>(from) / raw.size();
      cue.end_seconds =
          last ? times.second : times.first + span * static_cast<float>(cuts[i]) / raw.size();
      out.push_back(std::move(cue));
      byte_start = byte_end;
    } else if (!out.empty() && out.back().byte_end == byte_start) {
      out.back().byte_end = byte_end;
      byte_start = byte_end;
    }
    from = cuts[i];
  }
}

IngestResult<void> add_cue(std::string_view source, const CueBlock& block, std::size_t timing_index,
                           char separator, std::vector<DocBlock>& out) {
  const std::string_view timing = block.lines[timing_index];
  auto times = parse_timing_line(timing, separator);
  if (!times || timing_index + 1 >= block.lines.size()) return {};
  if (!usable_time(times->first) || !usable_time(times->second)) {
    return ingest_fail(IngestError::Kind::Parser,
                       fmt::format("subtitle line {}: \"{}\" holds a time that is not between 0 "
                                   "and 100 hours",
                                   line_number(source, timing), util::trim_unicode_space(timing)));
  }
  // The cue's text lines are one stretch of the source, joined by their own line feeds.
  const std::string_view first = block.lines[timing_index + 1];
  const std::string_view last = block.lines.back();
  const std::string_view raw(first.data(),
                             static_cast<std::size_t>(last.data() + last.size() - first.data()));
  const auto raw_offset = static_cast<std::uint64_t>(first.data() - source.data());
  if (util::trim_unicode_space(strip_cue_markup(raw)).empty()) return {};
  add_cue_pieces(block, raw, raw_offset, *times, out);
  return {};
}

bool is_vtt_skipped_block(std::string_view first_line) {
  std::string_view line = util::trim_unicode_space(first_line);
  return line.starts_with("WEBVTT") || line.starts_with("NOTE ") || line == "NOTE" ||
         line == "STYLE" || line == "REGION";
}

}  // namespace

std::optional<float> parse_timestamp(std::string_view text, char separator) {
  std::size_t cut = text.find_last_of(separator == ',' ? ",." : ".,");
  std::string_view clock = cut == std::string_view::npos ? text : text.substr(0, cut);
  std::optional<float> fraction =
      cut == std::string_view::npos ? 0.0f : read_fraction(text.substr(cut + 1));
  if (!fraction) return std::nullopt;
  float parts[3] = {0, 0, 0};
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
  for (std::string_view piece : pieces) parts[offset + count++] = read_float(piece).value_or(0.0f);
  return parts[0] * 3600.0f + parts[1] * 60.0f + parts[2] + *fraction;
}

std::optional<std::pair<float, float>> parse_timing_line(std::string_view line, char separator) {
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

IngestResult<std::vector<DocBlock>> parse_srt(std::string_view text) {
  std::string normalised = normalise_line_endings(text);
  std::vector<DocBlock> cues;
  for (CueBlock& block : cut_cue_blocks(normalised)) {
    std::size_t timing = 0;
    if (is_cue_number(util::trim_unicode_space(block.lines[0]))) {
      timing = 1;
      if (block.lines.size() < 2) continue;
    }
    TRY(add_cue(normalised, block, timing, ',', cues));
  }
  return cues;
}

IngestResult<std::vector<DocBlock>> parse_vtt(std::string_view text) {
  std::string normalised = normalise_line_endings(text);
  std::vector<DocBlock> cues;
  for (CueBlock& block : cut_cue_blocks(normalised)) {
    if (is_vtt_skipped_block(block.lines[0])) continue;
    std::size_t timing = 0;
    while (timing < block.lines.size() && block.lines[timing].find("-->") == std::string_view::npos)
      ++timing;
    if (timing == block.lines.size()) continue;
    TRY(add_cue(normalised, block, timing, '.', cues));
  }
  return cues;
}

}  // namespace tolvanmere::ingest
