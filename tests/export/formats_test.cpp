// Every export format of one seeded job: golden files for the text formats over a table of
// option combinations, real readers for the Word document (python-docx, and every XML part
// parsed) and the PDF (pdftotext, pdfinfo), subtitles read back by the project's own parser and by
// ffmpeg, and the coded export checked for planted names in every format.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <pugixml.hpp>
#include <regex>
#include <sstream>
#include <tuple>

#include <nlohmann/json.hpp>

#include "export/atomic_write.hpp"
#include "export/export_fixture.hpp"
#include "ingest/parsers.hpp"
#include "pii/normalize.hpp"
#include "pii/privacy_registry.hpp"
#include "support/zip_entries.hpp"

namespace tolvanmere::testing {
namespace {

namespace ex = exports;
namespace fs = std::filesystem;

// Builds the options of one case: the defaults, then the change, if one is given. A null pointer
// leaves the defaults, which export in coded mode. The parameter is a plain function pointer, so a
// lambda passed here must capture nothing.
ex::ExportOptions options_with(void (*change)(ex::ExportOptions&)) {
  ex::ExportOptions options;
  if (change) change(options);
  return options;
}

// Renders one format in memory. JSON has a renderer of its own that takes a second argument; a
// fixed value there keeps the output the same from run to run, as a golden comparison needs.
std::string bytes_of(ex::ExportFormat format, const ex::PreparedExport& p) {
  if (format == ex::ExportFormat::Json) return ex::render_json(p, 1700000000123);
  auto bytes = ex::render_bytes(format, p);
  // EXPECT and not ASSERT, because a fatal GoogleTest assertion can only stand in a function
  // returning void. After a failure the caller goes on with an empty string.
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes ? *bytes : "";
}

// One row of the golden table: the file to compare with, the format to render, and a change to the
// default options, null for none.
struct GoldenCase {
  const char* golden;
  ex::ExportFormat format;
  void (*options)(ex::ExportOptions&);
};

// The rows without a change pin the default, coded output of each text format; the others vary
// privacy mode, speaker names, end times and offset. The lambdas convert to function pointers
// because they capture nothing.
const GoldenCase kGoldenCases[] = {
    {"coded.txt", ex::ExportFormat::Txt, nullptr},
    {"coded.srt", ex::ExportFormat::Srt, nullptr},
    {"coded.vtt", ex::ExportFormat::Vtt, nullptr},
    {"coded.csv", ex::ExportFormat::Csv, nullptr},
    {"coded_nvivo.csv", ex::ExportFormat::NvivoCsv, nullptr},
    {"coded.json", ex::ExportFormat::Json, nullptr},
    {"original_no_names_end.txt", ex::ExportFormat::Txt,
     [](ex::ExportOptions& o) {
       o.privacy = ex::PrivacyMode::Original;
       o.includeSpeakerNames = false;
       o.includeEndTimecode = true;
     }},
    {"original_no_names_end.csv", ex::ExportFormat::Csv,
     [](ex::ExportOptions& o) {
       o.privacy = ex::PrivacyMode::Original;
       o.includeSpeakerNames = false;
       o.includeEndTimecode = true;
     }},
    {"blocked_negative_offset.txt", ex::ExportFormat::Txt,
     [](ex::ExportOptions& o) {
       o.privacy = ex::PrivacyMode::Blocked;
       // The job's timecode starts at one hour (3600 s), and the offset is added to it, so the
       // first segment lands at 3600 - 3610 = -10 s, while the last, 28 s in, lands at 18 s. The
       // golden file pins how times on both sides of zero are written.
       o.offsetSeconds = -3610;
     }},
    {"blocked_negative_offset.srt", ex::ExportFormat::Srt,
     [](ex::ExportOptions& o) {
       o.privacy = ex::PrivacyMode::Blocked;
       // The same shift as in the row above, for a format whose times are part of its syntax.
       o.offsetSeconds = -3610;
     }},
    {"original.json", ex::ExportFormat::Json,
     [](ex::ExportOptions& o) { o.privacy = ex::PrivacyMode::Original; }},
};

TEST_F(ExportTest, TextFormatsMatchTheirGoldenFilesForEachOptionCombination) {
  for (const GoldenCase& c : kGoldenCases) {
    SCOPED_TRACE(c.golden);
    // The job is prepared afresh for each row, because the options already take effect here and
    // not only when the bytes are rendered.
    const ex::PreparedExport p = prepared(options_with(c.options), &registry_);
    expect_golden(c.golden, bytes_of(c.format, p));
  }
}

// The options are the defaults and so ask for coded mode, yet with a null registry there is
// nothing to code by: the text and the job name keep the real name.
TEST_F(ExportTest, WithoutARegistryTheJobExportsInClear) {
  const ex::PreparedExport p = prepared({}, nullptr);
  const std::string txt = bytes_of(ex::ExportFormat::Txt, p);
  EXPECT_NE(txt.find("Ana Lima: Olá, I'm Ana Lima"), std::string::npos) << txt;
  EXPECT_EQ(p.job_name, "Interview Ana Lima / Café");
}

// Renders, writes through the atomic writer and returns the path. The file is named "out" plus the
// format's extension, so formats sharing an extension share a path within one folder: read a file
// before writing the next, or use a new folder.
fs::path write_export(const fs::path& folder, ex::ExportFormat format,
                      const ex::PreparedExport& p) {
  const fs::path path = folder / ("out." + std::string(ex::format_extension(format)));
  auto written = ex::write_file_atomically(path, bytes_of(format, p));
  EXPECT_TRUE(written) << written.error();
  return path;
}

// Every entry of a DOCX package, the XML ones parsed.
std::map<std::string, std::string> docx_entries(const fs::path& path) {
  // The map holds each entry's raw bytes under its name. The parsing is left to the callers, such
  // as expect_well_formed.
  return by_name(read_zip_entries(path));
}

// Parses the entries whose names end in .xml or .rels and reports each one that fails by name;
// other entries are skipped. It checks syntax alone, not whether a word processor accepts the
// content.
void expect_well_formed(const std::map<std::string, std::string>& entries) {
  for (const auto& [name, data] : entries) {
    if (!name.ends_with(".xml") && !name.ends_with(".rels")) continue;
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(data.data(), data.size());
    EXPECT_TRUE(parsed) << name << ": " << parsed.description();
  }
}

// Reads the document with python-docx, through a script that prints JSON. "paragraphs" is a list
// of paragraphs, each a list of runs, and a run is its text followed by two flags. Both paths go
// to the shell in single quotes, so they must not contain one.
nlohmann::json read_docx(const fs::path& path) {
  const std::string script = std::string(TOLVANMERE_SOURCE_DIR) + "/tests/export/read_docx.py";
  return nlohmann::json::parse(
      run_output("/usr/bin/python3 '" + script + "' '" + path.string() + "'"));
}

// Joins the texts of a paragraph's runs. Tabs and line breaks come as runs of their own or inside
// one, and show up as \t and \n in the result.
std::string paragraph_text(const nlohmann::json& runs) {
  std::string text;
  for (const auto& run : runs) text += run[0].get<std::string>();
  return text;
}

TEST_F(ExportTest, WordDocumentOpensInPythonDocxAndReadsBack) {
  TempDir out;
  const fs::path path = write_export(out.path(), ex::ExportFormat::Docx, prepared({}, &registry_));
  const auto entries = docx_entries(path);
  EXPECT_TRUE(entries.contains("[Content_Types].xml") && entries.contains("word/document.xml"));
  expect_well_formed(entries);
  // XML 1.0 allows no U+000B, not even as a character reference, so the exporter has to deal with
  // it before writing. The raw bytes are searched, apart from the parse above.
  EXPECT_EQ(entries.at("word/document.xml").find('\x0B'), std::string::npos)
      << "a control character reached the XML";
  const nlohmann::json doc = read_docx(path);
  const auto& paragraphs = doc["paragraphs"];
  // The title and the four segments.
  ASSERT_EQ(paragraphs.size(), 5u);
  EXPECT_EQ(paragraph_text(paragraphs[0]), "Interview P1 / Café");
  // The title is a single run with the first flag set; the time below has the second one, italic,
  // set instead.
  EXPECT_EQ(paragraphs[0][0], nlohmann::json({"Interview P1 / Café", true, false}));
  // Name, tab, italic time, break, then the text split around the highlight.
  EXPECT_EQ(paragraph_text(paragraphs[1]),
            "P1\t[01:00:00:00]\nOlá, I'm P1 and this is naïve café talk.");
  // Runs 0 to 3 are name, tab, time and break, so the spoken text starts at run 4. That run holds
  // "Olá" alone, because the highlight splits the text there.
  EXPECT_EQ(paragraphs[1][2], nlohmann::json({"[01:00:00:00]", false, true}));
  EXPECT_EQ(paragraphs[1][4][0], "Olá");
  // The segment starts 4.5 s in. The half second shows as frame 13, which is 12.5 rounded up at 25
  // frames a second.
  EXPECT_EQ(paragraph_text(paragraphs[2]),
            "Bruno Ferraz\t[01:00:04:13]\nGreat \xF0\x9F\x8E\x89 news from Client, P1! Quote "
            "\"this\", please.");
  EXPECT_EQ(paragraph_text(paragraphs[4]),
            "Bruno Ferraz\t[01:00:28:00]\nThanks. Call me at [REDACTED PHONE].");
}

// Four paragraphs here against five in the other Word layout: this one has no title, and it puts
// stamp, name and text on the same line.
TEST_F(ExportTest, MaxqdaDocumentHasOneStampedLinePerSegment) {
  TempDir out;
  const fs::path path =
      write_export(out.path(), ex::ExportFormat::MaxqdaDocx, prepared({}, &registry_));
  expect_well_formed(docx_entries(path));
  const nlohmann::json doc = read_docx(path);
  ASSERT_EQ(doc["paragraphs"].size(), 4u);
  EXPECT_EQ(paragraph_text(doc["paragraphs"][0]),
            "#01:00:00-0# P1: Olá, I'm P1 and this is naïve café talk.");
  EXPECT_EQ(paragraph_text(doc["paragraphs"][3]),
            "#01:00:28-0# Bruno Ferraz: Thanks. Call me at [REDACTED PHONE].");
}

// Extracts the text layer to standard output, which is what the final dash asks for. The output is
// UTF-8, like the literals in this file, so searches can compare bytes.
std::string pdf_text(const fs::path& path) {
  return run_output("pdftotext -enc UTF-8 '" + path.string() + "' -");
}

// Reads the page count out of pdfinfo's report. Without a match the failure is reported and 0
// returned, so a caller's own comparison fails as well instead of std::stoi throwing on an empty
// group.
int pdf_pages(const fs::path& path) {
  const std::string info = run_output("pdfinfo '" + path.string() + "'");
  // The match keeps iterators into the searched string, which is why the report is held in a named
  // variable that outlives it.
  std::smatch m;
  EXPECT_TRUE(std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)"))) << info;
  return m.empty() ? 0 : std::stoi(m[1]);
}

// Checks that the parts occur one after the other without overlap; anything may stand between
// them. A part listed twice needs two occurrences, as with the two "P1" entries of the PDF test.
// The ASSERT leaves this helper only, and the calling test goes on.
void expect_in_order(const std::string& text, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const std::string& part : parts) {
    const std::size_t found = text.find(part, at);
    ASSERT_NE(found, std::string::npos) << "\"" << part << "\" missing or out of order in:\n"
                                        << text;
    // The next search starts behind the whole match, so one occurrence cannot serve two parts.
    at = found + part.size();
  }
}

TEST_F(ExportTest, PdfReadsBackInOrderOnOneA4Page) {
  TempDir out;
  const fs::path path = write_export(out.path(), ex::ExportFormat::Pdf, prepared({}, &registry_));
  expect_in_order(
      pdf_text(path),
      {"Interview P1 / Café", "P1", "[01:00:00:00]", "Olá, I'm P1 and this is naïve café talk.",
       "Bruno Ferraz", "[01:00:04:13]", "from Client, P1!", "P1", "[01:00:08:00]",
       "We planned the field study", "Thanks. Call me at [REDACTED PHONE]."});
  EXPECT_EQ(pdf_pages(path), 1);
  const std::string info = run_output("pdfinfo '" + path.string() + "'");
  // A4 is 210 by 297 mm; at 72 points to 25.4 mm that gives 595.276 by 841.89 points.
  EXPECT_NE(info.find("595.276 x 841.89 pts (A4)"), std::string::npos) << info;
  const std::string fonts = run_output("pdffonts '" + path.string() + "'");
  EXPECT_NE(fonts.find("DejaVuSans"), std::string::npos) << fonts;
  // The first check shows that the wanted face is used, this one that no Liberation face was put
  // in beside it or in its place.
  EXPECT_EQ(fonts.find("Liberation"), std::string::npos) << fonts;
}

TEST_F(ExportTest, PdfPrintsMarkUpLiterallyAndBreaksLongTranscriptsOverPages) {
  // The characters are markup in common typesetting languages or in HTML, and the C++ literal
  // holds a single backslash. A renderer that handed the text on as markup would drop or change
  // some of them.
  lib().update("segments", {{"text", "Literal #*_[]$\\ <b>x</b> &amp;"}}, {{"position", 0}});
  // Positions 10 to 129 and starts from 40 s put the new lines behind the four seeded segments,
  // the last of which starts at 28 s.
  for (int i = 0; i < 120; ++i) {
    lib().segment("j1", "Line " + std::to_string(i) + " of the tail",
                  {{"position", 10 + i},
                   {"start_seconds", 40 + i},
                   {"end_seconds", 41 + i},
                   {"speaker_key", "SPEAKER_01"}});
  }
  TempDir out;
  const fs::path path = write_export(out.path(), ex::ExportFormat::Pdf, prepared({}, &registry_));
  const std::string text = pdf_text(path);
  // Samples from the start, middle and end of the tail show that text goes on across the page
  // breaks in order.
  expect_in_order(text, {"Literal #*_[]$\\ <b>x</b> &amp;", "Line 0 of the tail",
                         "Line 60 of the tail", "Line 119 of the tail"});
  // 124 paragraphs of two lines each fill six A4 pages at this size.
  EXPECT_EQ(pdf_pages(path), 6);
}

// A cue reduced to what two readers can be compared on. Whole milliseconds make the equality
// exact, where seconds held as doubles might differ in the last bits.
struct Cue {
  std::string text;
  int start_ms;
  int end_ms;
  bool operator==(const Cue&) const = default;
};

// Converts parsed blocks to cues. Rounding is needed because a product such as 1.001 * 1000 can
// fall just under 1001, and a plain cast would then lose a millisecond. An int of milliseconds
// reaches about 596 hours.
std::vector<Cue> own_cues(const std::vector<ingest::DocBlock>& blocks) {
  std::vector<Cue> cues;
  for (const auto& b : blocks) {
    cues.push_back({b.text, static_cast<int>(std::lround(b.start_seconds * 1000)),
                    static_cast<int>(std::lround(b.end_seconds * 1000))});
  }
  return cues;
}

// Takes the parser's result as it comes: a failed parse is reported and gives an empty list, so
// callers can compare sizes without checking the result first.
std::vector<Cue> own_cues(const Result<std::vector<ingest::DocBlock>>& parsed) {
  EXPECT_TRUE(parsed.has_value()) << "the subtitle file does not parse";
  return parsed ? own_cues(*parsed) : std::vector<Cue>{};
}

// The cues as ffmpeg reads them, from its own SubRip output.
std::vector<Cue> ffmpeg_cues(const fs::path& input) {
  // ffmpeg cannot infer a format from the name of a pipe, so -f srt states it, and -nostdin keeps
  // it from reading the test's own input. The SubRip it prints is read back by the project's
  // parser, so that parser takes part in this path too.
  const std::string srt =
      run_output("ffmpeg -nostdin -loglevel error -i '" + input.string() + "' -f srt -");
  return own_cues(ingest::parse_srt(srt));
}

// A document's passages have no times: no export claims one, and subtitles are refused. Each
// file is read back by an independent reader.
TEST_F(ExportTest, ADocumentsExportsClaimNoTimes) {
  lib().update("jobs", {{"source_kind", "document"}}, {{"id", "j1"}});
  ex::ExportOptions options;
  // End times are asked for on purpose: even then, a document's export must show none.
  options.includeEndTimecode = true;
  const ex::PreparedExport p = prepared(options, &registry_);
  // The rest of the test makes sense only for an untimed export, so a wrong value stops it here.
  ASSERT_FALSE(p.timed);
  // Subtitles cannot exist without times, so rendering returns an error with a fixed code and
  // message and no bytes.
  for (ex::ExportFormat format : {ex::ExportFormat::Srt, ex::ExportFormat::Vtt}) {
    auto refused = ex::render_bytes(format, p);
    ASSERT_FALSE(refused) << ex::format_name(format);
    EXPECT_EQ(refused.error().code, ErrorCode::invalid_args);
    EXPECT_EQ(refused.error().text(), ex::kSubtitlesNeedTimes);
  }
  // Two digits, a colon and two digits match clock times and timecodes alike. Any such text counts
  // as a time, so the job's own texts must not contain that pattern.
  const std::regex time(R"(\d\d:\d\d)");
  TempDir out;
  // Writes one format and returns what a reader of that kind of file gets out of it, as a string
  // to search. Formats not listed in the switch, here plain text and JSON, are searched as
  // written.
  auto read = [&](ex::ExportFormat format) -> std::string {
    const fs::path path = write_export(out.path(), format, p);
    switch (format) {
      case ex::ExportFormat::Docx:
      case ex::ExportFormat::MaxqdaDocx:
        // dump() leaves non-ASCII characters as UTF-8 by default, so the literals of this file can
        // be found in it.
        return read_docx(path).dump();
      case ex::ExportFormat::Pdf:
        return pdf_text(path);
      case ex::ExportFormat::Csv:
      case ex::ExportFormat::NvivoCsv:
        // The pieces are joined by the preprocessor's literal concatenation, which works only
        // while the macro expands to a string literal.
        return run_output("/usr/bin/python3 '" TOLVANMERE_SOURCE_DIR
                          "/tests/export/read_csv.py' '" +
                          path.string() + "'");
      default:
        return read_file(path);
    }
  };
  const ex::ExportFormat formats[] = {ex::ExportFormat::Txt,      ex::ExportFormat::Csv,
                                      ex::ExportFormat::NvivoCsv, ex::ExportFormat::Json,
                                      ex::ExportFormat::Docx,     ex::ExportFormat::MaxqdaDocx,
                                      ex::ExportFormat::Pdf};
  for (ex::ExportFormat format : formats) {
    const std::string text = read(format);
    EXPECT_FALSE(std::regex_search(text, time)) << ex::format_name(format) << ":\n" << text;
    // Finding the last segment's text shows that the file has content; without this, an empty file
    // would pass the check for times.
    EXPECT_NE(text.find("Thanks. Call me at [REDACTED PHONE]."), std::string::npos)
        << ex::format_name(format) << ":\n"
        << text;
  }
  // The line begins with the name directly, with no stamp or empty brackets before it.
  EXPECT_TRUE(read(ex::ExportFormat::Txt).starts_with("P1: Olá, I'm P1"));
  const auto csv = nlohmann::json::parse(read(ex::ExportFormat::Csv));
  // The time columns stay in the header, since end times were asked for, and their cells are
  // empty. The column layout therefore does not depend on whether the job is timed.
  EXPECT_EQ(csv[0], nlohmann::json({"#", "speaker", "start", "end", "text"}));
  EXPECT_EQ(csv[1][2], "");
  EXPECT_EQ(csv[1][3], "");
  const auto json = nlohmann::json::parse(read(ex::ExportFormat::Json));
  // JSON keeps both keys and sets them to null. They have to exist for this check: operator[] on a
  // const object of this library requires the key.
  for (const auto& segment : json["segments"]) {
    EXPECT_TRUE(segment["start_seconds"].is_null() && segment["end_seconds"].is_null())
        << segment.dump();
  }
}

// Compares four readings of the same six cues: each file through the project's parser and through
// ffmpeg. Coded mode is used, so the cue texts carry the codes.
TEST_F(ExportTest, SubtitlesReadBackTheSameThroughOurParserAndFfmpeg) {
  TempDir out;
  const ex::PreparedExport p = prepared({}, &registry_);
  const fs::path srt = write_export(out.path(), ex::ExportFormat::Srt, p);
  const fs::path vtt = write_export(out.path(), ex::ExportFormat::Vtt, p);
  const std::vector<Cue> from_srt = own_cues(ingest::parse_srt(read_file(srt)));
  const std::vector<Cue> from_vtt = own_cues(ingest::parse_vtt(read_file(vtt)));
  ASSERT_EQ(from_srt.size(), 6u);  // the 20-second segment is split into three cues by its words
  EXPECT_EQ(from_srt, from_vtt);
  // The first segment starts at 0 s and the job's timecode adds an hour: 3600 s is 3600000 ms.
  EXPECT_EQ(from_srt[0].start_ms, 3600000);
  // Cues 0 and 1 are the first two segments, and cues 2 to 4 come from the long one, which starts
  // at 8 s. Cue 3 is thus its second part, starting 15 s into the recording: 3600 + 15 = 3615 s.
  EXPECT_EQ(from_srt[3].start_ms, 3615000);
  EXPECT_EQ(ffmpeg_cues(srt), from_srt);
  EXPECT_EQ(ffmpeg_cues(vtt), from_vtt);
}

// A cue with its speaker kept apart from its text. The stream operator lets GoogleTest print
// readable rows when two lists differ.
struct SpokenCue {
  std::string text;
  std::string speaker;
  bool operator==(const SpokenCue&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const SpokenCue& cue) {
    return out << cue.speaker << " | " << cue.text;
  }
};

// Our own subtitles with names on read back through our own import: the same cue texts, each
// with its speaker, none with the name left in its text.
TEST_F(ExportTest, OwnSubtitlesWithNamesReimportToTheSameTextsAndSpeakers) {
  // The text holds the cue arrow, bare markup characters and something already written as an
  // entity. Each must come back as typed, so "&amp;" must not turn into "&".
  lib().update("segments", {{"text", "AT&T <3 said: a --> b & <c> &amp;"}}, {{"position", 0}});
  lib().update("speakers", {{"display_name", "Ann & <Bo>"}}, {{"speaker_key", "SPEAKER_00"}});
  const ex::PreparedExport p =
      prepared(options_with([](ex::ExportOptions& o) { o.privacy = ex::PrivacyMode::Original; }),
               &registry_);
  // The expected cues come from the splitter, not from a file, so the writers and parsers are held
  // to the splitter's result. Original mode keeps the names and texts as they are in the database.
  std::vector<SpokenCue> expected;
  for (std::size_t i = 0; i < p.segments.size(); ++i) {
    // shown_names runs parallel to segments: entry i is the name shown for segment i.
    for (const ex::SubtitleCue& cue : ex::split_segment_into_cues(p.segments[i], p.shown_names[i]))
      expected.push_back({cue.text, cue.speaker});
  }
  ASSERT_EQ(expected.size(), 6u);
  TempDir out;
  for (ex::ExportFormat format : {ex::ExportFormat::Srt, ex::ExportFormat::Vtt}) {
    const std::string file = read_file(write_export(out.path(), format, p));
    auto parsed =
        format == ex::ExportFormat::Srt ? ingest::parse_srt(file) : ingest::parse_vtt(file);
    ASSERT_TRUE(parsed) << file;
    std::vector<SpokenCue> read;
    for (const ingest::DocBlock& block : *parsed)
      read.push_back({block.text, block.speaker.value_or("")});
    EXPECT_EQ(read, expected) << file;
  }
}

// ffprobe's count of subtitle packets, one per cue it reads.
int ffprobe_cues(const fs::path& file) {
  // Packets are counted as ffprobe splits the file, before any text is decoded, so a cue counts
  // whatever its text is. One line is printed for each packet of the first subtitle stream.
  const std::string out = run_output(
      "ffprobe -v error -select_streams s:0 -show_entries packet=pts_time -of csv=p=0 '" +
      file.string() + "'");
  int lines = 0;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines += line.empty() ? 0 : 1;
  return lines;
}

// Removes each U+2060, which is invisible and would keep a plain search from matching, for example
// when one stands inside an arrow.
std::string without_word_joiners(std::string text) {
  for (auto at = text.find("\u2060"); at != std::string::npos; at = text.find("\u2060")) {
    // U+2060 takes three bytes in UTF-8. The loop ends because each pass removes one occurrence.
    text.erase(at, 3);
  }
  return text;
}

// Times of whole milliseconds are read, stored and written as written, past 99 hours with more
// hour digits.
TEST_F(ExportTest, SubtitleTimesKeepEveryMillisecond) {
  // This string is both the input of the parser and, further down, the expected start of the
  // exported file, so the times have to survive parsing, the database and rendering.
  const std::string srt =
      "1\n05:00:00,001 --> 05:00:02,000\nfirst\n\n2\n99:59:58,000 --> 99:59:59,999\nlast\n\n";
  auto cues = ingest::parse_srt(srt);
  ASSERT_TRUE(cues && cues->size() == 2u);
  // The parsed cues overwrite the first two segments, with times stored as seconds in doubles;
  // 05:00:00,001 becomes 18000.001.
  for (int i = 0; i < 2; ++i) {
    const ingest::DocBlock& cue = (*cues)[static_cast<std::size_t>(i)];
    lib().update("segments",
                 {{"start_seconds", cue.start_seconds},
                  {"end_seconds", cue.end_seconds},
                  {"text", cue.text}},
                 {{"position", i}});
  }
  // 360000 s is exactly 100 hours, so this segment needs a third hour digit: 360000.5 to 360001.25
  // is written as 100:00:00,500 to 100:00:01,250.
  lib().update("segments", {{"start_seconds", 360000.5}, {"end_seconds", 360001.25}},
               {{"position", 3}});
  const ex::PreparedExport p = prepared(options_with([](ex::ExportOptions& o) {
                                          o.privacy = ex::PrivacyMode::Original;
                                          o.includeSpeakerNames = false;
                                          o.offsetSeconds = -3600;  // the project's timecode
                                        }),
                                        &registry_);
  const std::string written = bytes_of(ex::ExportFormat::Srt, p);
  // Also shows that cues follow segment position and not time: the second cue starts near 100
  // hours, while the third segment, written after it, still starts at 8 s.
  EXPECT_TRUE(written.starts_with(srt)) << written;
  EXPECT_NE(written.find("\n100:00:00,500 --> 100:00:01,250\n"), std::string::npos) << written;
  // WebVTT puts a dot before the milliseconds where SubRip has a comma.
  EXPECT_NE(bytes_of(ex::ExportFormat::Vtt, p).find("\n99:59:58.000 --> 99:59:59.999\nlast\n"),
            std::string::npos);
  TempDir out;
  // Four segments, the long one still in three cues. ffprobe must find them all although their
  // times do not ascend.
  EXPECT_EQ(ffprobe_cues(write_export(out.path(), ex::ExportFormat::Srt, p)), 6);
}

TEST_F(ExportTest, BlankLinesAndArrowsInsideASegmentMakeNoCueOfTheirOwn) {
  // In both subtitle formats a blank line ends a cue, so these lines written as they are would cut
  // the segment short and leave its end outside any cue.
  lib().update("segments", {{"text", "first line\n\n \nafter a blank line"}}, {{"position", 0}});
  // After the blank line comes something that looks like a timing line, which a reader could take
  // for the start of a new cue.
  lib().update("segments",
               {{"text", "so a --> b\r\n\r\n00:00:01,000 --> 00:00:02,000\nstill the same cue"}},
               {{"position", 1}});
  const ex::PreparedExport p =
      prepared(options_with([](ex::ExportOptions& o) { o.privacy = ex::PrivacyMode::Original; }),
               &registry_);
  for (ex::ExportFormat format : {ex::ExportFormat::Srt, ex::ExportFormat::Vtt}) {
    TempDir out;
    const fs::path path = write_export(out.path(), format, p);
    EXPECT_EQ(ffprobe_cues(path), 6) << read_file(path);  // four segments, one of three cues
    const std::vector<Cue> cues = ffmpeg_cues(path);
    ASSERT_EQ(cues.size(), 6u) << read_file(path);
    // The two ends of the text are searched one by one, because what stands in place of the blank
    // lines is left open.
    EXPECT_NE(cues[0].text.find("first line"), std::string::npos) << cues[0].text;
    EXPECT_NE(cues[0].text.find("after a blank line"), std::string::npos) << cues[0].text;
    // Word joiners are taken out before the search, so the arrows are found whether or not the
    // writer put one inside them.
    const std::string second = without_word_joiners(cues[1].text);
    for (const char* part : {"so a --> b", "00:00:01,000 --> 00:00:02,000", "still the same cue"}) {
      EXPECT_NE(second.find(part), std::string::npos) << second;
    }
  }
}

// Cue text is text: WebVTT's markup characters in a segment or a speaker name come back from
// ffmpeg as typed (its SubRip output writes them plainly), and a segment of white space alone
// keeps a cue that ffmpeg reads, in SubRip and WebVTT alike.
TEST_F(ExportTest, SubtitleCuesKeepMarkupCharactersAndBlankSegmentsThroughFfmpeg) {
  // "&lt;tag&gt;" is in the segment literally. If the writer left its ampersands as they are, a
  // WebVTT reader would decode it to "<tag>" and the text would not match.
  const std::string typed = "I <3 this & <b>bold</b> &lt;tag&gt; AT&T";
  lib().update("segments", {{"text", typed}}, {{"position", 0}});
  lib().update("segments", {{"text", " \t \n "}}, {{"position", 1}});
  lib().update("speakers", {{"display_name", "Ann & <Bo>"}}, {{"speaker_key", "SPEAKER_00"}});
  TempDir out;
  const fs::path vtt = write_export(
      out.path(), ex::ExportFormat::Vtt,
      prepared(options_with([](ex::ExportOptions& o) { o.privacy = ex::PrivacyMode::Original; }),
               &registry_));
  // ffmpeg's raw output is searched here instead of going through ffmpeg_cues, so the project's
  // parser cannot change the characters under test.
  const std::string srt =
      run_output("ffmpeg -nostdin -loglevel error -i '" + vtt.string() + "' -f srt -");
  EXPECT_NE(srt.find("\n01:00:00,000 --> 01:00:04,500\nAnn & <Bo>: " + typed + "\n"),
            std::string::npos)
      << srt;

  // Without speaker names a blank segment has no visible text left at all, which is the case a
  // reader is most likely to drop.
  const ex::PreparedExport unnamed = prepared(options_with([](ex::ExportOptions& o) {
                                                o.privacy = ex::PrivacyMode::Original;
                                                o.includeSpeakerNames = false;
                                              }),
                                              &registry_);
  for (ex::ExportFormat format : {ex::ExportFormat::Srt, ex::ExportFormat::Vtt}) {
    TempDir dir;
    const fs::path path = write_export(dir.path(), format, unnamed);
    EXPECT_EQ(ffprobe_cues(path), 6) << read_file(path);
    // The blank segment's own cue, as ffmpeg writes it again.
    const std::string again =
        run_output("ffmpeg -nostdin -loglevel error -i '" + path.string() + "' -f srt -");
    // Number and times together show that the blank segment is still the second cue and that the
    // cues behind it have not moved up.
    EXPECT_NE(again.find("\n2\n01:00:04,500 --> 01:00:08,000\n"), std::string::npos) << again;
  }
}

// Returns the file as Python's csv module reads it: an array of rows, the header first, with each
// cell a string, numbers included.
nlohmann::json read_csv(const fs::path& path) {
  const std::string script = std::string(TOLVANMERE_SOURCE_DIR) + "/tests/export/read_csv.py";
  return nlohmann::json::parse(
      run_output("/usr/bin/python3 '" + script + "' '" + path.string() + "'"));
}

// Texts a spreadsheet would run as formulas come out of both CSV exports as text cells (a
// leading apostrophe), read by Python's csv reader; the row numbers and times stay numbers.
TEST_F(ExportTest, CsvCellsNeverStartAFormula) {
  // Each text starts with a character that can make a spreadsheet read the cell as a formula. The
  // second hides its equals sign behind a tab.
  const std::vector<std::string> texts = {"=HYPERLINK(\"http://127.0.0.1/x\",\"a\")", "\t=1+1",
                                          "+1+2", "@SUM(1;2)", "-3+4"};
  // The seeded job has four segments, at positions 0 to 3; the fifth text gets a segment of its
  // own below.
  for (std::size_t i = 0; i < 4; ++i) {
    lib().update("segments", {{"text", texts[i]}}, {{"position", static_cast<int64_t>(i)}});
  }
  lib().segment("j1", texts[4],
                {{"position", 4},
                 {"start_seconds", 31.0},
                 {"end_seconds", 32.0},
                 {"speaker_key", "SPEAKER_01"},
                 {"words_json", "[]"}});
  const std::string speaker = "=2*3+cmd|'/C calc'!A0";
  lib().update("speakers", {{"display_name", speaker}}, {{"speaker_key", "SPEAKER_00"}});
  const ex::PreparedExport p = prepared(options_with([](ex::ExportOptions& o) {
                                          o.privacy = ex::PrivacyMode::Original;
                                          // Cancels the job's one-hour timecode, so the times
                                          // checked below are those of the recording, such as 31
                                          // s.
                                          o.offsetSeconds = -3600;
                                        }),
                                        &registry_);
  // The expected texts before the apostrophe is added. Only the second differs from its input: the
  // leading tab is gone.
  const std::vector<std::string> trimmed = {texts[0], "=1+1", texts[2], texts[3], texts[4]};
  // Column numbers count from 0. With the default options there is no end column, so the first
  // format has number, speaker, start and text, which puts the text at 3. The second has time,
  // speaker and text, which puts it at 2.
  for (const auto& [format, text_column, speaker_column] :
       {std::tuple{ex::ExportFormat::Csv, 3, 1}, std::tuple{ex::ExportFormat::NvivoCsv, 2, 1}}) {
    TempDir out;
    const nlohmann::json rows = read_csv(write_export(out.path(), format, p));
    ASSERT_EQ(rows.size(), 6u) << rows.dump();
    // Starts behind the header, so row r belongs to the text at index r - 1.
    for (std::size_t r = 1; r < rows.size(); ++r) {
      SCOPED_TRACE(rows[r].dump());
      for (const auto& cell : rows[r]) {
        const std::string value = cell.get<std::string>();
        // Looks at every cell of the row and not only the two changed ones, so a number or time
        // starting with a sign would be noticed too.
        EXPECT_TRUE(value.empty() ||
                    std::string_view("=+-@\t\r").find(value[0]) == std::string_view::npos);
      }
      EXPECT_EQ(rows[r][text_column], "'" + trimmed[r - 1]);
      // Rows 1 and 3 are the segments of SPEAKER_00, whose display name was replaced; the other
      // rows have another speaker.
      if (r == 1 || r == 3) {
        EXPECT_EQ(rows[r][speaker_column], "'" + speaker);
      }
    }
    if (format == ex::ExportFormat::Csv) {
      // Number and time carry no apostrophe, so a spreadsheet can still treat them as values. The
      // two formats differ in precision: milliseconds here, whole seconds in the other.
      EXPECT_EQ(rows[5][0], "5");
      EXPECT_EQ(rows[5][2], "00:00:31.000");
    } else {
      EXPECT_EQ(rows[5][0], "00:00:31");
    }
  }
}

TEST_F(ExportTest, WordKeepsLineFeedsInsideASegmentAsLineBreaks) {
  // One line feed alone and one after a carriage return: both must give a single break, with no
  // carriage return left in the text.
  lib().update("segments", {{"text", "line one\nline two\r\nline three"}}, {{"position", 1}});
  TempDir out;
  const fs::path path = write_export(out.path(), ex::ExportFormat::Docx, prepared({}, &registry_));
  const nlohmann::json doc = read_docx(path);
  ASSERT_EQ(doc["paragraphs"].size(), 5u);
  EXPECT_EQ(paragraph_text(doc["paragraphs"][2]),
            "Bruno Ferraz\t[01:00:04:13]\nline one\nline two\nline three");
}

// Chinese, Japanese and Korean, then a line mixing Greek, Latin and two emoji, so a single
// paragraph needs several fonts.
const std::vector<std::string> kWorldTexts = {
    "会议记录：预算审查已经完成", "会議は九時に始まります", "회의는 아홉 시에 시작합니다",
    "Ωmega δέλτα 🎉 great news 👍"};

// The first three segments take three of the texts, a new one after the last (whose redaction
// would cover part of a text) the fourth.
void write_world_texts(const LibraryBuilder& lib) {
  // These updates also replace the seeded text that had an emoji, so the two in the fourth text
  // are the only ones in the document. The image count in the check relies on this.
  for (std::size_t i = 0; i < 3; ++i) {
    lib.update("segments", {{"text", kWorldTexts[i]}}, {{"position", static_cast<int64_t>(i)}});
  }
  lib.segment(
      "j1", kWorldTexts[3],
      {{"position", 4}, {"start_seconds", 31}, {"end_seconds", 33}, {"speaker_key", "SPEAKER_00"}});
}

// Checks three things: the texts come back in order, both font families are used, and the emoji
// are there as images. The job must have been filled by write_world_texts.
void expect_world_texts_read_back(const fs::path& path) {
  const std::string text = pdf_text(path);
  std::vector<std::string> parts(kWorldTexts.begin(), kWorldTexts.end());
  expect_in_order(text, parts);
  const std::string fonts = run_output("pdffonts '" + path.string() + "'");
  for (const char* family : {"DejaVuSans", "NotoSansCJK"}) {
    EXPECT_NE(fonts.find(family), std::string::npos) << family << "\n" << fonts;
  }
  // The colour emoji are drawn as pictures, one each (with its transparency mask).
  const std::string images = run_output("pdfimages -list '" + path.string() + "'");
  // pdfimages prints two header lines, then one line for each image and one for its mask: two
  // emoji give 2 + 2 * 2 = 6 lines.
  EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 2 + 2 * 2) << images;
}

