// The tokenizer.json reader: SentencePiece's own encodings of generated models as the reference,
// and small hand-written files for offsets, special and unknown tokens, splits and errors.
#include "tokenizer/tokenizer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "support/test_support.hpp"

namespace {

using namespace tolvanmere::tokenizer;
using nlohmann::json;
using tolvanmere::testing::read_file;
using tolvanmere::testing::TempDir;

const std::string kSpace = "\xE2\x96\x81";
using Offsets = std::vector<std::pair<size_t, size_t>>;

class SentencePieceReference : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    ASSERT_EQ(tolvanmere::testing::run_python(TOLVANMERE_SOURCE_DIR
                                              "/scripts/fixtures/tokenizer_test_files.py",
                                              {dir_->path().string()}),
              0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static TempDir* dir_;
};
TempDir* SentencePieceReference::dir_ = nullptr;

TEST_F(SentencePieceReference, EncodesAndDecodesAsSentencePieceDoes) {
  json reference = json::parse(read_file(*dir_ / "reference.json"));
  for (std::string name : {"unigram", "unigram_bytes"}) {
    auto tokenizer = Tokenizer::from_file(*dir_ / (name + ".json"));
    ASSERT_TRUE(tokenizer) << tokenizer.error();
    int32_t unk = *tokenizer->unk_id();
    for (const auto& sample : reference.at(name)) {
      auto text = sample.at("text").get<std::string>();
      auto expected = sample.at("ids").get<std::vector<int32_t>>();
      Encoding encoding = tokenizer->encode(text, false);
      EXPECT_EQ(encoding.ids, expected) << name << ": " << text;
      ASSERT_EQ(encoding.offsets.size(), encoding.ids.size());
      size_t previous_end = 0;
      for (auto [start, end] : encoding.offsets) {
        EXPECT_LE(start, end);
        EXPECT_LE(end, text.size());
        EXPECT_LE(previous_end, end) << name << ": " << text;
        previous_end = end;
      }
      if (std::find(expected.begin(), expected.end(), unk) == expected.end()) {
        EXPECT_EQ(tokenizer->decode(encoding.ids, true), sample.at("decoded").get<std::string>())
            << name << ": " << text;
      }
      Encoding wrapped = tokenizer->encode(text, true);
      ASSERT_EQ(wrapped.ids.size(), expected.size() + 2);
      EXPECT_EQ(wrapped.tokens.front(), "<s>");
      EXPECT_EQ(wrapped.tokens.back(), "</s>");
      EXPECT_EQ(wrapped.special_tokens_mask.front(), 1);
      EXPECT_EQ(tokenizer->decode(wrapped.ids, true), tokenizer->decode(encoding.ids, true));
    }
  }
}

TEST_F(SentencePieceReference, NormalisedCharactersKeepTheirOriginalOffsets) {
  auto tokenizer = Tokenizer::from_file(*dir_ / "unigram.json");
  ASSERT_TRUE(tokenizer) << tokenizer.error();
  // Full-width letters normalise to ASCII; each token still points at the three-byte originals.
  std::string text = "\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3 and";  // "ＡＢＣ and"
  Encoding encoding = tokenizer->encode(text, false);
  ASSERT_FALSE(encoding.offsets.empty());
  for (size_t i = 0; i < encoding.offsets.size(); ++i) {
    auto [start, end] = encoding.offsets[i];
    if (start < 9 && start != end) {
      EXPECT_EQ(start % 3, 0u) << encoding.tokens[i];
      EXPECT_EQ(end % 3, 0u) << encoding.tokens[i];
    }
  }
  EXPECT_EQ(encoding.offsets.back().second, text.size());
}

// A user-perceived character of several code points is looked up whole and its replacement takes
// the range of its first code point, as the reference library aligns it: the space made of
// "\r\n" starts at the "\r", and the "é" composed of "e" + U+0301 covers the "e" alone.
TEST_F(SentencePieceReference, CharactersOfSeveralCodePointsTakeTheRangeOfTheirFirst) {
  auto tokenizer = Tokenizer::from_file(*dir_ / "unigram.json");
  ASSERT_TRUE(tokenizer) << tokenizer.error();
  struct Case {
    std::string text;
    size_t original;                 // where the character of several code points starts
    std::pair<size_t, size_t> word;  // the range of the tokens of the word it starts or ends
  };
  const std::vector<Case> cases = {
      {"line one\n\tline two\r\nline three", 18, {18, 24}},  // the third "line"
      {"Cafe\xCC\x81 owners", 3, {0, 4}},                    // "Café"
  };
  for (const Case& c : cases) {
    Encoding encoding = tokenizer->encode(c.text, false);
    // The tokens from the one holding the place back and forth to the word's edges ("▁").
    size_t at = 0;
    while (at < encoding.offsets.size() && encoding.offsets[at].second <= c.original) ++at;
    ASSERT_LT(at, encoding.offsets.size()) << c.text;
    EXPECT_EQ(encoding.offsets[at].first, c.original) << c.text << ": " << encoding.tokens[at];
    size_t first = at;
    while (first > 0 && !encoding.tokens[first].starts_with(kSpace)) --first;
    size_t last = at;
    while (last + 1 < encoding.tokens.size() && !encoding.tokens[last + 1].starts_with(kSpace)) {
      ++last;
    }
    EXPECT_EQ(std::make_pair(encoding.offsets[first].first, encoding.offsets[last].second), c.word)
        << c.text;
  }
}

// A hand-written Unigram file: every piece scored so that the cheapest path is plain to see.
json hand_file() {
  json vocab = json::array({{"<unk>", 0.0},
                            {"<s>", 0.0},
                            {"</s>", 0.0},
                            {kSpace, -2.0},
                            {kSpace + "the", -1.0},
                            {kSpace + "caf", -1.0},
                            {"\xC3\xA9", -2.0},
                            {"a", -3.0},
                            {"c", -3.0},
                            {"f", -3.0},
                            {"e", -3.0},
                            {"h", -3.0},
                            {"t", -3.0}});
  auto added = [](int id, std::string content, bool lstrip) {
    return json{{"id", id},         {"content", content}, {"single_word", false},
                {"lstrip", lstrip}, {"rstrip", false},    {"normalized", false},
                {"special", true}};
  };
  return json{
      {"added_tokens", json::array({added(0, "<unk>", false), added(1, "<s>", false),
                                    added(2, "</s>", false), added(13, "<mask>", true)})},
      {"normalizer", nullptr},
      {"pre_tokenizer",
       {{"type", "Metaspace"},
        {"replacement", kSpace},
        {"prepend_scheme", "always"},
        {"split", true}}},
      {"post_processor",
       {{"type", "TemplateProcessing"},
        {"single", json::array({{{"SpecialToken", {{"id", "<s>"}, {"type_id", 0}}}},
                                {{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
                                {{"SpecialToken", {{"id", "</s>"}, {"type_id", 0}}}}})},
        {"special_tokens",
         {{"<s>", {{"id", "<s>"}, {"ids", {1}}, {"tokens", {"<s>"}}}},
          {"</s>", {{"id", "</s>"}, {"ids", {2}}, {"tokens", {"</s>"}}}}}}}},
      {"decoder", {{"type", "Metaspace"}, {"replacement", kSpace}, {"prepend_scheme", "always"}}},
      {"model", {{"type", "Unigram"}, {"unk_id", 0}, {"vocab", vocab}}}};
}

Tokenizer hand_tokenizer(const json& file = hand_file()) {
  auto tokenizer = Tokenizer::from_json(file.dump());
  EXPECT_TRUE(tokenizer) << tokenizer.error();
  return std::move(*tokenizer);
}

TEST(HandTokenizer, TokensOffsetsSpecialAndUnknownPieces) {
  Tokenizer tokenizer = hand_tokenizer();
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
    Offsets offsets;
    std::vector<uint8_t> special;
  };
  const Case cases[] = {
      // "é" is two bytes: its offsets cover both.
      {"the caf\xC3\xA9",
       {kSpace + "the", kSpace + "caf", "\xC3\xA9"},
       {{0, 3}, {3, 7}, {7, 9}},
       {0, 0, 0}},
      // Unknown characters in a row become one unknown token over all their bytes.
      {"the \xE6\xBC\xA2\xE5\xAD\x97",
       {kSpace + "the", kSpace, "<unk>"},
       {{0, 3}, {3, 4}, {4, 10}},
       {0, 0, 0}},
      // Special tokens in the text are split out before the rest is tokenised.
      {"<s>the</s>", {"<s>", kSpace + "the", "</s>"}, {{0, 3}, {3, 6}, {6, 10}}, {1, 0, 1}},
      // A left-stripping token swallows the space before it, and takes it into its range.
      {"the <mask>", {kSpace + "the", "<mask>"}, {{0, 3}, {3, 10}}, {0, 1}},
      {"", {}, {}, {}},
  };
  for (const auto& c : cases) {
    Encoding encoding = tokenizer.encode(c.text, false);
    EXPECT_EQ(encoding.tokens, c.tokens) << c.text;
    EXPECT_EQ(encoding.offsets, c.offsets) << c.text;
    EXPECT_EQ(encoding.special_tokens_mask, c.special) << c.text;
    ASSERT_EQ(encoding.ids.size(), encoding.tokens.size());
    for (size_t i = 0; i < encoding.ids.size(); ++i)
      EXPECT_EQ(tokenizer.id_to_token(encoding.ids[i]), encoding.tokens[i]);
  }
}

TEST(HandTokenizer, DecodesWithAndWithoutSpecialTokens) {
  Tokenizer tokenizer = hand_tokenizer();
  Encoding encoding = tokenizer.encode("the caf\xC3\xA9", true);
  EXPECT_EQ(encoding.ids, (std::vector<int32_t>{1, 4, 5, 6, 2}));
  EXPECT_EQ(encoding.offsets.front(), (std::pair<size_t, size_t>{0, 0}));
  EXPECT_EQ(tokenizer.decode(encoding.ids, true), "the caf\xC3\xA9");
  EXPECT_EQ(tokenizer.decode(encoding.ids, false), "<s> the caf\xC3\xA9</s>");
  // Ids outside the vocabulary are skipped rather than read.
  std::vector<int32_t> wild{4, 999, -5, 5};
  EXPECT_EQ(tokenizer.decode(wild, true), "the caf");
}

TEST(HandTokenizer, VocabularyLookups) {
  Tokenizer tokenizer = hand_tokenizer();
  EXPECT_EQ(tokenizer.vocab_size(false), 13u);
  // <unk>, <s> and </s> are already in the model; only <mask> adds to the count.
  EXPECT_EQ(tokenizer.vocab_size(true), 14u);
  EXPECT_EQ(tokenizer.token_to_id("<mask>"), 13);
  EXPECT_EQ(tokenizer.token_to_id(kSpace + "the"), 4);
  EXPECT_EQ(tokenizer.token_to_id("absent"), std::nullopt);
  EXPECT_EQ(tokenizer.id_to_token(13), "<mask>");
  EXPECT_EQ(tokenizer.id_to_token(14), std::nullopt);
  EXPECT_EQ(tokenizer.id_to_token(-1), std::nullopt);
  EXPECT_EQ(tokenizer.unk_id(), 0);
}

TEST(HandTokenizer, SplitBehavioursWithRegularExpressions) {
  // Every substring of the sample is one piece, so each pre-token comes back as one token.
  const std::string sample = "ab12-c--d";
  json vocab = json::array({{"<unk>", 0.0}});
  for (size_t i = 0; i < sample.size(); ++i)
    for (size_t n = 1; i + n <= sample.size(); ++n) vocab.push_back({sample.substr(i, n), -1.0});
  struct Case {
    std::string pattern;
    std::string behavior;
    bool invert;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"-", "Removed", false, {"ab12", "c", "d"}},
      {"-", "Isolated", false, {"ab12", "-", "c", "-", "-", "d"}},
      {"-", "MergedWithPrevious", false, {"ab12-", "c-", "-", "d"}},
      {"-", "MergedWithNext", false, {"ab12", "-c", "-", "-d"}},
      {"-", "Contiguous", false, {"ab12", "-", "c", "--", "d"}},
      {"-", "Removed", true, {"-", "-", "-"}},
      {"\\p{N}+", "Isolated", false, {"ab", "12", "-c--d"}},
  };
  for (const auto& c : cases) {
    json file = {{"pre_tokenizer",
                  {{"type", "Split"},
                   {"pattern", {{"Regex", c.pattern}}},
                   {"behavior", c.behavior},
                   {"invert", c.invert}}},
                 {"model", {{"type", "Unigram"}, {"unk_id", 0}, {"vocab", vocab}}}};
    Tokenizer tokenizer = hand_tokenizer(file);
    EXPECT_EQ(tokenizer.encode(sample, false).tokens, c.tokens) << c.pattern << " " << c.behavior;
  }
}

TEST(HandTokenizer, NormalisersRewriteTextAndKeepOffsets) {
  json file = hand_file();
  file["normalizer"] = {
      {"type", "Sequence"},
      {"normalizers",
       json::array({{{"type", "Strip"}, {"strip_left", true}, {"strip_right", true}},
                    {{"type", "Replace"}, {"pattern", {{"String", "THE"}}}, {"content", "the"}},
                    {{"type", "Replace"}, {"pattern", {{"Regex", " {2,}"}}}, {"content", " "}},
                    {{"type", "Lowercase"}}})}};
  Tokenizer tokenizer = hand_tokenizer(file);
  Encoding encoding = tokenizer.encode("  THE   CAF\xC3\x89 ", false);
  EXPECT_EQ(encoding.tokens,
            (std::vector<std::string>{kSpace + "the", kSpace + "caf", "\xC3\xA9"}));
  // As the reference implementation aligns them: a replacement takes the range of the last
  // character it replaces ("the" that of "E", the one space that of the last of three), and the
  // added "\u2581" that of the first character.
  EXPECT_EQ(encoding.offsets, (Offsets{{4, 5}, {7, 11}, {11, 13}}));

  // Collapsed runs of spaces and the added "\u2581" before a first character.
  json spaces = hand_file();
  spaces["normalizer"] = {{"type", "Replace"}, {"pattern", {{"Regex", " {2,}"}}}, {"content", " "}};
  Tokenizer collapsing = hand_tokenizer(spaces);
  Encoding collapsed = collapsing.encode("a    c", false);
  EXPECT_EQ(collapsed.tokens, (std::vector<std::string>{kSpace, "a", kSpace, "c"}));
  EXPECT_EQ(collapsed.offsets, (Offsets{{0, 1}, {0, 1}, {4, 5}, {5, 6}}));
  EXPECT_EQ(collapsing.encode("\xC3\xA9", false).tokens,
            (std::vector<std::string>{kSpace, "\xC3\xA9"}));
  EXPECT_EQ(collapsing.encode("\xC3\xA9", false).offsets, (Offsets{{0, 2}, {0, 2}}));
}

TEST(HandTokenizer, NfcComposesAndTheComposedCharacterCoversItsMarks) {
  json file = hand_file();
  file["normalizer"] = {{"type", "NFC"}};
  Tokenizer tokenizer = hand_tokenizer(file);
  // "e" and a combining acute accent become one "é" that takes the range of the "e" in the
  // original, as the reference gives it; text that is composed already keeps its offsets.
  Encoding decomposed = tokenizer.encode("cafe\xCC\x81", false);
  EXPECT_EQ(decomposed.tokens, (std::vector<std::string>{kSpace + "caf", "\xC3\xA9"}));
  EXPECT_EQ(decomposed.offsets, (Offsets{{0, 3}, {3, 4}}));
  Encoding composed = tokenizer.encode("caf\xC3\xA9", false);
  EXPECT_EQ(composed.tokens, decomposed.tokens);
  EXPECT_EQ(composed.offsets, (Offsets{{0, 3}, {3, 5}}));

  // Stacked marks out of canonical order: "a", U+0301, U+0323 become "\u1EA1" (the "a" with the
  // dot below) and U+0301. The reference aligns by position: U+0301 now stands second of what
  // is left, in the place of U+0323, and takes its range.
  json stacked = hand_file();
  stacked["normalizer"] = {{"type", "NFC"}};
  stacked["model"]["vocab"].push_back({"\xE1\xBA\xA1", -3.0});
  stacked["model"]["vocab"].push_back({"\xCC\x81", -3.0});
  Encoding marks = hand_tokenizer(stacked).encode("ca\xCC\x81\xCC\xA3", false);
  EXPECT_EQ(marks.tokens, (std::vector<std::string>{kSpace, "c", "\xE1\xBA\xA1", "\xCC\x81"}));
  EXPECT_EQ(marks.offsets, (Offsets{{0, 1}, {0, 1}, {1, 2}, {4, 6}}));
}

// Byte-level BPE: "Ġ" stands for the space byte, "Ã©" for the two bytes of "é".
TEST(BpeTokenizer, ByteLevelMergesOffsetsAndDecode) {
  const std::string G = "\xC4\xA0", A3 = "\xC3\x83", C = "\xC2\xA9";
  std::vector<std::string> tokens{"<unk>", "h",       "e",  "l",         "o",    G,       "w",
                                  "r",     "d",       "he", "ll",        "hell", "hello", G + "w",
                                  "or",    G + "wor", "ld", G + "world", A3,     C,       A3 + C};
  json vocab = json::object();
  for (size_t i = 0; i < tokens.size(); ++i) vocab[tokens[i]] = i;
  json merges = json::array({"h e", "l l", "he ll", "hell o", G + " w", "o r", G + "w or", "l d",
                             G + "wor ld", A3 + " " + C});
  json file = {
      {"added_tokens", json::array({{{"id", 0}, {"content", "<unk>"}, {"special", true}}})},
      {"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}}},
      {"post_processor",
       {{"type", "ByteLevel"}, {"trim_offsets", true}, {"add_prefix_space", false}}},
      {"decoder", {{"type", "ByteLevel"}}},
      {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}, {"unk_token", "<unk>"}}}};
  Tokenizer tokenizer = hand_tokenizer(file);
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
    Offsets offsets;
    bool round_trip;
  };
  const Case cases[] = {
      // The post-processor trims the space out of a token's range, as the reference does; a
      // token that is only a space is left empty.
      {"hello world", {"hello", G + "world"}, {{0, 5}, {6, 11}}, true},
      {"hello \xC3\xA9", {"hello", G, A3 + C}, {{0, 5}, {6, 6}, {6, 8}}, true},
      // "hel" is no piece, so the merges stop at "he" + "l"; "z" is unknown.
      {"helzo", {"he", "l", "<unk>", "o"}, {{0, 2}, {2, 3}, {3, 4}, {4, 5}}, false},
      // Runs of spaces: each lone space token is trimmed to an empty range past itself.
      {"  hi  there ",
       {G, G, "h", "<unk>", G, G, "<unk>", "he", "r", "e", G},
       {{1, 1},
        {2, 2},
        {2, 3},
        {3, 4},
        {5, 5},
        {6, 6},
        {6, 7},
        {7, 9},
        {9, 10},
        {10, 11},
        {12, 12}},
       false},
  };
  for (const auto& c : cases) {
    Encoding encoding = tokenizer.encode(c.text, true);
    EXPECT_EQ(encoding.tokens, c.tokens) << c.text;
    EXPECT_EQ(encoding.offsets, c.offsets) << c.text;
    if (c.round_trip) {
      EXPECT_EQ(tokenizer.decode(encoding.ids, true), c.text);
    }
  }
  // With a space added before the text, that one added space keeps its (empty) range at 0.
  json prefixed = file;
  prefixed["pre_tokenizer"]["add_prefix_space"] = true;
  prefixed["post_processor"]["add_prefix_space"] = true;
  Tokenizer adding = hand_tokenizer(prefixed);
  EXPECT_EQ(adding.encode("hello world", true).tokens,
            (std::vector<std::string>{G, "hello", G + "world"}));
  EXPECT_EQ(adding.encode("hello world", true).offsets, (Offsets{{0, 0}, {0, 5}, {6, 11}}));
  EXPECT_EQ(adding.encode(" hello", false).offsets, (Offsets{{0, 0}, {1, 6}}));
  // Merges may also come as pairs; a merge outside the vocabulary is refused.
  file["model"]["merges"] = json::array({{"h", "e"}});
  EXPECT_EQ(hand_tokenizer(file).encode("he", false).tokens, (std::vector<std::string>{"he"}));
  file["model"]["merges"] = json::array({"w d"});
  auto bad = Tokenizer::from_json(file.dump());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "model BPE: merge \"w d\" outside the vocabulary");
}

