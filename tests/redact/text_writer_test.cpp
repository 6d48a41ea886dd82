// The text writer of redacted copies: golden files of a plain-text and a subtitle transcript in
// both marker styles, and tables of the rules that decide what a span replaces.
#include <cstdlib>

#include <gtest/gtest.h>

#include "redact/writers.hpp"
#include "support/test_support.hpp"
#include "util/caseless_text.hpp"

namespace tolvanmere::testing {
namespace {

using redact::ExportSpan;
using redact::MarkerStyle;
using redact::TextFormat;

// Feeds transcripts from fixtures or from tables to redact_text_file and redact_name, and compares
// the copies, applied counts and warnings with expected ones. A case is mostly a row of a table,
// and one loop per test runs the rows, with the row's name or golden file in the failure message.
// whole_file and boxes build the inputs and expectations the rows share, while expect_golden reads
// the expected copy from disk. The fixture path is set at compile time from the source directory,
// so the tests need the source tree but no particular working directory.
const std::filesystem::path kFixtures = TOLVANMERE_SOURCE_DIR "/tests/fixtures/redact";

// Builds the black-box marker for n characters. The count is in characters, not bytes: U+2588
// takes three bytes in UTF-8, so boxes(3) is nine bytes long. Zero or a negative n gives an empty
// string.
std::string boxes(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "\u2588";
  return out;
}

// The window runs from 0 to 1048576, longer than the texts written out below, so the span names
// its literal without tying it to a place. The same bounds come back in the not_found details.
ExportSpan whole_file(std::string literal, std::string type, std::int64_t id) {
  return {std::move(literal), std::move(type), id, 0, 1u << 20};
}

// Compares with the golden file; TOLVANMERE_UPDATE_GOLDEN=1 rewrites it instead.
void expect_golden(const std::string& actual, const std::string& golden) {
  const std::filesystem::path path = kFixtures / golden;
  // Only the variable's presence is tested, so a value of 0 turns this on too. The file is then
  // read back and compared with what was just written: in this mode a wrong result becomes the new
  // golden file and the comparison still passes.
  if (std::getenv("TOLVANMERE_UPDATE_GOLDEN")) write_file(path, actual);
  EXPECT_EQ(actual, read_file(path)) << golden;
}

// One run of the writer over a fixture. not_found lists the redaction ids expected in warnings of
// that kind, in the order reported; whole vectors are compared, so a missing, extra or reordered
// id fails the row.
struct GoldenCase {
  const char* source;
  TextFormat format;
  MarkerStyle style;
  const char* golden;
  std::vector<std::int64_t> not_found;
};

TEST(RedactTextWriter, GoldenCopies) {
  // The ids are what the expected lists below refer to: Karlsson is 6 here, so both plain-text
  // rows expect {6}.
  const std::vector<ExportSpan> txt_spans = {
      whole_file("Anna Berg", "person", 1),
      whole_file("Berg, 12", "other", 2),  // overlaps the name: one merged stretch
      whole_file("anna.berg@example.com", "email", 3),
      whole_file("555-123-4567", "phone", 4),
      whole_file("4111111111111111", "credit_card", 5),
      whole_file("Karlsson", "person", 6),  // not in the file
  };
  // One list serves SubRip and WebVTT although the two fixtures differ: the WebVTT file has no
  // match for 3, 4 and 5 either, so its row expects four ids where the SubRip rows expect one.
  const std::vector<ExportSpan> subtitle_spans = {
      whole_file("Anna Berg", "person", 1),
      whole_file("Anna", "person", 2),  // never inside "Annabel"
      whole_file("10", "other", 3),     // never the cue number or a timing
      whole_file("555-123-4567", "phone", 4),
      whole_file("Berglund", "person", 5),
      whole_file("00:00:04", "other", 6),  // only in timings: not found
  };
  const std::vector<GoldenCase> cases = {
      {"interview.txt", TextFormat::txt, MarkerStyle::black_box, "interview.black_box.txt", {6}},
      {"interview.txt",
       TextFormat::txt,
       MarkerStyle::labeled_bracket,
       "interview.labeled.txt",
       {6}},
      {"interview.srt",
       TextFormat::srt,
       MarkerStyle::labeled_bracket,
       "interview.labeled.srt",
       {6}},
      {"interview.srt", TextFormat::srt, MarkerStyle::black_box, "interview.black_box.srt", {6}},
      {"interview.vtt",
       TextFormat::vtt,
       MarkerStyle::labeled_bracket,
       "interview.labeled.vtt",
       {3, 4, 5, 6}},
  };
  // The WebVTT note and cue identifier are no text the import reads: the copy leaves them out.
  const std::vector<std::string> vtt_removed = {
      "a NOTE block left out of the copy: the import does not read it (1 in the file)",
      "a cue identifier left out of the copy: the import does not read it (1 in the file)"};
  for (const GoldenCase& c : cases) {
    const bool text = c.format == TextFormat::txt;
    auto out = redact::redact_text_file(read_file(kFixtures / c.source), c.format,
                                        text ? txt_spans : subtitle_spans, c.style);
    // Guards the uses of out below. A failure here leaves the whole test, so later rows do not
    // run, whereas a failed EXPECT lets them go on.
    ASSERT_TRUE(out) << out.error();
    expect_golden(out->bytes, c.golden);
    // The writer returns one mixed list of warnings. It is split by kind here: text left out is
    // compared by wording, a missing literal by the id of its span.
    std::vector<std::int64_t> not_found;
    std::vector<std::string> removed;
    for (const auto& w : out->warnings) {
      if (w.kind == "removed_text") {
        // Text left out belongs to no span, so its warning carries id 0. The spans here are
        // numbered from 1, which keeps the two apart.
        EXPECT_EQ(w.redaction_id, 0) << c.golden;
        removed.push_back(w.detail);
        continue;
      }
      EXPECT_EQ(w.kind, "not_found") << c.golden;
      not_found.push_back(w.redaction_id);
    }
    EXPECT_EQ(not_found, c.not_found) << c.golden;
    // Rows other than WebVTT expect an empty list, so text left out of a plain-text or SubRip copy
    // fails the row even when its golden file was rewritten to match.
    EXPECT_EQ(removed, c.format == TextFormat::vtt ? vtt_removed : std::vector<std::string>{})
        << c.golden;
  }
}

// Literals match whole words, matches that overlap or touch become one stretch, and a span's
// window does not limit where its literal is replaced. Each row isolates one such rule on a text
// short enough to trace by hand.
TEST(RedactTextWriter, MarkersWindowsAndMerging) {
  struct Case {
    const char* name;
    std::string text;
    TextFormat format;
    std::vector<ExportSpan> spans;
    MarkerStyle style;
    std::string expected;
    // Counts replaced stretches, not spans. One span found twice in "Bo and Bo" gives 2, while two
    // spans overlapping in "Mary Ann Lee" give 1. The footnote row gives 4: the name twice in the
    // text and the label in its two places.
    std::uint64_t applied;
    // Kinds of warning in the order reported. An empty list also states that no span went unfound,
    // which matters where duplicate literals share one replacement.
    std::vector<std::string> warnings;
  };
  // Three characters give three blocks however many bytes they take. The names in the second and
  // third rows are both four bytes long and three code points: the combining accent counts apart
  // from its letter.
  const std::string box3 = boxes(3);
  const std::vector<Case> cases = {
      {"three letters, three blocks",
       "a Bob b",
       TextFormat::txt,
       {whole_file("Bob", "", 1)},
       MarkerStyle::black_box,
       "a " + box3 + " b",
       1,
       {}},
      {"two-byte letter counts once",
       "Zo\xC3\xAB!",
       TextFormat::txt,
       {whole_file("Zo\xC3\xAB", "", 1)},
       MarkerStyle::black_box,
       box3 + "!",
       1,
       {}},
      {"combining accent is a character of its own",
       "Re\xCC\x81!",
       TextFormat::txt,
       {whole_file("Re\xCC\x81", "", 1)},
       MarkerStyle::black_box,
       box3 + "!",
       1,
       {}},
      {"label with type",
       "pay 4111",
       TextFormat::txt,
       {whole_file("4111", "credit_card", 1)},
       MarkerStyle::labeled_bracket,
       "pay [REDACTED credit_card]",
       1,
       {}},
      {"names touching a colon, a comma and full stops with no space after them",
       "Navn:Anna Berg,e-post: ukjent. Slutt.Anna Berg svarte. Med Anna Berg.Dypt inne.",
       TextFormat::txt,
       {whole_file("Anna Berg", "", 1)},
       MarkerStyle::black_box,
       "Navn:" + boxes(9) + ",e-post: ukjent. Slutt." + boxes(9) + " svarte. Med " + boxes(9) +
           ".Dypt inne.",
       3,
       {}},
      {"a name in its endings, not inside another name",
       "Anna Bergille, Anna Bergą, Anna Bergs; Anna Bergman, Eva, Evas",
       TextFormat::txt,
       {whole_file("Anna Berg", "", 1), whole_file("Eva", "", 2)},
       MarkerStyle::labeled_bracket,
       "[REDACTED]ille, [REDACTED]\u0105, [REDACTED]s; Anna Bergman, [REDACTED], Evas",
       4,
       {}},
      {"a footnote label holding a name is renamed wherever it stands",
       "Anna Berg[^annaberg] og Per.[^per]\n\n[^annaberg]: Notat om Anna Berg.\n",
       TextFormat::markdown,
       {whole_file("Anna Berg", "", 1)},
       MarkerStyle::labeled_bracket,
       "[REDACTED][^redacted-1] og Per.[^per]\n\n[^redacted-1]: Notat om [REDACTED].\n",
       4,
       {}},
      {"label without type",
       "pay 4111",
       TextFormat::txt,
       {whole_file("4111", "", 1)},
       MarkerStyle::labeled_bracket,
       "pay [REDACTED]",
       1,
       {}},
      {"twice in the window",
       "Bo and Bo",
       TextFormat::txt,
       {whole_file("Bo", "person", 1)},
       MarkerStyle::labeled_bracket,
       "[REDACTED person] and [REDACTED person]",
       2,
       {}},
      {"same literal twice: one replacement, first type",
       "Bo",
       TextFormat::txt,
       {whole_file("Bo", "person", 1), whole_file("Bo", "other", 2)},
       MarkerStyle::labeled_bracket,
       "[REDACTED person]",
       1,
       {}},
      {"overlap keeps the first label",
       "Mary Ann Lee.",
       TextFormat::txt,
       {whole_file("Mary Ann", "person", 1), whole_file("Ann Lee", "other", 2)},
       MarkerStyle::labeled_bracket,
       "[REDACTED person].",
       1,
       {}},
      {"overlap boxes the whole stretch",
       "Mary Ann Lee.",
       TextFormat::txt,
       {whole_file("Ann Lee", "person", 2), whole_file("Mary Ann", "person", 1)},
       MarkerStyle::black_box,
       boxes(12) + ".",
       1,
       {}},
      {"touching stretches merge",
       "Bo-Li",
       TextFormat::txt,
       {whole_file("Bo", "person", 1), whole_file("-Li", "person", 2)},
       MarkerStyle::labeled_bracket,
       "[REDACTED person]",
       1,
       {}},
      {"whole words only: a name inside a longer word stays",
       "Bergen, Annaberg and Karlsson met Berg; Also Al's note.",
       TextFormat::txt,
       {whole_file("Berg", "person", 1), whole_file("Al", "person", 2)},
       MarkerStyle::black_box,
       "Bergen, Annaberg and Karlsson met " + boxes(4) + "; Also " + boxes(2) + "'s note.",
       2,
       {}},
      {"a format mark at a name's edge does not hide its end",
       "\u200F\u05D3\u05D5\u05D3\u200F and Anna Berg\u200E.",
       TextFormat::txt,
       {whole_file("\u05D3\u05D5\u05D3", "person", 1), whole_file("Anna Berg", "person", 2)},
       MarkerStyle::black_box,
       "\u200F" + box3 + "\u200F and " + boxes(9) + "\u200E.",
       2,
       {}},
      // A window that cannot be used does not keep the literal: it is found in the whole file.
      {"window ends inside a character",
       "\xC3\xA9 Bo",
       TextFormat::txt,
       {{"Bo", "", 1, 0, 1}},
       MarkerStyle::black_box,
       "\xC3\xA9 " + boxes(2),
       1,
       {}},
      {"window starts past the end",
       "Bo",
       TextFormat::txt,
       {{"Bo", "", 1, 9, 12}},
       MarkerStyle::black_box,
       boxes(2),
       1,
       {}},
      {"reversed window",
       "Bo",
       TextFormat::txt,
       {{"Bo", "", 1, 2, 1}},
       MarkerStyle::black_box,
       boxes(2),
       1,
       {}},
      {"the literal outside its window is replaced too",
       "Bo x Bo",
       TextFormat::txt,
       {{"Bo", "", 1, 2, 7}},
       MarkerStyle::labeled_bracket,
       "[REDACTED] x [REDACTED]",
       2,
       {}},
      {"literals that fold alike are each found where they stand, and the others too",
       "Cy met Anna Berg and Bo.",
       TextFormat::txt,
       {{"Anna Berg", "", 1, 90, 99},
        {"Bo", "", 2, 90, 99},
        {"ANNA  BERG", "", 3, 90, 99},
        {"Cy", "", 4, 90, 99}},
       MarkerStyle::labeled_bracket,
       "[REDACTED] met [REDACTED] and [REDACTED].",
       3,
       {}},
      {"empty literal",
       "Bo",
       TextFormat::txt,
       {whole_file("", "", 1)},
       MarkerStyle::black_box,
       "Bo",
       0,
       {"empty_literal"}},
      {"markdown keeps CR LF",
       "Bo\r\nx\r",
       TextFormat::markdown,
       {},
       MarkerStyle::black_box,
       "Bo\r\nx\r",
       0,
       {}},
      {"text normalises line ends",
       "Bo\r\nx\ry",
       TextFormat::txt,
       {},
       MarkerStyle::black_box,
       "Bo\nx\ny",
       0,
       {}},
      {"byte-order mark dropped",
       "\xEF\xBB\xBF"
       "Bo",
       TextFormat::txt,
       {{"Bo", "", 1, 0, 2}},
       MarkerStyle::labeled_bracket,
       "[REDACTED]",
       1,
       {}},
      {"subtitle match inside a word is skipped",
       "1\n00:00:01,000 --> 00:00:02,000\nAnnabel\n",
       TextFormat::srt,
       {whole_file("Anna", "", 1)},
       MarkerStyle::black_box,
       "1\n00:00:01,000 --> 00:00:02,000\nAnnabel\n",
       0,
       {"not_found"}},
  };
  for (const Case& c : cases) {
    // A window that is reversed, too far on or cuts a character is no error, and the call still
    // succeeds. In "Bo x Bo" the window from 2 to 7 covers the second name alone, yet both are
    // replaced.
    auto out = redact::redact_text_file(c.text, c.format, c.spans, c.style);
    ASSERT_TRUE(out) << c.name << ": " << out.error();
    // The text around the markers must come through unchanged, apart from what the format
    // normalises: CR LF and CR become LF in plain text but stay in Markdown.
    EXPECT_EQ(out->bytes, c.expected) << c.name;
    EXPECT_EQ(out->applied_count, c.applied) << c.name;
    std::vector<std::string> kinds;
    for (const auto& w : out->warnings) kinds.push_back(w.kind);
    EXPECT_EQ(kinds, c.warnings) << c.name;
  }
}

// Fixes the exact wording of the not_found details, which the table above compares by kind alone,
// and of the error for bytes that are not UTF-8.
TEST(RedactTextWriter, WarningDetailsAndInvalidText) {
  // A literal of 81 letters is too long to be quoted in full: the detail shows 80 of them and an
  // ellipsis.
  const std::string long_literal(81, 'x');
  auto out = redact::redact_text_file(
      "nothing here", TextFormat::txt,
      {whole_file(long_literal, "", 7), whole_file("say \"hi\"", "", 8)}, MarkerStyle::black_box);
  ASSERT_TRUE(out);
  // Has to end the test when it fails, since the lines below index the vector. The warnings follow
  // the order of the spans, 7 before 8.
  ASSERT_EQ(out->warnings.size(), 2u);
  EXPECT_EQ(out->warnings[0].detail, "literal \"" + std::string(80, 'x') +
                                         "\u2026\" not found in segment window [0, 1048576)");
  // Quotes inside the literal are escaped, so the outer pair still marks where it ends.
  EXPECT_EQ(out->warnings[1].detail,
            "literal \"say \\\"hi\\\"\" not found in segment window [0, 1048576)");

  // Pairs of input bytes and the end of the error message. Index 5 in the first row counts from
  // after the byte-order mark; with its three bytes it would be 8. The second row stops in the
  // middle of a character and is called incomplete. In the third, two bytes begin a three-byte
  // character and x breaks it off, so the message names 2 bytes from index 2.
  const std::vector<std::pair<std::string, std::string>> faults = {
      {"\xEF\xBB\xBF"
       "abcde\xFFxyz",
       "invalid utf-8 sequence of 1 bytes from index 5"},
      {"ab\xC3", "incomplete utf-8 byte sequence from index 2"},
      {"ab\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 2"},
  };
  for (const auto& [bytes, text] : faults) {
    // No spans are given: the encoding is checked even when there is nothing to replace.
    auto bad = redact::redact_text_file(bytes, TextFormat::txt, {}, MarkerStyle::black_box);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "redacted export: file is not valid UTF-8: " + text);
  }
}

// Names stand in a file outside the words detection placed them in: a subtitle's header, notes,
// cue identifiers and voices (left out of the copy, as the import does not read them), a
// Markdown file's reference definitions, image names and link targets, markup between the
// words, another letter case, a line break inside a phone number. The copy holds none of them,
// keeps the timing lines and the markup, and reports the spans placed.
TEST(RedactTextWriter, CoversTheWholeFileNotOnlyTheImportedText) {
  // planted and kept pull in opposite directions: a writer that blanked the whole file would
  // satisfy the first and fail the second.
  struct Case {
    const char* name;
    TextFormat format;
    std::string text;
    std::vector<ExportSpan> spans;
    // Single words rather than the full name, since a copy with Anna left beside a boxed Berg
    // would pass a search for Anna Berg. The phone row likewise names the two groups after the
    // line break.
    std::vector<std::string> planted;
    std::vector<std::string> kept;
  };
  // Type and id are fixed because this test compares neither: black boxes carry no label, and
  // warnings are checked by kind.
  auto in_window = [](std::string literal, std::uint64_t start, std::uint64_t end) {
    return ExportSpan{std::move(literal), "person", 1, start, end};
  };
  // In the plain-text row "Report by " is 10 characters, the capitals 9 and the line feeds 2, so
  // the second name runs from 21 to 30, as its window says, and the capitals lie outside it. The
  // phone's literal has a space where the file has a line feed and still matches. The Markdown
  // window from 9 to 20 holds no form of the name.
  const std::vector<Case> cases = {
      {"WebVTT header, note, identifier, voice and markup",
       TextFormat::vtt,
       "WEBVTT - Interview with Anna Berg\n\nNOTE Anna Berg asked for this\n\n"
       "anna-berg-intro\n00:00:01.000 --> 00:00:03.000\n<v Anna Berg>Hello, I am <i>Anna</i> "
       "<b>Berg</b>.\n",
       {whole_file("Anna Berg", "person", 1)},
       {"Anna", "Berg"},
       {"WEBVTT\n\n00:00:01.000 --> 00:00:03.000\n<v>Hello, I am <i>", "</i>", "<b>", "</b>"}},
      {"Markdown reference, image name and escaped link",
       TextFormat::markdown,
       "# Notes\n\nSee [her page][ref], ![photo](img/anna_berg.jpg) and "
       "[link](https://example.org/people/Anna%20Berg).\n\n"
       "[ref]: https://example.org/anna.berg \"Anna Berg's page\"\n",
       {in_window("Anna Berg", 9, 20)},
       {"Anna", "Berg"},
       {"img/", ".jpg)", "https://example.org/people/", "[ref]: https://example.org/", "'s page"}},
      {"SubRip markup between the words and capitals",
       TextFormat::srt,
       "1\n00:00:01,000 --> 00:00:02,000\n<i>Anna</i> <b>Berg</b> speaks\n\n"
       "2\n00:00:03,000 --> 00:00:04,000\nANNA BERG again\n",
       {whole_file("Anna Berg", "person", 1)},
       {"Anna", "Berg"},
       {"1\n00:00:01,000 --> 00:00:02,000\n<i>", "</i> <b>", "</b> speaks", "2\n00:00:03,000"}},
      {"plain text outside the window and a phone across a line break",
       TextFormat::txt,
       "Report by ANNA BERG\n\nAnna Berg said: call +44 20\n7946 0958.\n",
       {in_window("Anna Berg", 21, 30), in_window("+44 20 7946 0958", 21, 70)},
       {"Anna", "Berg", "7946", "0958"},
       {"Report by ", " said: call "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = redact::redact_text_file(c.text, c.format, c.spans, MarkerStyle::black_box);
    ASSERT_TRUE(out) << out.error();
    // Text left out is expected in some rows. A not_found would mean that a span had no match
    // anywhere in the file, and fails.
    for (const auto& w : out->warnings) EXPECT_EQ(w.kind, "removed_text") << w.detail;
    // Searched without regard to letter case, so the planted "Anna" also catches ANNA and anna.
    const util::CaselessText copy(out->bytes);
    for (const std::string& form : c.planted) {
      EXPECT_TRUE(copy.find_all(form).empty()) << form << " in\n" << out->bytes;
    }
    for (const std::string& part : c.kept) {
      // An exact search of the raw bytes, unlike the one above: markup and timings must survive
      // letter for letter.
      EXPECT_NE(out->bytes.find(part), std::string::npos) << part << " in\n" << out->bytes;
    }
  }
}

// What the import of a file does not read never reaches the copy: it is left out, and one
// warning a kind says so. Structure stays, so the copy still reads as its format.
TEST(RedactTextWriter, WhatTheImportDoesNotReadIsLeftOutAndNamed) {
  struct Case {
    const char* name;
    TextFormat format;
    std::string text;
    std::vector<ExportSpan> spans;
    std::string expected;
    std::vector<std::string> removed;  // the kinds of place named, in the order met
  };
  // Appends the common ending to each entry of its own copy of the list. The ending says 1 in the
  // file, so a row where a kind occurs more often has to spell its details out, as SubRip does for
  // two speaker names.
  auto removed = [](std::vector<std::string> whats) {
    for (std::string& what : whats) {
      what += " left out of the copy: the import does not read it (1 in the file)";
    }
    return whats;
  };
  // A kind is listed where it is first met, with its total: the SubRip speaker comes before the
  // tag's attributes although the second speaker stands later. The spaces around a removed piece
  // stay, hence two in a row after region:r or a data: URI. In the last row each source character
  // gets a box: the named reference is 7 characters and the numeric one 6, and the zero-width
  // space and soft hyphen count too, giving 14, 13 and 10.
  const std::vector<Case> cases = {
      {"WebVTT",
       TextFormat::vtt,
       "WEBVTT - Anna\n\nNOTE Anna\n\nSTYLE\n::cue {}\n\nid\n"
       "00:01.000 --> 00:02.000 region:r align:start\n<v Anna>Hi <c.anna>Bo</c><rt>x</rt>\n",
       {whole_file("Bo", "person", 1)},
       "WEBVTT\n\n00:01.000 --> 00:02.000  align:start\n<v>Hi <c>\u2588\u2588</c><rt></rt>\n",
       removed({"the header's text", "a NOTE block", "a STYLE block", "a cue identifier",
                "a cue setting", "a voice name", "a tag's classes or annotation", "ruby text"})},
      {"SubRip",
       TextFormat::srt,
       "1\n00:00:01,000 --> 00:00:02,000 X1:1\nBo: <font face=\"Anna\">hi</font>\n\n"
       "2\n00:00:03,000 --> 00:00:04,000\nAl: yes\n\nstray Anna\n",
       {},
       "1\n00:00:01,000 --> 00:00:02,000 \n<font>hi</font>\n\n2\n00:00:03,000 --> "
       "00:00:04,000\nyes\n",
       {"text after a cue's times left out of the copy: the import does not read it (1 in the "
        "file)",
        "a speaker's name before the cue text left out of the copy: the import does not read it "
        "(2 in the file)",
        "a tag's attributes left out of the copy: the import does not read it (1 in the file)",
        "text outside any cue left out of the copy: the import does not read it (1 in the "
        "file)"}},
      {"Markdown",
       TextFormat::markdown,
       "# T\n\nHi <!-- Anna --> there ![p](data:image/png;base64,AAAA).\n\n"
       "<div title=\"Anna\">x</div>\n",
       {},
       "# T\n\nHi  there ![p]().\n\n<div>x</div>\n",
       removed({"an HTML comment", "a data: URI", "an HTML tag's attributes"})},
      {"plain text",
       TextFormat::txt,
       "Hi data:text/plain,Anna end\n",
       {},
       "Hi  end\n",
       removed({"a data: URI"})},
      {"references and invisible characters are read through",
       TextFormat::txt,
       "&Aring;se Lund, &#197;se Lund and \u00c5\u200bse Lu\u00adnd.\n",
       {whole_file("\u00c5se Lund", "person", 1)},
       boxes(14) + ", " + boxes(13) + " and " + boxes(10) + ".\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = redact::redact_text_file(c.text, c.format, c.spans, MarkerStyle::black_box);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->bytes, c.expected);
    std::vector<std::string> details;
    for (const auto& w : out->warnings) {
      EXPECT_EQ(w.kind, "removed_text") << w.detail;
      details.push_back(w.detail);
    }
    EXPECT_EQ(details, c.removed);
  }
  // An hour field of ten digits cannot be read as a time. The whole file is then refused instead
  // of being copied without that cue.
  auto refused = redact::redact_text_file("1\n00:00:01,000 --> 9999999999:00:00,000\nx\n",
                                          TextFormat::srt, {}, MarkerStyle::black_box);
  ASSERT_FALSE(refused);
  // Only the opening is compared, so the reason after it can change without touching this test.
  EXPECT_TRUE(refused.error().text().starts_with(
      "redacted export: the file cannot be read as its import reads it: "))
      << refused.error();
}

TEST(RedactTextWriter, CopyNamesLoseTheirNames) {
  const std::vector<ExportSpan> spans = {whole_file("Anna Berg", "person", 1)};
  // An underscore or a full stop can stand for the space between the words, and letter case does
  // not matter. The separator is covered with the words, 4 + 1 + 4 = 9 blocks, while the
  // underscore before the name and the extension stay.
  EXPECT_EQ(redact::redact_name("Interview_Anna_Berg.txt", spans, MarkerStyle::black_box),
            "Interview_\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588.txt");
  EXPECT_EQ(redact::redact_name("anna.berg notes.md", spans, MarkerStyle::labeled_bracket),
            "[REDACTED person] notes.md");
  // Bergen contains Berg but not the whole literal, so the name comes back unchanged.
  EXPECT_EQ(redact::redact_name("Bergen trip.txt", spans, MarkerStyle::black_box),
            "Bergen trip.txt");
}

}  // namespace
}  // namespace tolvanmere::testing