TEST_F(ExportTest, PdfDrawsChineseJapaneseKoreanEmojiAndGreekAndItsTextReadsBack) {
  write_world_texts(lib());
  TempDir out;
  const fs::path path = write_export(
      out.path(), ex::ExportFormat::Pdf,
      prepared(options_with([](ex::ExportOptions& o) { o.privacy = ex::PrivacyMode::Original; }),
               &registry_));
  expect_world_texts_read_back(path);
}

// The DejaVu faces come from the executable: a font folder holding the fallback faces alone
// serves as well as the system's.
TEST_F(ExportTest, PdfNeedsNoDejaVuFolderOnTheSystem) {
  write_world_texts(lib());
  TempDir fonts;
  // The links keep the paths the files have below the system folder, so the renderer finds them in
  // the same places under the new root.
  for (const char* file :
       {"opentype/noto/NotoSansCJK-Regular.ttc", "opentype/noto/NotoSansCJK-Bold.ttc",
        "truetype/noto/NotoColorEmoji.ttf"}) {
    fs::create_directories((fonts / file).parent_path());
    fs::create_symlink(fs::path(ex::kSystemFontFolder) / file, fonts / file);
  }
  // Makes sure of the test's premise: if the folder held DejaVu, a pass would prove nothing.
  ASSERT_FALSE(fs::exists(fonts / "truetype/dejavu"));
  // Calls the PDF renderer directly, because the font folder is its second argument and bytes_of
  // offers no way to set it.
  auto bytes = ex::render_pdf(
      prepared(options_with([](ex::ExportOptions& o) { o.privacy = ex::PrivacyMode::Original; }),
               &registry_),
      fonts.path());
  ASSERT_TRUE(bytes) << bytes.error();
  TempDir out;
  write_file(out / "world.pdf", *bytes);
  expect_world_texts_read_back(out / "world.pdf");
}

