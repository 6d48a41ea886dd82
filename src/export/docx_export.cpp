// The transcript as a Word document (readable layout and MAXQDA's one-line layout), with the
// speaker palette and the bracketed time range that the PDF shares.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "export/docx_writer.hpp"
#include "export/render.hpp"
#include "export/text_ranges.hpp"
#include "util/text.hpp"
#include "util/text_direction.hpp"

namespace tolvanmere::exports {
namespace {

// Six-digit RRGGBB values without a leading #, the form the writer's color property takes. A
// speaker's position picks the entry, so reordering or resizing the list recolors speakers in
// every export that uses it.
constexpr std::array<std::string_view, 6> kPalette = {"0284C7", "E11D48", "059669",
                                                      "D97706", "7C3AED", "0891B2"};

// Word's highlight property takes a fixed set of color names, not RGB values, so each known
// highlight color maps to a named one. The match is exact, including case and the leading #;
// whatever is not listed comes out yellow.
std::string_view word_highlight(std::string_view color) {
  if (color == "#bbf7d0") return "green";
  if (color == "#bae6fd") return "cyan";
  if (color == "#fecdd3") return "magenta";
  if (color == "#ddd6fe") return "blue";
  return "yellow";
}

// A line feed inside a text becomes a line break within its paragraph (dropping it would glue the
// words on either side together); a carriage return before it goes with it.
docx::Run plain_run(std::string_view text) {
  docx::Run run;
  std::size_t from = 0;
  for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', from)) {
    std::string_view line = text.substr(from, at - from);
    // For "a\r\nb" the run becomes text "a", a break, text "b"; the carriage return never reaches
    // the document.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) run.text(line);
    run.line_break();
    from = at + 1;
  }
  // The rest after the last line feed. Empty input still gets one empty text piece, so the run is
  // never without content, while "a\n" ends with its break and no empty piece after it.
  if (from < text.size() || run.content.empty()) run.text(text.substr(from));
  return run;
}

// A half-open byte range in the trimmed text. The color is a view into the highlight row, so the
// rows must outlive the span.
struct Span {
  std::size_t start;
  std::size_t end;
  std::string_view color;
};

// Turns stored highlight positions, counted in UTF-16 units of the untrimmed text, into sorted
// byte ranges of `text` that do not overlap. `shift` is the number of UTF-16 units trimmed from
// the front.
std::vector<Span> highlight_spans(std::string_view text, std::int64_t shift,
                                  const std::vector<const db::HighlightRow*>& highlights) {
  std::vector<Span> spans;
  for (const db::HighlightRow* h : highlights) {
    // A highlight that starts in the trimmed space is cut to the start of the text: with a shift
    // of 2, the range 0 to 5 becomes 0 to 3. One that lies wholly in that space ends at 0 and is
    // skipped.
    const std::int64_t start_char = std::max<std::int64_t>(h->start_char - shift, 0);
    const std::int64_t end_char = std::max<std::int64_t>(h->end_char - shift, 0);
    if (end_char <= 0) continue;
    const std::size_t start = utf16_to_byte(text, start_char);
    const std::size_t end = std::min(utf16_to_byte(text, end_char), text.size());
    if (start >= end) continue;
    spans.push_back({start, end, h->color});
  }
  // The stable sort keeps the rows' order among equal starts, which decides whose color survives
  // the merge below.
  std::stable_sort(spans.begin(), spans.end(),
                   [](const Span& a, const Span& b) { return a.start < b.start; });
  std::vector<Span> merged;
  for (const Span& s : spans) {
    // Overlapping spans become one in the earlier span's color: 0 to 5 green and 3 to 8 cyan give
    // 0 to 8 green. Spans that merely touch stay apart and keep their own colors.
    if (!merged.empty() && s.start < merged.back().end) {
      merged.back().end = std::max(merged.back().end, s.end);
    } else {
      merged.push_back(s);
    }
  }
  return merged;
}

void add_text_runs(docx::Paragraph& paragraph, std::string_view stored,
                   const std::vector<const db::HighlightRow*>& highlights) {
  const std::string_view text = util::trim_unicode_space(stored);
  if (highlights.empty()) {
    paragraph.runs.push_back(plain_run(text));
    return;
  }
  // The trimmed view points into `stored`, so the distance between the two starts is the leading
  // space in bytes, which is then measured in UTF-16 units. When nothing is left after trimming,
  // the whole stored length counts as cut.
  const std::int64_t shift = text.empty()
                                 ? utf16_length(stored)
                                 : utf16_length(stored.substr(0, text.data() - stored.data()));
  const std::vector<Span> spans = highlight_spans(text, shift, highlights);
  if (spans.empty()) {
    paragraph.runs.push_back(plain_run(text));
    return;
  }
  // Walks the spans left to right and emits the plain text before each one, then the marked piece.
  // This relies on the spans being sorted and free of overlap; otherwise text would be repeated.
  std::size_t cursor = 0;
  for (const Span& span : spans) {
    if (cursor < span.start)
      paragraph.runs.push_back(plain_run(text.substr(cursor, span.start - cursor)));
    docx::Run marked = plain_run(text.substr(span.start, span.end - span.start));
    marked.properties.highlight = std::string(word_highlight(span.color));
    paragraph.runs.push_back(std::move(marked));
    cursor = span.end;
  }
  if (cursor < text.size()) paragraph.runs.push_back(plain_run(text.substr(cursor)));
}

// Formats a moment as #HH:MM:SS-t# with t in tenths, after adding the offset. A time at or below
// zero gives #00:00:00-0#.
std::string maxqda_stamp(double seconds, double offset) {
  const double t = seconds + offset;
  std::uint64_t tenths = 0;
  if (t > 0) {
    // Rounding to tenths before splitting lets the carry reach the larger units: 59.96 s becomes
    // 600 tenths and prints as 00:01:00-0, not as 60 seconds.
    const double units = std::round(t * 10);
    // Converting a double beyond the 64-bit range to an integer is undefined, so such values are
    // held at the maximum.
    tenths = units >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                             : static_cast<std::uint64_t>(units);
  }
  return fmt::format("#{:02}:{:02}:{:02}-{}#", tenths / 36000, tenths / 600 % 60, tenths / 10 % 60,
                     tenths % 10);
}

}  // namespace

