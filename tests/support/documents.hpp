/*
 * Writes small PDF, Word and plain text files to a path the caller gives, replacing what was
 * there. The writers are independent of each other and keep no state between calls. Only the Word
 * writer throws, when its archive cannot be opened or closed.
 */
#pragma once
// Small real documents for tests and benchmarks: a PDF drawn with cairo (one page per entry, one
// line per line of text), a Word file packed with libzip, and plain Markdown.
#include <cairo-pdf.h>
#include <cairo.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvanmere::testing {

inline void write_pdf(const std::filesystem::path& path, const std::vector<std::string>& pages) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 10);
  for (const std::string& page : pages) {
    // The baseline moves down before each line is drawn, so the first sits at 53 and the 61st at
    // 833; a 62nd, at 846, falls below the 842-point page. Nothing wraps or flows over. An empty
    // entry still yields a blank page.
    double y = 40;
    std::size_t start = 0;
    while (start < page.size()) {
      std::size_t end = page.find('\n', start);
      std::string line =
          page.substr(start, end == std::string::npos ? std::string::npos : end - start);
      y += 13;
      cairo_move_to(cr, 40, y);
      cairo_show_text(cr, line.c_str());
      if (end == std::string::npos) break;
      start = end + 1;
    }
    cairo_show_page(cr);
  }
  // The context holds a reference to the surface, so the PDF is finished only once both are
  // released.
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// Works in one pass over the input, so an ampersand it emits is not escaped again: "a<b" becomes
// "a&lt;b". Quotes stay as they are, which suits element text but not attribute values.
inline std::string xml_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// One paragraph per entry.
inline void write_docx(const std::filesystem::path& path,
                       const std::vector<std::string>& paragraphs) {
  std::string body;
  for (const std::string& p : paragraphs) {
    body += "<w:p><w:r><w:t xml:space=\"preserve\">" + xml_escaped(p) + "</w:t></w:r></w:p>";
  }
  static const std::string content_types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
      "Extension=\"xml\" ContentType=\"application/xml\"/><Override PartName=\"/word/"
      "document.xml\" ContentType=\"application/"
      "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
  const std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
      body + "</w:body></w:document>";
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open failed");
  auto add = [&](const char* name, const std::string& text) {
    // libzip does not copy this buffer and reads it in zip_close, so the string passed in must
    // outlive that call; a temporary would dangle.
    zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
    zip_file_add(archive, name, source, ZIP_FL_OVERWRITE);
  };
  add("[Content_Types].xml", content_types);
  add("word/document.xml", document);
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
}

inline void write_text_file(const std::filesystem::path& path, const std::string& text) {
  // Binary mode keeps line endings byte for byte.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace tolvanmere::testing
