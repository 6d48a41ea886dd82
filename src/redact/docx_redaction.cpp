// The Word writer of redacted copies. Every XML part of the package is searched, nested
// packages (embedded documents, workbooks and presentations) the same way: the paragraphs of
// WordprocessingML and DrawingML for the literals as detection placed them (whole words,
// deleted text and field instructions counted as text, characters that do not show passed
// over), and the other values the import reads (attribute values of text, text outside
// paragraphs of parts read as lines, link targets, part and bookmark names) by the literals'
// words (value_match.hpp). What the import does not read (ingest/docx_places.hpp) never reached
// detection: such a value is kept only when of a closed structural form, and is otherwise given a
// neutral one, the copy saying so; the fallback of alternative content is dropped. Author names
// are removed from the properties, comments and tracked changes. XML comments, processing
// instructions and document types are dropped, and so are attributes that carry an encoded copy
// of what the part shows (a legacy shape's `o:gfxdata`). Pictures are written without their
// metadata (picture_clean.hpp). A part that is no XML and no picture the writer cleans (an
// embedded font, a macro project) cannot be searched: it is left out of the copy with its
// relationships and the elements that refer to it, and the copy says so. The package's thumbnail
// and properties are found by their relationships and content types.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <zip.h>
#include <pugixml.hpp>

#include "ingest/docx_places.hpp"
#include "pii/normalize.hpp"
#include "pii/word_break.hpp"
#include "redact/multi_search.hpp"
#include "redact/picture_clean.hpp"
#include "redact/value_match.hpp"
#include "redact/writers.hpp"
#include "util/utf8_chars.hpp"
#include "util/zip_archive.hpp"

namespace tolvanmere::redact {
namespace {

namespace places = ingest::docx_places;
using places::PartRole;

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

// Bounds on what a copy inflates, as for the document import: a part the writer parses, any
// other entry, and the whole package. A small file that declares or inflates to more is refused
// rather than expanded in memory.
constexpr std::uint64_t kMaxTextPartBytes = 64ull << 20;
constexpr std::uint64_t kMaxEntryBytes = 256ull << 20;
constexpr std::uint64_t kMaxPackageBytes = 512ull << 20;

std::string extension_of_name(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

bool is_xml_part(std::string_view name) {
  static const std::set<std::string, std::less<>> kXml = {"xml", "rels", "vml", "svg"};
  return kXml.contains(extension_of_name(name));
}

std::string mib(std::uint64_t bytes) {
  return fmt::format("{} MB", bytes >> 20);
}

std::string lower_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// The part a relationship target names, from the relationship part's own name; compared
// without letter case, as part names are.
std::string resolve_target(std::string_view rels_name, std::string_view target) {
  std::string base;
  if (rels_name != "_rels/.rels") {
    const std::size_t cut = rels_name.rfind("_rels/");
    base = std::string(rels_name.substr(0, cut == std::string_view::npos ? 0 : cut));
  }
  std::string path = util::decoded_part_name(target);
  if (const std::size_t hash = path.find('#'); hash != std::string::npos) path.resize(hash);
  return lower_ascii(util::package_part_name(base, path));
}

// Every entry read whole: its bytes must end where the archive says, and its checksum must
// match, or the copy would carry a part that was never searched.
// `total` is what the packages read so far unpacked to; a nested package counts towards it.
Result<std::vector<Entry>> read_archive(std::string_view bytes, std::uint64_t& total) {
  std::string error;
  const util::ZipArchive archive = util::open_zip_in_memory(bytes, error);
  if (!archive) return fail(ErrorCode::invalid_args, "docx redacted export: open zip: " + error);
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
  const Error& error = packed.error();
  switch (error.kind<util::ZipPackStep>().value_or(util::ZipPackStep::archive)) {
    case util::ZipPackStep::part:
      return fail(error.within(fmt::format("docx redacted export: start_file {}", error.subject)));
    case util::ZipPackStep::read_back:
      return fail("docx redacted export: finish zip: read back the archive");
    case util::ZipPackStep::archive:
      break;
  }
  return fail(error.within("docx redacted export: finish zip"));
}

enum class Kind { text, tab, brk };

// A piece of a paragraph's text: the character data of one text element, or a tab or a break.
// `start` and `end` are byte offsets in the paragraph's text.
struct Fragment {
  pugi::xml_node node;
  std::size_t start = 0;
  std::size_t end = 0;
  Kind kind = Kind::text;
};

struct Paragraph {
  std::vector<Fragment> fragments;
  std::string text;
};

// Byte offsets within the fragment's text.
struct Edit {
  std::size_t paragraph;
  std::size_t fragment;
  std::size_t start;
  std::size_t end;
  std::string replacement;
};

struct Part {
  Entry* entry = nullptr;
  pugi::xml_document doc;
  std::vector<Paragraph> paragraphs;
  std::vector<Edit> edits;
  std::unordered_set<pugi::xml_node_struct*> texts;  // the t and delText elements searched
  PartRole role = PartRole::lines;                   // what the import reads of it
  bool properties = false;                           // the core or extended properties
  bool changed = false;
  std::size_t replaced = 0;  // values no reader of the text took in, given neutral ones
};

// The text of the element's own character data (pcdata and CDATA children).
std::string element_text(pugi::xml_node node) {
  std::string out;
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
  }
  return out;
}

bool has_text(pugi::xml_node node) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) return true;
  }
  return false;
}

void set_text(pugi::xml_node node, const std::string& text) {
  std::vector<pugi::xml_node> old;
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) old.push_back(child);
  }
  for (pugi::xml_node child : old) node.remove_child(child);
  node.append_child(pugi::node_pcdata).set_value(text.c_str());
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
void collect(pugi::xml_node paragraph_node, Paragraph& paragraph, Part& part) {
  for (pugi::xml_node child = paragraph_node.first_child(); child;) {
    bool enter = false;
    if (child.type() == pugi::node_element) {
      const std::string_view name = local_name(child.name());
      if (name == "p" || name == "rt") {
        // a paragraph of its own: a text box, or ruby text set over its base
      } else if (name == "t" || name == "delText" || name == "instrText") {
        const std::size_t start = paragraph.text.size();
        paragraph.text += element_text(child);
        paragraph.fragments.push_back({child, start, paragraph.text.size(), Kind::text});
        // The import reads the text of a paragraph part's runs only.
        const bool read = part.role != PartRole::paragraphs || name == "delText" ||
                          local_name(child.parent().name()) == "r";
        if (name != "instrText" && read) part.texts.insert(child.internal_object());
      } else if (name == "tab" || name == "br" || name == "cr") {
        const bool tab = name == "tab" && local_name(child.parent().name()) == "r";
        if (name != "tab" || tab) {  // else a tab stop definition, not a tab character
          const std::size_t start = paragraph.text.size();
          paragraph.text += tab ? "\t" : "\n";
          paragraph.fragments.push_back(
              {child, start, paragraph.text.size(), tab ? Kind::tab : Kind::brk});
        }
      } else {
        enter = true;
      }
    }
    child = next_in_walk(child, paragraph_node, enter);
  }
}

