// The block chunker, paragraph splitting, cue markup removal and file classification and
// reading shared by every document parser.
#include <gtest/gtest.h>

#include <filesystem>

#include "ingest/document_kind.hpp"
#include "ingest/parsers.hpp"
#include "support/test_support.hpp"
#include "util/json_strict.hpp"

namespace tolvanmere::ingest {
namespace {

// Builds a chunker input whose byte range always agrees with its text, since the end is derived
// from the start and the text length. Page is left unset, so tests that need one assign it
// afterwards.
DocBlock block(std::string text, std::optional<std::string> heading = std::nullopt,
               std::uint64_t start = 0) {
  DocBlock b;
  b.byte_start = start;
  // The size has to be read before the next line moves the text away; afterwards the parameter's
  // length is unspecified.
  b.byte_end = start + text.size();
  b.text = std::move(text);
  b.heading = std::move(heading);
  return b;
}

// The argument must be at least 2, because the subtraction is unsigned and would wrap to a huge
// length.
std::string sentence(std::size_t bytes) {
  // `bytes` long, ending in ". " so that it is one sentence piece.
  return std::string(bytes - 2, 'a') + ". ";
}

TEST(Chunker, SplitsOnlyAboveThresholdAndPacksSentences) {
  auto whole = chunk_document_blocks({block(std::string(1200, 'x'))});
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].text.size(), 1200u);

  // One byte over the threshold, but with no sentence end to split at, so it comes back as a
  // single chunk covering 10 to 1211.
  auto unsplittable = chunk_document_blocks({block(std::string(1201, 'x'), std::nullopt, 10)});
  ASSERT_EQ(unsplittable.size(), 1u);
  EXPECT_EQ(unsplittable[0].byte_end, 10u + 1201u);

  // 500 + 500 do not fit one chunk; the second 500 and the 201 do.
  std::string text = sentence(500) + sentence(500) + sentence(201);
  // The text is 500 + 500 + 201 = 1201 bytes, just enough to be split. The first chunk covers 100
  // to 600, since a second 500 would pass the 800-byte packing limit; the other covers 600 to
  // 1301.
  auto chunks = chunk_document_blocks({block(text, "H", 100)});
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[1].byte_start, 600u);
  EXPECT_EQ(chunks[1].byte_end, 100u + text.size());
  EXPECT_EQ(chunks[1].text, sentence(500) + sentence(201));
  EXPECT_EQ(chunks[1].heading, "H");

  // 400 + 400 fit exactly 800; the remainder is a chunk of its own.
  auto packed = chunk_document_blocks({block(sentence(400) + sentence(400) + sentence(401))});
  ASSERT_EQ(packed.size(), 2u);
  EXPECT_EQ(packed[0].text.size(), 800u);

  // A 2000-byte sentence stands alone; the 100-byte tail absorbs the next block.
  auto tail = chunk_document_blocks({block(sentence(2000) + sentence(100)), block("next")});
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[1].text, sentence(100) + "\n\nnext");
}