// Maps each speaker key to its position in the list; if a key occurs twice, the later position
// wins.
SpeakerColorIndex build_speaker_color_index(const std::vector<db::SpeakerRow>& speakers) {
  SpeakerColorIndex index;
  for (std::size_t i = 0; i < speakers.size(); ++i) index[speakers[i].speaker_key] = i;
  return index;
}

std::string_view speaker_color(const SpeakerColorIndex& index, const std::string& speaker_key) {
  auto found = index.find(speaker_key);
  // Positions wrap around the palette, so the seventh speaker (position 6) shares the first one's
  // color. An unknown key gets the fallback color.
  return found == index.end() ? kFallbackSpeakerColor : kPalette[found->second % kPalette.size()];
}

std::string format_time_range(double start, double end, const ExportOptions& options) {
  auto bound = [&](double t) {
    // A negative offset can move a bound before the start of the media; it is shown as zero then.
    const double moved = t + options.offsetSeconds;
    return util::format_timecode(moved > 0 ? moved : 0, options.timecode);
  };
  if (options.includeEndTimecode) return "[" + bound(start) + " - " + bound(end) + "]";
  return "[" + bound(start) + "]";
}

// Builds a title paragraph and then one paragraph per segment: name, tab, time range, line break
// and the highlighted text, each part subject to the options. `shown_names` runs parallel to
// `segments` and must be at least as long.
Result<std::string> render_docx(const PreparedExport& p) {
  docx::Document document;
  docx::Paragraph title;
  docx::Run title_run = plain_run(p.job_name);
  title_run.properties.bold = true;
  title_run.properties.size = 36;
  title.runs.push_back(std::move(title_run));
  document.add(std::move(title));
  // Highlights are grouped by segment once, as pointers into `p`, instead of searching the whole
  // list for each segment.
  std::unordered_map<std::int64_t, std::vector<const db::HighlightRow*>> highlights;
  for (const db::HighlightRow& h : p.highlights) highlights[h.segment_id].push_back(&h);
  static const std::vector<const db::HighlightRow*> kNone;
  const SpeakerColorIndex colors = build_speaker_color_index(p.speakers);
  for (std::size_t i = 0; i < p.segments.size(); ++i) {
    const db::SegmentRow& s = p.segments[i];
    docx::Paragraph paragraph;
    // The said text decides which way the paragraph runs, not the name or the time before it.
    paragraph.right_to_left = util::is_right_to_left(s.text);
    if (p.options.includeSpeakerNames) {
      docx::Run name = plain_run(p.shown_names[i]);
      name.properties.bold = true;
      if (p.options.colorSpeakers)
        name.properties.color = std::string(speaker_color(colors, s.speaker_key));
      paragraph.runs.push_back(std::move(name));
      paragraph.runs.push_back(std::move(docx::Run().tab()));
    }
    if (p.timed) {
      docx::Run time = plain_run(format_time_range(s.start_seconds, s.end_seconds, p.options));
      time.properties.italic = true;
      time.properties.size = 18;
      paragraph.runs.push_back(std::move(time));
    }
    // The break puts the said text on its own line, and is needed only when a name or a time
    // stands before it.
    if (p.timed || p.options.includeSpeakerNames)
      paragraph.runs.push_back(std::move(docx::Run().line_break()));
    auto own = highlights.find(s.id);
    add_text_runs(paragraph, s.text, own == highlights.end() ? kNone : own->second);
    document.add(std::move(paragraph));
  }
  return document.pack();
}

Result<std::string> render_maxqda_docx(const PreparedExport& p) {
  docx::Document document;
  for (std::size_t i = 0; i < p.segments.size(); ++i) {
    const db::SegmentRow& s = p.segments[i];
    docx::Paragraph paragraph;
    paragraph.right_to_left = util::is_right_to_left(s.text);
    // MAXQDA links a time stamp to the media; a document has neither.
    const std::string stamp =
        p.timed ? maxqda_stamp(s.start_seconds, p.options.offsetSeconds) + " " : "";
    // The whole segment is a single run without highlights or name formatting, in the shape
    // "#00:00:05-0# Name: text".
    paragraph.runs.push_back(
        plain_run(stamp + p.shown_names[i] + ": " + std::string(util::trim_unicode_space(s.text))));
    document.add(std::move(paragraph));
  }
  return document.pack();
}

}  // namespace tolvanmere::exports
