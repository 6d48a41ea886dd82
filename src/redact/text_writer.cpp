// The text writer of redacted copies and the markers both writers share.
#include <algorithm>
#include <map>
#include <tuple>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "ingest/text_places.hpp"
#include "pii/normalize.hpp"
#include "pii/word_break.hpp"
#include "redact/coverage.hpp"
#include "redact/multi_search.hpp"
#include "redact/writers.hpp"

namespace tolvanmere::redact {
namespace {

constexpr std::string_view kBlock = "\u2588";

bool continuation(unsigned char c) {
  return c >= 0x80 && c <= 0xBF;
}

// Reads one code point at `i`; returns its byte length (1 for a stray byte).
std::size_t decode_at(std::string_view text, std::size_t i, char32_t& out) {
  const auto c = static_cast<unsigned char>(text[i]);
  std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (i + n > text.size()) n = 1;
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  out = cp;
  return n;
}

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += continuation(static_cast<unsigned char>(c)) ? 0 : 1;
  return n;
}

std::string blocks(std::size_t count) {
  std::string out;
  out.reserve(count * kBlock.size());
  for (std::size_t i = 0; i < count; ++i) out += kBlock;
  return out;
}

// Strict UTF-8 check with the position and length of the first fault.
std::optional<std::string> utf8_fault(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      width = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      width = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      width = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k >= text.size())
        return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      const auto b = static_cast<unsigned char>(text[i + k]);
      const bool ok = k == 1 ? b >= lo && b <= hi : continuation(b);
      if (!ok) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
    }
    i += width;
  }
  return std::nullopt;
}

ingest::TextKind text_kind(TextFormat format) {
  switch (format) {
    case TextFormat::markdown:
      return ingest::TextKind::markdown;
    case TextFormat::srt:
      return ingest::TextKind::srt;
    case TextFormat::vtt:
      return ingest::TextKind::vtt;
    case TextFormat::txt:
      break;
  }
  return ingest::TextKind::plain;
}

struct Replacement {
  std::string marker;
  std::size_t start;
  std::size_t end;
};

// The letters and digits of a text in their matching form, all else left out: "aselund" of
// "Åse Lund" and of "ase-lund".
std::string letters_key(std::string_view text) {
  const std::string norm = pii::normalize_for_matching(text);
  std::string out;
  for (std::size_t i = 0; i < norm.size();) {
    char32_t c;
    const std::size_t n = decode_at(norm, i, c);
    if (pii::is_alphanumeric(c)) out.append(norm, i, n);
    i += n;
  }
  return out;
}

// Markdown footnote labels ("[^aselund]", in the text and before the note) that hold the
// letters of a redacted literal, as the writer often names a note after whom it is about: each
// such label is renamed ("redacted-1"), the same way wherever it stands, so that the notes still
// join their references.
std::vector<Replacement> footnote_labels(std::string_view text,
                                         const std::vector<ExportSpan>& spans) {
  std::vector<std::string> keys;
  for (const ExportSpan& span : spans) {
    std::string key = letters_key(span.literal);
    if (count_chars(key) >= 3) keys.push_back(std::move(key));
  }
  std::vector<Replacement> out;
  if (keys.empty()) return out;
  std::map<std::string, std::string, std::less<>> renamed;
  for (std::size_t at = text.find("[^"); at != std::string_view::npos; at = text.find("[^", at)) {
    const std::size_t start = at + 2;
    const std::size_t end = text.find_first_of("] \t\n[", start);
    at = start;
    if (end == std::string_view::npos || end == start || text[end] != ']') continue;
    const std::string_view label = text.substr(start, end - start);
    auto name = renamed.find(label);
    if (name == renamed.end()) {
      const std::string key = letters_key(label);
      const bool holds = std::any_of(keys.begin(), keys.end(), [&](const std::string& k) {
        return key.find(k) != std::string::npos;
      });
      if (!holds) continue;
      name =
          renamed.emplace(std::string(label), fmt::format("redacted-{}", renamed.size() + 1)).first;
    }
    out.push_back({name->second, start, end});
  }
  return out;
}