constexpr unsigned kParse = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_declaration |
                            pugi::parse_doctype | pugi::parse_pi | pugi::parse_comments;

std::string save(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

// A part the writer must search but cannot parse fails the copy: skipping it would hand out a
// copy called redacted with that part's text untouched.
std::unexpected<Error> unreadable_part(std::string_view name,
                                       const pugi::xml_parse_result& parsed) {
  return fail(
      ErrorCode::invalid_args,
      fmt::format(
          "docx redacted export: the part {} is not readable XML ({} at offset {}); no copy was "
          "written",
          name, parsed.description(), parsed.offset));
}

bool is_white(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\n\r") - first + 1);
}

bool is_thumbnail(std::string_view part) {
  if (part.starts_with('/')) part.remove_prefix(1);
  return part.starts_with("docProps/thumbnail");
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

// ---- The package tree ----

constexpr int kMaxNesting = 3;

bool is_package_name(std::string_view name) {
  static const std::set<std::string, std::less<>> kPackages = {
      "docx", "docm", "dotx", "dotm", "xlsx", "xlsm", "xltx", "xltm",
      "pptx", "pptm", "potx", "potm", "ppsx", "ppsm", "sldx", "thmx"};
  return kPackages.contains(extension_of_name(name));
}

// Names of pictures of a kind the writer does not clean (a bitmap, an icon). Such a part is
// kept only when no literal stands in its bytes.
bool has_picture_name(std::string_view name) {
  static const std::set<std::string, std::less<>> kPictures = {
      "png", "jpg", "jpeg", "gif",  "bmp", "tif", "tiff", "emf",
      "wmf", "ico", "webp", "jfif", "jpe", "pcx", "pict"};
  return kPictures.contains(extension_of_name(name));
}

struct Package {
  std::vector<Entry> entries;
  std::vector<std::unique_ptr<Part>> parts;
  std::vector<std::pair<std::string, std::unique_ptr<Package>>> nested;  // by entry name
  std::set<std::string> removed;                                         // entries left out
  // The warning of a removed entry when it is not the usual one, with "{}" for its name;
  // "" for none (the thumbnail, a picture of the first page no one expects to keep).
  std::map<std::string, std::string> why;
  // Entries of no format the writer reads but named as pictures: searched as bytes once the
  // literals are known.
  std::vector<std::string> opaque;
  // Pictures that announce PNG, JPEG or GIF but cannot be read to their end: searched as bytes
  // like the above, and when kept, the copy says it could not clean them.
  std::vector<std::string> damaged;
};

Part* part_named(Package& package, std::string_view name) {
  for (auto& part : package.parts) {
    if (part->entry->name == name) return part.get();
  }
  return nullptr;
}

// XML comments, processing instructions and document types carry nothing a reader of the
// package needs, and whatever text someone left in them.
bool drop_comments(pugi::xml_document& doc) {
  std::vector<pugi::xml_node> gone;
  for (pugi::xml_node node = doc.first_child(); node; node = next_in_walk(node, doc, true)) {
    const pugi::xml_node_type type = node.type();
    if (type == pugi::node_comment || type == pugi::node_pi || type == pugi::node_doctype)
      gone.push_back(node);
  }
  for (pugi::xml_node node : gone) node.parent().remove_child(node);
  return !gone.empty();
}

// Every element of the local name, dropped; whether there was one.
bool drop_elements(pugi::xml_document& doc, std::string_view local) {
  std::vector<pugi::xml_node> gone;
  const std::string query = fmt::format("//*[local-name()='{}']", local);
  for (const pugi::xpath_node& found : doc.select_nodes(query.c_str()))
    gone.push_back(found.node());
  for (pugi::xml_node node : gone) node.parent().remove_child(node);
  return !gone.empty();
}

// Parts whose paragraphs the import reads: the body and the parts its relationships name as
// headers, footers, notes, comments and glossary (or their usual names say so). Lower-cased.
std::set<std::string> paragraph_parts(const std::vector<Entry>& entries, int depth) {
  std::set<std::string> out;
  if (depth > 0) return out;  // an embedded package is read as lines
  out.insert("word/document.xml");
  for (const Entry& entry : entries) {
    if (places::side_part_rank_by_name(entry.name) >= 0) out.insert(lower_ascii(entry.name));
    if (entry.name != "word/_rels/document.xml.rels") continue;
    pugi::xml_document rels;
    if (!rels.load_buffer(entry.content.data(), entry.content.size())) continue;
    for (pugi::xml_node node : rels.document_element().children()) {
      if (std::string_view(node.attribute("TargetMode").value()) == "External") continue;
      if (places::side_part_rank(node.attribute("Type").value()) < 0) continue;
      out.insert(resolve_target(entry.name, node.attribute("Target").value()));
    }
  }
  return out;
}

Status parse_parts(Package& package, int depth) {
  const std::set<std::string> paragraphs = paragraph_parts(package.entries, depth);
  for (Entry& entry : package.entries) {
    if (!is_xml_part(entry.name)) continue;
    auto part = std::make_unique<Part>();
    part->entry = &entry;
    const pugi::xml_parse_result parsed = part->doc.load_buffer(
        entry.content.data(), entry.content.size(), kParse, pugi::encoding_utf8);
    if (!parsed) return unreadable_part(entry.name, parsed);
    part->changed = drop_comments(part->doc);
    part->role = paragraphs.contains(lower_ascii(util::decoded_part_name(entry.name)))
                     ? PartRole::paragraphs
                     : places::part_role(entry.name);
    // The alternative content older readers are given (a text box drawn again in VML): the
    // import reads the choice only, so the copy goes without the fallback; what a reader sees
    // stays.
    if (part->role == PartRole::paragraphs)
      part->changed = drop_elements(part->doc, "Fallback") || part->changed;
    // The built-in styles a program lists for its menus, by name: nothing of the document, and
    // names of no closed form, so the copy goes without them as its program rebuilds them.
    if (part->role == PartRole::layout)
      part->changed = drop_elements(part->doc, "latentStyles") || part->changed;
    if (part->role != PartRole::layout) {
      // Paragraphs of WordprocessingML and DrawingML, the ruby texts over their bases, and a
      // workbook's shared and inline strings, whose runs split their text.
      for (const pugi::xpath_node& found : part->doc.select_nodes(
               "//*[local-name()='p' or local-name()='rt' or local-name()='si' or "
               "local-name()='is']")) {
        Paragraph paragraph;
        collect(found.node(), paragraph, *part);
        if (!paragraph.fragments.empty()) part->paragraphs.push_back(std::move(paragraph));
      }
    }
    package.parts.push_back(std::move(part));
  }
  return {};
}

std::string lowered_name(std::string_view name) {
  return lower_ascii(util::decoded_part_name(name));
}

// Parts known by what the package says they are, whatever their names: the thumbnail and the
// core and extended properties. Lower-cased part names without a leading "/".
struct Roles {
  std::set<std::string> thumbnails;
  std::set<std::string> properties;
};

// Whether a relationship or content type ends in `tail` (lower case), in any letter case.
bool type_ends_with(std::string_view type, std::string_view tail) {
  if (type.size() < tail.size()) return false;
  const std::string_view end = type.substr(type.size() - tail.size());
  return std::equal(end.begin(), end.end(), tail.begin(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

Roles package_roles(Package& package) {
  Roles roles;
  roles.properties = {"docprops/core.xml", "docprops/app.xml"};
  if (Part* rels = part_named(package, "_rels/.rels")) {
    for (pugi::xml_node node : rels->doc.document_element().children()) {
      if (std::string_view(node.attribute("TargetMode").value()) == "External") continue;
      const std::string_view type = node.attribute("Type").value();
      const std::string target = resolve_target("_rels/.rels", node.attribute("Target").value());
      if (type_ends_with(type, "/metadata/thumbnail")) roles.thumbnails.insert(target);
      if (type_ends_with(type, "/metadata/core-properties") ||
          type_ends_with(type, "/extended-properties"))
        roles.properties.insert(target);
    }
  }
  if (Part* types = part_named(package, "[Content_Types].xml")) {
    for (pugi::xml_node node : types->doc.document_element().children()) {
      const std::string_view type = node.attribute("ContentType").value();
      if (!node.attribute("PartName")) continue;
      if (type_ends_with(type, "core-properties+xml") ||
          type_ends_with(type, "extended-properties+xml"))
        roles.properties.insert(resolve_target("_rels/.rels", node.attribute("PartName").value()));
    }
  }
  return roles;
}

// A package and the packages inside it, read and parsed. An embedded package that cannot be
// read, or one nested too deep, is left out like any other part that cannot be searched.
Result<std::unique_ptr<Package>> load_package(std::string_view bytes, int depth,
                                              std::uint64_t& total) {
  auto package = std::make_unique<Package>();
  auto entries = TRY(read_archive(bytes, total));
  package->entries = std::move(entries);
  TRY(parse_parts(*package, depth));
  const Roles roles = package_roles(*package);
  for (auto& part : package->parts) {
    part->properties = roles.properties.contains(lowered_name(part->entry->name));
  }
  for (Entry& entry : package->entries) {
    // A folder's name is read nowhere, and a part in a folder renamed would lose its links.
    const std::size_t slash = entry.name.rfind('/');
    if (slash != std::string::npos && slash > 0 &&
        !places::is_closed_value("", std::string_view(entry.name).substr(0, slash))) {
      package->removed.insert(entry.name);
      package->why.emplace(entry.name,
                           "the part {} lies in a folder whose name was not read for personal "
                           "data and was left out of the copy");
      continue;
    }
    // The package's thumbnail is a picture of the first page, personal data and all.
    if (is_thumbnail(entry.name) || roles.thumbnails.contains(lowered_name(entry.name))) {
      package->removed.insert(entry.name);
      package->why.emplace(entry.name, "");
      continue;
    }
    if (is_xml_part(entry.name) || entry.name.ends_with('/')) continue;
    if (const PictureKind kind = picture_kind(entry.content); kind != PictureKind::none) {
      if (auto cleaned = cleaned_picture(entry.content)) {
        entry.content = std::move(*cleaned);
        continue;
      }
      if (kind == PictureKind::png || kind == PictureKind::jpeg || kind == PictureKind::gif) {
        package->damaged.push_back(entry.name);
        continue;
      }
      package->removed.insert(entry.name);
      const bool vector = kind == PictureKind::emf || kind == PictureKind::wmf;
      package->why.emplace(
          entry.name,
          vector ? "the picture {} holds text or data that cannot be searched and was left out "
                   "of the copy"
                 : "the picture {} cannot be written without its metadata and was left out of "
                   "the copy");
      continue;
    }
    if (has_picture_name(entry.name)) {
      package->opaque.push_back(entry.name);
      continue;
    }
    if (is_package_name(entry.name) && depth < kMaxNesting) {
      auto inner = load_package(entry.content, depth + 1, total);
      if (inner) {
        package->nested.emplace_back(entry.name, std::move(*inner));
        continue;
      }
    }
    package->removed.insert(entry.name);
  }
  return package;
}

void all_parts(Package& package, std::vector<Part*>& out) {
  for (auto& part : package.parts) out.push_back(part.get());
  for (auto& [name, inner] : package.nested) all_parts(*inner, out);
}

// ---- Paragraph text ----

struct Hit {
  std::size_t part;
  std::size_t paragraph;
  std::size_t byte;
  std::size_t end;
};

// Every needle's whole-word occurrences in every paragraph, one pass per paragraph. Spans with
// the same needle share one pattern (`pattern[s]`) and so its hits.
struct Occurrences {
  std::vector<std::size_t> pattern;
  std::vector<std::vector<Hit>> hits;  // by pattern

  const std::vector<Hit>& of(std::size_t span) const {
    static const std::vector<Hit> none;
    return pattern[span] < hits.size() ? hits[pattern[span]] : none;
  }
};

// Whether the stretch [start, end) of a paragraph's text stands as whole words: on word
// boundaries, or at the edge of a text element (runs a reader sees glued together are words
// apart in the file), or, for an address, after its scheme ("mailto:").
template <typename Edge>
bool stands(const pii::WordBounds& bounds, std::string_view text, std::size_t start,
            std::size_t end, const Edge& edge, bool address) {
  if (bounds.whole(start, end)) return true;
  const bool starts =
      bounds.at(start) || edge(start) || (address && start > 0 && text[start - 1] == ':');
  return starts && (bounds.at(end) || end == text.size() || edge(end));
}

Occurrences find_occurrences(const std::vector<Part*>& parts,
                             const std::vector<std::string>& needles) {
  Occurrences found;
  MultiSearch search;
  std::vector<std::size_t> lengths;
  std::vector<bool> addresses;
  found.pattern.assign(needles.size(), 0);
  for (std::size_t s = 0; s < needles.size(); ++s) {
    if (needles[s].empty()) continue;
    found.pattern[s] = search.add(needles[s]);
    if (lengths.size() <= found.pattern[s]) {
      lengths.resize(found.pattern[s] + 1);
      addresses.resize(found.pattern[s] + 1);
    }
    lengths[found.pattern[s]] = needles[s].size();
    addresses[found.pattern[s]] = needles[s].find('@') != std::string::npos;
  }
  search.build();
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const auto& paragraphs = parts[k]->paragraphs;
    for (std::size_t p = 0; p < paragraphs.size(); ++p) {
      // Matched as a reader sees the text: a name a zero-width space splits is the name.
      const std::optional<places::VisibleText> visible = places::visible_text(paragraphs[p].text);
      const std::string& text = visible ? visible->text : paragraphs[p].text;
      const auto hits = search.find_all(text);
      if (hits.empty()) continue;
      const pii::WordBounds bounds(text);
      std::vector<bool> edges(paragraphs[p].text.size() + 1, false);
      for (const Fragment& fragment : paragraphs[p].fragments) {
        edges[fragment.start] = true;
        edges[fragment.end] = true;
      }
      auto edge = [&](std::size_t at) { return edges[visible ? visible->offsets[at] : at]; };
      for (const auto& [id, byte] : hits) {
        const std::size_t end = byte + lengths[id];
        if (!stands(bounds, text, byte, end, edge, addresses[id])) continue;
        if (found.hits.size() <= id) found.hits.resize(id + 1);
        if (visible) {
          found.hits[id].push_back({k, p, visible->offsets[byte], visible->offsets[end - 1] + 1});
        } else {
          found.hits[id].push_back({k, p, byte, end});
        }
      }
    }
  }
  return found;
}

std::string boxes_for(std::string_view text) {
  return render_marker(MarkerStyle::black_box, text, "");
}

// The edits that mark the bytes [begin, end) of a paragraph, fragment by fragment; none when
// the stretch crosses a tab or a break.
std::optional<std::vector<Edit>> edits_for(const Paragraph& paragraph, std::size_t index,
                                           std::size_t begin, std::size_t end,
                                           const std::string& needle, const ExportSpan& span,
                                           MarkerStyle style) {
  std::vector<Edit> edits;
  const auto& fragments = paragraph.fragments;
  auto first = std::partition_point(fragments.begin(), fragments.end(),
                                    [&](const Fragment& f) { return f.end <= begin; });
  for (auto it = first; it != fragments.end() && it->start < end; ++it) {
    const Fragment& fragment = *it;
    if (fragment.end <= begin) continue;  // an empty text element
    if (fragment.kind != Kind::text) return std::nullopt;
    const std::size_t from = std::max(begin, fragment.start);
    const std::size_t to = std::min(end, fragment.end);
    std::string replacement;
    if (style == MarkerStyle::labeled_bracket) {
      if (edits.empty()) replacement = render_marker(style, needle, span.entity_type);
    } else {
      replacement = boxes_for(std::string_view(paragraph.text).substr(from, to - from));
    }
    edits.push_back({index, static_cast<std::size_t>(it - fragments.begin()), from - fragment.start,
                     to - fragment.start, std::move(replacement)});
  }
  return edits;
}

// Marks the span's occurrences that do not overlap an earlier one of the same paragraph.
// Returns whether any was marked.
bool mark_occurrences(const ExportSpan& span, const std::string& needle,
                      const std::vector<Hit>& hits, const std::vector<Part*>& parts,
                      MarkerStyle style, RedactedOutput& out) {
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
    last_end = hit.end;
    Part& part = *parts[hit.part];
    const Paragraph& paragraph = part.paragraphs[hit.paragraph];
    auto edits = edits_for(paragraph, hit.paragraph, hit.byte, hit.end, needle, span, style);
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

// Every span marked where its needle occurs in a paragraph; the first span of a needle marks it
// for all. `found[s]` tells whether span s was.
std::vector<bool> mark_spans(const std::vector<ExportSpan>& spans,
                             const std::vector<std::string>& needles,
                             const std::vector<Part*>& parts, MarkerStyle style,
                             RedactedOutput& out) {
  const Occurrences occurrences = find_occurrences(parts, needles);
  std::map<std::size_t, bool> done;
  std::vector<bool> found(spans.size(), false);
  for (std::size_t s = 0; s < spans.size(); ++s) {
    if (needles[s].empty()) continue;
    const std::size_t pattern = occurrences.pattern[s];
    auto seen = done.find(pattern);
    if (seen == done.end()) {
      seen = done.emplace(pattern, mark_occurrences(spans[s], needles[s], occurrences.of(s), parts,
                                                    style, out))
                 .first;
    }
    found[s] = seen->second;
  }
  return found;
}

// The edits of one fragment in order, overlapping ones merged: the first marker stays and a
// box covers the whole stretch.
std::vector<Edit> merged_edits(std::string_view text, std::span<const Edit> edits,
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
      kept.back().replacement =
          boxes_for(text.substr(kept.back().start, kept.back().end - kept.back().start));
    }
  }
  return kept;
}

// The element's character data becomes the one new text node, with the edits applied.
void rewrite_fragment(const Fragment& fragment, std::string_view old,
                      const std::vector<Edit>& kept) {
  std::string text;
  text.reserve(old.size());
  std::size_t cursor = 0;
  for (const Edit& edit : kept) {
    text.append(old.substr(cursor, edit.start - cursor));
    text += edit.replacement;
    cursor = edit.end;
  }
  text.append(old.substr(cursor));
  pugi::xml_node node = fragment.node;
  while (pugi::xml_node child = node.first_child()) node.remove_child(child);
  node.append_child(pugi::node_pcdata).set_value(text.c_str());
  if (text.find_first_of(" \t") != std::string::npos && !node.attribute("xml:space")) {
    node.append_attribute("xml:space") = "preserve";
  }
}

// The part's fragments rewritten with its edits.
void apply_edits(Part& part, MarkerStyle style) {
  if (!part.edits.empty()) part.changed = true;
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
    const Paragraph& paragraph = part.paragraphs[first.paragraph];
    const Fragment& fragment = paragraph.fragments[first.fragment];
    const std::string_view old =
        std::string_view(paragraph.text).substr(fragment.start, fragment.end - fragment.start);
    const std::span<const Edit> same(part.edits.data() + i, next - i);
    rewrite_fragment(fragment, old, merged_edits(old, same, style));
    i = next;
  }
}

// ---- Values ----

// Bookmark names, part names and identifiers in field codes: what stands for a name there
// must stay a valid name, the same one wherever it is used.
using NameMap = std::unordered_map<std::string, std::string>;

std::string unique_name(std::string name, const std::set<std::string>& taken,
                        std::string_view joint) {
  if (!taken.contains(name)) return name;
  for (int n = 2;; ++n) {
    const std::string candidate = fmt::format("{}{}{}", name, joint, n);
    if (!taken.contains(candidate)) return candidate;
  }
}

bool is_bookmark_name(pugi::xml_node element, std::string_view attribute) {
  return (attribute == "name" && local_name(element.name()) == "bookmarkStart") ||
         attribute == "anchor";
}

// The names of the bookmarks the import reads: those of paragraph parts, hidden ones ("_Toc12")
// aside.
std::set<std::string> read_bookmarks(const std::vector<Part*>& parts) {
  std::set<std::string> names;
  for (Part* part : parts) {
    if (part->role != PartRole::paragraphs) continue;
    for (const pugi::xpath_node& found :
         part->doc.select_nodes("//*[local-name()='bookmarkStart']")) {
      for (pugi::xml_attribute attribute : found.node().attributes()) {
        const std::string_view value = attribute.value();
        if (local_name(attribute.name()) == "name" && !value.starts_with('_')) names.emplace(value);
      }
    }
  }
  return names;
}

NameMap bookmark_map(const std::vector<Part*>& parts, const ValueMatcher& matcher) {
  std::set<std::string> taken;
  std::vector<std::string> names;
  for (Part* part : parts) {
    for (const pugi::xpath_node& found :
         part->doc.select_nodes("//*[local-name()='bookmarkStart']")) {
      for (pugi::xml_attribute attribute : found.node().attributes()) {
        if (local_name(attribute.name()) != "name") continue;
        names.emplace_back(attribute.value());
        taken.insert(attribute.value());
      }
    }
  }
  NameMap map;
  for (const std::string& name : names) {
    std::string renamed = name;
    if (map.contains(name)) continue;
    if (!matcher.rename(renamed, "Redacted")) {
      // A hidden bookmark's name is not read: of no closed form, it gets a hidden neutral one,
      // which the fields that refer to it follow.
      if (!name.starts_with('_') || places::is_closed_value("name", name)) continue;
      renamed = "_Hidden";
    }
    renamed = unique_name(renamed, taken, "_");
    taken.insert(renamed);
    map.emplace(name, std::move(renamed));
  }
  return map;
}

bool is_name_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z');
}

// The bookmark names a field instruction refers to (PAGEREF, REF, HYPERLINK \l), renamed.
bool rename_references(std::string& text, const NameMap& map) {
  if (map.empty()) return false;
  bool changed = false;
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (!is_name_byte(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_name_byte(text[end])) ++end;
    const std::string word = text.substr(i, end - i);
    const auto renamed = map.find(word);
    if (renamed != map.end()) {
      out += renamed->second;
      changed = true;
    } else {
      out += word;
    }
    i = end;
  }
  if (changed) text = std::move(out);
  return changed;
}

bool is_author_attribute(std::string_view name) {
  return name == "author" || name == "initials" || name == "userId" || name == "providerId";
}

bool is_cleared_property(std::string_view local) {
  return local == "creator" || local == "lastModifiedBy" || local == "Manager" ||
         local == "Company";
}

// A value of the schema's own vocabulary ("center", "page", "textWrapping"): a name that
// happens to spell one ("Page") must not turn it into a value no reader accepts.
bool is_enumeration(std::string_view value) {
  if (value.empty() || value.front() < 'a' || value.front() > 'z') return false;
  return std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// Values no reader of the text took in, each given a neutral one that stays the same wherever
// the value stands (a style's id and the paragraphs that use it, a font's name and the runs).
class NeutralValues {
 public:
  std::string of(std::string_view value) {
    auto [at, fresh] = map_.try_emplace(std::string(value));
    if (fresh) at->second = fmt::format("Redacted{}", map_.size());
    return at->second;
  }

 private:
  std::unordered_map<std::string, std::string> map_;
};

// A list level's text keeps its placeholders ("%1.") and symbols (a bullet), so that the copy
// still numbers and marks its lists; any other value becomes its neutral one.
std::string neutral_value(std::string_view element, std::string_view value,
                          NeutralValues& neutral) {
  if (element != "lvlText") return neutral.of(value);
  std::string out;
  bool placeholder = false;  // the digit after a "%"
  for (const util::Utf8Char& ch : util::utf8_chars(value)) {
    const bool digit = ch.c >= '1' && ch.c <= '9';
    if (ch.c == '%' && ch.end < value.size() && value[ch.end] >= '1' && value[ch.end] <= '9') {
      placeholder = true;
      out.push_back('%');
    } else if (placeholder && digit) {
      placeholder = false;
      out.push_back(static_cast<char>(ch.c));
    } else if (ch.valid && ch.c > ' ' && ch.c != '%' && ch.c != '@' &&
               !pii::is_alphanumeric(ch.c) && !places::is_invisible(ch.c)) {
      out.append(value.substr(ch.begin, ch.end - ch.begin));
    }
  }
  return out;
}

struct ValueContext {
  const ValueMatcher& matcher;
  const NameMap& bookmarks;
  const std::set<std::string>& bookmark_names;
  NeutralValues& neutral;
};

// A value outside every place the import reads: the literals replaced in it as anywhere, then
// kept when what is left is of a closed form, else given its neutral one and counted.
bool neutralise(std::string_view element, std::string_view attribute, std::string& value,
                Part& part, const ValueContext& context) {
  if (places::is_closed_value(attribute, value) ||
      places::is_closed_value(attribute, context.matcher.without_matches(value))) {
    return !is_enumeration(value) && context.matcher.redact(value);
  }
  std::string neutral = neutral_value(element, value, context.neutral);
  if (neutral == value) return false;
  value = std::move(neutral);
  ++part.replaced;
  return true;
}

// One attribute: an author's name cleared, a bookmark name renamed, a value the import reads
// redacted, any other value kept when of a closed form and made neutral otherwise.
bool redact_attribute(pugi::xml_node element, pugi::xml_attribute attribute, Part& part,
                      const ValueContext& context) {
  const std::string_view full = attribute.name();
  const std::string_view name = local_name(attribute.name());
  const std::string_view element_name = local_name(element.name());
  if (full == "xmlns" || full.starts_with("xmlns:")) return false;
  if (is_author_attribute(name)) {
    if (*attribute.value() == '\0') return false;
    attribute.set_value("");
    return true;
  }
  const bool rels = part.entry->name.ends_with(".rels");
  const bool external = std::string_view(element.attribute("TargetMode").value()) == "External";
  // Part names change with their parts.
  if (rels && name == "Target" && !external) return false;
  if (part.entry->name == "[Content_Types].xml" && name == "PartName") return false;
  std::string value = attribute.value();
  bool changed = false;
  if (is_bookmark_name(element, name)) {
    const auto renamed = context.bookmarks.find(value);
    if (renamed != context.bookmarks.end()) {
      if (renamed->second.starts_with("_Hidden")) ++part.replaced;
      value = renamed->second;
      changed = true;
    } else {
      changed = context.matcher.rename(value, "Redacted");
      // Hidden bookmarks, and links to them or to places no bookmark names, are no names the
      // import read.
      if (!changed && !context.bookmark_names.contains(value))
        changed = neutralise(element_name, name, value, part, context);
    }
  } else if (name == "instr" && places::is_field_vocabulary(value)) {
    return false;
  } else if ((rels && name == "Target") ||
             (part.role != PartRole::layout && places::is_text_attribute(element_name, name))) {
    if (!is_enumeration(value)) {
      if (name == "instr") changed = rename_references(value, context.bookmarks);
      changed = context.matcher.redact(value) || changed;
    }
  } else {
    changed = neutralise(element_name, name, value, part, context);
  }
  if (changed) attribute.set_value(value.c_str());
  return changed;
}

// Base64 text of at least this many characters is taken for encoded data.
constexpr std::size_t kMinEncodedChars = 64;

// The bytes a Base64 value encodes (white space ignored); nothing when it is no Base64.
std::optional<std::string> base64_decoded(std::string_view value) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  std::size_t chars = 0;
  bool padded = false;
  for (const char c : value) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    if (c >= '0' && c <= '9') v = c - '0' + 52;
    if (c == '+') v = 62;
    if (c == '/') v = 63;
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      padded = true;
      continue;
    }
    if (v < 0 || padded) return std::nullopt;
    ++chars;
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<char>(bits >> 16 & 0xFF));
      out.push_back(static_cast<char>(bits >> 8 & 0xFF));
      out.push_back(static_cast<char>(bits & 0xFF));
      bits = 0;
      count = 0;
    }
  }
  if (chars < kMinEncodedChars || count == 1) return std::nullopt;
  if (count == 2) out.push_back(static_cast<char>(bits >> 4 & 0xFF));
  if (count == 3) {
    out.push_back(static_cast<char>(bits >> 10 & 0xFF));
    out.push_back(static_cast<char>(bits >> 2 & 0xFF));
  }
  return out;
}

