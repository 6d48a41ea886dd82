// Candidate terms from free text, and the common-word lookups they rest on.
#include <gtest/gtest.h>

#include <algorithm>

#include "ingest/vocab_candidates.hpp"
#include "ingest/word_lists.hpp"

namespace tolvanmere::ingest {
namespace {

TEST(WordRanks, ListsParseAndLookupsCombinePieces) {
  WordRanks english = parse_word_ranks("the\r\ncd\nrom\ncd\nit's\nit\n");
  WordRanks dutch = parse_word_ranks("de\nthe\ncd-rom\n");
  EXPECT_EQ(english.at("cd"), 2u);  // a repeated word keeps its first rank
  EXPECT_EQ(english.at("it"), 6u);
  struct Case {
    std::string word;
    const WordRanks* language;
    std::optional<std::uint32_t> rank;
  };
  // With a language list, the better of the two lists' ranks wins: "the" is 1 in English and 2 in
  // Dutch, which also needs the carriage return after the English "the" to be dropped. One unknown
  // piece, as in "cd-xyz", leaves the whole word without a rank.
  for (const Case& c : std::vector<Case>{
           {"the", &dutch, 1u},       // the smaller of two ranks
           {"cd-rom", &dutch, 3u},    // listed whole
           {"cd-rom", nullptr, 3u},   // pieces cd (2) and rom (3): the larger
           {"cd--rom", nullptr, 3u},  // an empty piece is ignored
           {"cd-xyz", nullptr, std::nullopt},
           {"it\u2019s", nullptr, 5u},  // U+2019 reads as an apostrophe
           {"zzz", &dutch, std::nullopt},
       }) {
    EXPECT_EQ(common_rank(english, c.language, c.word), c.rank) << c.word;
  }
  // The exact lookup does not fall back on the pieces, so a word that common_rank places at 3 has
  // no rank here.
  EXPECT_EQ(common_rank_exact(english, nullptr, "cd-rom"), std::nullopt);
}

TEST(WordRanks, EmbeddedListsAreRankedByFrequency) {
  const auto& table = common_word_ranks();
  ASSERT_EQ(table.size(), 4u);
  for (const char* code : {"nl", "fr", "en", "de"}) EXPECT_GT(table.at(code).size(), 5000u) << code;
  EXPECT_EQ(table.at("en").at("the"), 3u);
  EXPECT_EQ(table.at("nl").at("ik"), 1u);
  // Both calls must return the same object, not an equal copy.
  EXPECT_EQ(&common_word_ranks(), &table);
}

// Compares the term exactly, case included, and returns null when it is absent. The pointer leads
// into result.candidates, so the result must be a named variable that outlives it.
const VocabCandidate* find(const VocabCandidates& result, const std::string& term) {
  auto it = std::find_if(result.candidates.begin(), result.candidates.end(),
                         [&](const VocabCandidate& c) { return c.term == term; });
  return it == result.candidates.end() ? nullptr : &*it;
}

TEST(Candidates, NamesAcronymsAndTitles) {
  auto result =
      extract_vocab_candidates({"Dr. Vandersloot arrived with the MP3 files and an mp3 player.\n"
                                "Yesterday we met Pieter van der Zwalm in the office.\n"
                                "then Quorvik said that NASA and Blemtor Quasky agreed."},
                               "en");
  const VocabCandidate* title = find(result, "Vandersloot");
  // Stops the test on a null pointer, before the next line reads through it. The title "Dr." is
  // not part of the term.
  ASSERT_TRUE(title);
  EXPECT_EQ(title->kind, CandidateKind::Name);
  const VocabCandidate* mp3 = find(result, "MP3");
  ASSERT_TRUE(mp3);
  EXPECT_EQ(mp3->kind, CandidateKind::Acronym);
  EXPECT_FALSE(find(result, "mp3"));
  // The lower-case particles between two capitalised words stay inside the name.
  ASSERT_TRUE(find(result, "Pieter van der Zwalm"));
  EXPECT_EQ(find(result, "Pieter van der Zwalm")->kind, CandidateKind::Name);
  ASSERT_TRUE(find(result, "Blemtor Quasky"));
  EXPECT_TRUE(find(result, "Quorvik"));
  // A capital at the start of a line does not make an ordinary word a name.
  EXPECT_FALSE(find(result, "Yesterday"));
}

TEST(Candidates, OnlyTheFirstTwoMebibytesOfTextAreRead) {
  const std::string filler_line = "we met in the office and talked about the plan again.\n";
  // Filler lines of 54 bytes then bring this text to between 65 and 118 bytes short of the bound.
  // The second text has "Zentrovak spoke. " within its first 57 bytes, so that name fits wherever
  // the filler stops.
  std::string before = "Then Quorvik Blemtor said hello to NASA.\n";
  while (before.size() + filler_line.size() < kMaxCandidateTextBytes - 64) before += filler_line;
  // The bound falls inside the second text: its tail, and the third text, are not read.
  std::string crossing = std::string(40, ' ') + "Zentrovak spoke. ";
  // The run of x covers bytes 58 to 157 of this text, so the cut, at most 118 bytes in, lands
  // inside it and never reaches Vandermolt. Changing the lengths of the filler, the spaces or the
  // run can move the cut onto a name.
  crossing += std::string(100, 'x') + " Vandermolt spoke.";
  const std::string after = "Then Plastrovy answered.";
  auto result = extract_vocab_candidates({before, crossing, after}, "en");
  EXPECT_TRUE(find(result, "Quorvik Blemtor"));
  EXPECT_TRUE(find(result, "Zentrovak"));
  EXPECT_FALSE(find(result, "Vandermolt"));
  EXPECT_FALSE(find(result, "Plastrovy"));
}

TEST(Candidates, LongRunsSplitAndBrokenWordsAreSkipped) {
  auto result = extract_vocab_candidates(
      {"we saw Xavorn Brimtel Quellor Zandrux Vemkor Plithan there, and the Zorblax-\n"
       "Quibbitz went home."},
      "en");
  for (const char* name : {"Xavorn", "Brimtel", "Quellor", "Zandrux", "Vemkor", "Plithan"}) {
    EXPECT_TRUE(find(result, name)) << name;
  }
  // A word broken by a hyphen at the line end gives no candidate from either half, even though
  // both are capitalised.
  EXPECT_FALSE(find(result, "Zorblax"));
  EXPECT_FALSE(find(result, "Quibbitz"));
}

TEST(Candidates, ElisionAndSingleNamesInsideLongerOnes) {
  auto french = extract_vocab_candidates({"nous parlons de l'Ezrovie aujourd'hui"}, "fr");
  // The elided article is taken off, so the term is the name without its "l'".
  EXPECT_TRUE(find(french, "Ezrovie"));
  auto merged = extract_vocab_candidates(
      {"then Zwalmer spoke. later we met Pieter Zwalmer and Anna Zwalmer."}, "en");
  // The lone mention is not listed by itself but counted for each longer name that contains it:
  // one full mention plus the lone one gives 2 for Pieter and 2 for Anna.
  EXPECT_FALSE(find(merged, "Zwalmer"));
  ASSERT_TRUE(find(merged, "Pieter Zwalmer"));
  EXPECT_EQ(find(merged, "Pieter Zwalmer")->count, 2u);
  EXPECT_EQ(find(merged, "Anna Zwalmer")->count, 2u);
}

TEST(Candidates, RareWordsNeedALanguageList) {
  // Too short for the detector to be sure, so the hint decides.
  std::string text = "glorptastic uses quantumflux";
  auto english = extract_vocab_candidates({text}, "en");
  // The word is in lower case, so neither the name nor the acronym rule can account for it.
  ASSERT_TRUE(find(english, "glorptastic"));
  EXPECT_EQ(find(english, "glorptastic")->kind, CandidateKind::RareWord);
  EXPECT_FALSE(find(english, "uses"));
  // An Italian text has no list: the detected language overrides the hint and counts nowhere.
  auto italian = extract_vocab_candidates(
      {"Il rendimento glorptastico della riunione di ieri è stato discusso a lungo con tutti i "
       "colleghi dell'ufficio, che hanno apprezzato molto il lavoro svolto."},
      "en");
  EXPECT_FALSE(find(italian, "glorptastico"));
  EXPECT_EQ(italian.language, std::nullopt);
}

TEST(Candidates, LanguageComesFromDetectionOrTheTrimmedHint) {
  // Without any text the hint is not reported as the language.
  EXPECT_EQ(extract_vocab_candidates({}, "en").language, std::nullopt);
  EXPECT_TRUE(extract_vocab_candidates({"", ""}, std::nullopt).candidates.empty());
  EXPECT_EQ(extract_vocab_candidates({"Zorp Blim"}, "  nl ").language, "nl");
  EXPECT_EQ(extract_vocab_candidates({"Zorp Blim"}, "   ").language, std::nullopt);
  auto detected = extract_vocab_candidates(
      {"De vergadering van gisteren ging over de nieuwe plannen voor het project en de "
       "planning van volgend jaar. Iedereen was het eens met het voorstel."},
      "en");
  // A confident detection wins over the hint, which says English here.
  EXPECT_EQ(detected.language, "nl");
}

TEST(Candidates, AtMostOneHundredFiftyBestFirst) {
  std::string text = "we met";
  // Ten first letters by sixteen second letters make 160 different names, ten over the limit. The
  // lower-case "and" keeps neighbours from joining into one longer name.
  for (char a = 'b'; a <= 'k'; ++a) {
    for (char b = 'b'; b <= 'q'; ++b) text += std::string(" and Zq") + a + b + "vorn";
  }
  text += " and Zqbbvorn and Zqbbvorn";
  auto result = extract_vocab_candidates({text}, "en");
  ASSERT_EQ(result.candidates.size(), 150u);
  EXPECT_EQ(result.candidates.front().term, "Zqbbvorn");
  // Once from the loops and twice from the line added after them. The other names have a count of
  // 1, so this one must come first.
  EXPECT_EQ(result.candidates.front().count, 3u);
  // The ordered type keeps the keys as they were written, which lets the dump below be compared as
  // text.
  nlohmann::ordered_json json = result;
  EXPECT_EQ(json["language"], "en");
  EXPECT_EQ(json["candidates"][0].dump(), R"({"term":"Zqbbvorn","kind":"name","count":3})");
}

}  // namespace
}  // namespace tolvanmere::ingest
