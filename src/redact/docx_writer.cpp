// The Word writer of redacted copies. Every XML part under word/ that holds paragraphs is
// searched (the body, headers, footers, footnotes, endnotes, comments, text boxes, tables),
// with deleted text and field instructions counted as text; attribute values that repeat a
// literal (field instructions) and hyperlink targets in the relationship parts are redacted
// too; author names are removed from the package properties and from comments and tracked
// changes. Everything else of the package is carried over unchanged.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>

#include <fmt/format.h>
#include <zip.h>
#include <pugixml.hpp>

#include "redact/multi_search.hpp"
#include "redact/writers.hpp"
#include "util/zip_archive.hpp"

namespace tolvanmere::redact {
namespace {

struct Entry {
  std::string name;
  std::string content;
  zip_int32_t method = ZIP_CM_DEFLATE;
};

std::string_view local_name(const char* name) {
  std::string_view n(name);
  const std::size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

bool continuation(unsigned char c) {
  return c >= 0x80 && c <= 0xBF;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += continuation(static_cast<unsigned char>(c)) ? 0 : 1;
  return n;
}

// Byte offset of character `index` in `text`.
std::size_t byte_of_char(std::string_view text, std::size_t index) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (continuation(static_cast<unsigned char>(text[i]))) continue;
    if (chars == index) return i;
    ++chars;
  }
  return text.size();
}

// Bounds on what a copy inflates, as for the document import: a part the writer parses, any
// other entry, and the whole package. A small file that declares or inflates to more is refused
// rather than expanded in memory.
constexpr std::uint64_t kMaxTextPartBytes = 64ull << 20;
constexpr std::uint64_t kMaxEntryBytes = 256ull << 20;
constexpr std::uint64_t kMaxPackageBytes = 512ull << 20;

bool is_xml_part(std::string_view name) {
  return name.ends_with(".xml") || name.ends_with(".rels");
}

std::string mib(std::uint64_t bytes) {
  return fmt::format("{} MB", bytes >> 20);
}

// Every entry read whole: its bytes must end where the archive says, and its checksum must
// match, or the copy would carry a part that was never searched.
Result<std::vector<Entry>> read_archive(std::string_view bytes) {
  std::string error;
  const util::ZipArchive archive = util::open_zip_in_memory(bytes, error);
  if (!archive) return fail("docx redacted export: open zip: " + error);
  std::vector<Entry> entries;
  std::uint64_t total = 0;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0) {
      return fail(std::string("docx redacted export: read zip entry: ") +
                  zip_strerror(archive.get()));
    }
    if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) {
      return fail(
          fmt::format("docx redacted export: start_file {}: unsupported compression method {}",
                      st.name, st.comp_method));
    }
    const std::string name = st.name;
    const std::uint64_t limit = is_xml_part(name) ? kMaxTextPartBytes : kMaxEntryBytes;
    auto too_large = [&] {
      return fail(
          fmt::format("docx redacted export: the part {} is larger than {}; no copy was written",
                      name, mib(limit)));
    };
    auto package_too_large = [&] {
      return fail(fmt::format(
          "docx redacted export: the document unpacks to more than {}; no copy was written",
          mib(kMaxPackageBytes)));
    };
    if (st.size > limit) return too_large();
    if (total + st.size > kMaxPackageBytes) return package_too_large();
    zip_file_t* file = zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0);
    if (!file) {
      return fail(std::string("docx redacted export: read zip entry: ") +
                  zip_strerror(archive.get()));
    }
    Entry entry{name, {}, st.comp_method};
    entry.content.reserve(static_cast<std::size_t>(st.size));
    // Read to the end of the stream, past the declared size: an entry that holds more than it
    // declares shows only so, and only a stream read to its end has its checksum tested.
    char buffer[65536];
    std::string err;
    bool over = false;
    while (true) {
      const zip_int64_t read = zip_fread(file, buffer, sizeof buffer);
      if (read < 0) {
        err = zip_file_strerror(file);
        break;
      }
      if (read == 0) break;
      entry.content.append(buffer, static_cast<std::size_t>(read));
      if (entry.content.size() > st.size) {
        over = true;
        break;
      }
    }
    zip_fclose(file);
    if (over || entry.content.size() > limit) {
      if (entry.content.size() > limit) return too_large();
      return fail(fmt::format(
          "docx redacted export: the part {} is damaged (it holds more than its entry declares); "
          "no copy was written",
          name));
    }
    if (!err.empty() || entry.content.size() != st.size) {
      return fail(fmt::format(
          "docx redacted export: the part {} is damaged and cannot be read whole; no copy was "
          "written",
          name));
    }
    total += entry.content.size();
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<std::string> write_archive(const std::vector<Entry>& entries, std::size_t reserve) {
  constexpr std::time_t kDosEpoch = 315532800;  // 1980-01-01 00:00:00
  std::vector<util::ZipPart> parts;
  parts.reserve(entries.size());
  for (const Entry& entry : entries) {
    parts.push_back({entry.name, entry.content, entry.method, 6, kDosEpoch});
  }
  auto packed = util::pack_zip_in_memory(parts, reserve);
  if (packed) return std::move(*packed);
  const util::ZipPackError& error = packed.error();
  switch (error.step) {
    case util::ZipPackError::Step::part:
      return fail(fmt::format("docx redacted export: start_file {}: {}", error.part, error.text));
    case util::ZipPackError::Step::read_back:
      return fail("docx redacted export: finish zip: read back the archive");
    case util::ZipPackError::Step::archive:
      break;
  }
  return fail("docx redacted export: finish zip: " + error.text);
}