// A value that holds data over again, encoded: a legacy shape's `o:gfxdata` attribute (a zipped
// DrawingML copy Word rebuilds), or any Base64 value that decodes to a package, a compressed
// stream, or bytes a literal stands in. Such a copy is dropped, as it cannot be searched where
// it stands.
bool is_encoded_copy(std::string_view value, const ValueMatcher& matcher) {
  if (value.size() < kMinEncodedChars) return false;
  const auto bytes = base64_decoded(value);
  if (!bytes) return false;
  return bytes->starts_with("PK\x03\x04") || bytes->starts_with("\x1F\x8B") ||
         matcher.found_in_bytes(*bytes);
}

bool carries_encoded_copy(pugi::xml_attribute attribute, const ValueMatcher& matcher) {
  return local_name(attribute.name()) == "gfxdata" || is_encoded_copy(attribute.value(), matcher);
}

// Whether the import reads the character data of an element outside the searched text elements:
// every element of a part read as lines but the dates and authors of the properties, and the
// field instructions of paragraphs.
bool reads_text_of(const Part& part, std::string_view element) {
  if (part.role == PartRole::lines) return !places::is_unsearched_property(element);
  return part.role == PartRole::paragraphs && (element == "instrText" || element == "delText");
}

// Every value of the part outside its searched text elements: attribute values, character data
// of other elements (field instructions, chart caches, data stores, properties), with author
// names cleared from the package properties. What the import does not read is kept only when of
// a closed form.
bool redact_values(Part& part, const ValueContext& context) {
  const bool rels = part.entry->name.ends_with(".rels");
  const bool properties = part.properties;
  const pugi::xml_node root = part.doc.document_element();
  bool changed = false;
  for (pugi::xml_node node = root; node; node = next_in_walk(node, root, true)) {
    if (node.type() != pugi::node_element) continue;
    std::vector<pugi::xml_attribute> copies;
    for (pugi::xml_attribute attribute : node.attributes()) {
      if (!rels && carries_encoded_copy(attribute, context.matcher)) {
        copies.push_back(attribute);
        continue;
      }
      changed = redact_attribute(node, attribute, part, context) || changed;
    }
    for (pugi::xml_attribute attribute : copies) node.remove_attribute(attribute);
    changed = changed || !copies.empty();
    if (part.texts.contains(node.internal_object()) || !has_text(node)) continue;
    const std::string_view local = local_name(node.name());
    if (properties && node.parent() == root && is_cleared_property(local)) {
      set_text(node, "");
      changed = true;
      continue;
    }
    std::string value = element_text(node);
    // Encoded data held as an element's text (a data store's field, legacy picture data) is
    // emptied the same way.
    if (is_encoded_copy(value, context.matcher)) {
      set_text(node, "");
      changed = true;
      continue;
    }
    if (local == "instrText" && places::is_field_vocabulary(value)) continue;
    if (!reads_text_of(part, local)) {
      if (places::is_closed_value(local, trimmed(value)) ||
          places::is_closed_value(local, trimmed(context.matcher.without_matches(value)))) {
        if (is_enumeration(value) || !context.matcher.redact(value)) continue;
        set_text(node, value);
      } else {
        set_text(node, "");
        ++part.replaced;
      }
      changed = true;
      continue;
    }
    bool rewritten = local == "instrText" && rename_references(value, context.bookmarks);
    // Elements hold values of the schema's vocabulary too ("<wp:align>center</wp:align>").
    rewritten = (!is_enumeration(value) && context.matcher.redact(value)) || rewritten;
    if (!rewritten) continue;
    set_text(node, value);
    changed = true;
  }
  return changed;
}