TEST(WordPieceTokenizer, BertNormalisingSplittingAndGreedyPieces) {
  json vocab = json::object();
  std::vector<std::string> tokens{"[PAD]",  "[UNK]", "[CLS]", "[SEP]", "un",          "##aff",
                                  "##able", ",",     "cafe",  "!",     "\xE4\xB8\xAD"};
  for (size_t i = 0; i < tokens.size(); ++i) vocab[tokens[i]] = i;
  auto special = [](int id, std::string content) {
    return json{{"id", id}, {"content", content}, {"special", true}};
  };
  json file = {{"added_tokens", json::array({special(0, "[PAD]"), special(1, "[UNK]"),
                                             special(2, "[CLS]"), special(3, "[SEP]")})},
               {"normalizer",
                {{"type", "BertNormalizer"},
                 {"lowercase", true},
                 {"strip_accents", nullptr},
                 {"clean_text", true},
                 {"handle_chinese_chars", true}}},
               {"pre_tokenizer", {{"type", "BertPreTokenizer"}}},
               {"post_processor",
                {{"type", "BertProcessing"}, {"cls", {"[CLS]", 2}}, {"sep", {"[SEP]", 3}}}},
               {"decoder", {{"type", "WordPiece"}, {"prefix", "##"}, {"cleanup", true}}},
               {"model", {{"type", "WordPiece"}, {"vocab", vocab}, {"unk_token", "[UNK]"}}}};
  Tokenizer tokenizer = hand_tokenizer(file);
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
    Offsets offsets;
    std::string decoded;
  };
  const Case cases[] = {
      {"Unaffable, CAF\xC3\x89!",
       {"un", "##aff", "##able", ",", "cafe", "!"},
       {{0, 2}, {2, 5}, {5, 9}, {9, 10}, {11, 16}, {16, 17}},
       "unaffable, cafe!"},
      // A word with a part no piece covers is one unknown token; CJK characters stand alone.
      {"unaffx\t\xE4\xB8\xAD\xE4\xB8\xAD",
       {"[UNK]", "\xE4\xB8\xAD", "\xE4\xB8\xAD"},
       {{0, 6}, {7, 10}, {10, 13}},
       "\xE4\xB8\xAD \xE4\xB8\xAD"},
  };
  for (const auto& c : cases) {
    Encoding encoding = tokenizer.encode(c.text, false);
    EXPECT_EQ(encoding.tokens, c.tokens) << c.text;
    EXPECT_EQ(encoding.offsets, c.offsets) << c.text;
    EXPECT_EQ(tokenizer.decode(encoding.ids, true), c.decoded) << c.text;
    Encoding wrapped = tokenizer.encode(c.text, true);
    EXPECT_EQ(wrapped.tokens.front(), "[CLS]");
    EXPECT_EQ(wrapped.tokens.back(), "[SEP]");
  }
}

