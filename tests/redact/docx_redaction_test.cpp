// The Word writer of redacted copies: a document built by python-docx with personal data in
// every text-bearing part must come out without any of it, still open, and with its other text
// and layout parts; a small hand-made package is compared with its golden main part.
#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zip.h>

#include "redact/writers.hpp"
#include "support/test_support.hpp"
#include "support/zip_entries.hpp"

namespace tolvanmere::testing {
namespace {

using redact::ExportSpan;
using redact::MarkerStyle;

// The macro must expand to a string literal, because it is joined to the path by placing the two
// literals side by side.
const std::filesystem::path kFixtures = TOLVANMERE_SOURCE_DIR "/tests/fixtures/redact";
const std::string kScript = TOLVANMERE_SOURCE_DIR "/tests/redact/planted_docx.py";

// The byte window is left at 0 to 0: these tests expect the Word writer to find a literal by its
// text, wherever it stands in the package.
ExportSpan span(std::string literal, std::string type, std::int64_t id) {
  return {std::move(literal), std::move(type), id, 0, 0};
}

// Builds a package in memory with libzip, so that a test can spell out each part it needs. Entries
// are added in the order of the vector, and names are marked as UTF-8 because some tests use
// letters outside ASCII in them.
std::string pack(const std::vector<std::pair<std::string, std::string>>& parts) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  // Closing the archive gives up its reference to the source. This extra reference keeps the
  // buffer alive, so the finished bytes can be read from it afterwards.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  for (const auto& [name, data] : parts) {
    // The final 0 tells libzip not to free the data. It does not copy the data either and reads it
    // when the archive is closed, so parts must outlive that call.
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  }
  // The archive is written into the buffer at this point, so its size is asked for after this call
  // and not before.
  zip_close(archive);
  zip_stat_t st;
  zip_source_stat(buffer, &st);
  zip_source_open(buffer);
  std::string bytes(static_cast<std::size_t>(st.size), '\0');
  zip_source_read(buffer, bytes.data(), st.size);
  zip_source_close(buffer);
  // Gives back the reference kept above, which is the last one once the archive is closed.
  zip_source_free(buffer);
  return bytes;
}

// The result is a map, so looking up a missing part with [] gives an empty string. Tests that care
// whether a part exists therefore ask with contains.
std::map<std::string, std::string> unpack(const std::string& bytes) {
  return by_name(read_zip_bytes(bytes));
}

// Each paragraph sets one problem: a name split between a plain and a bold run, followed by
// escaped characters; a name that two literals overlap on; a name broken by a line break; and a
// short name that occurs twice. With the one in the first paragraph, "Bo" stands in the text three
// times.
constexpr const char* kMain =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
    R"(<w:p><w:r><w:t xml:space="preserve">Met Anna </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>Berg</w:t></w:r><w:r><w:t xml:space="preserve"> &amp; Bo &lt;3</w:t></w:r></w:p>)"
    R"(<w:p><w:r><w:t>Mary Ann Lee</w:t></w:r></w:p>)"
    R"(<w:p><w:r><w:t>Karl</w:t><w:br/><w:t>Nilsson</w:t></w:r></w:p>)"
    R"(<w:p><w:r><w:t>Bo and Bo</w:t></w:r></w:p>)"
    "\n</w:body></w:document>";

