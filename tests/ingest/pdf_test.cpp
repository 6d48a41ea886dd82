// PDF documents made with cairo and read back through poppler, and the parsing entry.
#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include "ingest/parsers.hpp"
#include "support/test_support.hpp"

namespace tolvanmere::ingest {
namespace {

// One page per entry: each line of the text is drawn on a line of its own, "" leaves the page
// blank and "#" draws only a filled rectangle, as a scanned page would have an image.
void write_pdf(const std::filesystem::path& path, const std::vector<std::string>& pages) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  for (const std::string& page : pages) {
    if (page == "#") {
      cairo_rectangle(cr, 50, 50, 400, 600);
      cairo_fill(cr);
    }
    double y = 60;
    std::size_t start = 0;
    while (page != "#" && start < page.size()) {
      std::size_t end = page.find('\n', start);
      std::string line =
          page.substr(start, end == std::string::npos ? std::string::npos : end - start);
      y += line.empty() ? 30 : 15;
      if (!line.empty()) {
        cairo_move_to(cr, 50, y);
        cairo_show_text(cr, line.c_str());
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

const std::string kTextPage = "This page holds well over thirty visible characters of text.";

class PdfFiles : public ::testing::Test {
 protected:
  std::string pdf(const std::string& name, const std::vector<std::string>& pages) {
    auto path = dir_ / name;
    write_pdf(path, pages);
    return path.string();
  }
  testing::TempDir dir_;
};

TEST_F(PdfFiles, PagesAreNumberedAndOffsetsRunAcrossPages) {
  auto path = pdf("two.pdf", {kTextPage, "", kTextPage + "\nSecond line"});
  auto blocks = parse_pdf(testing::read_file(path));
  ASSERT_TRUE(blocks) << blocks.error().text();
  ASSERT_EQ(blocks->size(), 2u);
  EXPECT_EQ((*blocks)[0].page, 1u);
  EXPECT_EQ((*blocks)[0].text, kTextPage);
  // The blank page keeps its number, so the last page is page 3; its offsets count page 1's
  // text, one byte, the empty page 2 and one more byte.
  EXPECT_EQ((*blocks)[1].page, 3u);
  EXPECT_GE((*blocks)[1].byte_start, kTextPage.size() + 2);
  EXPECT_NE((*blocks)[1].text.find("Second line"), std::string::npos);

  // parse_document chunks: the short first block absorbs the next one and keeps page 1.
  auto doc = parse_document(path);
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(doc->source_format, "application/pdf");
  EXPECT_EQ(doc->speaker_label, "Author");
  ASSERT_EQ(doc->blocks.size(), 1u);
  EXPECT_EQ(doc->blocks[0].page, 1u);
}

TEST_F(PdfFiles, ScannedDocumentsAreRefused) {
  const std::string scanned =
      "this PDF appears to be scanned \u2014 text extraction failed. OCR is not supported.";
  struct Case {
    std::vector<std::string> pages;
    bool passes;
  };
  std::vector<Case> cases{
      {{kTextPage, "#", kTextPage, "#"}, true},
      {{kTextPage, "#", "#", "#"}, false},
      {{std::string(29, 'x')}, false},
      {{std::string(30, 'x')}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto doc = parse_document(pdf("case" + std::to_string(n++) + ".pdf", c.pages));
    EXPECT_EQ(doc.has_value(), c.passes) << n;
    if (!c.passes && !doc) {
      EXPECT_EQ(doc.error().text(), scanned);
    }
  }
}

TEST_F(PdfFiles, LigaturesAreWrittenOut) {
  auto blocks = parse_pdf(testing::read_file(pdf(
      "lig.pdf", {"A \uFB01ne \uFB02ow of o\uFB03ce work, with enough text to count as a page"})));
  ASSERT_TRUE(blocks) << blocks.error().text();
  ASSERT_EQ(blocks->size(), 1u);
  EXPECT_NE((*blocks)[0].text.find("fine flow of office"), std::string::npos) << (*blocks)[0].text;
  EXPECT_EQ(expand_ligatures("\uFB00\uFB04\uFB05\uFB06x"), "fffflststx");
}

// A text of characters made of several code points (emoji joined by ZWJ, flags, skin tones, a
// decomposed accent), laid out and exported to PDF by LibreOffice, the emoji in the colour emoji
// font: the import reads every line back code point for code point.
TEST_F(PdfFiles, CharactersOfSeveralCodePointsKeepEveryOne) {
  ASSERT_EQ(testing::run_python(TOLVANMERE_SOURCE_DIR "/scripts/fixtures/pdf_test_files.py",
                                {dir_.path().string()}),
            0);
  auto blocks = parse_pdf(testing::read_file(dir_ / "clusters.pdf"));
  ASSERT_TRUE(blocks) << blocks.error().text();
  std::string text;
  for (const DocBlock& block : *blocks) text += block.text + "\n";
  const std::string written = testing::read_file(dir_ / "clusters.txt");
  std::size_t start = 0;
  for (std::size_t end; (end = written.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = written.substr(start, end - start);
    EXPECT_NE(text.find(line), std::string::npos)
        << "lost a code point of: " << line << "\nread: " << text;
  }
  EXPECT_GT(start, 0u);
}

TEST(ParseDocument, WrongKindsFailBeforeTheFileIsOpened) {
  for (std::string path : {"/nonexistent/talk.mp3", "/nonexistent/README", "/nonexistent/a.xlsx"}) {
    auto doc = parse_document(path);
    ASSERT_FALSE(doc);
    EXPECT_TRUE(is_wrong_kind(doc.error())) << path;
  }
  EXPECT_EQ(parse_document("/nonexistent/talk.mp3").error().text(),
            "audio files use the transcription pipeline, not document ingest");
}

TEST(ParseDocument, EachKindGivesItsFormatLabelAndBlocks) {
  testing::TempDir dir;
  testing::write_file(dir / "empty.txt", "");
  testing::write_file(dir / "none.srt", "just text\n\nno cues");
  testing::write_file(dir / "fake.pdf", "plain text named like a PDF");
  testing::write_file(dir / "notes.md", "# Notes\n\nBody\n");
  testing::write_file(dir / "cues.vtt", "WEBVTT\n\n00:01.000 --> 00:02.000\nHi\n");

  auto empty = parse_document((dir / "empty.txt").string());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->source_format, "text/plain");
  EXPECT_EQ(empty->speaker_label, "Author");
  EXPECT_TRUE(empty->blocks.empty());

  auto none = parse_document((dir / "none.srt").string());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->source_format, "text/srt");
  EXPECT_EQ(none->speaker_label, "Speaker");
  EXPECT_TRUE(none->blocks.empty());

  auto fake = parse_document((dir / "fake.pdf").string());
  ASSERT_FALSE(fake);
  EXPECT_EQ(fake.error().kind<IngestFailure>(), IngestFailure::Parser);

  auto notes = parse_document((dir / "notes.md").string());
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->source_format, "text/markdown");
  ASSERT_EQ(notes->blocks.size(), 2u);
  EXPECT_EQ(notes->blocks[1].heading, "Notes");

  auto cues = parse_document((dir / "cues.vtt").string());
  ASSERT_TRUE(cues);
  ASSERT_EQ(cues->blocks.size(), 1u);
  EXPECT_FLOAT_EQ(cues->blocks[0].end_seconds, 2.0f);
}

}  // namespace
}  // namespace tolvanmere::ingest