TEST(Chunker, AParagraphWithoutSentenceEndsIsCutIntoBoundedChunksThatTileItsRange) {
  // The text is built from whole 12-byte repeats that end in a space, so even the last chunk must
  // end in a space, which the final loop relies on.
  std::string words;
  while (words.size() < 3 * kMaxPieceBytes) words += "lorem ipsum ";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"one unbroken run", std::string(5 * kMaxPieceBytes + 7, 'x')},
      {"words without a full stop", words},
      {"two-byte letters without spaces",
       [] {
         // Each letter takes two bytes, so a cut at an odd offset would leave half a letter on
         // both sides and fail the UTF-8 check below. The closing z makes the total length odd.
         std::string t;
         while (t.size() < 3 * kMaxPieceBytes) t += "\xC3\xA9";
         return t + "z";
       }()},
  };
  for (const Case& c : cases) {
    auto chunks = chunk_document_blocks({block(c.text, "H", 100)});
    ASSERT_GT(chunks.size(), 2u) << c.name;
    std::string joined;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_LE(chunks[i].text.size(), kMaxPieceBytes) << c.name;
      // The first chunk starts at the block's own offset and each later one where its predecessor
      // ended, so there can be neither gap nor overlap.
      EXPECT_EQ(chunks[i].byte_start, i == 0 ? 100u : chunks[i - 1].byte_end) << c.name;
      // Cutting a single block inserts and drops nothing, so the width of the range equals the
      // text length.
      EXPECT_EQ(chunks[i].byte_end - chunks[i].byte_start, chunks[i].text.size()) << c.name;
      EXPECT_TRUE(util::json_strict::valid_utf8(chunks[i].text)) << c.name << " chunk " << i;
      EXPECT_EQ(chunks[i].heading, "H");
      joined += chunks[i].text;
    }
    EXPECT_EQ(chunks.back().byte_end, 100u + c.text.size()) << c.name;
    EXPECT_EQ(joined, c.text) << c.name;
  }
  // Words are cut after a space, never inside a word.
  for (const auto& chunk : chunk_document_blocks({block(words)})) {
    EXPECT_TRUE(chunk.text.ends_with(' ')) << chunk.text.substr(chunk.text.size() - 20);
  }
}

TEST(Chunker, AWordRunOfManyMegabytesBecomesBoundedBlocks) {
  const std::string huge(8 * 1024 * 1024, 'w');
  auto blocks = docx_xml_to_blocks(
      "<?xml version=\"1.0\"?><w:document xmlns:w=\"urn:w\"><w:body><w:p><w:r><w:t>" + huge +
      "</w:t></w:r></w:p></w:body></w:document>");
  ASSERT_TRUE(blocks) << blocks.error().text();
  // Rounded-up division: every piece is full except possibly the last. This exact count works
  // because the text is one-byte letters with no spaces, so no cut has to move back from the
  // limit.
  ASSERT_EQ(blocks->size(), (huge.size() + kMaxPieceBytes - 1) / kMaxPieceBytes);
  std::size_t total = 0;
  for (const auto& b : *blocks) {
    EXPECT_LE(b.text.size(), kMaxPieceBytes);
    total += b.text.size();
  }
  EXPECT_EQ(total, huge.size());
}

TEST(Chunker, PiecesAreCutBetweenCharactersAsReadersSeeThem) {
  // Four emoji of 4 bytes and three joiners of 3 bytes make 25 bytes that readers see as one
  // character. The flag below is two 4-byte letters, and the accent is 2 bytes.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
  const std::string flag = "\U0001F1E9\U0001F1EA";
  const std::string accent = "\u0301";
  struct Case {
    std::string what;
    std::string text;
    std::size_t limit;
    // Offsets where a new piece begins, counted from the start of the text; the start and the end
    // themselves are not listed.
    std::vector<std::size_t> cuts;
  };
  // In the first case 2 + 25 = 27 fits in 40 but 52 does not, so the cut is at 27; from there 52
  // fits and 77 does not. In the accent case byte 10 falls between the letter and its mark, so the
  // cut moves back to 9. In the last case no character boundary fits within 8 bytes, so 7, the
  // last code point boundary, is used, and then 7 + 8 = 15.
  const std::vector<Case> cases = {
      {"a family emoji joined by ZWJ stays whole", "ab" + family + family + family, 40, {27, 52}},
      {"a combining accent stays with its letter", "xxxxxxxxxe" + accent + "yyyy", 10, {9}},
      {"a space before a mark is no place to cut", "aaaa " + accent + "bbbbbbbbbbbb", 10, {10}},
      {"flags keep both their letters", flag + flag + flag, 12, {8, 16}},
      {"plain words still cut after a space", "aaaa bbbb cccc", 10, {10}},
      {"one character longer than a piece is cut at code points",
       "e" + accent + accent + accent + accent + accent + accent + accent + accent + accent +
           accent,
       8,
       {7, 15}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(piece_cuts(c.text, c.limit), c.cuts) << c.what;
  }
}

TEST(Chunker, AnOverlongRunOfEmojiIsCutOnlyBetweenThem) {
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
  // The leading letter shifts every family by one byte, so they begin at 1, 26, 51 and so on.
  std::string text = "x";
  while (text.size() < 3 * kMaxPieceBytes) text += family;
  for (const DocBlock& chunk : chunk_document_blocks({block(text)})) {
    EXPECT_LE(chunk.text.size(), kMaxPieceBytes);
    std::string_view rest = chunk.text;
    // Only the first chunk carries the extra letter; without removing it the length check would
    // fail there.
    if (rest.starts_with("x")) rest.remove_prefix(1);
    // Nothing but whole families in every piece.
    ASSERT_EQ(rest.size() % family.size(), 0u) << chunk.byte_start;
    for (std::size_t at = 0; at < rest.size(); at += family.size()) {
      ASSERT_EQ(rest.substr(at, family.size()), family) << chunk.byte_start;
    }
  }
}

TEST(Chunker, SentenceEndsNeedWhitespaceAfterTheFirstTerminator) {
  // "?!" then space is no cut; the later ". " is.
  std::string first = std::string(700, 'a') + "?! " + std::string(100, 'b') + ". ";
  // The first sentence is 700 + 3 + 100 + 2 = 805 bytes and the whole text 1306, so splitting does
  // happen. Were the earlier "?! " a cut, the 703-byte and 102-byte pieces would not pack into 800
  // and the first chunk would be shorter.
  std::string text = first + std::string(500, 'c') + ".";
  auto chunks = chunk_document_blocks({block(text)});
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].text, first);
  EXPECT_EQ(chunks[0].text + chunks[1].text, text);
}

