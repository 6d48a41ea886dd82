// The shared table of normalisation, word-token and mention cases; the interface's matcher is
// held to the same file, so both sides find the same occurrences with the same ordinals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "pii/mentions.hpp"
#include "pii/normalize.hpp"
#include "pii/word_break.hpp"

namespace tolvanmere::testing {
namespace {

using nlohmann::json;

// The table is parsed on the first call and then shared by all the table tests. A file that cannot
// be opened reads as empty input, which makes the parse throw, so a missing fixture fails the
// tests instead of giving them no cases.
const json& cases() {
  static const json table = [] {
    std::ifstream in(std::string(TOLVANMERE_SOURCE_DIR) + "/tests/fixtures/pii/mention_cases.json");
    return json::parse(in);
  }();
  return table;
}

// Builds an entity the way the matcher needs it. The norm is computed here, not read from the
// table, so the forms and the swept text go through the same normalisation. Only the fields the
// sweep tests use are filled.
exports::PiiEntity entity_from(const json& item) {
  exports::PiiEntity entity;
  entity.id = item.at("id").get<std::string>();
  const std::string status = item.at("status").get<std::string>();
  // Any word other than "coded" or "excluded" is read as suggested.
  entity.status = status == "coded"      ? exports::EntityStatus::coded
                  : status == "excluded" ? exports::EntityStatus::excluded
                                         : exports::EntityStatus::suggested;
  for (const json& v : item.at("variants")) {
    exports::Variant variant;
    variant.text = v.at("text").get<std::string>();
    variant.norm = pii::normalize_for_matching(variant.text);
    variant.sweep_safe = v.at("sweep_safe").get<bool>();
    variant.source = "manual";
    entity.variants.push_back(std::move(variant));
  }
  return entity;
}

// The keys must be those of the table's mention objects, because the tests compare whole objects
// and an extra or missing key fails.
json mention_json(const pii::EntityMention& m) {
  return json{{"entity_id", m.entity_id},
              {"char_start", m.char_start},
              {"char_end", m.char_end},
              {"surface", m.surface},
              {"surface_norm", m.surface_norm},
              {"ordinal", m.ordinal},
              {"confidence", std::string(pii::confidence_name(m.confidence))},
              {"accepted", m.accepted}};
}

TEST(SharedMentionTable, NormalisesEveryInput) {
  for (const json& c : cases().at("normalize")) {
    const std::string input = c.at("input").get<std::string>();
    EXPECT_EQ(pii::normalize_for_matching(input), c.at("norm").get<std::string>())
        << "input: " << input;
  }
}

TEST(SharedMentionTable, CutsWordTokensWithUtf16Offsets) {
  for (const json& c : cases().at("tokenize")) {
    const std::string text = c.at("text").get<std::string>();
    // The tokens are gathered as [text, start, end] triples and compared as one array, so a
    // missing, extra or misplaced token fails too.
    json got = json::array();
    for (const pii::WordToken& token : pii::tokenize_for_matching(text)) {
      got.push_back(json::array({token.text, token.start, token.end}));
      // The table holds no norm for tokens, so each one is checked against the normaliser, which
      // has its own cases above.
      EXPECT_EQ(token.norm, pii::normalize_for_matching(token.text));
    }
    EXPECT_EQ(got, c.at("tokens")) << "text: " << text;
  }
}

TEST(SharedMentionTable, FindsTheSameMentions) {
  for (const json& c : cases().at("mentions")) {
    std::vector<exports::PiiEntity> entities;
    for (const json& e : c.at("entities")) entities.push_back(entity_from(e));
    std::vector<exports::OccurrenceOverride> decisions;
    // A case without overrides is swept with no decisions.
    for (const json& o : c.value("overrides", json::array())) {
      exports::OccurrenceOverride decision;
      decision.entity_id = o.at("entity_id").get<std::string>();
      decision.surface_norm = o.at("surface_norm").get<std::string>();
      decision.ordinal = o.at("ordinal").get<std::int64_t>();
      // Every word but "include" becomes an exclude.
      decision.include = o.at("decision") == "include";
      decisions.push_back(std::move(decision));
    }
    const pii::SurfaceIndex index = pii::build_surface_index(entities);
    json got = json::array();
    for (const pii::EntityMention& m :
         pii::find_entity_mentions(index, c.at("text").get<std::string>(), decisions)) {
      got.push_back(mention_json(m));
    }
    EXPECT_EQ(got, c.at("mentions")) << c.at("name").get<std::string>();
  }
}

// The forms table: one registry, every row's text swept with it; the sure mentions replaced by
// a mark give the row's coded text, and a held row has its form found with the reason given.
TEST(SharedMentionTable, CodesEveryFormOfTheFormsTable) {
  const json& forms = cases().at("forms");
  std::vector<exports::PiiEntity> entities;
  for (const json& e : forms.at("entities")) entities.push_back(entity_from(e));
  const pii::SurfaceIndex index = pii::build_surface_index(entities);
  for (const json& row : forms.at("rows")) {
    const std::string text = row.at("text").get<std::string>();
    std::string coded;
    // The UTF-16 position just after the last replaced mention. With "Hi Anna." and a sure mention
    // from 3 to 7, the loop appends "Hi " and the mark and sets this to 7; the slice after the
    // loop adds the full stop.
    std::uint64_t at = 0;
    std::vector<std::string> held;
    // The stitching relies on mentions that come in text order and do not overlap.
    for (const pii::EntityMention& m : pii::find_entity_mentions(index, text, {})) {
      if (m.confidence != pii::MentionConfidence::exact) {
        // The position is not moved for an unsure mention, so the next slice carries its words
        // unchanged into the coded text.
        held.emplace_back(pii::confidence_name(m.confidence));
        continue;
      }
      coded += pii::utf16_slice(text, at, m.char_start) + "\u25A0";
      at = m.char_end;
    }
    // Adds what follows the last sure mention, or the whole text when there was none.
    coded += pii::utf16_slice(text, at, pii::utf16_length(text));
    const std::string form =
        row.at("language").get<std::string>() + ": " + row.at("form").get<std::string>();
    EXPECT_EQ(coded, row.at("coded").get<std::string>()) << form;
    // A row names at most one reason, so a second unsure mention fails it, and a row without one
    // must have no unsure mention at all.
    const std::vector<std::string> reasons =
        row.contains("held") ? std::vector<std::string>{row.at("held").get<std::string>()}
                             : std::vector<std::string>{};
    EXPECT_EQ(held, reasons) << form;
  }
}

// The interface cuts words over a copy of ICU's property table; a newer ICU changes the table,
// and this test then names the file to regenerate.
TEST(WordBreakTable, InterfaceCopyMatchesIcu) {
  const std::string path = std::string(TOLVANMERE_SOURCE_DIR) + "/ui/src/privacy/wordBreakTable.ts";
  const std::string expected = pii::word_break_table_module();
  // With the variable set, the file is rewritten before it is read back, so the same run compares
  // the new content.
  if (const char* write = std::getenv("TOLVANMERE_WRITE_WORD_BREAK_TABLE");
      write && *write == '1') {
    // The temporary stream closes at the end of this statement, so the read below sees the
    // complete file.
    std::ofstream(path) << expected;
  }
  std::ifstream in(path);
  std::stringstream committed;
  committed << in.rdbuf();
  // Comparing to a bool keeps both full modules out of the failure output.
  EXPECT_TRUE(committed.str() == expected)
      << path << " differs from this ICU; run pii_test with TOLVANMERE_WRITE_WORD_BREAK_TABLE=1";
}

}  // namespace
}  // namespace tolvanmere::testing