TEST(RedactDocxWriter, GoldenMainPart) {
  const std::string source = pack({{"[Content_Types].xml", "<Types/>"},
                                   {"word/document.xml", kMain},
                                   {"word/styles.xml", "<w:styles/>"}});
  // Two literals can match nothing. "***" has no text left once its Markdown marks are taken away,
  // and "Karlsson" is not in the document, where "Karl" alone must not count for it.
  const std::vector<ExportSpan> spans = {
      span("**Anna Berg**", "person", 1),  // Markdown emphasis, split over two runs
      span("Mary Ann", "person", 2),
      span("Ann Lee", "other", 3),         // overlaps: one stretch, first label
      span("Karl\nNilsson", "person", 4),  // crosses a break: left, reported
      span("Bo", "person", 5),
      span("***", "", 6),
      span("Karlsson", "person", 7),
  };
  struct Case {
    MarkerStyle style;
    const char* golden;
  };
  for (const Case& c : {Case{MarkerStyle::labeled_bracket, "split_runs.labeled.xml"},
                        Case{MarkerStyle::black_box, "split_runs.black_box.xml"}}) {
    auto out = redact::redact_docx_file(source, spans, c.style);
    ASSERT_TRUE(out) << out.error();
    auto parts = unpack(out->bytes);
    const std::filesystem::path golden = kFixtures / c.golden;
    // With the variable set, the golden file is written first and then compared with itself, so
    // such a run renews the files and checks nothing about the main part. Look through the changed
    // files before keeping them.
    if (std::getenv("TOLVANMERE_UPDATE_GOLDEN")) write_file(golden, parts["word/document.xml"]);
    EXPECT_EQ(parts["word/document.xml"], read_file(golden)) << c.golden;
    // A part that holds none of the literals must come through byte for byte.
    EXPECT_EQ(parts["word/styles.xml"], "<w:styles/>");
    EXPECT_EQ(out->applied_count, 6u);  // the name, both overlapping names, Bo three times
    std::vector<std::pair<std::int64_t, std::string>> warnings;
    // Only the id and the kind are kept, so the wording of a warning can change without breaking
    // this test. The order still counts, and redaction 4 is reported twice: once for the break it
    // crosses and once because it was found nowhere else.
    for (const auto& w : out->warnings) warnings.emplace_back(w.redaction_id, w.kind);
    const std::vector<std::pair<std::int64_t, std::string>> expected = {
        {4, "spans_tab_or_break"}, {4, "not_found"}, {6, "empty_literal"}, {7, "not_found"}};
    EXPECT_EQ(warnings, expected) << c.golden;
  }
}

TEST(RedactDocxWriter, RefusesWhatIsNoWordDocument) {
  // One unreadable part is enough to refuse the whole file. The last two cases have a sound main
  // part and fail on a header and on the custom properties, which would otherwise reach the copy
  // without having been searched.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text", "docx redacted export: open zip: "},
      {pack({{"word/other.xml", "<x/>"}}),
       "docx redacted export: the file holds no word/document.xml, so it is no Word document"},
      {pack({{"word/document.xml", "<w:p><w:r></w:p>"}}),
       "docx redacted export: the part word/document.xml is not readable XML"},
      {pack({{"word/document.xml", "<w:document/>"}, {"word/header1.xml", "<w:hdr><w:p>"}}),
       "docx redacted export: the part word/header1.xml is not readable XML"},
      {pack({{"word/document.xml", "<w:document/>"}, {"docProps/custom.xml", "<Properties"}}),
       "docx redacted export: the part docProps/custom.xml is not readable XML"},
  };
  for (const auto& [bytes, prefix] : cases) {
    // No literals are passed, so the refusal comes from the file itself and not from anything to
    // be redacted.
    auto out = redact::redact_docx_file(bytes, {}, MarkerStyle::black_box);
    ASSERT_FALSE(out);
    // Compared as a prefix because the first message goes on after "open zip: " with a reason that
    // is not spelled out here.
    EXPECT_TRUE(out.error().text().starts_with(prefix)) << out.error();
    // Input that is no Word document, which the caller tells apart from the program's fault.
    EXPECT_EQ(out.error().code, ErrorCode::invalid_args) << out.error();
  }
}

