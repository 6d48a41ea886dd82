#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "ingest/parsers.hpp"
#include "ingest/text_places.hpp"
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

// Hours may have any number of digits (our export writes 100 hours and more in full); a time is
// only refused where whole milliseconds no longer hold exactly.
constexpr double kMaxCueSeconds = 9'007'199'254'740.992;

// The 1-based line of `line`, a view into `text`.
std::size_t line_number(std::string_view text, std::string_view line) {
  const auto offset = static_cast<std::size_t>(line.data() - text.data());
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
}

bool usable_time(double seconds) {
  return std::isfinite(seconds) && seconds >= 0.0 && seconds <= kMaxCueSeconds;
}

// One cue as the layout found it: its block, its text lines (a stretch of the source) and its
// times.
struct RawCue {
  const CueBlock* block = nullptr;
  std::string_view raw;
  std::uint64_t raw_offset = 0;
  std::pair<double, double> times;
  std::optional<std::string> voice;
};

// The cue of a block with its timing line at `timing_index`; nothing when the block is no cue.
Result<std::optional<RawCue>> read_cue(std::string_view source, const CueBlock& block,
                                       std::size_t timing_index, char separator) {
  const std::string_view timing = block.lines[timing_index];
  auto times = parse_timing_line(timing, separator);
  if (!times || timing_index + 1 >= block.lines.size()) return std::nullopt;
  if (!usable_time(times->first) || !usable_time(times->second)) {
    return ingest_fail(IngestFailure::Parser,
                       fmt::format("subtitle line {}: \"{}\" holds a time that is negative or "
                                   "too large to read",
                                   line_number(source, timing), util::trim_unicode_space(timing)));
  }
  // The cue's text lines are one stretch of the source, joined by their own line feeds.
  const std::string_view first = block.lines[timing_index + 1];
  const std::string_view last = block.lines.back();
  const std::string_view raw(first.data(),
                             static_cast<std::size_t>(last.data() + last.size() - first.data()));
  return RawCue{&block, raw, static_cast<std::uint64_t>(first.data() - source.data()), *times, {}};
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

References references_of(bool vtt) {
  return vtt ? References::all : References::letters;
}

bool is_tag_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::size_t offset_in(std::string_view text, std::string_view part) {
  return static_cast<std::size_t>(part.data() - text.data());
}

// A time as a timing line writes it: digits, colons and the fraction's mark, nothing a word
// could hide in.
bool is_written_time(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789:.,") == std::string_view::npos &&
         text.find_first_of("0123456789") != std::string_view::npos;
}

// A WebVTT cue setting whose value says where and how the cue is shown. A region names a
// definition of the header, which no copy keeps.
bool is_layout_setting(std::string_view setting) {
  const std::size_t colon = setting.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = setting.substr(0, colon);
  if (name != "align" && name != "position" && name != "line" && name != "size" &&
      name != "vertical") {
    return false;
  }
  std::string_view value = setting.substr(colon + 1);
  if (value.empty()) return false;
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    const std::string_view part = value.substr(0, comma);
    const bool number =
        !part.empty() && part.find_first_not_of("0123456789.%-") == std::string_view::npos;
    const bool keyword = part == "start" || part == "center" || part == "middle" || part == "end" ||
                         part == "left" || part == "right" || part == "line-left" ||
                         part == "line-right" || part == "auto" || part == "rl" || part == "lr";
    if (!number && !keyword) return false;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return true;
}

// The timing line's places: its two times are kept; the settings that place the cue are kept in
// WebVTT, anything else after the times is dropped.
void timing_places(std::string_view text, std::string_view line, bool vtt,
                   std::vector<TextPlace>& places) {
  const std::size_t base = offset_in(text, line);
  const std::size_t arrow = line.find("-->");
  std::size_t at = arrow + 3;
  while (at < line.size() && is_tag_space(line[at])) ++at;
  std::size_t end_time = at;
  while (end_time < line.size() && !is_tag_space(line[end_time])) ++end_time;
  if (!is_written_time(util::trim_unicode_space(line.substr(0, arrow))) ||
      !is_written_time(line.substr(at, end_time - at))) {
    add_place(places, PlaceKind::dropped, base, base + line.size(),
              "a timing line that holds more than times");
    return;
  }
  add_place(places, PlaceKind::kept, base, base + end_time);
  at = end_time;
  while (at < line.size()) {
    std::size_t token = at;
    while (token < line.size() && is_tag_space(line[token])) ++token;
    std::size_t token_end = token;
    while (token_end < line.size() && !is_tag_space(line[token_end])) ++token_end;
    const std::string_view setting = line.substr(token, token_end - token);
    if (setting.empty()) {
      add_place(places, PlaceKind::kept, base + at, base + token_end);
    } else if (vtt && is_layout_setting(setting)) {
      add_place(places, PlaceKind::kept, base + at, base + token_end);
    } else {
      add_place(places, PlaceKind::kept, base + at, base + token);
      add_place(places, PlaceKind::dropped, base + token, base + token_end,
                vtt ? "a cue setting" : "text after a cue's times");
    }
    at = token_end;
  }
}

// A voice's annotation as a reader names the speaker: its runs of white space one blank, as
// WebVTT collapses them. A tag left open ("<v Roger" and, on the next line, "<b>") runs on into
// what follows; the name ends where another tag begins.
std::string voice_name(std::string_view annotation) {
  annotation = annotation.substr(0, std::min(annotation.find('<'), annotation.size()));
  std::string collapsed;
  bool blank = false;
  for (const char c : read_text(annotation)) {
    if (is_tag_space(c)) {
      blank = true;
      continue;
    }
    if (blank && !collapsed.empty()) collapsed.push_back(' ');
    blank = false;
    collapsed.push_back(c);
  }
  return util::trimmed(collapsed);
}

bool is_vtt_tag_name(std::string_view name) {
  return name == "c" || name == "i" || name == "b" || name == "u" || name == "v" ||
         name == "ruby" || name == "rt" || name == "lang";
}

// WebVTT cue text: the text between tags is read, ruby text excepted; a known tag keeps its name
// and loses its classes and annotation (a voice's name); an unknown tag goes whole. A tag runs
// to the next ">", or to the end of the cue when none follows. Returns the first voice's name.
std::optional<std::string> vtt_cue_places(std::string_view text, std::size_t from, std::size_t to,
                                          std::vector<TextPlace>& places) {
  std::optional<std::string> voice;
  bool in_ruby_text = false;
  text = text.substr(0, to);  // no search runs past the cue
  std::size_t i = from;
  while (i < to) {
    const std::size_t open = text.find('<', i);
    const std::size_t run_end = open == std::string_view::npos ? to : open;
    add_place(places, in_ruby_text ? PlaceKind::dropped : PlaceKind::read, i, run_end,
              in_ruby_text ? "ruby text" : "");
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('>', open + 1);
    const std::size_t tag_end = close == std::string_view::npos ? to : close;
    const std::string_view tag = text.substr(open + 1, tag_end - open - 1);
    i = close == std::string_view::npos ? to : close + 1;
    if (tag.starts_with('/')) {
      const std::string_view name = tag.substr(1);
      if (name.starts_with("rt") || name.starts_with("ruby")) in_ruby_text = false;
      const bool known = is_vtt_tag_name(name);
      add_place(places, known ? PlaceKind::kept : PlaceKind::dropped, open, i,
                known ? "" : "an unknown tag");
      continue;
    }
    std::size_t name_end = 0;
    while (name_end < tag.size() && !is_tag_space(tag[name_end]) && tag[name_end] != '.') {
      ++name_end;
    }
    const std::string_view name = tag.substr(0, name_end);
    if (is_written_time(tag)) {
      add_place(places, PlaceKind::kept, open, i);
      continue;
    }
    if (!is_vtt_tag_name(name)) {
      add_place(places, PlaceKind::dropped, open, i, "an unknown tag");
      continue;
    }
    const std::size_t name_stop = open + 1 + name_end;
    add_place(places, PlaceKind::kept, open, name_stop);
    add_place(places, PlaceKind::dropped, name_stop, open + 1 + tag.size(),
              name == "v" ? "a voice name" : "a tag's classes or annotation");
    add_place(places, PlaceKind::kept, open + 1 + tag.size(), i);
    if (name == "rt") {
      in_ruby_text = true;
    } else if (name == "v" && !voice) {
      std::size_t space = name_end;
      while (space < tag.size() && !is_tag_space(tag[space])) ++space;
      const std::string named = voice_name(tag.substr(std::min(space, tag.size())));
      if (!named.empty()) voice = named;
    }
  }
  return voice;
}

// SubRip cue text: b, i, u and font tags keep their names and lose their attributes; every other
// tag is read as text, as is the rest.
void srt_cue_places(std::string_view text, std::size_t from, std::size_t to,
                    std::vector<TextPlace>& places) {
  text = text.substr(0, to);  // no search runs past the cue
  std::size_t i = from;
  while (i < to) {
    const std::size_t open = text.find('<', i);
    const std::size_t close = open == std::string_view::npos ? open : text.find('>', open + 1);
    if (close == std::string_view::npos) {
      add_place(places, PlaceKind::read, i, to);
      return;
    }
    const std::string_view tag = text.substr(open + 1, close - open - 1);
    const std::size_t name_end = cue_style_tag_name_end(tag);
    if (name_end == 0) {
      add_place(places, PlaceKind::read, i, close + 1);
    } else {
      add_place(places, PlaceKind::read, i, open);
      add_place(places, PlaceKind::kept, open, open + 1 + name_end);
      add_place(places, PlaceKind::dropped, open + 1 + name_end, close, "a tag's attributes");
      add_place(places, PlaceKind::kept, close, close + 1);
    }
    i = close + 1;
  }
}

std::string_view skipped_block_kind(std::string_view first_line) {
  std::string_view line = util::trim_unicode_space(first_line);
  if (line.starts_with("WEBVTT")) return "a second header";
  if (line.starts_with("NOTE ") || line == "NOTE") return "a NOTE block";
  if (line == "STYLE") return "a STYLE block";
  if (line == "REGION") return "a REGION block";
  return {};
}

// Where the name our export wrote before a cue ends in the source: past as many bytes of the
// cue's first read places as the name, its colon and a space take when read.
std::size_t written_name_end(std::string_view text, const std::vector<TextPlace>& places,
                             std::size_t from, std::size_t name_bytes, References references) {
  auto it = std::lower_bound(places.begin(), places.end(), from,
                             [](const TextPlace& p, std::size_t at) { return p.end <= at; });
  std::size_t left = name_bytes;
  std::size_t end = from;
  for (; it != places.end() && left > 0; ++it) {
    if (it->kind != PlaceKind::read) continue;
    const std::string_view raw = text.substr(it->start, it->end - it->start);
    const std::size_t words = read_text(raw, references).size();
    if (words <= left) {
      left -= words;
      end = it->end;
    } else {
      end = it->start + read_prefix_length(raw, left, references);
      left = 0;
    }
  }
  return end;
}

// The read places within the given ranges become dropped ones, in one pass over the list.
void drop_ranges(std::vector<TextPlace>& places,
                 const std::vector<std::pair<std::size_t, std::size_t>>& ranges,
                 std::string_view what) {
  std::vector<TextPlace> out;
  out.reserve(places.size() + ranges.size());
  std::size_t r = 0;
  for (const TextPlace& place : places) {
    std::size_t at = place.start;
    while (place.kind == PlaceKind::read && r < ranges.size() && ranges[r].first < place.end) {
      const auto [from, to] = ranges[r];
      if (to <= at) {
        ++r;
        continue;
      }
      add_place(out, PlaceKind::read, at, std::max(at, from));
      add_place(out, PlaceKind::dropped, std::max(at, from), std::min(to, place.end), what);
      at = std::min(to, place.end);
      if (to > place.end) break;
      ++r;
    }
    if (at < place.end) out.push_back({place.kind, at, place.end, place.what});
  }
  places = std::move(out);
}

// The words of a stretch of cue text. The word joiner our own export puts into "-->" (which
// SubRip cannot escape) is taken out again.
std::string cue_words(std::string_view text, const std::vector<TextPlace>& places, std::size_t from,
                      std::size_t to, bool vtt) {
  constexpr std::string_view joined_arrow = "--\u2060>";
  std::string out = read_between(text, places, from, to, false, references_of(vtt));
  for (std::size_t at = out.find(joined_arrow); at != std::string::npos;
       at = out.find(joined_arrow, at)) {
    out.replace(at, joined_arrow.size(), "-->");
    at += 3;
  }
  return out;
}

struct SubtitleLayout {
  std::vector<CueBlock> blocks;
  std::vector<RawCue> cues;
  std::vector<TextPlace> places;
  bool has_voices = false;
  bool named = false;  // every cue starts with a name our export wrote
};

// The places of one block: a cue's timing line and text, or the header, a note, a style, a
// region or text outside any cue left out.
Result<void> block_places(std::string_view text, const CueBlock& block, bool vtt, bool first,
                          SubtitleLayout& layout) {
  auto& places = layout.places;
  const std::size_t start = offset_in(text, block.lines.front());
  const std::size_t end = offset_in(text, block.lines.back()) + block.lines.back().size();
  if (vtt && first && block.lines[0].starts_with("WEBVTT")) {
    add_place(places, PlaceKind::kept, start, start + 6);
    add_place(places, PlaceKind::dropped, start + 6, end, "the header's text");
    return {};
  }
  if (vtt) {
    if (const std::string_view kind = skipped_block_kind(block.lines[0]); !kind.empty()) {
      add_place(places, PlaceKind::dropped, start, end, kind);
      return {};
    }
  }
  std::size_t timing = 0;
  if (vtt) {
    while (timing < block.lines.size() &&
           block.lines[timing].find("-->") == std::string_view::npos) {
      ++timing;
    }
  } else if (is_cue_number(util::trim_unicode_space(block.lines[0]))) {
    timing = 1;
  }
  std::optional<RawCue> cue;
  if (timing < block.lines.size()) cue = TRY(read_cue(text, block, timing, vtt ? '.' : ','));
  if (!cue) {
    add_place(places, PlaceKind::dropped, start, end, "text outside any cue");
    return {};
  }
  const std::size_t timing_start = offset_in(text, block.lines[timing]);
  add_place(places, vtt ? PlaceKind::dropped : PlaceKind::kept, start, timing_start,
            vtt ? "a cue identifier" : "");
  timing_places(text, block.lines[timing], vtt, places);
  add_place(places, PlaceKind::kept, timing_start + block.lines[timing].size(), cue->raw_offset);
  const std::size_t raw_end = cue->raw_offset + cue->raw.size();
  const std::size_t first_place = places.size();
  if (vtt) {
    cue->voice = vtt_cue_places(text, cue->raw_offset, raw_end, places);
  } else {
    srt_cue_places(text, cue->raw_offset, raw_end, places);
  }
  // A cue with nothing to read is no cue for the import; what it holds has no words.
  bool any = false;
  for (std::size_t i = first_place; i < places.size() && !any; ++i) {
    any = places[i].kind == PlaceKind::read &&
          !util::trim_unicode_space(
               read_text(text.substr(places[i].start, places[i].end - places[i].start),
                         references_of(vtt)))
               .empty();
  }
  if (!any) return {};
  layout.has_voices = layout.has_voices || cue->voice.has_value();
  layout.cues.push_back(std::move(*cue));
  return {};
}

Result<SubtitleLayout> subtitle_layout(std::string_view text, bool vtt) {
  SubtitleLayout layout;
  layout.blocks = cut_cue_blocks(text);
  std::size_t at = 0;
  for (const CueBlock& block : layout.blocks) {
    const std::size_t start = offset_in(text, block.lines.front());
    // The blank lines between blocks are a place of their own, apart from the block before.
    if (at < start) layout.places.push_back({PlaceKind::kept, at, start, {}});
    TRY(block_places(text, block, vtt, &block == &layout.blocks.front(), layout));
    // A block left out whole takes the blank lines before it along, so the copy shows no gap.
    auto& places = layout.places;
    if (places.size() >= 2 && places.back().kind == PlaceKind::dropped &&
        places.back().start == start && places[places.size() - 2].kind == PlaceKind::kept &&
        places[places.size() - 2].end == start &&
        util::trim_unicode_space(
            text.substr(places[places.size() - 2].start, start - places[places.size() - 2].start))
            .empty()) {
      places[places.size() - 2] = {PlaceKind::dropped, places[places.size() - 2].start,
                                   places.back().end, places.back().what};
      places.pop_back();
    }
    at = offset_in(text, block.lines.back()) + block.lines.back().size();
  }
  add_place(layout.places, PlaceKind::kept, at, text.size());
  // Written names count only when the file has no voices and every cue starts with one.
  std::vector<std::size_t> name_bytes;
  layout.named = !layout.has_voices && !layout.cues.empty();
  for (std::size_t i = 0; i < layout.cues.size() && layout.named; ++i) {
    const RawCue& cue = layout.cues[i];
    const std::string words =
        cue_words(text, layout.places, cue.raw_offset, cue.raw_offset + cue.raw.size(), vtt);
    auto name = written_name(words);
    layout.named = name.has_value();
    if (name) {
      const bool spaced = words.size() > name->size() + 1 && words[name->size() + 1] == ' ';
      name_bytes.push_back(name->size() + (spaced ? 2 : 1));
      layout.cues[i].voice = std::move(name);
    }
  }
  if (layout.named) {
    std::vector<std::pair<std::size_t, std::size_t>> names;
    for (std::size_t i = 0; i < layout.cues.size(); ++i) {
      const std::size_t from = layout.cues[i].raw_offset;
      names.emplace_back(
          from, written_name_end(text, layout.places, from, name_bytes[i], references_of(vtt)));
    }
    drop_ranges(layout.places, names, "a speaker's name before the cue text");
  } else if (!layout.has_voices) {
    for (RawCue& cue : layout.cues) cue.voice.reset();
  }
  split_data_uris(text, layout.places);
  return layout;
}

// The cue's text cut into pieces of bounded size. The pieces tile the cue's bytes in the source
// (the first one from the cue's start, the last one to its end) and share its time span in
// proportion to their length.
void add_cue_pieces(std::string_view text, const std::vector<TextPlace>& places, const RawCue& cue,
                    bool vtt, std::vector<DocBlock>& out) {
  const std::string_view raw = cue.raw;
  std::vector<std::size_t> cuts = piece_cuts(raw);
  cuts.push_back(raw.size());
  std::size_t from = 0;
  std::uint64_t byte_start = cue.block->position;
  const auto [first_time, last_time] = cue.times;
  const double span = last_time - first_time;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    std::string words =
        cue_words(text, places, cue.raw_offset + from, cue.raw_offset + cuts[i], vtt);
    const bool last = i + 1 == cuts.size();
    const std::uint64_t byte_end =
        last ? cue.block->position + cue.block->length : cue.raw_offset + cuts[i];
    if (!util::trim_unicode_space(words).empty()) {
      DocBlock block;
      block.text = std::move(words);
      block.byte_start = byte_start;
      block.byte_end = byte_end;
      block.start_seconds = first_time + span * static_cast<double>(from) / raw.size();
      block.end_seconds =
          last ? last_time : first_time + span * static_cast<double>(cuts[i]) / raw.size();
      block.speaker = cue.voice;
      out.push_back(std::move(block));
      byte_start = byte_end;
    } else if (!out.empty() && out.back().byte_end == byte_start) {
      out.back().byte_end = byte_end;
      byte_start = byte_end;
    }
    from = cuts[i];
  }
}

Result<std::vector<DocBlock>> parse_subtitles(std::string_view text, bool vtt) {
  const std::string normalised = normalise_line_endings(text);
  const SubtitleLayout layout = TRY(subtitle_layout(normalised, vtt));
  std::vector<DocBlock> out;
  for (const RawCue& cue : layout.cues) add_cue_pieces(normalised, layout.places, cue, vtt, out);
  return out;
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
  return parse_subtitles(text, false);
}

Result<std::vector<DocBlock>> parse_vtt(std::string_view text) {
  return parse_subtitles(text, true);
}

Result<std::vector<TextPlace>> subtitle_places(std::string_view text, bool vtt) {
  SubtitleLayout layout = TRY(subtitle_layout(text, vtt));
  return std::move(layout.places);
}

VttCueText parse_vtt_cue_text(std::string_view raw) {
  std::vector<TextPlace> places;
  VttCueText cue;
  cue.voice = vtt_cue_places(raw, 0, raw.size(), places);
  cue.text = read_between(raw, places, 0, raw.size());
  return cue;
}

}  // namespace tolvanmere::ingest