// The copy: kept and read places with the merged replacements in them (each marker once, where
// its stretch starts to be written), dropped places left out and named in one warning a kind.
std::string write_places(std::string_view text, const std::vector<ingest::TextPlace>& places,
                         const std::vector<Replacement>& merged, RedactedOutput& out) {
  std::string copy;
  copy.reserve(text.size());
  std::vector<std::pair<std::string_view, std::size_t>> left_out;
  std::vector<bool> written(merged.size(), false);
  std::size_t r = 0;
  for (const ingest::TextPlace& place : places) {
    if (place.kind == ingest::PlaceKind::dropped) {
      auto seen = std::find_if(left_out.begin(), left_out.end(),
                               [&](const auto& entry) { return entry.first == place.what; });
      if (seen == left_out.end()) {
        left_out.emplace_back(place.what, 1);
      } else {
        ++seen->second;
      }
      continue;
    }
    std::size_t pos = place.start;
    while (pos < place.end) {
      while (r < merged.size() && merged[r].end <= pos) ++r;
      if (r == merged.size() || merged[r].start >= place.end) {
        copy.append(text.substr(pos, place.end - pos));
        break;
      }
      if (merged[r].start > pos) copy.append(text.substr(pos, merged[r].start - pos));
      if (!written[r]) copy += merged[r].marker;
      written[r] = true;
      pos = std::min(merged[r].end, place.end);
    }
  }
  out.applied_count = static_cast<std::uint64_t>(std::count(written.begin(), written.end(), true));
  for (const auto& [what, count] : left_out) {
    out.warnings.push_back(
        {0, "removed_text",
         fmt::format("{} left out of the copy: the import does not read it ({} in the file)", what,
                     count)});
  }
  return copy;
}

// The text the copy is written from: without a byte-order mark, checked as UTF-8, its line ends
// made "\n" (Markdown keeps its own, as its import reads them).
Result<std::string> copy_text(std::string_view bytes, TextFormat format) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (auto fault = utf8_fault(bytes)) {
    return fail("redacted export: file is not valid UTF-8: " + *fault);
  }
  if (format == TextFormat::markdown) return std::string(bytes);
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      text += '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      text += bytes[i];
    }
  }
  return text;
}

// The file's text with its places, and the word bounds of each line a hit falls on (cut once a
// line: word boundaries never cross a line end).
class TextFile {
 public:
  TextFile(std::string text, std::vector<ingest::TextPlace> places)
      : text_(std::move(text)), places_(std::move(places)) {}

  const std::string& text() const { return text_; }
  const std::vector<ingest::TextPlace>& places() const { return places_; }

  // Whether [start, end) reaches into structure the copy keeps as it stands.
  bool touches_kept(std::size_t start, std::size_t end) const {
    auto it =
        std::lower_bound(places_.begin(), places_.end(), start,
                         [](const ingest::TextPlace& p, std::size_t at) { return p.end <= at; });
    for (; it != places_.end() && it->start < end; ++it) {
      if (it->kind == ingest::PlaceKind::kept) return true;
    }
    return false;
  }

  // Whether [start, end) is whole words, by the rules detection placed the spans with.
  bool whole_words(std::size_t start, std::size_t end) const {
    const std::size_t first = start == 0 ? 0 : text_.rfind('\n', start - 1) + 1;
    const std::size_t last = std::min(text_.find('\n', end), text_.size());
    auto line = lines_.find({first, last});
    if (line == lines_.end()) {
      line =
          lines_
              .emplace(std::pair(first, last), std::string_view(text_).substr(first, last - first))
              .first;
    }
    return line->second.whole(start - first, end - first);
  }

 private:
  std::string text_;
  std::vector<ingest::TextPlace> places_;
  mutable std::map<std::pair<std::size_t, std::size_t>, pii::WordBounds> lines_;
};

// Every literal's occurrences, found in one pass over the text: spans with the same literal
// search for one pattern.
struct Occurrences {
  std::vector<std::size_t> pattern;              // each span's
  std::vector<std::vector<std::size_t>> starts;  // each pattern's, in text order

  const std::vector<std::size_t>& of_span(std::size_t span) const {
    static const std::vector<std::size_t> none;
    return pattern[span] < starts.size() ? starts[pattern[span]] : none;
  }
};

Occurrences find_occurrences(std::string_view text, const std::vector<ExportSpan>& spans) {
  MultiSearch search;
  Occurrences found;
  found.pattern.assign(spans.size(), 0);
  for (std::size_t s = 0; s < spans.size(); ++s) {
    if (!spans[s].literal.empty()) found.pattern[s] = search.add(spans[s].literal);
  }
  search.build();
  for (const auto& [id, start] : search.find_all(text)) {
    if (found.starts.size() <= id) found.starts.resize(id + 1);
    found.starts[id].push_back(start);
  }
  return found;
}