// ---- Part names and relationships ----

// Entries whose file name holds a literal, renamed ("Maja_Holm.png" becomes "redacted.png"),
// and those whose file name is of no closed form ("part.xml"), counted in `neutral_names`; the
// folders above stay as they are.
NameMap entry_renames(const Package& package, const ValueMatcher& matcher,
                      std::size_t& neutral_names) {
  std::set<std::string> taken;
  for (const Entry& entry : package.entries) taken.insert(entry.name);
  NameMap renames;
  auto rename = [&](const std::string& name, std::string renamed) {
    for (int n = 2; taken.contains(renamed); ++n) {
      const std::size_t dot = renamed.rfind('.');
      const std::size_t cut =
          dot == std::string::npos || dot < renamed.rfind('/') + 1 ? renamed.size() : dot;
      renamed = fmt::format("{}_{}{}", renamed.substr(0, cut), n, renamed.substr(cut));
    }
    taken.insert(renamed);
    renames.emplace(name, std::move(renamed));
  };
  std::vector<const Entry*> relationships;
  for (const Entry& entry : package.entries) {
    if (entry.name.ends_with('/') || package.removed.contains(entry.name)) continue;
    if (entry.name.ends_with(".rels") && entry.name.find("_rels/") != std::string::npos) {
      relationships.push_back(&entry);
      continue;
    }
    const std::size_t slash = entry.name.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : entry.name.substr(0, slash + 1);
    const std::string file = entry.name.substr(folder.size());
    const std::size_t dot = file.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
    std::string ext = file.substr(stem.size());
    if (!matcher.rename(stem, "redacted")) {
      // A name the import does not read, of no closed form, is no name to keep.
      if (places::is_closed_value("", file)) continue;
      stem = "part";
      if (!places::is_closed_value("", ext)) ext = ".bin";
      ++neutral_names;
    }
    rename(entry.name, folder + stem + ext);
  }
  // A part's relationships follow its name: "word/_rels/x.xml.rels" serves "word/x.xml".
  for (const Entry* entry : relationships) {
    const std::size_t cut = entry->name.rfind("_rels/");
    const std::string folder = entry->name.substr(0, cut);
    const std::string source = folder + entry->name.substr(cut + 6, entry->name.size() - cut - 11);
    const auto renamed = renames.find(source);
    if (renamed != renames.end()) {
      rename(entry->name, folder + "_rels/" + renamed->second.substr(folder.size()) + ".rels");
    } else if (!places::is_closed_value("", entry->name)) {
      rename(entry->name, folder + "_rels/part.rels");
      ++neutral_names;
    }
  }
  return renames;
}