// The scripts of Noto's core set beside DejaVu, shaped (conjuncts, marks above and below) and
// embedded: the text layer reads back as written and every font is in the file.
TEST_F(ExportTest, PdfSetsTheScriptsOfNotosCoreSetAndItsTextReadsBack) {
  // One line of text for each script, with the font expected for it. The name is searched for as a
  // part of pdffonts' output, so a subset prefix before it does no harm.
  struct Script {
    std::string text;
    const char* font;  // the face pdffonts names
  } scripts[] = {
      {"नमस्ते दुनिया, क्षत्रिय और हिन्दी", "NotoSansDevanagari"},
      {"สวัสดีครับ ทุกคน น้ำใจ", "NotoSansThai"},
      {"வணக்கம் நண்பர்களே", "NotoSansTamil"},
      {"নমস্কার বন্ধুরা", "NotoSansBengali"},
      {"ሰላም ለሁላችሁ", "NotoSansEthiopic"},
      {"བཀྲ་ཤིས་བདེ་ལེགས", "NotoSerifTibetan"},  // a script Noto sets in serif only
  };
  for (std::size_t i = 0; i < std::size(scripts); ++i) {
    lib().segment("j1", scripts[i].text,
                  {{"position", static_cast<int64_t>(10 + i)},
                   {"start_seconds", 40.0 + i},
                   {"end_seconds", 41.0 + i},
                   {"speaker_key", "SPEAKER_00"}});
  }
  TempDir out;
  const fs::path path = write_export(
      out.path(), ex::ExportFormat::Pdf,
      prepared(options_with([](ex::ExportOptions& o) { o.privacy = ex::PrivacyMode::Original; }),
               &registry_));
  // pdftotext's layout guesses put blanks and line breaks between a cluster and its marks; the
  // characters themselves come in the order written.
  auto without_blanks = [](std::string text) {
    // Works byte by byte, which is enough for UTF-8: the bytes of a multi-byte character are 0x80
    // or above, so none can be taken for a blank or line feed.
    std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
    return text;
  };
  std::vector<std::string> texts;
  for (const Script& script : scripts) texts.push_back(without_blanks(script.text));
  const std::string text = pdf_text(path);
  // Both sides lose their blanks, so the comparison covers the characters and their order only.
  expect_in_order(without_blanks(text), texts);
  // The Devanagari line is also looked for with its blanks in place.
  EXPECT_NE(text.find("नमस्ते दुनिया, क्षत्रिय और हिन्दी"), std::string::npos) << text;
  const std::string fonts = run_output("pdffonts '" + path.string() + "'");
  for (const Script& script : scripts) {
    EXPECT_NE(fonts.find(script.font), std::string::npos) << script.font << "\n" << fonts;
  }
  // Every font is embedded: the fifth column from the right ("emb") of each font's line.
  std::istringstream lines(fonts);
  int listed = 0;
  for (std::string line; std::getline(lines, line);) {
    // Leaves out the two header lines and any empty one, so that what remains is one line for each
    // font.
    if (line.starts_with("name") || line.starts_with("---") || line.empty()) continue;
    std::istringstream words(line);
    std::vector<std::string> columns{std::istream_iterator<std::string>(words), {}};
    ASSERT_GE(columns.size(), 6u) << line;
    // The line ends in emb, sub, uni and the object ID, which is two numbers, so "emb" is fifth
    // from the right. Counting from the left would not work, because the type column can hold more
    // than one word.
    EXPECT_EQ(columns[columns.size() - 5], "yes") << "not embedded: " << line;
    ++listed;
  }
  // The six script fonts and at least one more for the Latin text, such as the speaker names.
  EXPECT_GE(listed, 7) << fonts;
  EXPECT_EQ(fonts.find("NotoSansDisplay"), std::string::npos) << fonts;
}