// The replacements of one file's spans, and the warnings of those that place nowhere.
struct TextRedaction {
  const TextFile& file;
  const std::vector<ExportSpan>& spans;
  MarkerStyle style;
  std::vector<Replacement> replacements{};
  RedactedOutput out{};
  // Literals found throughout the file, and for each span the literal that folds like it.
  std::vector<bool> covered{};
  std::vector<std::size_t> same_key{};

  // Beyond the windows, every literal is found wherever it stands in the file, also in the
  // forms file names, links and markup give it; a span found so is placed.
  void cover_throughout(bool markup) {
    std::vector<std::string> literals;
    for (const ExportSpan& span : spans) literals.push_back(span.literal);
    covered.assign(spans.size(), false);
    for (const CoverageHit& hit : find_throughout(file.text(), literals, markup, &same_key)) {
      if (file.touches_kept(hit.start, hit.end)) continue;
      const std::string_view matched =
          std::string_view(file.text()).substr(hit.start, hit.end - hit.start);
      replacements.push_back(
          {render_marker(style, matched, spans[hit.literal].entity_type), hit.start, hit.end});
      covered[hit.literal] = true;
    }
  }

  // Each span's literal in its window; spans of one literal and window are placed once. A span
  // placed neither there nor throughout the file is named in a warning.
  void place_spans(const Occurrences& found) {
    std::map<std::tuple<std::size_t, std::uint64_t, std::uint64_t>, bool> done;
    for (std::size_t s = 0; s < spans.size(); ++s) {
      const ExportSpan& span = spans[s];
      if (span.literal.empty()) {
        out.warnings.push_back({span.redaction_id, "empty_literal", "redaction text is empty"});
        continue;
      }
      const auto key = std::tuple(found.pattern[s], span.byte_start, span.byte_end);
      auto seen = done.find(key);
      if (seen == done.end())
        seen = done.emplace(key, place_in_window(span, found.of_span(s))).first;
      if (!seen->second && !covered[same_key[s]]) {
        out.warnings.push_back(
            {span.redaction_id, "not_found",
             fmt::format("literal {} not found in segment window [{}, {})",
                         quote_preview(span.literal), span.byte_start, span.byte_end)});
      }
    }
  }

  // The literal's occurrences `at` that lie whole in the span's window, in read text and on
  // word bounds, one after another without overlap; whether any was.
  bool place_in_window(const ExportSpan& span, const std::vector<std::size_t>& at) {
    const std::string& text = file.text();
    const std::size_t len = text.size();
    const std::size_t window_end =
        static_cast<std::size_t>(std::min<std::uint64_t>(span.byte_end, len));
    const std::size_t window_start =
        static_cast<std::size_t>(std::min<std::uint64_t>(span.byte_start, len));
    const bool usable =
        span.byte_start < window_end &&
        (span.byte_start == 0 || !continuation(static_cast<unsigned char>(text[window_start]))) &&
        (span.byte_end >= len || !continuation(static_cast<unsigned char>(text[window_end])));
    if (!usable) return false;
    bool found = false;
    std::size_t last_end = window_start;
    for (auto it = std::lower_bound(at.begin(), at.end(), window_start); it != at.end(); ++it) {
      const std::size_t start = *it;
      const std::size_t end = start + span.literal.size();
      if (end > window_end) break;
      if (start < last_end || file.touches_kept(start, end)) continue;
      if (!file.whole_words(start, end)) continue;
      replacements.push_back({render_marker(style, span.literal, span.entity_type), start, end});
      found = true;
      last_end = end;
    }
    return found;
  }
};

// Overlapping replacements become one stretch: the first span's label stays, a box covers the
// whole stretch.
std::vector<Replacement> merged_stretches(std::vector<Replacement> replacements,
                                          std::string_view text, MarkerStyle style) {
  std::stable_sort(replacements.begin(), replacements.end(),
                   [](const Replacement& a, const Replacement& b) {
                     if (a.start != b.start) return a.start < b.start;
                     return a.end > b.end;
                   });
  std::vector<Replacement> merged;
  for (Replacement& r : replacements) {
    if (merged.empty() || r.start > merged.back().end) {
      merged.push_back(std::move(r));
    } else if (r.end > merged.back().end) {
      Replacement& last = merged.back();
      last.end = r.end;
      if (style == MarkerStyle::black_box) {
        last.marker = blocks(count_chars(text.substr(last.start, last.end - last.start)));
      }
    }
  }
  return merged;
}

