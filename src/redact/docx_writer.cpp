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
#include <sstream>

#include <fmt/format.h>
#include <zip.h>
#include <pugixml.hpp>

#include "redact/multi_search.hpp"
#include "redact/writers.hpp"

namespace tolvanmere::redact {
namespace {

struct Entry {
  std::string name;
  std::string content;
  zip_int32_t method = ZIP_CM_DEFLATE;
};

struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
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

Result<std::vector<Entry>> read_archive(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail("docx redacted export: open zip: " + text);
  }
  std::unique_ptr<zip_t, ZipDiscard> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    zip_source_free(source);
    return fail("docx redacted export: open zip: " + text);
  }
  std::vector<Entry> entries;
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
    zip_file_t* file = zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0);
    if (!file) {
      return fail(std::string("docx redacted export: read zip entry: ") +
                  zip_strerror(archive.get()));
    }
    Entry entry{st.name, std::string(static_cast<std::size_t>(st.size), '\0'), st.comp_method};
    const zip_int64_t read = zip_fread(file, entry.content.data(), st.size);
    std::string err = read < 0 ? zip_file_strerror(file) : "";
    zip_fclose(file);
    if (read < 0 || static_cast<zip_uint64_t>(read) != st.size) {
      return fail(fmt::format("docx redacted export: read entry {}: {}", entry.name,
                              err.empty() ? "short read" : err));
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<std::string> write_archive(const std::vector<Entry>& entries, std::size_t reserve) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail("docx redacted export: finish zip: " + text);
  }
  zip_source_keep(buffer);
  std::unique_ptr<zip_source_t, decltype(&zip_source_free)> holder(buffer, zip_source_free);
  std::unique_ptr<zip_t, ZipDiscard> archive(zip_open_from_source(buffer, ZIP_TRUNCATE, &error));
  if (!archive) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail("docx redacted export: finish zip: " + text);
  }
  for (const Entry& entry : entries) {
    zip_source_t* source =
        zip_source_buffer(archive.get(), entry.content.data(), entry.content.size(), 0);
    if (!source)
      return fail(fmt::format("docx redacted export: start_file {}: {}", entry.name,
                              zip_strerror(archive.get())));
    const zip_int64_t index =
        zip_file_add(archive.get(), entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return fail(fmt::format("docx redacted export: start_file {}: {}", entry.name,
                              zip_strerror(archive.get())));
    }
    const auto at = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(archive.get(), at, entry.method,
                             entry.method == ZIP_CM_DEFLATE ? 6 : 0);
    zip_file_set_mtime(archive.get(), at, 315532800, 0);  // 1980-01-01 00:00:00
  }
  if (zip_close(archive.get()) != 0) {
    return fail(std::string("docx redacted export: finish zip: ") + zip_strerror(archive.get()));
  }
  archive.release();
  zip_stat_t st;
  if (zip_source_stat(buffer, &st) != 0 || zip_source_open(buffer) != 0) {
    return fail(std::string("docx redacted export: finish zip: ") +
                zip_error_strerror(zip_source_error(buffer)));
  }
  std::string bytes;
  bytes.reserve(std::max<std::size_t>(reserve, static_cast<std::size_t>(st.size)));
  bytes.resize(static_cast<std::size_t>(st.size));
  const zip_int64_t read = zip_source_read(buffer, bytes.data(), st.size);
  zip_source_close(buffer);
  if (read < 0 || static_cast<zip_uint64_t>(read) != st.size) {
    return fail("docx redacted export: finish zip: read back the archive");
  }
  return bytes;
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

// The fragments of one paragraph: text elements of its runs, not those of paragraphs nested
// inside it (text boxes), which are paragraphs of their own.
void collect(pugi::xml_node node, Paragraph& paragraph, std::size_t& cursor) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = local_name(child.name());
    if (name == "p") continue;
    if (name == "t" || name == "delText" || name == "instrText") {
      Fragment f{child, element_text(child), cursor, 0, Kind::text};
      cursor += char_count(f.text);
      f.char_end = cursor;
      paragraph.text += f.text;
      paragraph.fragments.push_back(std::move(f));
    } else if (name == "tab" || name == "br" || name == "cr") {
      const bool tab = name == "tab" && local_name(node.name()) == "r";
      if (name == "tab" && !tab) continue;  // a tab stop definition, not a tab character
      Fragment f{child, tab ? "\t" : "\n", cursor, cursor + 1, tab ? Kind::tab : Kind::brk};
      ++cursor;
      paragraph.text += f.text;
      paragraph.fragments.push_back(std::move(f));
    } else {
      collect(child, paragraph, cursor);
    }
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