TEST_F(ExportTest, CodedExportLeavesNoPlantedNameInAnyFormat) {
  TempDir out;
  const ex::PreparedExport p = prepared({}, &registry_);
  // The name parts are searched singly and with exact case, so one that survives without the other
  // is found too.
  const std::vector<std::string> planted = {"Ana", "Lima", "Acme"};
  for (ex::ExportFormat format :
       {ex::ExportFormat::Txt, ex::ExportFormat::Srt, ex::ExportFormat::Vtt, ex::ExportFormat::Csv,
        ex::ExportFormat::NvivoCsv, ex::ExportFormat::Json, ex::ExportFormat::Docx,
        ex::ExportFormat::MaxqdaDocx, ex::ExportFormat::Pdf}) {
    SCOPED_TRACE(std::string(ex::format_name(format)));
    const fs::path path = write_export(out.path(), format, p);
    std::string text;
    if (format == ex::ExportFormat::Pdf) {
      text = pdf_text(path);
    } else if (format == ex::ExportFormat::Docx || format == ex::ExportFormat::MaxqdaDocx) {
      // Every entry of the package is searched, not just the document body, so a name left in the
      // package's properties would show as well.
      for (const auto& [name, data] : docx_entries(path)) text += data;
    } else {
      text = read_file(path);
    }
    // The code must be there; otherwise an empty or unreadable file would pass the search for
    // names.
    EXPECT_NE(text.find("P1"), std::string::npos);
    for (const std::string& name : planted) EXPECT_EQ(text.find(name), std::string::npos) << name;
  }
  // The long segment's words carry the code where the name was, so its cues read it too.
  const auto words = db::parse_words_json(p.segments[2].words_json);
  ASSERT_TRUE(words);
  EXPECT_EQ((*words)[8].word, "P1");
  EXPECT_DOUBLE_EQ((*words)[8].start, 12.0);
  EXPECT_DOUBLE_EQ((*words)[8].end, 13.0);
}