enum class Kind { text, tab, brk };

struct Fragment {
  pugi::xml_node node;  // the element whose text this is (t, delText, instrText)
  std::string text;
  std::size_t char_start = 0;
  std::size_t char_end = 0;
  Kind kind = Kind::text;
};

struct Paragraph {
  std::vector<Fragment> fragments;
  std::string text;
};

// The text of the element's own character data (pcdata and CDATA children).
std::string element_text(pugi::xml_node node) {
  std::string out;
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
  }
  return out;
}

// The next node of a pre-order walk of `root`'s descendants, entering `node`'s children only
// when `enter` is set; a null node once the walk is done. Walking by the tree's own links keeps
// the stack flat however deep a hostile document nests its elements.
pugi::xml_node next_in_walk(pugi::xml_node node, pugi::xml_node root, bool enter) {
  if (enter && node.first_child()) return node.first_child();
  while (node != root) {
    if (pugi::xml_node sibling = node.next_sibling()) return sibling;
    node = node.parent();
  }
  return {};
}

// The fragments of one paragraph: text elements of its runs, not those of paragraphs nested
// inside it (text boxes), which are paragraphs of their own.
void collect(pugi::xml_node paragraph_node, Paragraph& paragraph) {
  std::size_t cursor = 0;
  for (pugi::xml_node child = paragraph_node.first_child(); child;) {
    bool enter = false;
    if (child.type() == pugi::node_element) {
      const std::string_view name = local_name(child.name());
      if (name == "p") {
        // a paragraph of its own
      } else if (name == "t" || name == "delText" || name == "instrText") {
        Fragment f{child, element_text(child), cursor, 0, Kind::text};
        cursor += char_count(f.text);
        f.char_end = cursor;
        paragraph.text += f.text;
        paragraph.fragments.push_back(std::move(f));
      } else if (name == "tab" || name == "br" || name == "cr") {
        const bool tab = name == "tab" && local_name(child.parent().name()) == "r";
        if (name != "tab" || tab) {  // else a tab stop definition, not a tab character
          Fragment f{child, tab ? "\t" : "\n", cursor, cursor + 1, tab ? Kind::tab : Kind::brk};
          ++cursor;
          paragraph.text += f.text;
          paragraph.fragments.push_back(std::move(f));
        }
      } else {
        enter = true;
      }
    }
    child = next_in_walk(child, paragraph_node, enter);
  }
}

struct Edit {
  std::size_t paragraph;
  std::size_t fragment;
  std::size_t start;
  std::size_t end;
  std::string replacement;
};

struct Part {
  pugi::xml_document doc;
  std::vector<Paragraph> paragraphs;
  std::vector<Edit> edits;
};

bool is_text_part(std::string_view name) {
  return name.starts_with("word/") && name.ends_with(".xml") &&
         name.find("/_rels/") == std::string_view::npos;
}

constexpr unsigned kParse = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_declaration |
                            pugi::parse_doctype | pugi::parse_pi | pugi::parse_comments;