TEST(RedactDocxWriter, WholeWordsInTextAndWordsOfValuesWhateverTheirForm) {
  // Repeats one box per replaced character. The unit can be passed in, because inside a link the
  // box has to appear in its percent-encoded form.
  auto boxes = [](int n, std::string_view each = "\u2588") {
    std::string out;
    for (int k = 0; k < n; ++k) out += each;
    return out;
  };
  // A link inside a link. The inner address is encoded once as a parameter, and the blank in the
  // name twice: %2520 decodes to %20 and then to a blank. The name can be seen only after both
  // steps. The &amp; is the XML escape of the & between the two parameters.
  const std::string wrapped =
      "https://safelinks.example.net/?url=https%3A%2F%2Fexample.org%2Fpeople%2FLars%2520Vik"
      "&amp;next=%2Fhome%3Fa%3D1";
  const std::string main =
      R"(<w:document xmlns:w="urn:w" xmlns:r="urn:r" xmlns:wp="urn:wp"><w:body><w:p>)"
      R"(<w:r><w:t xml:space="preserve">Lars Vik met Larry Page in Bergen; Berg and Annaberg.</w:t>)"
      R"(<w:br w:type="page"/></w:r><w:r><w:drawing><wp:align>page</wp:align>)"
      R"(<wp:docPr id="1" name="Lars_Vik.png"/>)"
      R"(</w:drawing></w:r></w:p></w:body></w:document>)";
  // The same name in three kinds of target: encoded in a web link, as part of a mail address in
  // mixed case, and as the file name of a picture within the package.
  const std::string rels =
      R"(<Relationships xmlns="urn:rels"><Relationship Id="rId1" Type="h" Target=")" + wrapped +
      R"(" TargetMode="External"/><Relationship Id="rId2" Type="h" )"
      R"(Target="mailto:Lars.Vik@Example.ORG" TargetMode="External"/>)"
      R"(<Relationship Id="rId3" Type="image" Target="media/Lars_Vik.png"/></Relationships>)";
  const std::string source = pack({{"[Content_Types].xml", "<Types/>"},
                                   {"word/document.xml", main},
                                   {"word/_rels/document.xml.rels", rels},
                                   {"word/media/Lars_Vik.png", "picture"}});
  // "Page" and "Berg" are chosen to collide. "Page" is a surname in the text but also a value of
  // w:type and wp:align, and "Berg" is a word of its own once and part of "Bergen" and "Annaberg".
  const std::vector<ExportSpan> spans = {span("Lars Vik", "person", 1),
                                         span("lars.vik@example.org", "email", 2),
                                         span("Page", "person", 3), span("Berg", "person", 4)};
  auto out = redact::redact_docx_file(source, spans, MarkerStyle::black_box);
  ASSERT_TRUE(out) << out.error();
  // Every literal occurs somewhere in the package and every part can be cleaned, so any warning at
  // all is a failure.
  for (const auto& w : out->warnings) ADD_FAILURE() << w.kind << " " << w.detail;
  auto parts = unpack(out->bytes);
  const std::string& body = parts["word/document.xml"];
  // Words that merely hold a name stay; a name that spells a value of the schema leaves it be.
  EXPECT_NE(
      body.find(boxes(8) + " met Larry " + boxes(4) + " in Bergen; " + boxes(4) + " and Annaberg."),
      std::string::npos)
      << body;
  // Replacing this value would change the layout, since it is what makes the break a page break.
  EXPECT_NE(body.find(R"(w:type="page")"), std::string::npos) << body;
  EXPECT_NE(body.find("<wp:align>page</wp:align>"), std::string::npos) << body;
  // In a file name the underscore stands for the blank of "Lars Vik", and both words go together
  // as eight boxes. The extension is no part of the name and stays.
  EXPECT_NE(body.find(R"(name=")" + boxes(8) + R"(.png")"), std::string::npos) << body;
  // Twice encoded, the name is replaced twice encoded and the link's other escapes stay; an
  // address matches in any letter case; the picture is renamed with its relationship.
  const std::string& links = parts["word/_rels/document.xml.rels"];
  // The box is the bytes E2 96 88 in UTF-8. Encoded once that is %E2%96%88, and encoded again
  // %25E2%2596%2588, so decoding the link twice gives eight boxes where the name was.
  EXPECT_NE(links.find("%2Fpeople%2F" + boxes(8, "%25E2%2596%2588") + "&amp;next=%2Fhome%3Fa%3D1"),
            std::string::npos)
      << links;
  // The whole address of 20 characters is replaced and the scheme before it stays.
  EXPECT_NE(links.find("mailto:" + boxes(20) + "\""), std::string::npos) << links;
  // The target and the entry name have to change together, or the document would point to a
  // picture that is not in the package.
  EXPECT_NE(links.find(R"(Target="media/redacted.png")"), std::string::npos) << links;
  EXPECT_TRUE(parts.contains("word/media/redacted.png"));
  EXPECT_FALSE(parts.contains("word/media/Lars_Vik.png"));
}