// Clears author names and redacts literals in attribute values; true when anything changed.
bool redact_attributes(pugi::xml_node element, const std::vector<ExportSpan>& spans,
                       const std::vector<std::string>& needles, MarkerStyle style) {
  bool changed = false;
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
    if (redact_value(value, spans, needles, style)) {
      attribute.set_value(value.c_str());
      changed = true;
    }
  }
  for (pugi::xml_node child : element.children()) {
    if (child.type() == pugi::node_element) {
      changed = redact_attributes(child, spans, needles, style) || changed;
    }
  }
  return changed;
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
  std::vector<std::string> needles;
  needles.reserve(spans.size());
  for (const ExportSpan& span : spans) {
    std::string needle;
    for (const char c : span.literal) {
      if (c != '*') needle += c;
    }
    needles.push_back(is_white(needle) ? std::string() : std::move(needle));
  }

  RedactedOutput out;
  // Parse every text part and list its paragraphs.
  std::vector<std::pair<Entry*, std::unique_ptr<Part>>> parts;
  for (Entry& entry : *entries) {
    if (!is_text_part(entry.name)) continue;
    auto part = std::make_unique<Part>();
    const pugi::xml_parse_result parsed = part->doc.load_buffer(
        entry.content.data(), entry.content.size(), kParse, pugi::encoding_utf8);
    if (!parsed) {
      if (&entry == &*main) {
        return fail(fmt::format("docx redacted export: walk xml: {} at offset {}",
                                parsed.description(), parsed.offset));
      }
      continue;  // a part that is not XML carries no text this writer could reach
    }
    for (const pugi::xpath_node& found : part->doc.select_nodes("//*[local-name()='p']")) {
      Paragraph paragraph;
      std::size_t cursor = 0;
      collect(found.node(), paragraph, cursor);
      if (!paragraph.fragments.empty()) part->paragraphs.push_back(std::move(paragraph));
    }
    parts.emplace_back(&entry, std::move(part));
  }

  // Every needle's occurrences in every paragraph, one pass per paragraph; spans with the same
  // needle share them (the first span marks them, the others are found with it).
  MultiSearch search;
  std::vector<std::size_t> pattern(spans.size(), 0);
  for (std::size_t s = 0; s < spans.size(); ++s) {
    if (!needles[s].empty()) pattern[s] = search.add(needles[s]);
  }
  search.build();
  struct Hit {
    std::size_t part;
    std::size_t paragraph;
    std::size_t byte;
  };
  std::vector<std::vector<Hit>> hits;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const auto& paragraphs = parts[k].second->paragraphs;
    for (std::size_t p = 0; p < paragraphs.size(); ++p) {
      for (const auto& [id, byte] : search.find_all(paragraphs[p].text)) {
        if (hits.size() <= id) hits.resize(id + 1);
        hits[id].push_back({k, p, byte});
      }
    }
  }
  std::map<std::size_t, bool> done;
  for (std::size_t s = 0; s < spans.size(); ++s) {
    const ExportSpan& span = spans[s];
    const std::string& needle = needles[s];
    if (needle.empty()) {
      out.warnings.push_back({span.redaction_id, "empty_literal",
                              "redaction text is empty after Markdown wrappers stripped"});
      continue;
    }
    auto seen = done.find(pattern[s]);
    bool found = seen != done.end() && seen->second;
    if (seen == done.end()) {
      const std::size_t needle_chars = char_count(needle);
      const std::vector<Hit> none;
      const std::vector<Hit>& list = pattern[s] < hits.size() ? hits[pattern[s]] : none;
      std::size_t last_part = SIZE_MAX;
      std::size_t last_paragraph = SIZE_MAX;
      std::size_t last_end = 0;
      for (const Hit& hit : list) {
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
        const std::size_t end = begin + needle_chars;
        std::vector<Edit> edits;
        bool crosses = false;
        for (std::size_t f = 0; f < paragraph.fragments.size(); ++f) {
          const Fragment& fragment = paragraph.fragments[f];
          if (!(fragment.char_start < end && fragment.char_end > begin)) continue;
          if (fragment.kind != Kind::text) {
            crosses = true;
            break;
          }
          const std::size_t from = std::max(begin, fragment.char_start) - fragment.char_start;
          const std::size_t to = std::min(end, fragment.char_end) - fragment.char_start;
          std::string replacement;
          if (style == MarkerStyle::labeled_bracket) {
            if (edits.empty()) replacement = render_marker(style, needle, span.entity_type);
          } else {
            const std::size_t b0 = byte_of_char(fragment.text, from);
            const std::size_t b1 = byte_of_char(fragment.text, to);
            replacement =
                render_marker(style, std::string_view(fragment.text).substr(b0, b1 - b0), "");
          }
          edits.push_back({hit.paragraph, f, from, to, std::move(replacement)});
        }
        if (crosses) {
          out.warnings.push_back({span.redaction_id, "spans_tab_or_break",
                                  "redaction match crosses a <w:tab/> or <w:br/> \u2014 skipped"});
          continue;
        }
        for (Edit& edit : edits) part.edits.push_back(std::move(edit));
        ++out.applied_count;
        found = true;
      }
      done.emplace(pattern[s], found);
    }
    if (!found) {
      out.warnings.push_back(
          {span.redaction_id, "not_found",
           fmt::format("literal {} not found in any part of the document", quote_preview(needle))});
    }
  }

  // Rewrite the fragments, part by part, and strip author names.
  for (auto& [entry, part] : parts) {
    std::stable_sort(part->edits.begin(), part->edits.end(), [](const Edit& a, const Edit& b) {
      if (a.paragraph != b.paragraph) return a.paragraph < b.paragraph;
      if (a.fragment != b.fragment) return a.fragment < b.fragment;
      if (a.start != b.start) return a.start < b.start;
      return a.end > b.end;
    });
    for (std::size_t i = 0; i < part->edits.size();) {
      const Edit& first = part->edits[i];
      Fragment& fragment = part->paragraphs[first.paragraph].fragments[first.fragment];
      std::vector<Edit> kept;
      for (; i < part->edits.size() && part->edits[i].paragraph == first.paragraph &&
             part->edits[i].fragment == first.fragment;
           ++i) {
        const Edit& edit = part->edits[i];
        if (!kept.empty() && edit.start < kept.back().end) {
          // Overlapping matches: the first marker stays and a box covers the whole stretch.
          if (edit.end > kept.back().end) {
            kept.back().end = edit.end;
            if (style == MarkerStyle::black_box) {
              const std::size_t b0 = byte_of_char(fragment.text, kept.back().start);
              const std::size_t b1 = byte_of_char(fragment.text, kept.back().end);
              kept.back().replacement =
                  render_marker(style, std::string_view(fragment.text).substr(b0, b1 - b0), "");
            }
          }
          continue;
        }
        kept.push_back(edit);
      }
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
      // The element's character data becomes the one new text node.
      while (pugi::xml_node child = fragment.node.first_child()) fragment.node.remove_child(child);
      fragment.node.append_child(pugi::node_pcdata).set_value(text.c_str());
      if (text.find_first_of(" \t") != std::string::npos) {
        pugi::xml_attribute space = fragment.node.attribute("xml:space");
        if (!space) fragment.node.append_attribute("xml:space") = "preserve";
      }
    }
    const bool attributes = redact_attributes(part->doc.document_element(), spans, needles, style);
    if (attributes || !part->edits.empty()) entry->content = save(part->doc);
  }

  // Other parts: the relationship targets (mailto: links and the like), and the package
  // properties' author names.
  for (Entry& entry : *entries) {
    const std::string_view name = entry.name;
    const bool rels = name.ends_with(".rels");
    const bool core = name == "docProps/core.xml";
    const bool app = name == "docProps/app.xml";
    if (!rels && !core && !app) continue;
    pugi::xml_document doc;
    if (!doc.load_buffer(entry.content.data(), entry.content.size(), kParse, pugi::encoding_utf8))
      continue;
    bool changed = rels && redact_attributes(doc.document_element(), spans, needles, style);
    if (core || app) {
      for (pugi::xml_node node : doc.document_element().children()) {
        const std::string_view local = local_name(node.name());
        if (local == "creator" || local == "lastModifiedBy" || local == "Manager" ||
            local == "Company") {
          changed = changed || !node.first_child().empty();
          while (pugi::xml_node child = node.first_child()) node.remove_child(child);
        } else {
          std::string value = element_text(node);
          if (!value.empty() && redact_value(value, spans, needles, style)) {
            while (pugi::xml_node child = node.first_child()) node.remove_child(child);
            node.append_child(pugi::node_pcdata).set_value(value.c_str());
            changed = true;
          }
        }
      }
    }
    if (changed) entry.content = save(doc);
  }

  auto archive = write_archive(*entries, bytes.size());
  if (!archive) return fail(archive.error());
  out.bytes = std::move(*archive);
  return out;
}

}  // namespace tolvanmere::redact
