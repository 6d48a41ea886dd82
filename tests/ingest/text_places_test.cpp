// The place lists of text files: every byte kept, read or dropped, as the import reads the file
// and the redacted copy's writer writes it; and the read form of a place's words.
#include <gtest/gtest.h>

#include "ingest/parsers.hpp"
#include "ingest/text_places.hpp"

namespace tolvanmere::ingest {
namespace {

// "k[...]" kept, "r[...]" read, "d[...]" dropped, in order.
std::string shown(std::string_view text, const std::vector<TextPlace>& places) {
  std::string out;
  std::size_t at = 0;
  for (const TextPlace& place : places) {
    EXPECT_EQ(place.start, at) << "places leave a gap or overlap at " << at;
    EXPECT_LT(place.start, place.end);
    EXPECT_EQ(place.kind == PlaceKind::dropped, !place.what.empty());
    out += place.kind == PlaceKind::kept ? "k[" : place.kind == PlaceKind::read ? "r[" : "d[";
    out += std::string(text.substr(place.start, place.end - place.start)) + "]";
    at = place.end;
  }
  EXPECT_EQ(at, text.size()) << "places end before the text";
  return out;
}

TEST(TextPlaces, EveryByteIsKeptReadOrDroppedAsTheImportReadsIt) {
  struct Case {
    const char* name;
    TextKind kind;
    std::string text;
    std::string places;
  };
  const std::vector<Case> cases = {
      {"WebVTT: header text, note, identifier, region, voice, classes, ruby", TextKind::vtt,
       "WEBVTT - x\n\nNOTE n\n\nid\n00:01.000 --> 00:02.000 align:start region:r\n"
       "<v.loud Bo>Hi <c.k>there</c> <rt>r</rt>\n",
       "k[WEBVTT]d[ - x]d[\n\nNOTE n]k[\n\n]d[id\n]k[00:01.000 --> 00:02.000 align:start ]"
       "d[region:r]k[\n<v]d[.loud Bo]k[>]r[Hi ]k[<c]d[.k]k[>]r[there]k[</c>]r[ ]k[<rt>]d[r]"
       "k[</rt>\n]"},
      {"WebVTT: style and region blocks, an unknown tag, text outside any cue", TextKind::vtt,
       "WEBVTT\n\nSTYLE\n::cue {}\n\nREGION\nid:a\n\nstray words\n\n"
       "00:01.000 --> 00:02.000\n<x y>a <00:01.500>b\n",
       "k[WEBVTT]d[\n\nSTYLE\n::cue {}]d[\n\nREGION\nid:a]d[\n\nstray words]"
       "k[\n\n00:01.000 --> 00:02.000\n]d[<x y>]r[a ]k[<00:01.500>]r[b]k[\n]"},
      {"WebVTT: a time that holds a word", TextKind::vtt, "WEBVTT\n\nBo --> 00:02.000\nHi\n",
       "k[WEBVTT]k[\n\n]d[Bo --> 00:02.000]k[\n]r[Hi]k[\n]"},
      {"SubRip: text after the times, font attributes, written names, a stray block", TextKind::srt,
       "1\n00:00:01,000 --> 00:00:02,000 X1:5\nBo: <font color=\"red\">Hi</font>\n\n"
       "2\n00:00:03,000 --> 00:00:04,000\nBo: there\n\njunk\n",
       "k[1\n00:00:01,000 --> 00:00:02,000 ]d[X1:5]k[\n]d[Bo: ]k[<font]d[ color=\"red\"]k[>]"
       "r[Hi]k[</font>]k[\n\n2\n00:00:03,000 --> 00:00:04,000\n]d[Bo: ]r[there]d[\n\njunk]"
       "k[\n]"},
      {"SubRip: other tags are read as text", TextKind::srt,
       "00:00:01,000 --> 00:00:02,000\n<span x>Hi</span> {\\an8}\n",
       "k[00:00:01,000 --> 00:00:02,000\n]r[<span x>Hi</span> {\\an8}]k[\n]"},
      {"Markdown: comments, a reference definition, a rule, an HTML block's attributes",
       TextKind::markdown,
       "# T\n\nSee [a][r] <!-- c -->.\n\n[r]: http://x \"t\"\n\n***\n\n"
       "<div class=\"k\">w &amp; <!-- z --></div>\n",
       "r[# T]k[\n\n]r[See [a][r] ]d[<!-- c -->]r[.]k[\n\n]r[[r]: http://x \"t\"]"
       "k[\n\n***\n\n<div]d[ class=\"k\"]k[>]r[w &amp; ]d[<!-- z -->]k[</div>\n]"},
      {"Markdown: a comment in a code block is text; scripts and data: URIs are not",
       TextKind::markdown,
       "```\n<!-- shown -->\n```\n\n<script>x()</script>\n\n![p](data:image/png;base64,AAAA)\n",
       "r[```\n<!-- shown -->\n```]k[\n\n<script>]d[x()]k[</script>\n\n]r[![p](]"
       "d[data:image/png;base64,AAAA]r[)]k[\n]"},
      {"plain text: paragraphs, the blank lines between, a data: URI", TextKind::plain,
       "A &Aring;se\n\n data:image/png;base64,AAAA end\n",
       "r[A &Aring;se]k[\n\n ]d[data:image/png;base64,AAAA]r[ end]k[\n]"},
  };
  for (const Case& c : cases) {
    auto places = text_places(c.text, c.kind);
    ASSERT_TRUE(places) << c.name << ": " << places.error();
    EXPECT_EQ(shown(c.text, *places), c.places) << c.name;
  }
  // The import fails where the list does: a time too large to read.
  auto refused = text_places("00:00:01,000 --> 9999999999:00:00,000\nx\n", TextKind::srt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind<IngestFailure>(), IngestFailure::Parser);
}

TEST(TextPlaces, ReadTextSpellsWhatAReaderSees) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"&Aring;se L&uuml;nd &amp; co", "\u00c5se L\u00fcnd & co"},
      {"&#197;se &#x4C;und &#0;", "\u00c5se Lund \uFFFD"},
      {"\u00c5\u200bse Lu\u00adnd, Bo\u2060b", "\u00c5se Lund, Bob"},
      {"%C3%85se%20Lund at 100%25, 50% off", "\u00c5se Lund at 100%25, 50% off"},
      {"AT&T; &unknown; & x &amp;lt;", "AT&T; &unknown; & x &lt;"},
      // Not inside a word, or shaping the letters of its script: they stay.
      {"a \u200b b \u200bc", "a \u200b b c"},
      {"\U0001F469\u200d\U0001F4BB", "\U0001F469\u200d\U0001F4BB"},
      {"\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645",
       "\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645"},
  };
  for (const auto& [source, read] : cases) EXPECT_EQ(read_text(source), read) << source;
  // Plain text and SubRip spell out only the references of a name's or an address's characters.
  EXPECT_EQ(read_text("AT&amp;T &lt;3 &Aring;se ase&#64;x.org", References::letters),
            "AT&amp;T &lt;3 \u00c5se ase@x.org");
  // A reference is never cut: the name "Ann & <Bo>: " ends after its last one.
  const std::string written = "Ann &amp; &lt;Bo&gt;: hi";
  EXPECT_EQ(read_prefix_length(written, 12), 22u);
  EXPECT_EQ(read_prefix_length(written, 5), 9u);
}