// The renamed footnote labels among the stretches, where no stretch covers them already.
void add_footnote_labels(std::vector<Replacement>& merged, std::string_view text,
                         const std::vector<ExportSpan>& spans) {
  for (Replacement& label : footnote_labels(text, spans)) {
    auto after =
        std::lower_bound(merged.begin(), merged.end(), label.start,
                         [](const Replacement& r, std::size_t at) { return r.start < at; });
    const bool free = (after == merged.end() || after->start >= label.end) &&
                      (after == merged.begin() || std::prev(after)->end <= label.start);
    if (free) merged.insert(after, std::move(label));
  }
}

}  // namespace

std::string_view marker_style_name(MarkerStyle style) {
  return style == MarkerStyle::labeled_bracket ? "labeled_bracket" : "black_box";
}

std::optional<MarkerStyle> marker_style_from_name(std::string_view name) {
  if (name == "black_box") return MarkerStyle::black_box;
  if (name == "labeled_bracket") return MarkerStyle::labeled_bracket;
  return std::nullopt;
}

std::string render_marker(MarkerStyle style, std::string_view matched, std::string_view entity) {
  if (style == MarkerStyle::labeled_bracket) {
    return entity.empty() ? std::string("[REDACTED]") : fmt::format("[REDACTED {}]", entity);
  }
  return blocks(count_chars(matched));
}

std::string quote_preview(std::string_view literal) {
  std::string out = "\"";
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < literal.size()) {
    if (chars == 80) {
      out += "\u2026";
      break;
    }
    char32_t cp = 0;
    const std::size_t n = decode_at(literal, i, cp);
    const auto u = static_cast<UChar32>(cp);
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == 0) {
      out += "\\0";
    } else if (u_iscntrl(u) || !u_isprint(u) || u_getCombiningClass(u) > 0 ||
               u_charType(u) == U_NON_SPACING_MARK) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    } else {
      out.append(literal.substr(i, n));
    }
    i += n;
    ++chars;
  }
  return out + "\"";
}

Result<RedactedOutput> redact_text_file(std::string_view bytes, TextFormat format,
                                        const std::vector<ExportSpan>& spans, MarkerStyle style) {
  std::string text = TRY(copy_text(bytes, format));
  // The file's places as its import lists them: only read text is searched and written, kept
  // structure is written as it stands, and what the import never read is left out.
  auto listed = ingest::text_places(text, text_kind(format));
  if (!listed) {
    return fail(
        listed.error().within("redacted export: the file cannot be read as its import reads it"));
  }
  const TextFile file(std::move(text), std::move(*listed));
  TextRedaction redaction{file, spans, style};
  redaction.cover_throughout(format != TextFormat::txt);
  redaction.place_spans(find_occurrences(file.text(), spans));
  std::vector<Replacement> merged =
      merged_stretches(std::move(redaction.replacements), file.text(), style);
  if (format == TextFormat::markdown) add_footnote_labels(merged, file.text(), spans);
  redaction.out.bytes = write_places(file.text(), file.places(), merged, redaction.out);
  return std::move(redaction.out);
}

std::string redact_name(std::string_view name, const std::vector<ExportSpan>& spans,
                        MarkerStyle style) {
  std::vector<std::string> literals;
  for (const ExportSpan& span : spans) literals.push_back(span.literal);
  std::vector<CoverageHit> hits = find_throughout(name, literals, false);
  std::sort(hits.begin(), hits.end(), [](const CoverageHit& a, const CoverageHit& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  std::string out;
  std::size_t at = 0;
  for (const CoverageHit& hit : hits) {
    if (hit.start < at) continue;
    out.append(name.substr(at, hit.start - at));
    std::string marker = render_marker(style, name.substr(hit.start, hit.end - hit.start),
                                       spans[hit.literal].entity_type);
    std::replace(marker.begin(), marker.end(), '/', '-');
    out += marker;
    at = hit.end;
  }
  out.append(name.substr(at));
  return out;
}

std::string extracted_text(const std::vector<db::SegmentRow>& segments) {
  std::string out;
  for (const db::SegmentRow& segment : segments) {
    if (!out.empty()) out += "\n\n";
    out += segment.text;
  }
  return out;
}

}  // namespace tolvanmere::redact