struct PartChanges {
  NameMap renames;  // entry name to new name
  // entry names, %-escapes written out and lower-cased, to entry names
  std::unordered_map<std::string, std::string> lowered;
  std::set<std::string> removed;
};

// The new target of a renamed part: the target's own last segment replaced.
std::string renamed_target(std::string_view target, const std::string& new_name) {
  const std::size_t slash = target.rfind('/');
  const std::string file = new_name.substr(new_name.rfind('/') + 1);
  return std::string(target.substr(0, slash == std::string_view::npos ? 0 : slash + 1)) +
         percent_encoded(file);
}

// Relationships to parts left out are dropped, with the elements of the source part that use
// them; relationships to renamed parts follow the new names.
void relink(Package& package, const PartChanges& changes) {
  for (auto& part : package.parts) {
    const std::string& name = part->entry->name;
    if (!name.ends_with(".rels")) continue;
    pugi::xml_node root = part->doc.document_element();
    std::vector<pugi::xml_node> gone;
    for (pugi::xml_node relationship : root.children()) {
      if (std::string_view(relationship.attribute("TargetMode").value()) == "External") continue;
      pugi::xml_attribute target = relationship.attribute("Target");
      const auto entry = changes.lowered.find(resolve_target(name, target.value()));
      if (entry == changes.lowered.end()) {
        // A target no part answers to is no part name: of a closed form, or left out.
        if (!places::is_closed_value("Target", target.value())) gone.push_back(relationship);
        continue;
      }
      if (changes.removed.contains(entry->second)) {
        gone.push_back(relationship);
      } else if (const auto renamed = changes.renames.find(entry->second);
                 renamed != changes.renames.end()) {
        target.set_value(renamed_target(target.value(), renamed->second).c_str());
        part->changed = true;
      }
    }
    if (gone.empty()) continue;
    part->changed = true;
    std::set<std::string> ids;
    for (pugi::xml_node relationship : gone) {
      ids.insert(relationship.attribute("Id").value());
      root.remove_child(relationship);
    }
    // "word/_rels/document.xml.rels" serves "word/document.xml".
    const std::size_t cut = name.rfind("_rels/");
    std::string source = name.substr(0, cut) + name.substr(cut + 6);
    source.resize(source.size() - 5);
    Part* user = part_named(package, source);
    if (!user) continue;
    std::vector<pugi::xml_node> users;
    const pugi::xml_node top = user->doc.document_element();
    for (pugi::xml_node node = top; node; node = next_in_walk(node, top, true)) {
      if (node.type() != pugi::node_element) continue;
      for (pugi::xml_attribute attribute : node.attributes()) {
        const std::string_view attribute_name = attribute.name();
        if (attribute_name.find(':') != std::string_view::npos && ids.contains(attribute.value())) {
          users.push_back(node);
          break;
        }
      }
    }
    for (pugi::xml_node node : users) {
      if (node != top) node.parent().remove_child(node);
    }
    user->changed = user->changed || !users.empty();
  }
  Part* types = part_named(package, "[Content_Types].xml");
  if (!types) return;
  pugi::xml_node root = types->doc.document_element();
  std::vector<pugi::xml_node> gone;
  for (pugi::xml_node node : root.children()) {
    pugi::xml_attribute part_name = node.attribute("PartName");
    if (!part_name) continue;
    const auto entry = changes.lowered.find(resolve_target("_rels/.rels", part_name.value()));
    if (entry == changes.lowered.end()) {
      if (!places::is_closed_value("PartName", part_name.value())) gone.push_back(node);
      continue;
    }
    if (changes.removed.contains(entry->second)) {
      gone.push_back(node);
    } else if (const auto renamed = changes.renames.find(entry->second);
               renamed != changes.renames.end()) {
      part_name.set_value(("/" + renamed->second).c_str());
      types->changed = true;
    }
  }
  for (pugi::xml_node node : gone) root.remove_child(node);
  types->changed = types->changed || !gone.empty();
}