// A name at the end of a run before a sentence begun without a space, after a colon, and as the
// surname under ruby text: each is the name to the writer, and the ruby reading stays as written.
TEST(RedactDocxWriter, NamesBesideStopsColonsAndRubyAreWholeWords) {
  // Eight characters but nine bytes, as Å takes two. The eight boxes expected below show that
  // characters are counted.
  const std::string name = "\u00C5se Lund";
  const std::string reading = "\u30EB\u30F3";
  // In the first paragraph the text reads "Åse Lund.Dypt" once the runs are joined, so the end of
  // the name has to be recognised at a stop with no blank after it. In the third the name is
  // divided between a run and the base of a ruby, with the reading standing between the two in the
  // XML.
  const std::string main =
      R"(<w:document xmlns:w="urn:w"><w:body>)"
      R"(<w:p><w:r><w:t>Intervju med )" +
      name +
      R"(.</w:t></w:r><w:r><w:t>Dypt inne.</w:t></w:r></w:p>)"
      R"(<w:p><w:r><w:t>Navn:)" +
      name +
      R"(,e-post: ukjent</w:t></w:r></w:p>)"
      R"(<w:p><w:r><w:t xml:space="preserve">Med )"
      "\u00C5se"
      R"( </w:t></w:r><w:r><w:ruby><w:rt><w:r><w:t>)" +
      reading + R"(</w:t></w:r></w:rt><w:rubyBase><w:r><w:t>Lund)" +
      R"(</w:t></w:r></w:rubyBase></w:ruby></w:r></w:p></w:body></w:document>)";
  const std::string source =
      pack({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", main}});
  auto out = redact::redact_docx_file(source, {span(name, "person", 1)}, MarkerStyle::black_box);
  ASSERT_TRUE(out) << out.error();
  for (const auto& w : out->warnings) ADD_FAILURE() << w.kind << " " << w.detail;
  // One for each paragraph: the name divided by the ruby counts once, although it is replaced in
  // two places.
  EXPECT_EQ(out->applied_count, 3u);
  // Copied out of the map, because the map is a temporary that is gone after this statement.
  const std::string body = unpack(out->bytes)["word/document.xml"];
  const std::string boxes = "\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588";
  EXPECT_NE(body.find("Intervju med " + boxes + ".</w:t>"), std::string::npos) << body;
  EXPECT_NE(body.find("Navn:" + boxes + ",e-post"), std::string::npos) << body;
  EXPECT_NE(body.find("<w:t>" + reading + "</w:t>"), std::string::npos) << body;
  // Boxes stay in the run whose characters they replace. "Åse " with its blank gives four here and
  // "Lund" gives four in the ruby base, eight in all.
  EXPECT_NE(body.find("Med \u2588\u2588\u2588\u2588"), std::string::npos) << body;
  EXPECT_NE(body.find("<w:t>\u2588\u2588\u2588\u2588</w:t></w:r></w:rubyBase>"), std::string::npos)
      << body;
  EXPECT_EQ(body.find("Lund"), std::string::npos) << body;
}

// Parts and values the writer cannot search where they stand: each is kept only when no
// literal stands in its bytes, and the reply says what was left out or copied uncleaned.
TEST(RedactDocxWriter, WhatCannotBeSearchedInPlaceIsLeftOutOrNamed) {
  // Puts a zero byte after each character, which gives UTF-16 in little-endian order for ASCII
  // text and for no other.
  auto utf16 = [](std::string_view text) {
    std::string out;
    for (const char c : text) out += std::string{c, '\0'};
    return out;
  };
  // The eight bytes that open a PNG file. The pictures below have nothing valid after them, so the
  // writer takes them for PNG files but cannot read them to the end.
  const std::string png_head("\x89PNG\r\n\x1a\n", 8);
  // "Anna Berg met" as Base64; and 48 bytes of a hash, which hold no text.
  const std::string encoded_name =
      "QW5uYSBCZXJnIG1ldCB0aGUgdGVhbSBvbiBNb25kYXkgYW5kIHNhaWQgbm90aGluZyBtb3Jl";
  const std::string encoded_hash =
      "3q2+7wABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4fICEiIyQlJicoKSorLC0uLw==";
  const std::string main =
      R"(<w:document xmlns:w="urn:w" xmlns:v="urn:v" xmlns:o="urn:o"><w:body><w:p><w:r>)"
      R"(<w:t>Anna Berg</w:t><w:pict><v:shape o:gfxdata="UEsDBBQ=" o:data=")" +
      encoded_name + R"(" o:hash=")" + encoded_hash +
      R"("/></w:pict></w:r></w:p></w:body></w:document>)";
  // The same two encoded values as in the main part, here as the text of elements and not as
  // attributes. The two places are treated differently, as the checks at the end show.
  const std::string item =
      "<data><photo>" + encoded_name + "</photo><key>" + encoded_hash + "</key></data>";
  // The core properties and the thumbnail are given unusual paths on purpose. They can be
  // recognised only by the type of their relationship and not by a name such as docProps/core.xml.
  const std::string package_rels =
      R"(<Relationships xmlns="urn:rels"><Relationship Id="rId1" )"
      R"(Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" )"
      R"(Target="meta/kern.xml"/><Relationship Id="rId2" )"
      R"(Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail" )"
      R"(Target="Thumbnails/forside.jpeg"/></Relationships>)";
  const std::string core =
      R"(<cp:coreProperties xmlns:cp="urn:cp" xmlns:dc="urn:dc"><dc:creator>Bo Ek</dc:creator>)"
      R"(</cp:coreProperties>)";
  // The four pictures cover the outcomes. Two hold the name, one as plain bytes and one as UTF-16,
  // and must go. One is damaged without holding it and is copied with a warning, and the last is
  // copied without any.
  const std::string source = pack({{"[Content_Types].xml", "<Types/>"},
                                   {"_rels/.rels", package_rels},
                                   {"meta/kern.xml", core},
                                   {"Thumbnails/forside.jpeg", "\xFF\xD8\xFF\xE0 first page"},
                                   {"word/document.xml", main},
                                   {"customXml/item1.xml", item},
                                   {"word/media/named.png", png_head + "tEXt Anna Berg"},
                                   {"word/media/damaged.png", png_head + "tEXt nothing"},
                                   {"word/media/wide.bmp", "BM" + utf16("by Anna Berg")},
                                   {"word/media/plain.bmp", "BM pixels"}});
  // What is left out and what is reported must not depend on how a redaction is marked, so both
  // styles are held to the same expectations.
  for (const MarkerStyle style : {MarkerStyle::black_box, MarkerStyle::labeled_bracket}) {
    auto out = redact::redact_docx_file(source, {span("Anna Berg", "person", 1)}, style);
    ASSERT_TRUE(out) << out.error();
    std::vector<std::pair<std::string, std::string>> warnings;
    for (const auto& w : out->warnings) warnings.emplace_back(w.kind, w.detail);
    // The order is part of the check: damaged.png is reported before named.png, although the
    // package holds them the other way round. The main part counts one unread value, while gfxdata
    // and both encoded values are all gone from it.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"picture_not_cleaned",
         "the picture word/media/damaged.png cannot be read to its end, so its metadata could not "
         "be removed; it was copied as it is"},
        {"removed_part",
         "the picture word/media/named.png holds text that cannot be redacted in it and was left "
         "out of the copy"},
        {"removed_part",
         "the picture word/media/wide.bmp holds text that cannot be redacted in it and was left "
         "out of the copy"},
        {"unread_values",
         "1 value of the part word/document.xml was not read for personal data and was replaced "
         "in the copy"},
    };
    EXPECT_EQ(warnings, expected);
    auto parts = unpack(out->bytes);
    // The thumbnail may show the first page as it was, so it goes, and its relationship goes with
    // it so that nothing points to a missing part.
    EXPECT_FALSE(parts.contains("Thumbnails/forside.jpeg"));
    EXPECT_EQ(parts["_rels/.rels"].find("forside"), std::string::npos) << parts["_rels/.rels"];
    // The author goes although "Bo Ek" is not among the literals: these properties are cleared
    // without being searched.
    EXPECT_EQ(parts["meta/kern.xml"].find("Bo Ek"), std::string::npos) << parts["meta/kern.xml"];
    EXPECT_TRUE(parts.contains("word/media/damaged.png"));
    EXPECT_TRUE(parts.contains("word/media/plain.bmp"));
    EXPECT_FALSE(parts.contains("word/media/named.png"));
    const std::string& body = parts["word/document.xml"];
    EXPECT_EQ(body.find("gfxdata"), std::string::npos) << body;
    EXPECT_EQ(body.find(encoded_name), std::string::npos) << body;
    // Encoded bytes no reader decodes are no closed form either where the import does not read.
    EXPECT_EQ(body.find(encoded_hash), std::string::npos) << body;
    // In this part the encoded name is emptied out of its element, but the hash stays, although
    // the same hash was dropped from an attribute of the main part.
    EXPECT_EQ(parts["customXml/item1.xml"],
              "<data><photo></photo><key>" + encoded_hash + "</key></data>");
  }
}