// The registry's own sweep and normalisation over the entities a case gives.
class FoldingRegistry : public ex::PrivacyRegistry {
 public:
  explicit FoldingRegistry(ex::PrivacyInputs inputs) : inputs_(std::move(inputs)) {}
  // Ignores the connection and the job id and returns a copy each time, so one registry can serve
  // any number of exports.
  Result<std::optional<ex::PrivacyInputs>> load(db::Connection&, std::string_view) const override {
    return std::optional<ex::PrivacyInputs>(inputs_);
  }
  std::unique_ptr<ex::MentionSweep> sweep(std::span<const ex::PiiEntity> entities) const override {
    return real_.sweep(entities);
  }
  std::string normalize(std::string_view text) const override { return real_.normalize(text); }

 private:
  ex::PrivacyInputs inputs_;
  // Only its sweep and normalize are used; its own load is never called here.
  pii::RegistryPrivacy real_;
};

// The list is kept by hand: a new format is covered by the tests that loop over it only once it is
// added here.
std::vector<ex::ExportFormat> every_format() {
  return {ex::ExportFormat::Txt,  ex::ExportFormat::Srt,        ex::ExportFormat::Vtt,
          ex::ExportFormat::Csv,  ex::ExportFormat::NvivoCsv,   ex::ExportFormat::Json,
          ex::ExportFormat::Docx, ex::ExportFormat::MaxqdaDocx, ex::ExportFormat::Pdf};
}

