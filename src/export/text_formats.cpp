// The plain formats: text, SubRip, WebVTT, CSV, the CSV for NVivo and the code table.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "export/render.hpp"
#include "export/text_ranges.hpp"
#include "util/text.hpp"
#include "util/timecode.hpp"
#include "util/word_spacing.hpp"

namespace tolvanmere::exports {
namespace {

// A segment of exactly 7 seconds still makes one cue; a longer one is split. cues_from_text
// divides by its own 7.0, so the two have to change together.
constexpr double kMaxCueSeconds = 7.0;

// Whole units of `scale` per second after the offset, rounded as `round` says; 0 for a time that
// is not above zero.
std::uint64_t offset_units(double seconds, double offset, double scale, bool nearest) {
  const double t = seconds + offset;
  // The negated test is also true for NaN, so an unknown time comes out as 0 instead of reaching
  // the cast below.
  if (!(t > 0)) return 0;
  const double units = nearest ? std::round(t * scale) : std::floor(t * scale);
  // 2^64 is the first double that no longer fits. Casting it or anything above it, infinity
  // included, would be undefined, so such values stop at the largest integer.
  if (units >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(units);
}

// Rounds to whole milliseconds first and takes the fields from that integer, so a carry runs
// through all of them: 59.9996 s becomes 60000 ms and prints as 00:01:00,000, not with 60 in the
// seconds. Hours are not wrapped at 24 and grow past two digits when needed.
std::string subtitle_time(double seconds, double offset, char separator) {
  const std::uint64_t ms = offset_units(seconds, offset, 1000, true);
  const std::uint64_t s = ms / 1000;
  return fmt::format("{:02}:{:02}:{:02}{}{:03}", s / 3600, (s / 60) % 60, s % 60, separator,
                     ms % 1000);
}

std::vector<std::string> white_space_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::string current;
  for (int32_t i = 0; i < length;) {
    const int32_t from = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // A malformed byte gives a negative c; it counts as part of a token and its bytes are copied
    // as they stand.
    if (c >= 0 && u_isUWhiteSpace(c)) {
      if (!current.empty()) tokens.push_back(std::move(current));
      // A moved-from string is left in an unspecified state, so it is emptied before the next
      // token is built.
      current.clear();
    } else {
      current.append(
          text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(i - from)));
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

// Packs words in order, closing a cue before the word that would take it past kMaxCueSeconds. With
// a start of 0 and words ending at 3, 6 and 8 s, the third would make 8 s, so one cue covers 0 to
// 6 and the next starts where the third word does. The list must hold at least one word, since
// front() is read right away.
std::vector<SubtitleCue> cues_from_words(const db::SegmentRow& segment, const std::string& name,
                                         const std::vector<db::Word>& words) {
  std::vector<SubtitleCue> cues;
  const double first_start = words.front().start;
  // The later of the two starts is taken, so the first cue neither precedes its segment nor shows
  // text ahead of the first word.
  double group_start = std::isnan(segment.start_seconds)
                           ? first_start
                           : std::max(segment.start_seconds, first_start);
  std::vector<const db::Word*> group;
  auto close = [&](double end) {
    std::string text;
    for (const db::Word* w : group)
      util::push_word_with_space(text, util::trim_unicode_space(w->word));
    // A group of blank words has no text and makes no cue. If that holds for every group, the
    // result is empty and split_segment_into_cues falls back to the segment's text.
    if (!text.empty()) cues.push_back({std::move(text), name, group_start, end});
    group.clear();
  };
  for (const db::Word& w : words) {
    // A single word longer than the limit still gets a cue of its own. Without the test for an
    // empty group, close would be called with back() of an empty vector.
    if (!group.empty() && w.end - group_start > kMaxCueSeconds) {
      close(group.back()->end);
      group_start = w.start;
    }
    group.push_back(&w);
  }
  if (!group.empty()) {
    const double last_end = group.back()->end;
    // The last word may end after the segment does; the earlier of the two ends keeps the cue
    // inside it.
    close(std::isnan(segment.end_seconds) ? last_end : std::min(last_end, segment.end_seconds));
  }
  return cues;
}

// Spreads the tokens over equal time slots of at most 7 seconds, for segments without usable
// words. With 20 s and 10 tokens there are ceil(20 / 7) = 3 slots and (10 + 2) / 3 = 4 tokens per
// slot, so the cues hold 4, 4 and 2 tokens and last about 6.67 s each.
std::vector<SubtitleCue> cues_from_text(const db::SegmentRow& segment, const std::string& name,
                                        double duration) {
  const std::vector<std::string> tokens = white_space_tokens(segment.text);
  if (tokens.empty()) return {{"", name, segment.start_seconds, segment.end_seconds}};
  const auto slots = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(duration / 7.0)));
  const std::size_t per_slot = (tokens.size() + slots - 1) / slots;
  const double slot_length = duration / static_cast<double>(slots);
  std::vector<SubtitleCue> cues;
  for (std::size_t i = 0; i < slots; ++i) {
    const std::size_t from = per_slot * i;
    // Rounding per_slot up can use the tokens up early: 4 tokens in 3 slots go 2 and 2, and the
    // third slot makes no cue.
    if (from >= tokens.size()) break;
    const std::size_t to = std::min(tokens.size(), per_slot * (i + 1));
    std::string text;
    for (std::size_t k = from; k < to; ++k) text += (k > from ? " " : "") + tokens[k];
    const double start = segment.start_seconds + static_cast<double>(i) * slot_length;
    // The last slot takes the segment's own end, so rounding in the multiplication cannot shift
    // it.
    const double end = i + 1 == slots
                           ? segment.end_seconds
                           : segment.start_seconds + static_cast<double>(i + 1) * slot_length;
    cues.push_back({std::move(text), name, start, end});
  }
  return cues;
}

// A blank line ends a cue and a line holding "-->" reads as the timing of a new one, so the text
// of a cue keeps only its lines with something on them, and the format's markup in it is written
// as plain text (`plain`). A cue with nothing left holds a no-break space: players drop a cue
// with an empty text, and the cue still stands for its segment.
std::string cue_line(const SubtitleCue& cue, const ExportOptions& options,
                     std::string (*plain)(std::string_view)) {
  // The name is joined on before the lines are split, so a line break or markup inside a name gets
  // the same treatment as in the text.
  std::string text = options.includeSpeakerNames && !cue.speaker.empty()
                         ? cue.speaker + ": " + cue.text
                         : cue.text;
  std::string out;
  std::size_t from = 0;
  // A "\r\n" pair gives an empty line between its two characters, which is dropped like any blank
  // line. After the last line, from lies past text.size() and the loop ends.
  while (from <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", from);
    if (end == std::string::npos) end = text.size();
    const std::string_view line =
        util::trim_unicode_space(std::string_view(text).substr(from, end - from));
    if (!line.empty()) {
      if (!out.empty()) out += '\n';
      out += line;
    }
    from = end + 1;
  }
  return out.empty() ? std::string("\u00a0") : plain(out);
}

// SubRip has no escapes: a word joiner between the dashes and the ">" keeps the look of "-->".
std::string srt_plain(std::string_view text) {
  constexpr std::string_view arrow = "--\u2060>";
  std::string out(text);
  for (std::size_t at = out.find("-->"); at != std::string::npos; at = out.find("-->", at)) {
    out.replace(at, 3, arrow);
    at += arrow.size();
  }
  return out;
}

// WebVTT reads "&", "<" and ">" as the start of escapes and tags ("-->" becomes "--&gt;").
std::string vtt_plain(std::string_view text) {
  return util::escape_markup(text);
}

// Calls write for the cues in segment order. shown_names is read by the segment's index, so it
// needs an entry for every segment.
template <class Write>
void each_cue(const PreparedExport& p, Write write) {
  for (std::size_t i = 0; i < p.segments.size(); ++i) {
    for (const SubtitleCue& cue : split_segment_into_cues(p.segments[i], p.shown_names[i])) {
      write(cue);
    }
  }
}

}  // namespace

// Goes from the simplest case to the coarsest timing: a short segment becomes one cue, a long one
// is split by its timed words, and one without usable words is split evenly by its text.
std::vector<SubtitleCue> split_segment_into_cues(const db::SegmentRow& segment,
                                                 const std::string& shown_name) {
  // When a time is NaN the comparison inside std::max is false and its first argument, NaN, is
  // returned. The negated test below then sends the segment out as one cue, so NaN never gets into
  // the slot arithmetic.
  const double duration = std::max(segment.end_seconds - segment.start_seconds, 0.0);
  if (!(duration > kMaxCueSeconds)) {
    return {{util::trimmed(segment.text), shown_name, segment.start_seconds, segment.end_seconds}};
  }
  if (!segment.words_json.empty()) {
    auto words = read_words_json(segment.words_json);
    // Words that cannot be read do not fail the export: the error is dropped and the cues are made
    // from the text.
    if (words && !words->empty()) {
      std::vector<SubtitleCue> cues = cues_from_words(segment, shown_name, *words);
      if (!cues.empty()) return cues;
    }
  }
  return cues_from_text(segment, shown_name, duration);
}

// Quotes a field just when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a"b becomes "a""b", while plain text is returned unchanged.
std::string csv_quote(std::string_view text) {
  if (text.find_first_of("\n\r\",") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// A spreadsheet reads a cell that starts with one of these as a formula (a tab or a carriage
// return may be dropped before it is read), so such a cell is written as text.
std::string csv_text_cell(std::string_view text) {
  constexpr std::string_view formula_starts = "=+-@\t\r";
  if (text.empty() || formula_starts.find(text.front()) == std::string_view::npos) {
    return csv_quote(text);
  }
  // The apostrophe goes on before quoting, so it ends up inside the quotes: =A1,B1 becomes
  // "'=A1,B1".
  return csv_quote("'" + std::string(text));
}

// Writes one paragraph per segment. names runs parallel to segments and is read when speaker names
// are on.
std::string render_txt(const std::vector<db::SegmentRow>& segments,
                       const std::vector<std::string>& names, const ExportOptions& options,
                       bool timed) {
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const db::SegmentRow& s = segments[i];
    if (timed) {
      out += '[';
      out += util::clock_text(s.start_seconds + options.offsetSeconds,
                              util::ClockLayout::padded_minutes);
      if (options.includeEndTimecode)
        out += " - " + util::clock_text(s.end_seconds + options.offsetSeconds,
                                        util::ClockLayout::padded_minutes);
      out += "] ";
    }
    if (options.includeSpeakerNames) out += names[i] + ": ";
    out += util::trim_unicode_space(s.text);
    out += "\n\n";
  }
  // The last paragraph loses its blank line, so the text ends with a single line break; without
  // segments it stays empty.
  if (out.ends_with("\n\n")) out.pop_back();
  return out;
}

// The number counts cues, not segments, since a long segment may give several; it starts at 1 and
// has no gaps.
std::string render_srt(const PreparedExport& p) {
  std::string out;
  std::size_t number = 0;
  each_cue(p, [&](const SubtitleCue& cue) {
    out += fmt::format(
        "{}\n{} --> {}\n{}\n\n", ++number, subtitle_time(cue.start, p.options.offsetSeconds, ','),
        subtitle_time(cue.end, p.options.offsetSeconds, ','), cue_line(cue, p.options, srt_plain));
  });
  return out;
}

// The header and its blank line come first even when there are no cues. Unlike in SubRip, the
// milliseconds follow a point.
std::string render_vtt(const PreparedExport& p) {
  std::string out = "WEBVTT\n\n";
  each_cue(p, [&](const SubtitleCue& cue) {
    out += fmt::format("{} --> {}\n{}\n\n", subtitle_time(cue.start, p.options.offsetSeconds, '.'),
                       subtitle_time(cue.end, p.options.offsetSeconds, '.'),
                       cue_line(cue, p.options, vtt_plain));
  });
  return out;
}

// The header and the rows test the same two options separately, so a column added to one has to be
// added to the other in the same place. Times hold no comma, thanks to the point, and need no
// quoting.
std::string render_csv(const PreparedExport& p) {
  const ExportOptions& o = p.options;
  std::string out = "#";
  if (o.includeSpeakerNames) out += ",speaker";
  out += ",start";
  if (o.includeEndTimecode) out += ",end";
  out += ",text\n";
  for (std::size_t i = 0; i < p.segments.size(); ++i) {
    const db::SegmentRow& s = p.segments[i];
    out += std::to_string(i + 1);
    if (o.includeSpeakerNames) out += "," + csv_text_cell(p.shown_names[i]);
    // Without a timeline the time columns stay, empty, so that every CSV has one layout.
    out += "," + (p.timed ? subtitle_time(s.start_seconds, o.offsetSeconds, '.') : "");
    if (o.includeEndTimecode)
      out += "," + (p.timed ? subtitle_time(s.end_seconds, o.offsetSeconds, '.') : "");
    out += "," + csv_text_cell(util::trim_unicode_space(s.text)) + "\n";
  }
  return out;
}

// The three columns are fixed: the options for speaker names and end times are not consulted here.
// Without a timeline the first cell is empty and the row starts with its comma.
std::string render_nvivo_csv(const PreparedExport& p) {
  std::string out = "Timestamp,Speaker,Content\n";
  for (std::size_t i = 0; i < p.segments.size(); ++i) {
    const db::SegmentRow& s = p.segments[i];
    if (p.timed)
      out += util::clock_text(s.start_seconds + p.options.offsetSeconds, util::ClockLayout::hours);
    out += "," + csv_text_cell(p.shown_names[i]) + "," +
           csv_text_cell(util::trim_unicode_space(s.text)) + "\n";
  }
  return out;
}

// Lists the coded entities in order of first appearance. Full mode adds the original text and its
// other spellings; the other mode leaves both out.
std::string render_code_table(const std::vector<PiiEntity>& entities,
                              const std::map<std::string, std::uint64_t>& mention_counts,
                              CodeTableMode mode) {
  std::vector<const PiiEntity*> coded;
  for (const PiiEntity& e : entities) {
    if (e.status == EntityStatus::coded) coded.push_back(&e);
  }
  std::stable_sort(coded.begin(), coded.end(), [](const PiiEntity* a, const PiiEntity* b) {
    // Entities without a position go last. Settling this first means that below either both have a
    // position or neither has, so testing a alone is enough there.
    if (a->first_position.has_value() != b->first_position.has_value()) {
      return a->first_position.has_value();
    }
    if (a->first_position && *a->first_position != *b->first_position) {
      return *a->first_position < *b->first_position;
    }
    return a->created_at < b->created_at;
  });
  const bool full = mode == CodeTableMode::Full;
  std::string out =
      full ? "Code,Category,Mentions,Original,Also written as\n" : "Code,Category,Mentions\n";
  for (const PiiEntity* e : coded) {
    // A label that is missing or just white space gives way to the entity's code.
    const bool labelled = e->label && !util::trim_unicode_space(*e->label).empty();
    // An entity absent from the counts is listed with 0 mentions.
    auto count = mention_counts.find(e->id);
    out += csv_text_cell(labelled ? *e->label : e->code) + "," +
           csv_text_cell(util::unicode_lower(category_name(e->category))) + "," +
           std::to_string(count == mention_counts.end() ? 0 : count->second);
    if (full) {
      std::string also;
      for (const Variant& v : e->variants) {
        // The comparison is exact, so a variant that differs from the canonical form in case alone
        // is still listed.
        if (v.text == e->canonical) continue;
        if (!also.empty()) also += "; ";
        also += v.text;
      }
      out += "," + csv_text_cell(e->canonical) + "," + csv_text_cell(also);
    }
    out += "\n";
  }
  return out;
}

}  // namespace tolvanmere::exports