// What the import never reads never reached detection: the copy keeps such a value only when of
// a closed form, gives any other a neutral one, the same wherever it stands, and says so; the
// text it does read is matched as a reader sees it. No literal stands in the unread values here.
TEST(RedactDocxWriter, WhatTheImportDoesNotReadIsKeptOnlyInAClosedForm) {
  // The name is written in ways that look alike but differ in bytes: with a zero-width space and a
  // soft hyphen inside it, and with A followed by a combining ring. The style, font, alias and
  // tooltip hold only "Åse", which is not a literal, so matching cannot remove them.
  const std::string main =
      R"(<w:document xmlns:w="urn:w" xmlns:mc="urn:mc"><w:body>)"
      R"(<w:p><w:pPr><w:pStyle w:val="ÅseStil"/></w:pPr><w:r><w:rPr><w:rFonts w:ascii="Åse Sans"/>)"
      "</w:rPr><w:t>Med \u00C5\u200Bse Lu\u00ADnd og mailto:ase.lund@example.org.</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>Hos A\u030Ase Lund.</w:t></w:r></w:p>"
      R"(<w:sdt><w:sdtPr><w:alias w:val="Åses felt"/><w:tag w:val="felt1"/></w:sdtPr><w:sdtContent>)"
      R"(<w:p><w:r><w:t>Felt</w:t></w:r></w:p></w:sdtContent></w:sdt>)"
      R"(<w:p><w:hyperlink w:anchor="x1" w:tooltip="Til Åse"><w:r><w:t>lenke</w:t></w:r>)"
      R"(</w:hyperlink><w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:p><w:r><w:t>valgt)"
      R"(</w:t></w:r></w:p></mc:Choice><mc:Fallback><w:p><w:r><w:t>Ekstrakopi</w:t></w:r></w:p>)"
      R"(</mc:Fallback></mc:AlternateContent></w:r></w:p></w:body></w:document>)";
  // The style id is the one the paragraph in the main part refers to. The built-in name, size,
  // colour and language beside it have closed forms and must survive.
  const std::string styles =
      R"(<w:styles xmlns:w="urn:w"><w:latentStyles><w:lsdException w:name="Åse"/></w:latentStyles>)"
      R"(<w:style w:styleId="ÅseStil"><w:name w:val="Åses stil"/></w:style>)"
      R"(<w:style w:styleId="Normal"><w:name w:val="heading 1"/><w:rPr><w:sz w:val="24"/>)"
      R"(<w:color w:val="1F3864"/><w:lang w:val="nb-NO"/></w:rPr></w:style></w:styles>)";
  // The first level mixes words with the placeholder for its number, and the second is a bullet
  // drawn with a private-use character. The words must go without harming either.
  const std::string numbering =
      R"(<w:numbering xmlns:w="urn:w"><w:lvl><w:lvlText w:val="Åses liste %1."/></w:lvl><w:lvl>)"
      "<w:lvlText w:val=\"\uF0B7\"/></w:lvl></w:numbering>";
  const std::string fonts =
      R"(<w:fonts xmlns:w="urn:w"><w:font w:name="Åse Sans"><w:panose1 w:val="020B0604"/>)"
      R"(</w:font><w:font w:name="Liberation Serif"/></w:fonts>)";
  const std::string source = pack({{"[Content_Types].xml", "<Types/>"},
                                   {"word/document.xml", main},
                                   {"word/styles.xml", styles},
                                   {"word/numbering.xml", numbering},
                                   {"word/fontTable.xml", fonts},
                                   {"word/Åses mappe/notat.xml", "<notat>hei</notat>"}});
  // Neither literal matches the planted "Åse" values, so whatever removes those is the rule for
  // unread values and not the search.
  auto out = redact::redact_docx_file(
      source, {span("\u00C5se Lund", "person", 1), span("ase.lund@example.org", "email", 2)},
      MarkerStyle::labeled_bracket);
  ASSERT_TRUE(out) << out.error();
  auto parts = unpack(out->bytes);
  // Searches every part that came out, including those with no check of their own below, for the
  // letter shared by all planted values and for the mail address.
  for (const auto& [name, xml] : parts) {
    EXPECT_EQ(xml.find("\u00C5"), std::string::npos) << name << ": " << xml;
    EXPECT_EQ(xml.find("ase.lund"), std::string::npos) << name << ": " << xml;
  }
  const std::string& body = parts["word/document.xml"];
  EXPECT_NE(body.find("Med [REDACTED person] og mailto:[REDACTED email]."), std::string::npos)
      << body;
  EXPECT_NE(body.find("Hos [REDACTED person]."), std::string::npos) << body;
  // A style and a font keep one neutral name wherever they are named.
  EXPECT_NE(body.find(R"(<w:pStyle w:val="Redacted1"/>)"), std::string::npos) << body;
  // The id must change here in the same way as in the paragraph, or the paragraph would refer to a
  // style that does not exist. The font in the font table follows the same rule with its own
  // number.
  EXPECT_NE(parts["word/styles.xml"].find(R"(w:styleId="Redacted1")"), std::string::npos);
  EXPECT_NE(body.find(R"(w:ascii="Redacted2")"), std::string::npos) << body;
  EXPECT_NE(parts["word/fontTable.xml"].find(R"(<w:font w:name="Redacted2">)"), std::string::npos);
  // Values of closed forms stay as they were; the fallback and the latent styles go.
  for (const char* kept : {R"(w:tag w:val="felt1")", R"(w:anchor="x1")", "valgt"}) {
    EXPECT_NE(body.find(kept), std::string::npos) << kept << " in " << body;
  }
  // The fallback repeats the content of the choice for older readers. Only the choice, with its
  // "valgt", is kept.
  EXPECT_EQ(body.find("Ekstrakopi"), std::string::npos) << body;
  for (const char* kept : {R"(w:val="24")", R"(w:val="1F3864")", R"(w:val="nb-NO")",
                           R"(<w:name w:val="heading 1"/>)"}) {
    EXPECT_NE(parts["word/styles.xml"].find(kept), std::string::npos) << kept;
  }
  EXPECT_EQ(parts["word/styles.xml"].find("latentStyles"), std::string::npos);
  // The text of this part is harmless. It is left out because of the folder's name, which would
  // show in the path of the entry.
  EXPECT_FALSE(parts.contains("word/Åses mappe/notat.xml"));
  EXPECT_NE(parts["word/fontTable.xml"].find(R"(w:val="020B0604")"), std::string::npos);
  EXPECT_NE(parts["word/fontTable.xml"].find("Liberation Serif"), std::string::npos);
  // A list level keeps its number and a bullet its symbol.
  EXPECT_NE(parts["word/numbering.xml"].find(R"(<w:lvlText w:val="%1."/>)"), std::string::npos)
      << parts["word/numbering.xml"];
  EXPECT_NE(parts["word/numbering.xml"].find("\uF0B7"), std::string::npos);
  std::vector<std::pair<std::string, std::string>> warnings;
  for (const auto& w : out->warnings) warnings.emplace_back(w.kind, w.detail);
  // The counts can be traced by hand. The main part has four: the style, the font, the alias and
  // the tooltip. The styles part has two, the id and the name of one style; the planted name among
  // the latent styles is removed with them and not counted. The list and the font table have one
  // each.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"removed_part",
       "the part word/Åses mappe/notat.xml lies in a folder whose name was not read for personal "
       "data and was left out of the copy"},
      {"unread_values",
       "4 values of the part word/document.xml were not read for personal data and were "
       "replaced in the copy"},
      {"unread_values",
       "2 values of the part word/styles.xml were not read for personal data and were replaced "
       "in the copy"},
      {"unread_values",
       "1 value of the part word/numbering.xml was not read for personal data and was replaced "
       "in the copy"},
      {"unread_values",
       "1 value of the part word/fontTable.xml was not read for personal data and was replaced "
       "in the copy"},
  };
  EXPECT_EQ(warnings, expected);
}