// A job of `lines`, two seconds apart, all of one speaker.
void seed_lines(const LibraryBuilder& lib, const std::string& job_id, const std::string& name,
                const std::string& speaker, const std::vector<std::string>& lines) {
  lib.job(job_id, {{"name", name}, {"original_path", "/media/x.wav"}, {"status", "done"}});
  lib.speaker(job_id, "SPEAKER_00", speaker, {});
  for (std::size_t i = 0; i < lines.size(); ++i) {
    lib.segment(job_id, lines[i],
                {{"position", static_cast<int64_t>(i)},
                 {"start_seconds", 2.0 * static_cast<double>(i)},
                 {"end_seconds", 2.0 * static_cast<double>(i) + 1.5},
                 {"speaker_key", "SPEAKER_00"}});
  }
}

// The main file of the job's export into `out`, written as the export command writes it; empty
// when a step failed (the failure is reported).
fs::path write_copy(db::Connection& conn, const fs::path& app_dirs, const std::string& job_id,
                    ex::ExportFormat format, ex::PrivacyMode mode,
                    const ex::PrivacyRegistry& registry, const fs::path& out) {
  // The steps build on each other: load the job, work out the paths, write the files. Each failure
  // is reported and returns an empty path, which callers must check before they read the file.
  auto loaded = ex::load_export_inputs(conn, job_id, &registry);
  EXPECT_TRUE(loaded) << loaded.error();
  if (!loaded) return {};
  ex::ExportJobRequest request{job_id, format, out.string(), {}, std::nullopt};
  request.options.privacy = mode;
  auto paths = ex::prepare_export_paths(*loaded, request, app_dirs, &registry);
  EXPECT_TRUE(paths) << paths.error();
  if (!paths) return {};
  // The loaded inputs are moved from here, so this has to come after prepare_export_paths, which
  // still reads them. The same options and registry go to both steps, so the file name and the
  // content follow the same privacy mode.
  auto unreplaced =
      ex::write_export_files(*paths, std::move(*loaded), request.options, format, &registry);
  EXPECT_TRUE(unreplaced) << unreplaced.error();
  return unreplaced ? paths->main : fs::path{};
}