TEST(Chunker, MergesShortBlocksUnderOneHeadingOnly) {
  std::string ninety(90, 'n');
  // The starts leave two bytes between blocks, matching the blank line that joins them: 0 to 90,
  // 92 to 182, 184 to 274. After the first merge the chunk is 182 bytes and still takes in the
  // third block.
  auto three = chunk_document_blocks(
      {block(ninety, "H", 0), block(ninety, "H", 92), block(ninety, "H", 184)});
  ASSERT_EQ(three.size(), 1u);
  EXPECT_EQ(three[0].text, ninety + "\n\n" + ninety + "\n\n" + ninety);
  EXPECT_EQ(three[0].byte_end, 274u);

  auto other_heading = chunk_document_blocks({block("short", "A"), block("next", "B")});
  EXPECT_EQ(other_heading.size(), 2u);
  // A missing heading counts as different from a present one, so these stay apart too.
  auto one_absent = chunk_document_blocks({block("short"), block("next", "B")});
  EXPECT_EQ(one_absent.size(), 2u);

  // No upper bound: a short block absorbs a long one.
  auto long_follow = chunk_document_blocks({block("short"), block(std::string(1000, 'z'))});
  EXPECT_EQ(long_follow.size(), 1u);
}

TEST(Chunker, StructuralBlocksAreNeverMerged) {
  struct Case {
    std::string text;
    bool structural;
  };
  // A heading needs hashes followed by a space and a table row may be indented. Hashes alone, or
  // followed by a letter or a tab, are ordinary text and do merge.
  for (const Case& c : std::vector<Case>{{"# Title", true},
                                         {"  | a | b |", true},
                                         {"###", false},
                                         {"#word", false},
                                         {"#\tTab", false}}) {
    auto out = chunk_document_blocks({block("short"), block(c.text)});
    EXPECT_EQ(out.size(), c.structural ? 2u : 1u) << c.text;
    // The order is reversed, because a structural block must neither be absorbed by a short
    // neighbour nor absorb one itself.
    auto after = chunk_document_blocks({block(c.text), block("tail")});
    EXPECT_EQ(after.size(), c.structural ? 2u : 1u) << c.text;
  }
}

