// The text rules of the language-model passes, as tables: quote stripping, category letters,
// reply objects, numbered lines carried across chunks, the excerpt's chunk plan, pseudonym code
// shapes, the second-pass reply's limits and order, the case-blind context excerpt, and the
// grammars sent unchanged.
#include <gtest/gtest.h>

#include "pii/llm_text.hpp"
#include "pii/resolve.hpp"
#include "pii/run.hpp"
#include "pii/second_pass.hpp"
#include "pii/vocabulary_pass.hpp"

namespace tolvanmere::pii {
namespace {

using exports::PiiCategory;

// Pairs are taken off until none is left, so a double pair around a single one goes in two rounds,
// and blanks inside are trimmed. A lone quote stays, and so does a pair with nothing but blanks in
// it, as stripping would leave an empty text.
TEST(LlmTextTest, StripQuotes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\u201cAnna\u201d", "Anna"},
      {"\"'Anna'\"", "Anna"},
      {"\u201eAnna\u201c", "Anna"},
      {"\"Anna", "\"Anna"},
      {"\"\"", "\"\""},
      {"\"", "\""},
      {"\"  Anna Berg \"", "Anna Berg"},
      {"\"   \"", "\"   \""},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(strip_quotes(text), expected) << text;
}

// A letter must be a capital, with blanks around it allowed, so " X " is read and "p" is not. The
// lower-case word "person" is accepted as a full category name.
TEST(LlmTextTest, CategoryLetters) {
  const std::vector<std::pair<std::string, std::optional<PiiCategory>>> cases = {
      {"T", PiiCategory::PHONE},   {"G", PiiCategory::AGE},
      {" X ", PiiCategory::OTHER}, {"person", PiiCategory::PERSON},
      {"E", PiiCategory::EMAIL},   {"p", std::nullopt},
      {"PP", std::nullopt},        {"", std::nullopt},
      {"Z", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(category_from_letter(text), expected) << text;
}

TEST(LlmTextTest, ReplyObjects) {
  // The three reasons differ by the braces: no opening one, an opening one without a closing one,
  // and a closing one that comes before the opening one.
  const std::vector<std::pair<std::string, std::string>> unusable = {
      {"", "no JSON object in reply"},
      {"nothing here", "no JSON object in reply"},
      {"{\"f\":[", "unterminated JSON object"},
      {"} and then {", "malformed JSON"},
  };
  for (const auto& [reply, reason] : unusable) {
    EXPECT_EQ(extract_json_object(reply).error(), reason) << reply;
    EXPECT_EQ(read_control_reply(reply, "[0] x").unusable, reason) << reply;
  }
  EXPECT_EQ(*extract_json_object("Sure: {\"m\":[]} bye"), "{\"m\":[]}");
  // In the first reply the text from the first to the last brace holds two objects, which is not
  // valid JSON. The others lack "f", give it twice, or have a row with seven items, a row that is
  // an object or a line number that is a fraction.
  const std::vector<std::string> bad_objects = {
      R"({"f":[]} {"f":[]})",  R"({"g":[]})",
      R"({"f":[],"f":[]})",    R"({"f":[[0,"a","m","P","r","h","extra"]]})",
      R"({"f":[{"line":0}]})", R"({"f":[[0.5,"a","m","P","r","h"]]})"};
  for (const std::string& reply : bad_objects) {
    const ControlReply read = read_control_reply(reply, "[0] a");
    ASSERT_TRUE(read.unusable) << reply;
    EXPECT_TRUE(read.unusable->starts_with("json: ")) << *read.unusable;
  }
  const ControlReply extra =
      read_control_reply(R"(ok {"x":1,"f":[[-4,"a","m","P","r","h"]]})", "[3] b\n[7] a");
  EXPECT_FALSE(extra.unusable);
  ASSERT_EQ(extra.findings.size(), 1u);
  EXPECT_EQ(extra.findings[0].index, 7u) << "a negative index is searched for";
}

TEST(LlmTextTest, CodeShapes) {
  // The accepted shapes are one to six capitals followed by one to three digits with nothing
  // between or after: "ABCDEF123" is the longest, and "ABCDEFG1" and "P1234" are each one too
  // long. Capitals outside ASCII count as well.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"P1", true},     {"ORG12", true},     {"\u00c9LV22", true}, {"ABCDEF123", true},
      {"P1234", false}, {"ABCDEFG1", false}, {"Pa1", false},       {"12AB", false},
      {"P 1", false},   {"P", false},        {"p1", false},        {"P1A", false},
  };
  for (const auto& [surface, code] : cases) EXPECT_EQ(has_code_shape(surface), code) << surface;
}

TEST(LlmTextTest, SecondPassReplyLimitsAndOrder) {
  std::string chunk = "[0] " + std::string(161, 'x') + " y" + std::string(160, 'z');
  std::string rows;
  for (int i = 0; i < 75; ++i) {
    chunk += "\n[" + std::to_string(i + 1) + "] name" + std::to_string(i);
    // Row i names the line that holds its surface, so no row can be lost for a wrong place and the
    // 60 comes from the limit.
    rows += (i ? "," : "") + std::string("[") + std::to_string(i + 1) + ",\"name" +
            std::to_string(i) + "\",\"m\",\"P\",\"r\",\"l\"]";
  }
  const ControlReply many = read_control_reply("{\"f\":[" + rows + "]}", chunk);
  EXPECT_EQ(many.findings.size(), 60u) << "rows after the 60th are not read";

  const std::string long_rows = "{\"f\":[[0,\"" + std::string(161, 'x') +
                                "\",\"m\",\"P\",\"\",\"h\"],[0,\"" + std::string(160, 'z') +
                                "\",\"m\",\"P\",\"\",\"h\"]]}";
  const ControlReply lengths = read_control_reply(long_rows, chunk);
  ASSERT_EQ(lengths.findings.size(), 1u);
  EXPECT_EQ(lengths.findings[0].surface.size(), 160u);

  // The first three rows have kinds that do not match exactly and are dropped. The fourth repeats
  // their line and surface, so it would be lost as a duplicate if dropped rows were remembered.
  const ControlReply kinds = read_control_reply(
      R"({"f":[[0,"a","M","P","","h"],[0,"a"," m","P","","h"],[0,"a","missed","P","","h"],)"
      R"([0,"a","i","P","","HIGH"],[0,"b","m","P","","medium"],[0,"c","m","P","",""]]})",
      "[0] a b c");
  ASSERT_EQ(kinds.findings.size(), 3u) << "only exact kind names read; a bad kind is not seen";
  // "HIGH" and the empty text are not severity names and fall back to medium, the same as the row
  // that says so.
  for (const Finding& f : kinds.findings) EXPECT_EQ(f.severity, FindingSeverity::medium);
  EXPECT_EQ(kinds.findings[0].kind, FindingKind::indirect_identifier);

  std::vector<Finding> findings = {{3, "a", {}, {}, {}, FindingSeverity::low},
                                   {9, "b", {}, {}, {}, FindingSeverity::high},
                                   {2, "c", {}, {}, {}, FindingSeverity::high},
                                   {1, "d", {}, {}, {}, FindingSeverity::medium}};
  order_findings(findings);
  std::string order;
  for (const Finding& f : findings) order += f.surface;
  EXPECT_EQ(order, "cbda");
}

TEST(LlmTextTest, LongLinesAreCarriedWithTheirNumber) {
  const std::vector<std::string> lines = {"[12] one two three four five six seven", "[3] ok",
                                          "no number at all here"};
  // The number and its blank take 5 of the 16 bytes and leave 11: "one two " fits with 8, adding
  // "three" would make 13, and "three four " fills the 11 exactly. The blank stays at the end of
  // its piece, so no text is lost.
  const auto carried = carry_long_lines(lines, 16);
  ASSERT_TRUE(carried);
  std::string joined;
  for (const std::string& piece : *carried) {
    EXPECT_LE(piece.size(), 16u) << piece;
    joined += piece + "|";
  }
  EXPECT_EQ(joined,
            "[12] one two |[12] three four |[12] five six |[12] seven|[3] ok|no number at |all "
            "here|");
  EXPECT_FALSE(carry_long_lines({"[123456] word"}, 9)) << "no room for the number and a character";
  // The prefix takes 4 bytes and each accented letter 2, so a limit of 6 leaves room for just one
  // letter.
  EXPECT_EQ(*carry_long_lines({"[1] éé"}, 6), (std::vector<std::string>{"[1] é", "[1] é"}))
      << "never inside a character";
}

TEST(LlmTextTest, ExcerptChunkPlan) {
  const std::vector<std::string> ten(10, "[1] " + std::string(96, 'a'));
  const auto one = plan_excerpt_chunks(ten, 12000);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u) << "10 lines of 100 bytes fit the first chunk of 6,000";
  EXPECT_TRUE(plan_excerpt_chunks(ten, 0)->empty());

  // Two lines and their line break take 201 bytes, one over the first chunk's 200. Later chunks
  // hold three lines in 302 bytes, as four would take 403, so the nine lines left make three more
  // chunks.
  const auto three = plan_excerpt_chunks(ten, 400);
  ASSERT_TRUE(three);
  ASSERT_EQ(three->size(), 4u);  // 1 line at 200 bytes, then 3 lines per 400 bytes
  EXPECT_EQ((*three)[0], ten[0]);
  EXPECT_EQ((*three)[1], ten[0] + "\n" + ten[0] + "\n" + ten[0]);

  // A first line longer than the first chunk goes on into the later ones.
  const std::string first = "[0] " + std::string(30, 'b') + " " + std::string(30, 'c') + " end";
  const auto carried = plan_excerpt_chunks({first, "[1] next"}, 80);
  ASSERT_TRUE(carried);
  EXPECT_EQ(*carried, (std::vector<std::string>{"[0] " + std::string(30, 'b') + " ",
                                                "[0] " + std::string(30, 'c') + " end\n[1] next"}));
}

TEST(LlmTextTest, PseudonymisedExcerptReplacesExactMentionsOfCodedEntities) {
  auto entity = [](std::string id, std::string code, EntityStatus status, std::string form,
                   std::optional<std::string> label = std::nullopt) {
    PiiEntity e;
    e.id = std::move(id);
    e.code = std::move(code);
    e.status = status;
    e.label = std::move(label);
    e.canonical = form;
    e.variants.push_back(*make_variant(form, PiiSource::manual));
    return e;
  };
  // The four entities cover a code without a label, a label with blanks around it, a status that
  // is not coded, and a label of blanks alone.
  const std::vector<PiiEntity> entities = {
      entity("person-1", "P1", EntityStatus::coded, "Anna Berg"),
      entity("org-1", "ORG1", EntityStatus::coded, "Oxfam", " the charity "),
      entity("person-2", "P2", EntityStatus::suggested, "Ben"),
      entity("location-1", "LOC1", EntityStatus::coded, "Leeds", "  ")};
  const std::vector<SegmentText> segments = {
      {"  😀 Anna Berg met Ben at Oxfam.\nAnna Berg left.  ", 4},
      {"\t ", 5},
      {"anna berg and berg in Leeds", 7}};
  // Ordinals count from 0, so this leaves the second mention of person-1 in segment 4 as it is.
  // The override is tied to that segment, and the mention in segment 7 is still replaced.
  OccurrenceOverride exclude;
  exclude.entity_id = "person-1";
  exclude.surface_norm = "anna berg";
  exclude.ordinal = 1;
  const auto lines = build_pseudonymized_excerpt(segments, entities, {{4, exclude}});
  // A label goes in exactly as written, hence the double blank, and a blank label gives way to the
  // code. The suggested entity stays in clear, a line break becomes a blank, and the blank segment
  // 5 gives no line.
  EXPECT_EQ(lines, (std::vector<std::string>{"[4] 😀 P1 met Ben at  the charity . Anna Berg left.",
                                             "[7] P1 and berg in LOC1"}));
}

// The cut keeps up to 60 characters on each side of the match: of the 70 before it, the first 10
// go, which leaves 25 and 35, and of the 70 after it, 60 stay.
TEST(LlmTextTest, ContextExcerptIsCutAroundTheOccurrence) {
  auto repeat = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  // İ lower-cases to two characters; the cut still counts the text's own characters.
  EXPECT_EQ(context_excerpt(repeat("İ", 35) + repeat("a", 35) + "Anna" + repeat("b", 70), "ANNA"),
            repeat("İ", 25) + repeat("a", 35) + "Anna" + repeat("b", 60));
  EXPECT_EQ(context_excerpt("Anna met Ben", "ben"), "Anna met Ben");
  // When the surface is not found, the first 120 characters are returned.
  EXPECT_EQ(context_excerpt(std::string(130, 'x'), "nobody"), std::string(120, 'x'));
  // The number in brackets is the one given with the segment, not its place in the list, so the
  // blank segment leaves a gap from 3 to 5.
  EXPECT_EQ(indexed_lines({{" a\nb ", 3}, {"  ", 4}, {"c", 5}}),
            (std::vector<std::string>{"[3] a b", "[5] c"}));
}

TEST(LlmTextTest, GrammarsAreSentAsWritten) {
  // The sizes are those of the constants as compiled in, so a byte added to or taken from a
  // grammar fails here, and a deliberate change has to bring its new size along.
  EXPECT_EQ(kMentionGrammar.size(), 686u);
  EXPECT_EQ(kDecisionGrammar.size(), 672u);
  EXPECT_EQ(kFindingGrammar.size(), 746u);
  EXPECT_TRUE(kFindingGrammar.ends_with("\"\\\"OTHER\\\"\"\n"));
}

}  // namespace
}  // namespace tolvanmere::pii