// What a reader sees of a written file: its text decoded (XML entities of the Word parts, the
// PDF's text layer).
std::string readable_text(ex::ExportFormat format, const fs::path& path) {
  // PDF goes through its text layer, text formats are returned as written, and Word packages have
  // the text nodes of each XML entry collected.
  if (format == ex::ExportFormat::Pdf) return pdf_text(path);
  if (format != ex::ExportFormat::Docx && format != ex::ExportFormat::MaxqdaDocx) {
    return read_file(path);
  }
  std::string text;
  for (const auto& [name, data] : docx_entries(path)) {
    pugi::xml_document doc;
    if (doc.load_buffer(data.data(), data.size())) {
      for (const pugi::xpath_node& node : doc.select_nodes("//text()")) {
        // A blank follows each text node, so words of neighbouring nodes do not run together. It
        // also means that a phrase is found only if it lies within a single node: "P1s bok" would
        // be missed if the code and its ending were in separate runs.
        text += node.node().value();
        text += ' ';
      }
    } else {
      // An entry that does not parse as XML is searched by its raw bytes instead of being left
      // out.
      text += data;
    }
  }
  return text;
}

TEST_F(ExportTest, CodedExportsFoldCaseAndSeeThroughJoinsInEveryFormat) {
  // One spelling problem: the registry knows the name as in variants, while the job's name,
  // speaker and lines write it differently. The parts in planted are searched one by one, so half
  // a name left over fails too.
  struct Case {
    const char* name;
    const char* job_name;
    const char* speaker;
    std::vector<std::string> lines;
    std::vector<std::string> variants;  // of the one coded person, P1
    std::vector<std::string> planted;   // searched case-folded in every written file and name
  };
  const std::vector<Case> cases = {
      {"upper-case Greek with its final sigma",
       "ΝΊΚΟΣ ΠΑΠΑΔΌΠΟΥΛΟΣ συνέντευξη",
       "Speaker 1",
       {"Ο ΝΊΚΟΣ ΠΑΠΑΔΌΠΟΥΛΟΣ μίλησε.", "Ο Νίκος Παπαδόπουλος ξανά."},
       {"Νίκος Παπαδόπουλος"},
       {"Νίκος", "Παπαδόπουλος"}},
      {"sharp s written as SS",
       "Gespräch JÜRGEN GROSS",
       "JÜRGEN GROSS",
       {"JÜRGEN GROSS kam spät.", "Dann ging Jürgen Groß."},
       {"Jürgen Groß"},
       {"Jürgen", "Groß"}},
      {"Turkish dotless i in capitals",
       "IŞIK YILMAZ ile görüşme",
       "Speaker 1",
       {"IŞIK YILMAZ geldi.", "Işık Yılmaz gitti."},
       {"Işık Yılmaz"},
       {"Işık", "Yılmaz"}},
      {"a soft hyphen inside the name",
       "Interview An\u00adna Berg",
       "Speaker 1",
       {"Then An\u00adna Berg spoke.", "Anna Berg agreed."},
       {"Anna Berg"},
       {"Anna", "Berg"}},
      {"a project named with underscores",
       "Interview_Anna_Berg.txt",
       "Speaker 1",
       {"Anna Berg spoke."},
       {"Anna Berg"},
       {"Anna", "Berg"}},
      {"a project named with a dot between the names",
       "Anna.Berg notes.txt",
       "Speaker 1",
       {"Anna Berg spoke."},
       {"Anna Berg"},
       {"Anna", "Berg"}},
  };
  const std::vector<ex::ExportFormat> formats = every_format();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case a job of its own (fold1, fold2 and so on), because the cases share one
    // database within the test.
    const std::string job_id = "fold" + std::to_string(++n);
    seed_lines(lib(), job_id, c.job_name, c.speaker, c.lines);
    ex::PrivacyInputs inputs;
    inputs.entities.push_back(entity("e1", "P1", std::nullopt, ex::PiiCategory::PERSON,
                                     ex::EntityStatus::coded, c.variants));
    const FoldingRegistry registry(std::move(inputs));
    TempDir out;
    for (ex::ExportFormat format : formats) {
      SCOPED_TRACE(std::string(ex::format_name(format)));
      const fs::path main = write_copy(conn_, dirs_.path(), job_id, format, ex::PrivacyMode::Coded,
                                       registry, out.path());
      ASSERT_FALSE(main.empty());
      // The file name is searched together with the content, as it is built from the job's name.
      // Both this text and the searched forms go through the same normalisation, so a name left in
      // another case or spelling still matches.
      const std::string seen = pii::normalize_for_matching(main.filename().string() + "\n" +
                                                           readable_text(format, main));
      // Lower case, because the normalised text is case-folded. It shows that the code was put in
      // and the name not merely dropped.
      EXPECT_NE(seen.find("p1"), std::string::npos) << seen;
      for (const std::string& form : c.planted) {
        EXPECT_EQ(seen.find(pii::normalize_for_matching(form)), std::string::npos)
            << form << " in " << seen;
      }
    }
  }
}