std::string save(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

// Replaces every occurrence of each literal in `value` by its marker.
bool redact_value(std::string& value, const std::vector<ExportSpan>& spans,
                  const std::vector<std::string>& needles, MarkerStyle style) {
  bool changed = false;
  for (std::size_t s = 0; s < spans.size(); ++s) {
    const std::string& needle = needles[s];
    if (needle.empty()) continue;
    std::size_t at = 0;
    while ((at = value.find(needle, at)) != std::string::npos) {
      const std::string marker = render_marker(style, needle, spans[s].entity_type);
      value.replace(at, needle.size(), marker);
      at += marker.size();
      changed = true;
    }
  }
  return changed;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `value` with every %XX written out as its byte and "+" as a blank (as in a query); none when
// it holds neither.
std::optional<std::string> percent_decoded(std::string_view value) {
  std::string out;
  bool any = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '+') {
      out.push_back(' ');
      any = true;
      continue;
    }
    if (value[i] == '%' && i + 2 < value.size()) {
      const int high = hex_value(value[i + 1]);
      const int low = hex_value(value[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        any = true;
        continue;
      }
    }
    out.push_back(value[i]);
  }
  if (!any) return std::nullopt;
  return out;
}

// Bytes a link may not hold as they are (blanks, quotes, anything beyond ASCII) as %XX; the
// rest, reserved characters included, stays as it was written.
std::string percent_encoded(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
        c == '`' || c == '{' || c == '|' || c == '}') {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Like `redact_value`, and a link that spells a literal with %-escapes ("Anna%20Berg") or "+"
// for its blanks is matched as decoded and written back encoded.
bool redact_link_value(std::string& value, const std::vector<ExportSpan>& spans,
                       const std::vector<std::string>& needles, MarkerStyle style) {
  bool changed = redact_value(value, spans, needles, style);
  if (value.find_first_of("%+") == std::string::npos) return changed;
  std::optional<std::string> decoded = percent_decoded(value);
  if (!decoded || !redact_value(*decoded, spans, needles, style)) return changed;
  value = percent_encoded(*decoded);
  return true;
}

// Clears author names and redacts literals in the attribute values of `root` and every element
// below it; true when anything changed.
bool redact_attributes(pugi::xml_node root, const std::vector<ExportSpan>& spans,
                       const std::vector<std::string>& needles, MarkerStyle style) {
  bool changed = false;
  for (pugi::xml_node element = root; element; element = next_in_walk(element, root, true)) {
    if (element.type() != pugi::node_element) continue;
    for (pugi::xml_attribute attribute : element.attributes()) {
      const std::string_view name = local_name(attribute.name());
      if (name == "author" || name == "initials" || name == "userId" || name == "providerId") {
        if (*attribute.value() != '\0') {
          attribute.set_value("");
          changed = true;
        }
        continue;
      }
      std::string value = attribute.value();
      if (redact_link_value(value, spans, needles, style)) {
        attribute.set_value(value.c_str());
        changed = true;
      }
    }
  }
  return changed;
}

// A part the writer must search but cannot parse fails the copy: skipping it would hand out a
// copy called redacted with that part's text untouched.
std::unexpected<Error> unreadable_part(std::string_view name,
                                       const pugi::xml_parse_result& parsed) {
  return fail(fmt::format(
      "docx redacted export: the part {} is not readable XML ({} at offset {}); no copy was "
      "written",
      name, parsed.description(), parsed.offset));
}

bool is_white(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos;
}

bool is_thumbnail(std::string_view part) {
  if (part.starts_with('/')) part.remove_prefix(1);
  return part.starts_with("docProps/thumbnail");
}

// The package's thumbnail is a picture of the first page, personal data and all: a redacted copy
// goes without it, and without the relationship and content type that name it.
void drop_thumbnail(std::vector<Entry>& entries) {
  std::erase_if(entries, [](const Entry& e) { return is_thumbnail(e.name); });
  for (Entry& entry : entries) {
    const bool rels = entry.name == "_rels/.rels";
    const bool types = entry.name == "[Content_Types].xml";
    if (!rels && !types) continue;
    pugi::xml_document doc;
    if (!doc.load_buffer(entry.content.data(), entry.content.size(), kParse, pugi::encoding_utf8))
      continue;
    std::vector<pugi::xml_node> gone;
    for (pugi::xml_node node : doc.document_element().children()) {
      const char* named =
          rels ? node.attribute("Target").value() : node.attribute("PartName").value();
      if (is_thumbnail(named)) gone.push_back(node);
    }
    if (gone.empty()) continue;
    for (pugi::xml_node node : gone) doc.document_element().remove_child(node);
    entry.content = save(doc);
  }
}

// What each span looks for: its literal without Markdown's emphasis stars; "" when nothing but
// white space is left.
std::vector<std::string> needles_of(const std::vector<ExportSpan>& spans) {
  std::vector<std::string> needles;
  needles.reserve(spans.size());
  for (const ExportSpan& span : spans) {
    std::string needle;
    for (const char c : span.literal) {
      if (c != '*') needle += c;
    }
    needles.push_back(is_white(needle) ? std::string() : std::move(needle));
  }
  return needles;
}

using TextParts = std::vector<std::pair<Entry*, std::unique_ptr<Part>>>;

// Every text part parsed, with its paragraphs listed.
Result<TextParts> parse_text_parts(std::vector<Entry>& entries) {
  TextParts parts;
  for (Entry& entry : entries) {
    if (!is_text_part(entry.name)) continue;
    auto part = std::make_unique<Part>();
    const pugi::xml_parse_result parsed = part->doc.load_buffer(
        entry.content.data(), entry.content.size(), kParse, pugi::encoding_utf8);
    if (!parsed) return unreadable_part(entry.name, parsed);
    for (const pugi::xpath_node& found : part->doc.select_nodes("//*[local-name()='p']")) {
      Paragraph paragraph;
      collect(found.node(), paragraph);
      if (!paragraph.fragments.empty()) part->paragraphs.push_back(std::move(paragraph));
    }
    parts.emplace_back(&entry, std::move(part));
  }
  return parts;
}

struct Hit {
  std::size_t part;
  std::size_t paragraph;
  std::size_t byte;
};

// Every needle's occurrences in every paragraph, one pass per paragraph. Spans with the same
// needle share one pattern (`pattern[s]`) and so its hits.
struct Occurrences {
  std::vector<std::size_t> pattern;
  std::vector<std::vector<Hit>> hits;  // by pattern

  const std::vector<Hit>& of(std::size_t span) const {
    static const std::vector<Hit> none;
    return pattern[span] < hits.size() ? hits[pattern[span]] : none;
  }
};

Occurrences find_occurrences(const TextParts& parts, const std::vector<std::string>& needles) {
  Occurrences found;
  MultiSearch search;
  found.pattern.assign(needles.size(), 0);
  for (std::size_t s = 0; s < needles.size(); ++s) {
    if (!needles[s].empty()) found.pattern[s] = search.add(needles[s]);
  }
  search.build();
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const auto& paragraphs = parts[k].second->paragraphs;
    for (std::size_t p = 0; p < paragraphs.size(); ++p) {
      for (const auto& [id, byte] : search.find_all(paragraphs[p].text)) {
        if (found.hits.size() <= id) found.hits.resize(id + 1);
        found.hits[id].push_back({k, p, byte});
      }
    }
  }
  return found;
}

// The edits that mark the characters [begin, end) of a paragraph, fragment by fragment; none
// when the stretch crosses a tab or a break.
std::optional<std::vector<Edit>> edits_for(const Paragraph& paragraph, std::size_t index,
                                           std::size_t begin, std::size_t end,
                                           const std::string& needle, const ExportSpan& span,
                                           MarkerStyle style) {
  std::vector<Edit> edits;
  for (std::size_t f = 0; f < paragraph.fragments.size(); ++f) {
    const Fragment& fragment = paragraph.fragments[f];
    if (!(fragment.char_start < end && fragment.char_end > begin)) continue;
    if (fragment.kind != Kind::text) return std::nullopt;
    const std::size_t from = std::max(begin, fragment.char_start) - fragment.char_start;
    const std::size_t to = std::min(end, fragment.char_end) - fragment.char_start;
    std::string replacement;
    if (style == MarkerStyle::labeled_bracket) {
      if (edits.empty()) replacement = render_marker(style, needle, span.entity_type);
    } else {
      const std::size_t b0 = byte_of_char(fragment.text, from);
      const std::size_t b1 = byte_of_char(fragment.text, to);
      replacement = render_marker(style, std::string_view(fragment.text).substr(b0, b1 - b0), "");
    }
    edits.push_back({index, f, from, to, std::move(replacement)});
  }
  return edits;
}

// Marks the span's occurrences that do not overlap an earlier one of the same paragraph.
// Returns whether any was marked.
bool mark_occurrences(const ExportSpan& span, const std::string& needle,
                      const std::vector<Hit>& hits, TextParts& parts, MarkerStyle style,
                      RedactedOutput& out) {
  const std::size_t needle_chars = char_count(needle);
  bool found = false;
  std::size_t last_part = SIZE_MAX;
  std::size_t last_paragraph = SIZE_MAX;
  std::size_t last_end = 0;
  for (const Hit& hit : hits) {
    if (hit.part != last_part || hit.paragraph != last_paragraph) {
      last_part = hit.part;
      last_paragraph = hit.paragraph;
      last_end = 0;
    }
    if (hit.byte < last_end) continue;  // occurrences do not overlap
    last_end = hit.byte + needle.size();
    Part& part = *parts[hit.part].second;
    const Paragraph& paragraph = part.paragraphs[hit.paragraph];
    const std::size_t begin = char_count(std::string_view(paragraph.text).substr(0, hit.byte));
    auto edits =
        edits_for(paragraph, hit.paragraph, begin, begin + needle_chars, needle, span, style);
    if (!edits) {
      out.warnings.push_back({span.redaction_id, "spans_tab_or_break",
                              "redaction match crosses a <w:tab/> or <w:br/> \u2014 skipped"});
      continue;
    }
    for (Edit& edit : *edits) part.edits.push_back(std::move(edit));
    ++out.applied_count;
    found = true;
  }
  return found;
}

// Every span marked where its needle occurs; the first span of a needle marks it for all.
void mark_spans(const std::vector<ExportSpan>& spans, const std::vector<std::string>& needles,
                TextParts& parts, MarkerStyle style, RedactedOutput& out) {
  const Occurrences occurrences = find_occurrences(parts, needles);
  std::map<std::size_t, bool> done;
  for (std::size_t s = 0; s < spans.size(); ++s) {
    const ExportSpan& span = spans[s];
    const std::string& needle = needles[s];
    if (needle.empty()) {
      out.warnings.push_back({span.redaction_id, "empty_literal",
                              "redaction text is empty after Markdown wrappers stripped"});
      continue;
    }
    const std::size_t pattern = occurrences.pattern[s];
    auto seen = done.find(pattern);
    bool found = seen != done.end() && seen->second;
    if (seen == done.end()) {
      found = mark_occurrences(span, needle, occurrences.of(s), parts, style, out);
      done.emplace(pattern, found);
    }
    if (!found) {
      out.warnings.push_back(
          {span.redaction_id, "not_found",
           fmt::format("literal {} not found in any part of the document", quote_preview(needle))});
    }
  }
}

// The edits of one fragment in order, overlapping ones merged: the first marker stays and a
// box covers the whole stretch.
std::vector<Edit> merged_edits(const Fragment& fragment, std::span<const Edit> edits,
                               MarkerStyle style) {
  std::vector<Edit> kept;
  for (const Edit& edit : edits) {
    if (kept.empty() || edit.start >= kept.back().end) {
      kept.push_back(edit);
      continue;
    }
    if (edit.end <= kept.back().end) continue;
    kept.back().end = edit.end;
    if (style == MarkerStyle::black_box) {
      const std::size_t b0 = byte_of_char(fragment.text, kept.back().start);
      const std::size_t b1 = byte_of_char(fragment.text, kept.back().end);
      kept.back().replacement =
          render_marker(style, std::string_view(fragment.text).substr(b0, b1 - b0), "");
    }
  }
  return kept;
}

// The element's character data becomes the one new text node, with the edits applied.
void rewrite_fragment(Fragment& fragment, const std::vector<Edit>& kept) {
  std::string text;
  std::size_t cursor = 0;
  for (const Edit& edit : kept) {
    const std::size_t b0 = byte_of_char(fragment.text, cursor);
    const std::size_t b1 = byte_of_char(fragment.text, edit.start);
    text += fragment.text.substr(b0, b1 - b0);
    text += edit.replacement;
    cursor = edit.end;
  }
  text += fragment.text.substr(byte_of_char(fragment.text, cursor));
  while (pugi::xml_node child = fragment.node.first_child()) fragment.node.remove_child(child);
  fragment.node.append_child(pugi::node_pcdata).set_value(text.c_str());
  if (text.find_first_of(" \t") != std::string::npos) {
    pugi::xml_attribute space = fragment.node.attribute("xml:space");
    if (!space) fragment.node.append_attribute("xml:space") = "preserve";
  }
}

// The part's fragments rewritten with its edits.
void apply_edits(Part& part, MarkerStyle style) {
  std::stable_sort(part.edits.begin(), part.edits.end(), [](const Edit& a, const Edit& b) {
    if (a.paragraph != b.paragraph) return a.paragraph < b.paragraph;
    if (a.fragment != b.fragment) return a.fragment < b.fragment;
    if (a.start != b.start) return a.start < b.start;
    return a.end > b.end;
  });
  for (std::size_t i = 0; i < part.edits.size();) {
    const Edit& first = part.edits[i];
    std::size_t next = i;
    while (next < part.edits.size() && part.edits[next].paragraph == first.paragraph &&
           part.edits[next].fragment == first.fragment) {
      ++next;
    }
    Fragment& fragment = part.paragraphs[first.paragraph].fragments[first.fragment];
    const std::span<const Edit> same(part.edits.data() + i, next - i);
    rewrite_fragment(fragment, merged_edits(fragment, same, style));
    i = next;
  }
}

// Author names removed from the package properties, literals redacted in every other value.
bool redact_properties(const pugi::xml_node root, const std::vector<ExportSpan>& spans,
                       const std::vector<std::string>& needles, MarkerStyle style) {
  bool changed = false;
  for (pugi::xml_node node = root; node; node = next_in_walk(node, root, true)) {
    if (node.type() != pugi::node_element) continue;
    const std::string_view local = local_name(node.name());
    if (node.parent() == root && (local == "creator" || local == "lastModifiedBy" ||
                                  local == "Manager" || local == "Company")) {
      changed = changed || !node.first_child().empty();
      while (pugi::xml_node child = node.first_child()) node.remove_child(child);
      continue;
    }
    std::string value = element_text(node);
    if (!value.empty() && redact_value(value, spans, needles, style)) {
      std::vector<pugi::xml_node> text;
      for (pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
          text.push_back(child);
      }
      for (pugi::xml_node child : text) node.remove_child(child);
      node.append_child(pugi::node_pcdata).set_value(value.c_str());
      changed = true;
    }
  }
  return changed;
}

// Other parts: the relationship targets (mailto: links and the like), and the package
// properties, the custom properties' names and values included.
Status redact_package_parts(std::vector<Entry>& entries, const std::vector<ExportSpan>& spans,
                            const std::vector<std::string>& needles, MarkerStyle style) {
  for (Entry& entry : entries) {
    const std::string_view name = entry.name;
    const bool rels = name.ends_with(".rels");
    const bool properties =
        name == "docProps/core.xml" || name == "docProps/app.xml" || name == "docProps/custom.xml";
    if (!rels && !properties) continue;
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(entry.content.data(), entry.content.size(), kParse, pugi::encoding_utf8);
    if (!parsed) return unreadable_part(entry.name, parsed);
    bool changed = redact_attributes(doc.document_element(), spans, needles, style);
    if (properties) {
      // Not short-circuited: the properties are cleared even when an attribute changed.
      changed = redact_properties(doc.document_element(), spans, needles, style) || changed;
    }
    if (changed) entry.content = save(doc);
  }
  return {};
}

}  // namespace