// The fonts a Word file names for every script, in its theme, its font table and its runs, are
// written by the program and stay; a name set where a font goes is made neutral all the same.
TEST(RedactDocxWriter, TheFontsWordWritesForEveryScriptStayAndAPlantedOneGoes) {
  // These are spelled as escapes here and partly as plain characters in the parts below. The first
  // is the same font as "ＭＳ 明朝" in the font table and in the run.
  const std::vector<std::string> families = {"\uFF2D\uFF33 \u660E\u671D",
                                             "\u6E38\u30B4\u30B7\u30C3\u30AF Light",
                                             "\u7B49\u7EBF",
                                             "\u65B0\u7D30\u660E\u9AD4",
                                             "\uB9D1\uC740 \uACE0\uB515",
                                             "Yu Mincho",
                                             "Malgun Gothic",
                                             "Microsoft Yi Baiti",
                                             "Noto Serif CJK SC",
                                             "Times New Roman",
                                             "DengXian"};
  std::string theme_fonts;
  for (std::size_t i = 0; i < families.size(); ++i) {
    // The number only makes each script name different. The typeface is what is under test.
    theme_fonts += fmt::format(R"(<a:font script="S{}" typeface="{}"/>)", i, families[i]);
  }
  // Known fonts, an empty typeface and the planted name stand side by side, so one part shows both
  // what is kept and what is replaced.
  const std::string theme =
      R"(<a:theme xmlns:a="urn:a" name="Office Theme"><a:themeElements><a:fontScheme )"
      R"(name="Office"><a:majorFont><a:latin typeface="Calibri Light"/><a:ea typeface=""/>)" +
      theme_fonts +
      R"(</a:majorFont><a:minorFont><a:latin typeface="Åse Lund"/></a:minorFont></a:fontScheme>)"
      R"(</a:themeElements></a:theme>)";
  const std::string fonts =
      R"(<w:fonts xmlns:w="urn:w"><w:font w:name="ＭＳ 明朝"><w:altName w:val="MS Mincho"/>)"
      R"(</w:font><w:font w:name="游ゴシック Light"/><w:font w:name="Åse Lund"/></w:fonts>)";
  const std::string main =
      R"(<w:document xmlns:w="urn:w"><w:body><w:p><w:r><w:rPr><w:rFonts w:ascii="Yu Mincho" )"
      R"(w:eastAsia="ＭＳ 明朝" w:cs="Åse Lund"/></w:rPr><w:t>Tekst.</w:t></w:r></w:p></w:body>)"
      R"(</w:document>)";
  const std::string source = pack({{"[Content_Types].xml", "<Types/>"},
                                   {"word/document.xml", main},
                                   {"word/fontTable.xml", fonts},
                                   {"word/theme/theme1.xml", theme}});
  // The only literal is the word in the text. The planted "Åse Lund" is not passed in, so it can
  // go only because it is not recognised as a font.
  auto out =
      redact::redact_docx_file(source, {span("Tekst", "person", 1)}, MarkerStyle::labeled_bracket);
  ASSERT_TRUE(out) << out.error();
  auto parts = unpack(out->bytes);
  for (const std::string& family : families) {
    EXPECT_NE(parts["word/theme/theme1.xml"].find(fmt::format(R"(typeface="{}")", family)),
              std::string::npos)
        << family;
  }
  for (const auto& [name, xml] : parts) {
    EXPECT_EQ(xml.find("\u00C5se"), std::string::npos) << name << ": " << xml;
  }
  EXPECT_NE(parts["word/fontTable.xml"].find(R"(<w:font w:name="ＭＳ 明朝">)"), std::string::npos);
  EXPECT_NE(parts["word/fontTable.xml"].find(R"(<w:font w:name="游ゴシック Light"/>)"),
            std::string::npos);
  // Looked for as one piece of text, which also fixes that the attributes keep their order when
  // the third one is changed.
  EXPECT_NE(parts["word/document.xml"].find(R"(w:ascii="Yu Mincho" w:eastAsia="ＭＳ 明朝")"),
            std::string::npos)
      << parts["word/document.xml"];
  // Only the planted font is named in the warnings: one value in each part that held it.
  std::vector<std::string> warned;
  for (const auto& w : out->warnings) warned.push_back(w.kind + ": " + w.detail);
  const auto unread = [](const char* part) {
    return fmt::format(
        "unread_values: 1 value of the part {} was not read for personal data and was replaced "
        "in the copy",
        part);
  };
  // The outer parentheses are needed: the macro would otherwise take the commas inside the braces
  // as separators between its arguments. The exact list also shows that "Tekst" was found and that
  // no known font was reported.
  EXPECT_EQ(warned,
            (std::vector<std::string>{unread("word/document.xml"), unread("word/fontTable.xml"),
                                      unread("word/theme/theme1.xml")}));
}