TEST_F(ExportTest, GenitivesOfCodedNamesAreCodedWithTheirEndingInEveryFormat) {
  // The endings vary on purpose: a bare s, a straight and a typographic apostrophe with s, a
  // capital S, and an apostrophe alone after a name ending in s. "Lundsberg" starts like the name
  // but must stay.
  seed_lines(lib(), "gen", "\u00C5se Lunds intervju", "Speaker 1",
             {
                 "\u00C5se Lunds bok ligger her.",
                 "Det er \u00C5se Lund's notat og \u00C5se Lund\u2019s brev.",
                 "\u00C5SE LUNDS svar kom i g\u00E5r.",
                 "Lars\u2019 sykkel st\u00E5r ved Lundsberg skole.",
             });
  ex::PrivacyInputs inputs;
  // The surname is a variant of its own beside the full name, so "Lunds" could match either; the
  // full name must be replaced as a whole, leaving no first name behind.
  inputs.entities.push_back(entity("e1", "P1", std::nullopt, ex::PiiCategory::PERSON,
                                   ex::EntityStatus::coded, {"\u00C5se Lund", "Lund"}));
  inputs.entities.push_back(
      entity("e2", "P2", std::nullopt, ex::PiiCategory::PERSON, ex::EntityStatus::coded, {"Lars"}));
  const FoldingRegistry registry(std::move(inputs));
  // The code takes the name's place and the ending stays as written, so the copy reads as a
  // genitive in the language it is in.
  struct Mode {
    ex::PrivacyMode mode;
    std::string p1;
    std::string p2;
  };
  // In blocked mode two block characters stand where the code would be, the same for both people.
  const std::vector<Mode> modes = {{ex::PrivacyMode::Coded, "P1", "P2"},
                                   {ex::PrivacyMode::Blocked, "\u2588\u2588", "\u2588\u2588"}};
  const std::vector<ex::ExportFormat> formats = every_format();
  for (const Mode& m : modes) {
    for (ex::ExportFormat format : formats) {
      SCOPED_TRACE(std::string(ex::format_name(format)) +
                   (m.mode == ex::PrivacyMode::Coded ? " coded" : " blocked"));
      TempDir out;
      const fs::path main =
          write_copy(conn_, dirs_.path(), "gen", format, m.mode, registry, out.path());
      ASSERT_FALSE(main.empty());
      const std::string name = main.filename().string();
      const std::string text = readable_text(format, main);
      const std::string seen = pii::normalize_for_matching(name + "\n" + text);
      for (const char* form : {"ase lund", "lars"}) {
        EXPECT_EQ(seen.find(form), std::string::npos) << form << " in " << name << "\n" << text;
      }
      // A longer word that begins with the name is another word.
      EXPECT_NE(seen.find("lundsberg"), std::string::npos) << text;
      // The job's name begins with the genitive, so the file name must carry the code with its
      // ending. Only coded mode is checked for that.
      if (m.mode == ex::PrivacyMode::Coded) {
        EXPECT_NE(name.find("P1s intervju"), std::string::npos) << name;
      }
      if (format == ex::ExportFormat::Pdf) continue;  // its text layer may break lines anywhere
      // The ending keeps the form it had in the text, so the line in capitals gives "P1S svar" and
      // the name ending in s gives "P2" with the apostrophe alone.
      for (const std::string& expected : {m.p1 + "s bok", m.p1 + "'s notat", m.p1 + "\u2019s brev",
                                          m.p1 + "S svar", m.p2 + "\u2019 sykkel"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " not in\n" << text;
      }
    }
  }
}

// Paragraphs of either direction, and which way each should run: by its first strong letter.
struct DirectionCase {
  const char* text;
  bool right_to_left;
};
// The mixed cases decide the rule. The third starts with digits and a colon, which are not strong
// letters, so the Hebrew after them sets the direction. The last starts with a Latin word and
// stays left to right although Arabic follows.
const DirectionCase kDirectionCases[] = {
    {"\u0645\u0631\u062d\u0628\u0627 \u0628\u0643\u0645 \u0641\u064a "
     "\u0627\u0644\u0627\u062c\u062a\u0645\u0627\u0639",
     true},
    {"\u05e9\u05dc\u05d5\u05dd \u05dc\u05db\u05d5\u05dc\u05dd \u05d1\u05e4\u05d2\u05d9\u05e9\u05d4",
     true},
    {"2024: \u05e9\u05dc\u05d5\u05dd Zoom", true},
    {"Welcome to the harbour meeting", false},
    {"Say \u0645\u0631\u062d\u0628\u0627 to them", false},
};

// Fills a prepared export by hand, with no database or registry, so the tests see only what the
// renderers do with direction.
ex::PreparedExport directed_export() {
  ex::PreparedExport p;
  p.job_id = "job-rtl";
  p.job_name = "Harbour meeting";
  p.speakers = {{"job-rtl", "SPEAKER_00", "Speaker 1", std::nullopt}};
  std::int64_t id = 1;
  for (const DirectionCase& c : kDirectionCases) {
    // With ids counting from 1, the first segment has position 0 and runs from 1.0 to 1.5 s.
    db::SegmentRow s;
    s.id = id;
    s.job_id = p.job_id;
    s.position = id - 1;
    s.start_seconds = static_cast<double>(id);
    s.end_seconds = static_cast<double>(id) + 0.5;
    s.speaker_key = "SPEAKER_00";
    s.text = c.text;
    p.segments.push_back(std::move(s));
    // One name must be added for each segment, since the two lists are read by the same index.
    p.shown_names.push_back("Speaker 1");
    ++id;
  }
  return p;
}

// A Word processor lays out a paragraph marked w:bidi right to left, and a run marked w:rtl as
// right-to-left text; both Word layouts mark the paragraphs of Arabic and Hebrew.
TEST_F(ExportTest, WordParagraphsAndRunsRunTheWayTheirTextDoes) {
  for (const ex::ExportFormat format : {ex::ExportFormat::Docx, ex::ExportFormat::MaxqdaDocx}) {
    SCOPED_TRACE(std::string(ex::format_name(format)));
    TempDir out;
    const auto entries = docx_entries(write_export(out.path(), format, directed_export()));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(entries.at("word/document.xml").c_str()));
    std::size_t found = 0;
    for (pugi::xml_node p : doc.child("w:document").child("w:body").children("w:p")) {
      std::string text;
      // Joins the paragraph's text first, because it may be spread over several runs.
      for (const pugi::xpath_node& t : p.select_nodes(".//w:t")) text += t.node().text().get();
      for (const DirectionCase& c : kDirectionCases) {
        if (text.find(c.text) == std::string::npos) continue;
        // Counted so that the test cannot pass by finding no paragraph at all; the total is
        // compared after the loop.
        ++found;
        // In pugixml a missing child gives an empty node, and asking that for a child gives
        // another, so the chain also works for a paragraph without w:pPr.
        EXPECT_EQ(static_cast<bool>(p.child("w:pPr").child("w:bidi")), c.right_to_left) << text;
        // The run checks expect name, time and text in runs of their own, as in this layout; for
        // the other one only the paragraph's direction is checked.
        if (format != ex::ExportFormat::Docx) continue;
        // The run of what is said is marked as its text runs; the name and time are Latin.
        for (pugi::xml_node r : p.children("w:r")) {
          const std::string run = r.child("w:t").text().get();
          const bool marked = static_cast<bool>(r.child("w:rPr").child("w:rtl"));
          if (run == c.text) {
            EXPECT_EQ(marked, c.right_to_left) << run;
          }
          if (run == "Speaker 1" || run.starts_with("[")) {
            EXPECT_FALSE(marked) << run;
          }
        }
      }
      // The title is Latin text and must stay unmarked although most paragraphs below it run the
      // other way.
      if (text == "Harbour meeting") {
        EXPECT_FALSE(p.child("w:pPr").child("w:bidi"));
      }
    }
    EXPECT_EQ(found, std::size(kDirectionCases));
  }
}

// The PDF sets an Arabic or Hebrew paragraph from the right margin, a Latin one from the left,
// whatever the name and time before it.
TEST_F(ExportTest, PdfParagraphsStartAtTheMarginTheirDirectionSays) {
  TempDir out;
  const fs::path path = write_export(out.path(), ex::ExportFormat::Pdf, directed_export());
  const std::string layout =
      run_output("pdftotext -bbox-layout -enc UTF-8 '" + path.string() + "' -");
  // Each line's horizontal extent, with its words.
  const std::regex line_re(
      R"re(<line xMin="([0-9.]+)" yMin="[0-9.]+" xMax="([0-9.]+)"[^>]*>([\s\S]*?)</line>)re");
  const std::regex word_re(R"re(<word[^>]*>([^<]*)</word>)re");
  std::vector<std::tuple<double, double, std::string>> lines;
  for (auto it = std::sregex_iterator(layout.begin(), layout.end(), line_re);
       it != std::sregex_iterator(); ++it) {
    std::string words;
    // The word iterator keeps iterators into this string, so it needs a name and must live through
    // the loop.
    const std::string inner = (*it)[3];
    for (auto w = std::sregex_iterator(inner.begin(), inner.end(), word_re);
         w != std::sregex_iterator(); ++w)
      words += std::string((*w)[1]) + " ";
    lines.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]), words);
  }
  // The title's line, then each paragraph's name and time, then its text (one line each).
  ASSERT_EQ(lines.size(), 1 + 2 * std::size(kDirectionCases)) << layout;
  const double page_width = 595.0;
  for (std::size_t i = 0; i < std::size(kDirectionCases); ++i) {
    const DirectionCase& c = kDirectionCases[i];
    for (std::size_t at : {1 + 2 * i, 2 + 2 * i}) {
      const auto [left, right, words] = lines[at];
      if (c.right_to_left) {
        // A right-to-left line must end beyond 515 of the 595 points and start beyond 150. The
        // second check matters because a line filling the whole width would pass the first in
        // either direction.
        EXPECT_GT(right, page_width - 80) << c.text << " ends near the right margin: " << words;
        EXPECT_GT(left, 150) << c.text << " leaves the left side free: " << words;
      } else {
        EXPECT_LT(left, 80) << c.text << " starts at the left margin: " << words;
      }
    }
  }
}

}  // namespace
}  // namespace tolvanmere::testing