TEST(Chunker, MergedPdfBlocksKeepTheFirstPage) {
  DocBlock first = block("page one");
  first.page = 1;
  DocBlock second = block("page two");
  second.page = 2;
  auto out = chunk_document_blocks({first, second});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].page, 1u);
}

TEST(Paragraphs, SplitAtBlankLinesWithByteOffsets) {
  struct Case {
    std::string text;
    // Start, exclusive end and text of each paragraph. In the second case the separator fills
    // bytes 1 to 5, so B is at 6 to 7. Indentation and trailing spaces stay in the text, while
    // lines holding only whitespace, form feed included, belong to no paragraph.
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> expected;
  };
  std::vector<Case> cases{
      {"First paragraph.\n\nSecond", {{0, 16, "First paragraph."}, {18, 24, "Second"}}},
      {"A\n \t \nB", {{0, 1, "A"}, {6, 7, "B"}}},
      {"A\nB", {{0, 3, "A\nB"}}},
      {"  A\n\nB", {{0, 3, "  A"}, {5, 6, "B"}}},
      {"A  \n\nB  \n", {{0, 3, "A  "}, {5, 6, "B"}}},
      {" \n\t\n  \n", {}},
      {"\f\n\nB", {{3, 4, "B"}}},
  };
  for (const Case& c : cases) {
    auto paragraphs = split_paragraphs(c.text);
    ASSERT_EQ(paragraphs.size(), c.expected.size()) << c.text;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
      EXPECT_EQ(paragraphs[i].start, std::get<0>(c.expected[i])) << c.text;
      EXPECT_EQ(paragraphs[i].end, std::get<1>(c.expected[i])) << c.text;
      EXPECT_EQ(paragraphs[i].text, std::get<2>(c.expected[i])) << c.text;
    }
  }
}

TEST(PlainText, CrlfReadsLikeLfWithNormalisedOffsets) {
  // A lone carriage return also becomes a line feed, so the one before the last CRLF creates a
  // blank line and a third block.
  auto crlf = parse_plain_text("One\r\ntwo\r\n\r\nThree\r\r\nFour");
  auto lf = parse_plain_text("One\ntwo\n\nThree\n\nFour");
  ASSERT_EQ(crlf.size(), 3u);
  EXPECT_EQ(crlf, lf);
  // Offsets refer to the normalised text: 7 bytes, a blank line, 5 bytes, a blank line, giving 16.
  // In the raw input the same word starts at 20.
  EXPECT_EQ(crlf[2].byte_start, 16u);
  EXPECT_FALSE(crlf[0].page);
}

TEST(CueMarkup, DropsFormattingTagsOnly) {
  EXPECT_EQ(strip_cue_markup("<B>bold</b> <i>it</I> <u>u</u> <font color=\"red\">f</FONT>"),
            "bold it u f");
  // Voice and class tags and empty brackets are not among the formatting tags, so they pass
  // through unchanged.
  EXPECT_EQ(strip_cue_markup("<v Joe>hi</v> <c.loud>x</c> <>"), "<v Joe>hi</v> <c.loud>x</c> <>");
  EXPECT_EQ(strip_cue_markup("a < b"), "a < b");
  // Anything after the tag name up to the closing bracket is treated as attributes, so the whole
  // span goes and the spaces on either side remain.
  EXPECT_EQ(strip_cue_markup("x <b and c> y"), "x  y");
}