TEST(RedactDocxWriter, PlantedDataLeavesNoTraceInThePackage) {
  TempDir dir;
  const std::filesystem::path source = dir / "planted.docx";
  // Nothing below makes sense without the document, so the test stops if the script cannot build
  // it.
  ASSERT_EQ(run_python(kScript, {"make", source.string()}), 0);
  // Some entries contain or resemble others, such as "Svensson" in "Karl Svensson" and "Berglund"
  // beside "Anna Berg". The shorter ones must be found on their own as well, since a literal
  // without a match would bring a warning and fail the test.
  const std::vector<std::string> planted = {"Anna Berg",     "anna.berg@example.com",
                                            "555-123-4567",  "4111111111111111",
                                            "Karl Svensson", "Svensson",
                                            "Berglund",      "Birgit Lind"};
  std::vector<ExportSpan> spans;
  for (std::size_t i = 0; i < planted.size(); ++i) {
    spans.push_back(span(planted[i], "person", static_cast<std::int64_t>(i + 1)));
  }
  for (const MarkerStyle style : {MarkerStyle::black_box, MarkerStyle::labeled_bracket}) {
    auto out = redact::redact_docx_file(read_file(source), spans, style);
    ASSERT_TRUE(out) << out.error();
    // The template's style and font names are no text the import reads; all else is found.
    for (const auto& w : out->warnings) {
      // A warning of any other kind, such as not_found, would mean that a planted value was missed
      // or a part was left out.
      if (w.kind != "unread_values") ADD_FAILURE() << w.kind << " " << w.detail;
    }
    const std::filesystem::path copy = dir / "copy.docx";
    write_file(copy, out->bytes);
    // The script gets the source, the copy and then all planted values, and compares the files
    // independently of the C++ reader. Its exit code of 0 is the verdict.
    std::vector<std::string> args = {"check", source.string(), copy.string()};
    args.insert(args.end(), planted.begin(), planted.end());
    EXPECT_EQ(run_python(kScript, args), 0);
  }
}

}  // namespace
}  // namespace tolvanmere::testing