TEST(HandTokenizer, UnreadableFilesFailWithText) {
  auto with = [](const std::string& pointer, json value) {
    json file = hand_file();
    file[json::json_pointer(pointer)] = std::move(value);
    return file.dump();
  };
  struct Case {
    std::string json_text;
    std::string error_start;
  };
  const Case cases[] = {
      {"{not json", "parse tokenizer.json: "},
      {"{}", "parse tokenizer.json: "},
      {with("/model/type", "WordLevel"), "model WordLevel: not supported"},
      {with("/model/unk_id", 99), "model Unigram: unk_id 99 outside the vocabulary"},
      {with("/model/unk_id", nullptr), "model Unigram: no unk_id"},
      {with("/model/vocab", json::array()), "model Unigram: empty vocabulary"},
      {with("/normalizer", {{"type", "NFKD"}}), "normalizer NFKD: not supported"},
      {with("/normalizer", {{"type", "Precompiled"}, {"precompiled_charsmap", "AAAA"}}),
       "normalizer Precompiled: precompiled charsmap"},
      {with("/pre_tokenizer",
            {{"type", "Split"}, {"pattern", {{"Regex", "(unclosed"}}}, {"behavior", "Isolated"}}),
       "pre_tokenizer Split: pattern \"(unclosed\": "},
      {with("/post_processor/single/0/SpecialToken/id", "<cls>"),
       "post_processor: no special token <cls>"},
      {with("/decoder", {{"type", "CTC"}}), "decoder CTC: not supported"},
  };
  for (const auto& c : cases) {
    auto tokenizer = Tokenizer::from_json(c.json_text);
    ASSERT_FALSE(tokenizer) << c.error_start;
    EXPECT_TRUE(tokenizer.error().text().starts_with(c.error_start)) << tokenizer.error();
  }
  auto missing = Tokenizer::from_file("/nonexistent/tokenizer.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("read /nonexistent/tokenizer.json: "));
}

}  // namespace