TEST(DocumentKinds, ClassifyByExtensionAlone) {
  struct Case {
    std::string path;
    std::optional<DocumentKind> kind;
    std::string message;
  };
  // None of these paths is created on disk. A leading dot alone does not start an extension, so
  // ".srt" has none while ".notes.srt" does; a trailing dot gives an empty extension, which is
  // reported as unsupported. The message is compared only where no kind is expected.
  std::vector<Case> cases{
      {"/x/Notes.TXT", DocumentKind::Txt, ""},
      {"Slides.PDF", DocumentKind::Pdf, ""},
      {"readme.Markdown", DocumentKind::Markdown, ""},
      {"talk.MP3", DocumentKind::Media, ""},
      {"clip.webm", DocumentKind::Media, ""},
      {".notes.srt", DocumentKind::Srt, ""},
      {"README", std::nullopt, "path has no extension"},
      {".srt", std::nullopt, "path has no extension"},
      {"archive.tar.gz", std::nullopt, "unsupported file extension: gz"},
      {"name.", std::nullopt, "unsupported file extension: "},
      {"report.doc", std::nullopt, "unsupported file extension: doc"},
      {"bad.\xFF", std::nullopt, "path has no extension"},
  };
  for (const Case& c : cases) {
    auto kind = classify_document(c.path);
    if (c.kind) {
      ASSERT_TRUE(kind) << c.path;
      EXPECT_EQ(*kind, *c.kind) << c.path;
    } else {
      ASSERT_FALSE(kind) << c.path;
      EXPECT_EQ(kind.error().text(), c.message) << c.path;
      EXPECT_TRUE(is_wrong_kind(kind.error()));
    }
  }
}

TEST(DocumentReading, TextReaderDropsBomAndRefusesOtherEncodings) {
  testing::TempDir dir;
  testing::write_file(dir / "bom.txt", "\xEF\xBB\xBFHello");
  // The explicit length keeps the embedded zero bytes; built from a plain C string, the text would
  // stop after the H.
  testing::write_file(dir / "utf16.txt", std::string("\xFF\xFEH\0i\0", 6));
  EXPECT_EQ(*read_document_text((dir / "bom.txt").string()), "Hello");
  auto utf16 = read_document_text((dir / "utf16.txt").string());
  ASSERT_FALSE(utf16);
  EXPECT_EQ(utf16.error().text(),
            "file is not valid UTF-8 (save it as UTF-8 text and import it again)");
  auto missing = read_document_text((dir / "missing.txt").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind<IngestFailure>(), IngestFailure::Io);
  EXPECT_EQ(missing.error().text(), "io: No such file or directory");
  // A directory exists but cannot be read as a document, and it is reported as the same kind of
  // failure as a missing file.
  auto folder = read_document_bytes(dir.path().string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind<IngestFailure>(), IngestFailure::Io);
}

// A file beyond the document limit is refused from its size alone, in words a user can act on;
// a sparse file stands in for 2.1 GB of text without the disk space.
TEST(DocumentReading, AFileBeyondTheLimitIsRefusedInPlainWords) {
  testing::TempDir dir;
  const auto huge = dir / "huge2g.txt";
  // The file must exist before it can be resized.
  testing::write_file(huge, "");
  std::filesystem::resize_file(huge, 2'100'000'000);
  auto read = read_document_bytes(huge.string());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, ErrorCode::too_large);
  EXPECT_EQ(read.error().kind<IngestFailure>(), IngestFailure::TooLarge);
  // The message shows the file name only, not the temporary directory in front of it.
  EXPECT_EQ(read.error().text(),
            "huge2g.txt is larger than 256 MB, the most a document can be. Split it into smaller "
            "files and import those.");
}

TEST(DocumentReading, LimitsReadInWholeMegabytesOrGigabytes) {
  EXPECT_EQ(limit_text(256ull << 20), "256 MB");
  EXPECT_EQ(limit_text(64ull << 20), "64 MB");
  EXPECT_EQ(limit_text(2ull << 30), "2 GB");
  // This is 1.5 GB, not a whole number of gigabytes, so it stays in megabytes, whereas 2048 MB
  // above reads as 2 GB.
  EXPECT_EQ(limit_text(1536ull << 20), "1536 MB");
}

TEST(DocumentReading, FileUnavailableNamesThePath) {
  const Error error = ingest_error(IngestFailure::FileUnavailable, "/cloud/a.pdf");
  // Only the opening is compared, so the advice after the colon can be reworded without touching
  // this test.
  EXPECT_TRUE(error.text().starts_with("could not read \"/cloud/a.pdf\": "));
  EXPECT_EQ(error.code, ErrorCode::unavailable);
}

}  // namespace
}  // namespace tolvanmere::ingest