// What the import stores is the read text: a name written with references, split by invisible
// characters or escaped is stored as a reader sees it, and nothing of a data: URI is.
TEST(TextPlaces, TheImportStoresTheReadText) {
  const std::string name = "\u00c5se Lund";
  auto md = parse_markdown_document(
                "# &Aring;se Lund\n\nSaid by \u00c5\u200bse Lund.\n\n"
                "![p](data:image/png;base64,QcOFc2UgTHVuZA==) <!-- \u00c5se Lund -->\n")
                .value();
  ASSERT_EQ(md.size(), 2u);
  EXPECT_EQ(md[0].text, "# " + name);
  EXPECT_EQ(md[1].text, "Said by " + name + ".\n\n![p]() ");
  EXPECT_EQ(md[1].heading, name);
  auto vtt =
      parse_vtt("WEBVTT\n\n00:01.000 --> 00:02.000\n<v &#197;se Lund>Hi &#197;se Lu\u00adnd\n")
          .value();
  ASSERT_EQ(vtt.size(), 1u);
  EXPECT_EQ(vtt[0].text, "Hi " + name);
  EXPECT_EQ(vtt[0].speaker, name);
  auto srt = parse_srt("1\n00:00:01,000 --> 00:00:02,000\n<i>&Aring;se</i> L%75nd\n").value();
  ASSERT_EQ(srt.size(), 1u);
  EXPECT_EQ(srt[0].text, name);
  auto txt = parse_plain_text("https://example.net/%C3%85se%20Lund\n\ndata:,%C3%85se");
  ASSERT_EQ(txt.size(), 1u);
  EXPECT_EQ(txt[0].text, "https://example.net/" + name);
}

}  // namespace
}  // namespace tolvanmere::ingest
