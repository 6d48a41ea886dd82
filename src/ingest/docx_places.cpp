/*
 * Tells by name what role the parts of an Office Open XML package play, and whether the attribute
 * values, field instructions and properties in them are fixed vocabulary or may carry free text.
 * Value checks try lists of known names first and then fall back to tests on single tokens and
 * characters. Two further functions decode UTF-8 and drop invisible characters: one returns the
 * plain text, the other adds a map from each result byte back to the source. Nothing here keeps
 * state between calls, so the functions can be called in any order.
 */
#include "ingest/docx_places.hpp"

#include <algorithm>
#include <array>

#include "ingest/text_places.hpp"
#include "util/caseless_text.hpp"
#include "util/utf8_chars.hpp"

namespace tolvanmere::ingest::docx_places {
namespace {

// Changes A to Z alone and leaves the bytes of non-ASCII characters as they are, so the result has
// the same length as the input and does not depend on the locale.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// Compares ranges instead of calling isalpha, which depends on the locale and must not be given a
// negative char. A byte of a multi-byte character is therefore never a letter here.
bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The words of the fonts and built-in style names programs write by themselves ("Medium Grid 1
// Accent 2", "Noto Serif CJK SC", "Picture 3"): a name made of these words and numbers alone
// holds no one's name.
constexpr std::array<std::string_view, 209> kNameWords = {
    // styles
    "Accent", "Address", "Anchor", "Authorities", "Balloon", "Bibliography", "Block", "Body",
    "Book", "Bullet", "Caption", "Char", "Characters", "Cite", "Closing", "Code", "Colorful",
    "Columns", "Comment", "Contents", "Continue", "Dark", "Date", "Default", "Definition",
    "Document", "Emphasis", "Endnote", "Envelope", "Figures", "Font", "Footer", "Footnote", "Frame",
    "Grid", "HTML", "Header", "Heading", "Horizontal", "Hyperlink", "Index", "Intense", "Internet",
    "Keyboard", "Light", "Line", "Link", "List", "Macro", "Map", "Medium", "Mention", "Message",
    "No", "Normal", "Number", "Numbering", "Outline", "Paragraph", "Placeholder", "Plain",
    "Preformatted", "Quote", "Reference", "Return", "Revision", "Salutation", "Sample", "Shading",
    "Signature", "Simple", "Smart", "Spacing", "Standard", "Strong", "Subject", "Subtitle",
    "Subtle", "Symbol", "Symbols", "TOC", "Table", "Text", "Title", "Unresolved", "Variable", "and",
    "annotation", "caption", "endnote", "footer", "footnote", "header", "heading", "index", "macro",
    "of", "reference", "text", "toc",
    // drawings
    "Chart", "Diagram", "Drawing", "Group", "Image", "Object", "Oval", "Picture", "Rectangle",
    "Shape", "Box",
    // fonts
    "Aptos", "Arial", "Black", "Bold", "CJK", "Calibri", "Cambria", "Century", "Comic", "Condensed",
    "Consolas", "Console", "Courier", "DejaVu", "Devanagari", "Display", "Droid", "Emoji", "Free",
    "FreeSans", "FreeSerif", "Garamond", "Georgia", "Gothic", "Grande", "Helvetica", "JP", "KR",
    "Liberation", "Lohit", "Lucida", "MS", "Math", "Mincho", "Mono", "Narrow", "Neue", "New",
    "Noto", "Open", "OpenSymbol", "Palatino", "Pro", "Roman", "SC", "Sans", "Segoe", "Serif",
    "Source", "TC", "Tahoma", "Times", "Trebuchet", "UI", "Unicode", "Verdana", "Wingdings",
    "Carlito", "Caladea", "Gelasio", "Linotype", "Antiqua", "Franklin", "Ubuntu", "Roboto",
    "Cantarell",
    // the fonts of a theme's scripts, and the theme
    "Angsana", "Arabic", "Baiti", "Batang", "Boli", "Cherokee", "Cordia", "DaunPenh", "DokChampa",
    "Ebrima", "Edessa", "Estrangelo", "Gulim", "Himalaya", "Iskoola", "Khmer", "Leelawadee", "MV",
    "Majalla", "Microsoft", "Mongolian", "MoolBoran", "Office", "Plantagenet", "Pota", "Sakkal",
    "Simplified", "Sylfaen", "Theme", "Traditional", "UPC", "Uighur"};

// Whole names of the font families Word, LibreOffice and their themes write for the scripts
// they cover ("游ゴシック Light" for Japanese headings, "맑은 고딕" for Korean text), in the
// forms they are written in: no one's name, and no words to build one from.
constexpr std::array<std::string_view, 143> kFontFamilies = {
    // Japanese
    "ＭＳ 明朝", "ＭＳ ゴシック", "ＭＳ Ｐ明朝", "ＭＳ Ｐゴシック", "ＭＳ ＵＩ ゴシック", "游明朝",
    "游明朝 Demibold", "游明朝 Light", "游ゴシック", "游ゴシック Light", "游ゴシック Medium",
    "メイリオ", "ヒラギノ明朝 ProN", "ヒラギノ明朝 ProN W3", "ヒラギノ角ゴ ProN",
    "ヒラギノ角ゴ ProN W3", "ヒラギノ角ゴ Pro W3", "ヒラギノ角ゴシック", "BIZ UDゴシック",
    "BIZ UD明朝", "Yu Mincho", "Yu Mincho Demibold", "Yu Mincho Light", "Yu Gothic",
    "Yu Gothic Light", "Yu Gothic Medium", "Yu Gothic UI", "Yu Gothic UI Light", "MS Mincho",
    "MS Gothic", "MS PMincho", "MS PGothic", "MS UI Gothic", "Meiryo UI", "Hiragino Mincho ProN",
    "Hiragino Sans", "Hiragino Kaku Gothic ProN",
    // Chinese
    "宋体", "新宋体", "黑体", "等线", "等线 Light", "微软雅黑", "微软雅黑 Light", "仿宋", "楷体",
    "华文宋体", "华文黑体", "华文楷体", "华文仿宋", "新細明體", "細明體", "微軟正黑體",
    "微軟正黑體 Light", "標楷體", "DengXian Light", "Microsoft YaHei", "Microsoft YaHei Light",
    "Microsoft YaHei UI", "Microsoft JhengHei", "Microsoft JhengHei Light", "Microsoft JhengHei UI",
    "PingFang SC", "PingFang TC", "PingFang HK", "Heiti SC", "Heiti TC", "Songti SC", "Songti TC",
    "WenQuanYi Micro Hei", "WenQuanYi Micro Hei Mono", "WenQuanYi Zen Hei",
    "WenQuanYi Zen Hei Mono", "WenQuanYi Zen Hei Sharp", "AR PL UMing CN", "AR PL UMing TW",
    "AR PL UKai CN", "AR PL UKai TW", "Source Han Sans", "Source Han Serif", "Source Han Sans SC",
    "Source Han Serif SC", "Source Han Sans TC", "Source Han Serif TC", "Source Han Sans JP",
    "Source Han Serif JP", "Source Han Sans K", "Source Han Serif K",
    // Korean
    "맑은 고딕", "바탕", "바탕체", "굴림", "굴림체", "돋움", "돋움체", "궁서", "궁서체", "나눔고딕",
    "나눔명조", "Malgun Gothic", "Malgun Gothic Semilight", "Apple SD Gothic Neo",
    // the other scripts of a theme
    "Microsoft Yi Baiti", "Microsoft Tai Le", "Microsoft New Tai Lue", "Microsoft PhagsPa",
    "Microsoft Sans Serif", "Microsoft Uighur", "Microsoft Himalaya", "Mongolian Baiti",
    "Javanese Text", "Myanmar Text", "Nirmala UI", "Nirmala UI Semilight", "Shonar Bangla",
    "Leelawadee UI", "Leelawadee UI Semilight", "Segoe UI Light", "Segoe UI Semilight",
    "Segoe UI Semibold", "Segoe UI Historic", "Segoe Print", "Segoe Script", "Calibri Light",
    "Aptos Display", "Aptos Narrow", "Aptos Light", "Angsana New", "Cordia New", "Browallia New",
    "Iskoola Pota", "MV Boli", "Plantagenet Cherokee", "Estrangelo Edessa", "Sakkal Majalla",
    "Simplified Arabic", "Traditional Arabic", "Urdu Typesetting", "Arabic Typesetting", "Khmer UI",
    "Lao UI", "Arial Unicode MS", "Sans Serif Collection"};

// Matches the whole value byte for byte, so case, blanks and full-width letters must be exactly as
// listed. "Yu Gothic Light" is found, "yu gothic light" is not.
bool is_font_family(std::string_view value) {
  return std::find(kFontFamilies.begin(), kFontFamilies.end(), value) != kFontFamilies.end();
}

// Splits at single blanks and wants each piece to be a listed word, in the listed case, or all
// digits. "Picture 3" passes as one word and one number; "Picture Anna" fails at its second word.
bool is_known_name(std::string_view value) {
  std::size_t at = 0;
  bool any = false;
  // The bound includes value.size() so that a trailing blank yields one last empty word. "Text "
  // gives "Text", then an empty word at offset 5, and is refused; an empty value is refused the
  // same way, as are two blanks in a row.
  while (at <= value.size()) {
    const std::size_t end = std::min(value.find(' ', at), value.size());
    const std::string_view word = value.substr(at, end - at);
    at = end + 1;
    if (word.empty()) return false;
    const bool number = std::all_of(word.begin(), word.end(), is_digit);
    if (!number && std::find(kNameWords.begin(), kNameWords.end(), word) == kNameWords.end())
      return false;
    any = true;
  }
  return any;
}

// Attributes of markup compatibility that hold a list of namespace prefixes.
bool is_prefix_list(std::string_view attribute) {
  // The names are compared without a namespace prefix and with exact case: "Ignorable" matches,
  // "mc:Ignorable" does not.
  return attribute == "Ignorable" || attribute == "ProcessContent" ||
         attribute == "PreserveElements" || attribute == "PreserveAttributes" ||
         attribute == "MustUnderstand" || attribute == "Requires";
}

// A stretch of Base64 long enough to encode a name: letters of both cases and a digit in one run.
bool has_encoded_run(std::string_view value) {
  // Walks the value run by run; any character other than a letter, a digit or "+" ends a run, and
  // the search resumes after it.
  std::size_t start = 0;
  while (start < value.size()) {
    std::size_t end = start;
    bool upper = false, lower = false, digit = false;
    while (end < value.size() &&
           (is_letter(value[end]) || is_digit(value[end]) || value[end] == '+')) {
      upper = upper || (value[end] >= 'A' && value[end] <= 'Z');
      lower = lower || (value[end] >= 'a' && value[end] <= 'z');
      digit = digit || is_digit(value[end]);
      ++end;
    }
    // All four conditions must hold within the same run. "abcDEF123ghiJKL" has exactly 15
    // characters of all three kinds and counts; a hyphenated GUID does not, since its longest
    // group has 12.
    if (end - start >= 15 && upper && lower && digit) return true;
    start = end + 1;
  }
  return false;
}

// One token of a closed form: printable ASCII without blanks, quotes, "@", "&", angle brackets,
// backslashes and %-escapes, which a free text or an encoded one would need.
bool is_closed_token(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // The unsigned cast puts the bytes of non-ASCII characters at 0x80 and above, so the upper
    // bound refuses them along with DEL. The lower bound covers the blank and the control
    // characters.
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
      return false;
    if (c == '@' || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'' || c == '\\')
      return false;
    // Only a "%" followed by two hex digits is an escape: "%41" is refused, while "100%" passes
    // because nothing follows the sign.
    if (c == '%' && i + 2 < value.size() && is_hex(value[i + 1]) && is_hex(value[i + 2]))
      return false;
  }
  return !has_encoded_run(value);
}

}  // namespace

// Takes a relationship type and looks only at what follows its last slash, so types with different
// leading paths but the same ending get the same rank. A type without a slash is compared whole,
// and -1 means it is none of the side parts.
int side_part_rank(std::string_view type) {
  const std::size_t slash = type.rfind('/');
  if (slash != std::string_view::npos) type.remove_prefix(slash + 1);
  if (type == "header") return 0;
  if (type == "footer") return 1;
  if (type == "footnotes") return 2;
  if (type == "endnotes") return 3;
  if (type == "comments") return 4;
  if (type == "glossaryDocument") return 5;
  return -1;
}

// Gives the same ranks as side_part_rank, but from the part's path, so a change to one numbering
// must be made in the other too. "word/header2.xml" is cut to "header2" and ranks 0. The
// comparison is case-sensitive.
int side_part_rank_by_name(std::string_view name) {
  if (!name.starts_with("word/") || !name.ends_with(".xml")) return -1;
  // The lengths of "word/" and ".xml". The two cannot overlap in a name that passed the check
  // above, so both cuts stay within the view.
  name.remove_prefix(5);
  name.remove_suffix(4);
  // Accepts the stem with digits or nothing after it, since all_of is true for an empty rest:
  // "header" and "header12" match, "headerA" does not.
  auto numbered = [&](std::string_view stem) {
    if (!name.starts_with(stem)) return false;
    std::string_view rest = name.substr(stem.size());
    return std::all_of(rest.begin(), rest.end(), is_digit);
  };
  if (numbered("header")) return 0;
  if (numbered("footer")) return 1;
  if (name == "footnotes") return 2;
  if (name == "endnotes") return 3;
  if (name == "comments") return 4;
  if (name == "glossary/document") return 5;
  return -1;
}

bool is_xml_name(std::string_view name) {
  const std::string lower = lower_ascii(name);
  return lower.ends_with(".xml") || lower.ends_with(".vml") || lower.ends_with(".svg");
}

// Goes by the extension alone, in any case; the content is not looked at.
bool is_package_name(std::string_view name) {
  const std::string lower = lower_ascii(name);
  for (std::string_view ext : {".docx", ".docm", ".xlsx", ".xlsm", ".pptx", ".pptm"}) {
    if (lower.ends_with(ext)) return true;
  }
  return false;
}

// Returns layout for parts matched by one of three tests: extension or exact name, folder, then
// file name. Whatever none of them matches gets lines, so a kind of part not listed here is
// treated as lines.
PartRole part_role(std::string_view name) {
  // The lists below are in lower case and would miss names such as "word/fontTable.xml" without
  // this step.
  const std::string lower = lower_ascii(name);
  if (lower.ends_with(".rels") || lower == "[content_types].xml") return PartRole::layout;
  static constexpr std::array<std::string_view, 8> kFolders = {
      "/theme/",       "theme/",          "slidelayouts/",       "slidemasters/",
      "notesmasters/", "handoutmasters/", "customxml/itemprops", "/printersettings"};
  for (std::string_view folder : kFolders) {
    // Searches anywhere in the path, so a folder counts at any depth. "customXml/itemProps1.xml"
    // matches by its beginning, while "customXml/item1.xml" does not and ends up as lines.
    if (lower.find(folder) != std::string::npos) return PartRole::layout;
  }
  const std::size_t slash = lower.rfind('/');
  // Only the last path component is compared, and as a whole: "docProps/app.xml" is layout,
  // "docProps/core.xml" is not. A name without a slash is taken entire.
  const std::string file = lower.substr(slash == std::string::npos ? 0 : slash + 1);
  static constexpr std::array<std::string_view, 14> kFiles = {
      "styles.xml",      "styleswitheffects.xml", "websettings.xml",
      "fonttable.xml",   "numbering.xml",         "app.xml",
      "people.xml",      "presprops.xml",         "viewprops.xml",
      "tablestyles.xml", "calcchain.xml",         "commentsextended.xml",
      "commentsids.xml", "commentsextensible.xml"};
  if (std::find(kFiles.begin(), kFiles.end(), file) != kFiles.end()) return PartRole::layout;
  return PartRole::lines;
}

// The first three attributes count on whatever element they stand; the others only on the one
// element named with them, because "val" or "string" elsewhere need not be text. Names are
// expected without a prefix.
bool is_text_attribute(std::string_view element, std::string_view attribute) {
  if (attribute == "descr" || attribute == "title" || attribute == "alt") return true;
  if (element == "textpath" && attribute == "string") return true;
  if (element == "docVar" && attribute == "val") return true;
  return element == "fldSimple" && attribute == "instr";
}

bool is_bookmark_name(std::string_view element, std::string_view attribute) {
  return element == "bookmarkStart" && attribute == "name";
}

// True if the instruction holds nothing but capitalised keywords, backslash switches, hidden
// bookmarks and words without letters. `TOC \o "1-3" \h` passes, as the quoted part has no letter;
// `MERGEFIELD Name` fails at "Name". An empty instruction passes.
bool is_field_vocabulary(std::string_view instruction) {
  auto has_letter = [](std::string_view word) {
    // Bytes from 0x80 up count as letters, so a word in another script is examined instead of
    // being skipped like a number.
    return std::any_of(word.begin(), word.end(), [](char c) {
      return is_letter(c) || static_cast<unsigned char>(c) >= 0x80;
    });
  };
  bool quoted = false;
  std::size_t at = 0;
  while (at < instruction.size()) {
    // A quote only flips the state. If the closing one is missing, the rest of the instruction
    // counts as quoted.
    if (instruction[at] == '"') {
      quoted = !quoted;
      ++at;
      continue;
    }
    const std::size_t end =
        std::min(instruction.find_first_of(" \t\n\r\"", at), instruction.size());
    const std::string_view word = instruction.substr(at, end - at);
    // A word's end is left in place so that a quote there reaches the toggle above. On a blank the
    // word is empty and the position must move by one, or the loop would never end.
    at = end == at ? at + 1 : end;
    if (word.empty() || !has_letter(word)) continue;
    // This comes before the keyword test because inside quotes even a word in capitals is an
    // argument, not vocabulary.
    if (quoted) return false;
    const bool keyword = std::all_of(word.begin(), word.end(),
                                     [](char c) { return (c >= 'A' && c <= 'Z') || c == '-'; });
    // A hidden bookmark is the program's own ("_Toc12", "_GoBack"), of ASCII letters and digits.
    const bool hidden = word.starts_with('_') && std::all_of(word.begin(), word.end(), [](char c) {
                          return is_letter(c) || is_digit(c) || c == '_';
                        });
    if (!keyword && !word.starts_with('\\') && !hidden) return false;
  }
  return true;
}

bool is_unsearched_property(std::string_view name) {
  return name == "created" || name == "modified" || name == "lastPrinted" || name == "creator" ||
         name == "lastModifiedBy";
}

// Covers blocks of general combining marks. The vowel signs and points of single scripts, such as
// Hebrew or Devanagari, lie outside them and count as ordinary characters.
bool is_combining(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
         (c >= 0xFE20 && c <= 0xFE2F);
}

// Includes the soft hyphen, zero-width spaces and joiners, direction marks and the byte order
// mark. All lie above ASCII, which lets the two functions below skip pure ASCII text.
bool is_invisible(char32_t c) {
  return c == 0x00AD || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

// Drops invisible characters except those that keeps_invisible wants to stay, judged by the
// visible characters on either side. Bytes that are not valid UTF-8 are never hidden and are
// copied through.
std::string without_invisibles(std::string_view text) {
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(text);
  const std::vector<util::Utf8Char> chars = util::utf8_chars(text);
  auto hidden = [&](std::size_t i) { return chars[i].valid && is_invisible(chars[i].c); };
  std::string out;
  out.reserve(text.size());
  // It stays 0 until something visible has been seen; in the same way the neighbour after a run is
  // 0 at the end of the text.
  char32_t before = 0;  // the last visible character
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const util::Utf8Char& ch = chars[i];
    if (hidden(i)) {
      // Looks past the whole run, so each character in it is judged by the same two visible
      // neighbours and not by another invisible one.
      std::size_t next = i + 1;
      while (next < chars.size() && hidden(next)) ++next;
      const char32_t after = next < chars.size() ? chars[next].c : 0;
      if (!keeps_invisible(before, ch.c, after)) continue;
    } else {
      before = ch.c;
    }
    out.append(text.substr(ch.begin, ch.end - ch.begin));
  }
  return out;
}

// Returns nullopt when there is nothing to drop or compose, so the caller can go on with the
// original text. Otherwise offsets has one entry for each byte of the new text and a closing one.
std::optional<VisibleText> visible_text(std::string_view text) {
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::nullopt;
  const std::vector<util::Utf8Char> chars = util::utf8_chars(text);
  auto hidden = [](const util::Utf8Char& ch) { return ch.valid && is_invisible(ch.c); };
  auto mark = [](const util::Utf8Char& ch) { return ch.valid && is_combining(ch.c); };
  if (std::none_of(chars.begin(), chars.end(),
                   [&](const util::Utf8Char& ch) { return hidden(ch) || mark(ch); }))
    return std::nullopt;
  VisibleText out;
  for (std::size_t i = 0; i < chars.size();) {
    // Reached only for invisible characters at the very start; later ones are taken into the
    // cluster of the character before them.
    if (hidden(chars[i])) {
      ++i;
      continue;
    }
    // A character with the marks that follow it, composed: "A" and a ring above read as "Å".
    std::size_t j = i + 1;
    while (j < chars.size() && (mark(chars[j]) || hidden(chars[j]))) ++j;
    std::string cluster;
    for (std::size_t k = i; k < j; ++k) {
      if (!hidden(chars[k]))
        cluster.append(text.substr(chars[k].begin, chars[k].end - chars[k].begin));
    }
    // A character standing alone is copied unchanged; only one followed by marks or invisible
    // characters goes through composition.
    if (j - i > 1) cluster = util::composed_form(cluster);
    const std::size_t begin = chars[i].begin;
    // The source range runs to the last character taken in, including invisible ones that left no
    // bytes in the cluster.
    const std::size_t last = chars[j - 1].end - 1;
    for (std::size_t b = 0; b < cluster.size(); ++b) {
      out.text.push_back(cluster[b]);
      // In a cluster of several bytes, the last points to the last source byte and the others to
      // the first. "A" at byte 0 with a ring at bytes 1 and 2 becomes the two bytes of "Å", with
      // offsets 0 and 2.
      out.offsets.push_back(b + 1 == cluster.size() ? last : begin);
    }
    i = j;
  }
  // The closing entry maps the end of the new text to the end of the source, so offsets is one
  // longer than text.
  out.offsets.push_back(text.size());
  return out;
}

// The name lists come first because their entries may hold blanks or non-ASCII characters, which
// the token tests further down would refuse. An empty value is closed.
bool is_closed_value(std::string_view attribute, std::string_view value) {
  if (value.empty() || is_known_name(value) || is_font_family(value)) return true;
  // The program that wrote the file, as the extended properties name it.
  if (attribute == "Application" &&
      (value.starts_with("LibreOffice/") || value.starts_with("Microsoft Office Word") ||
       value.starts_with("Microsoft Macintosh Word")))
    return true;
  const bool blanks = value.find_first_of(" \t\r\n") != std::string_view::npos;
  if (!blanks) return is_closed_token(value);
  // Lists: of prefixes, or of numbers ("0 0 612 792").
  std::size_t at = 0;
  // Unlike in is_known_name, repeated blanks are allowed here and empty tokens are skipped.
  while (at < value.size()) {
    const std::size_t end = std::min(value.find_first_of(" \t\r\n", at), value.size());
    const std::string_view token = value.substr(at, end - at);
    at = end + 1;
    if (token.empty()) continue;
    if (!is_closed_token(token)) return false;
    // Letters are allowed only in prefix lists: "w14 wp14" is closed for "Ignorable" but not for
    // another attribute, while "0 0 612 792" is closed for either.
    if (!is_prefix_list(attribute) && std::any_of(token.begin(), token.end(), is_letter))
      return false;
  }
  return true;
}

}  // namespace tolvanmere::ingest::docx_places