// ---- One package, written back ----

struct Context {
  const ValueMatcher& matcher;
  const NameMap& bookmarks;
  const std::set<std::string>& bookmark_names;
  NeutralValues& neutral;
  MarkerStyle style;
  std::vector<ExportWarning>& warnings;
};

// `label` names the package inside the document ("" for the document itself).
Result<std::string> finish_package(Package& package, const Context& context, std::size_t reserve,
                                   const std::string& label) {
  auto searched_as_bytes = [&](const std::string& name) {
    for (const Entry& entry : package.entries) {
      if (entry.name != name || !context.matcher.found_in_bytes(entry.content)) continue;
      package.removed.insert(name);
      package.why.emplace(name,
                          "the picture {} holds text that cannot be redacted in it and was left "
                          "out of the copy");
    }
    return !package.removed.contains(name);
  };
  for (const std::string& name : package.opaque) searched_as_bytes(name);
  for (const std::string& name : package.damaged) {
    if (!searched_as_bytes(name)) continue;
    context.warnings.push_back(
        {0, "picture_not_cleaned",
         fmt::format("the picture {}{} cannot be read to its end, so its metadata could not be "
                     "removed; it was copied as it is",
                     label, name)});
  }
  for (const std::string& name : package.removed) {
    const auto why = package.why.find(name);
    if (why != package.why.end() && why->second.empty()) continue;
    const std::string pattern = why != package.why.end()
                                    ? why->second
                                    : "the part {} cannot be searched and was left out of the copy";
    context.warnings.push_back(
        {0, "removed_part", fmt::format(fmt::runtime(pattern), label + name)});
  }
  for (auto& [name, inner] : package.nested) {
    for (Entry& entry : package.entries) {
      if (entry.name != name) continue;
      auto bytes = TRY(finish_package(*inner, context, entry.content.size(), label + name + "/"));
      entry.content = std::move(bytes);
    }
  }
  const ValueContext values{context.matcher, context.bookmarks, context.bookmark_names,
                            context.neutral};
  for (auto& part : package.parts) {
    apply_edits(*part, context.style);
    if (redact_values(*part, values)) part->changed = true;
  }
  PartChanges changes;
  std::size_t neutral_names = 0;
  changes.renames = entry_renames(package, context.matcher, neutral_names);
  for (auto& part : package.parts) {
    if (part->replaced == 0) continue;
    const auto renamed = changes.renames.find(part->entry->name);
    const std::string& name =
        renamed == changes.renames.end() ? part->entry->name : renamed->second;
    context.warnings.push_back(
        {0, "unread_values",
         fmt::format("{} {} of the part {}{} {} not read for personal data and {} replaced in "
                     "the copy",
                     part->replaced, part->replaced == 1 ? "value" : "values", label, name,
                     part->replaced == 1 ? "was" : "were", part->replaced == 1 ? "was" : "were")});
  }
  if (neutral_names > 0) {
    context.warnings.push_back(
        {0, "unread_values",
         fmt::format("{} {} in {} {} not read for personal data and {} replaced in the copy",
                     neutral_names, neutral_names == 1 ? "part name" : "part names",
                     label.empty() ? std::string("the document") : label,
                     neutral_names == 1 ? "was" : "were", neutral_names == 1 ? "was" : "were")});
  }
  changes.removed = package.removed;
  for (const Entry& entry : package.entries) {
    changes.lowered.emplace(lower_ascii(util::decoded_part_name(entry.name)), entry.name);
  }
  relink(package, changes);
  for (auto& part : package.parts) {
    if (part->changed) part->entry->content = save(part->doc);
  }
  std::erase_if(package.entries, [&](const Entry& e) { return package.removed.contains(e.name); });
  for (Entry& entry : package.entries) {
    if (const auto renamed = changes.renames.find(entry.name); renamed != changes.renames.end())
      entry.name = renamed->second;
  }
  return write_archive(package.entries, reserve);
}

}  // namespace