Result<RedactedOutput> redact_docx_file(std::string_view bytes,
                                        const std::vector<ExportSpan>& spans, MarkerStyle style) {
  auto entries = read_archive(bytes);
  if (!entries) return fail(entries.error());
  auto main = std::find_if(entries->begin(), entries->end(),
                           [](const Entry& e) { return e.name == "word/document.xml"; });
  if (main == entries->end()) {
    return fail(
        "docx redacted export: missing word/document.xml: specified file not found in archive");
  }
  drop_thumbnail(*entries);
  const std::vector<std::string> needles = needles_of(spans);

  RedactedOutput out;
  auto parts = parse_text_parts(*entries);
  if (!parts) return fail(std::move(parts.error()));
  mark_spans(spans, needles, *parts, style, out);
  for (auto& [entry, part] : *parts) {
    apply_edits(*part, style);
    const bool attributes = redact_attributes(part->doc.document_element(), spans, needles, style);
    if (attributes || !part->edits.empty()) entry->content = save(part->doc);
  }
  if (auto redacted = redact_package_parts(*entries, spans, needles, style); !redacted) {
    return fail(std::move(redacted.error()));
  }

  auto archive = write_archive(*entries, bytes.size());
  if (!archive) return fail(archive.error());
  out.bytes = std::move(*archive);
  return out;
}

}  // namespace tolvanmere::redact