Result<RedactedOutput> redact_docx_file(std::string_view bytes,
                                        const std::vector<ExportSpan>& spans, MarkerStyle style) {
  std::uint64_t total = 0;
  auto package = TRY(load_package(bytes, 0, total));
  const bool has_main = std::any_of(package->entries.begin(), package->entries.end(),
                                    [](const Entry& e) { return e.name == "word/document.xml"; });
  if (!has_main) {
    return fail(ErrorCode::invalid_args,
                "docx redacted export: the file holds no word/document.xml, so it is no Word "
                "document");
  }
  const std::vector<std::string> needles = needles_of(spans);
  std::vector<Part*> parts;
  all_parts(*package, parts);

  RedactedOutput out;
  const std::vector<bool> in_text = mark_spans(spans, needles, parts, style, out);
  const ValueMatcher matcher(spans, needles, style);
  const NameMap bookmarks = bookmark_map(parts, matcher);
  const std::set<std::string> bookmark_names = read_bookmarks(parts);
  NeutralValues neutral;
  const Context context{matcher, bookmarks, bookmark_names, neutral, style, out.warnings};
  auto archive = TRY(finish_package(*package, context, bytes.size(), ""));
  for (std::size_t s = 0; s < spans.size(); ++s) {
    if (needles[s].empty()) {
      out.warnings.push_back({spans[s].redaction_id, "empty_literal",
                              "redaction text is empty after Markdown wrappers stripped"});
    } else if (!in_text[s] && !matcher.found(s)) {
      out.warnings.push_back({spans[s].redaction_id, "not_found",
                              fmt::format("literal {} not found in any part of the document",
                                          quote_preview(needles[s]))});
    }
  }
  out.bytes = std::move(archive);
  return out;
}

}  // namespace tolvanmere::redact
