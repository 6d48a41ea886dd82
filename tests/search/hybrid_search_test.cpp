// Hybrid search on a real library file: the vector list from vec0, the full-text list from FTS5,
// the fusion, the scope filters and the hydration of hits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "search/hybrid_search.hpp"
#include "search/index.hpp"
#include "search_fixture.hpp"

namespace tolvanmere::search {
namespace {

using testing::await;
using testing::SearchLibrary;

// Asks for the model on each call; once it is installed, further loads leave it in place. The load
// is checked with EXPECT because an ASSERT cannot be used in a function that returns a value; if
// it failed, the encoding below throws.
std::vector<float> embed_text(SearchLibrary& lib, const std::string& text) {
  EXPECT_TRUE(await(load_embedding_model(lib.embed, nullptr)));
  auto v = encode_locked(*lib.embed, std::vector<std::string>{text}, "no model");
  if (!v) throw std::runtime_error(v.error().text());
  return *v;
}

// Stores the vectors of all segments. Segments are found by words as soon as they are added, but
// by meaning only after this, so a test that skips it sees the full-text half alone.
void index_all(SearchLibrary& lib) {
  auto report = await(run_retro_index_all(lib.services()));
  if (!report) throw std::runtime_error(report.error().text());
}

// The request's fields stand in the order query, speakers, jobs, folders, limit. The vector comes
// from the query unless vector_text names another text for the meaning half.
std::vector<LibrarySearchHit> search(SearchLibrary& lib, LibrarySearchRequest request,
                                     std::optional<std::string> vector_text = std::nullopt) {
  auto vector = embed_text(lib, vector_text.value_or(request.query));
  auto hits = lib.db->with_lock(
      [&](db::Connection& c) { return hybrid_search_segments(c, request, vector); });
  if (!hits) throw std::runtime_error(hits.error().text());
  return *hits;
}

std::vector<std::string> texts(const std::vector<LibrarySearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.text);
  return out;
}

TEST(FtsMatch, TermsAreQuotedPrefixesOfWordsOfTwoOrMoreCharacters) {
  // Words of one letter and bare punctuation drop out, and a query with nothing left gives an
  // empty expression. Quoting turns NOT and OR into plain words, where FTS5 would read them as
  // operators. A quote inside a word is doubled, as FTS5 strings require, and an opening quote
  // that is never closed leaves separate words.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"quarterly \"budget\" review, Q3 x",
       R"("quarterly"* AND "budget"* AND "review"* AND "Q3"*)"},
      {"O\"Neil", R"("O""Neil"*)"},
      {"a b , ; !", ""},
      {"", ""},
      {"NOT this OR that", R"("NOT"* AND "this"* AND "OR"* AND "that"*)"},
      {"caf\u00e9\u2019s  \u00bfqu\u00e9?", "\"caf\u00e9\u2019s\"* AND \"qu\u00e9\"*"},
      // A quoted text is one phrase, its words in order, one-letter words kept.
      {"\"budget review\" late", R"("budget review"* AND "late"*)"},
      {"say \"plan B now\", ok", R"("say"* AND "plan B now"* AND "ok"*)"},
      {"\"budget review", R"("budget"* AND "review"*)"},
      {"\"a\" \"\" x", ""},
      {"\"NOT this\"", R"("NOT this"*)"},
  };
  for (const auto& [query, expected] : cases) {
    EXPECT_EQ(fts_match_expression(query), expected) << query;
  }
  // A chat's question without a vector: any of its terms, the same terms.
  EXPECT_EQ(words_query("What was \"the van\" about?", WordsMatch::any).match,
            R"("What"* OR "was"* OR "the van"* OR "about"*)");
}

// The words index keeps each character of these scripts as a token: a run of them, or a lone one,
// is a phrase of its characters.
TEST(FtsMatch, CjkRunsArePhrasesOfTheirCharacters) {
  // A run stays in one pair of quotes, and FTS5 splits it into characters that must follow each
  // other. Latin letters directly beside a run belong to the same phrase, as in the iPhone case,
  // and the ideographic full stop is dropped.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\u4f1a\u8b70", "\"\u4f1a\u8b70\"*"},
      {"\u732b", "\"\u732b\"*"},  // one character of these scripts is a word
      {"Tokyo \u4f1a\u8b70\u3067\u3059\u3002", "\"Tokyo\"* AND \"\u4f1a\u8b70\u3067\u3059\"*"},
      {"\"\u6771\u4eac \u4f1a\u8b70\"", "\"\u6771\u4eac \u4f1a\u8b70\"*"},
      {"iPhone\u7528", "\"iPhone\u7528\"*"},
      {"\u3002\u732b\u3002 x", "\"\u732b\"*"},
      {"\ud68c\uc758\ub97c", "\"\ud68c\uc758\ub97c\"*"},
  };
  for (const auto& [query, expected] : cases) {
    EXPECT_EQ(words_query(query).match, expected) << query;
  }
}

// The order of a result, on hits made up for each rule.
TEST(HybridSearch, OrdersBothHalvesFirstThenScoreThenWordsThenAge) {
  // Builds a hit with the fused score: each list adds 1 / (60 + rank), and a list that missed the
  // segment adds nothing.
  auto hit = [](std::int64_t id, std::optional<std::uint64_t> semantic,
                std::optional<std::uint64_t> fts) {
    LibrarySearchHit h;
    h.segment_id = id;
    h.semantic_rank = semantic;
    h.fts_rank = fts;
    if (semantic) h.score += 1.0 / (60.0 + static_cast<double>(*semantic));
    if (fts) h.score += 1.0 / (60.0 + static_cast<double>(*fts));
    return h;
  };
  struct Case {
    const char* rule;
    LibrarySearchHit first;
    LibrarySearchHit second;
  };
  // In all but the last case the expected winner has the higher id, so the age rule cannot give
  // the right answer by accident. The first case sets 2/150, about 0.0133, against 1/61, about
  // 0.0164: the hit in both lists wins with the lower score.
  const std::vector<Case> cases = {
      {"both halves above one, whatever the score", hit(9, 90, 90), hit(1, 1, std::nullopt)},
      {"both halves above one found by words", hit(9, 90, 90), hit(1, std::nullopt, 1)},
      {"higher score first", hit(9, 2, std::nullopt), hit(1, 3, std::nullopt)},
      {"a words match before an equal meaning match", hit(9, std::nullopt, 1),
       hit(1, 1, std::nullopt)},
      {"equal in all else, the older segment", hit(1, std::nullopt, 4), hit(2, std::nullopt, 4)},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(ranks_before(c.first, c.second)) << c.rule;
    // The reverse must be false, since a sort needs a strict order: two hits may not each stand
    // before the other.
    EXPECT_FALSE(ranks_before(c.second, c.first)) << c.rule;
  }
}

// No vectors are stored here, so the results come from the words index alone.
TEST(HybridSearch, WordsFindPhrasesCjkWordsAndShortSegments) {
  SearchLibrary lib;
  lib.job("j", "J");
  const auto reviewed = lib.segment("j", "the budget review was late again this year");
  const auto review_of = lib.segment("j", "the review of the budget was late again this year");
  const auto zanzibar = lib.segment("j", "Zanzibar, yes.");
  const auto meeting_ja = lib.segment(
      "j", "\u660e\u65e5\u306e\u4f1a\u8b70\u306f\u6771\u4eac\u3067\u884c\u3044\u307e\u3059");
  const auto short_ja = lib.segment("j", "\u4f1a\u8b70\u3067\u3059\u3002");
  const auto chinese = lib.segment(
      "j", "\u6211\u4eec\u660e\u5929\u5728\u5317\u4eac\u5f00\u4f1a\u8ba8\u8bba\u9884\u7b97");
  // Holds the word "music" but is an annotation as a whole, so the last query of the table finds
  // nothing.
  lib.segment("j", "[music]");
  struct Case {
    std::string query;
    std::set<std::int64_t> found;
  };
  // The first two queries differ only in their quotes: the phrase needs "budget" directly before
  // "review", while the bare words match in either order and with other words between them.
  const std::vector<Case> cases = {
      {"\"budget review\"", {reviewed}},
      {"budget review", {reviewed, review_of}},
      {"zanzibar", {zanzibar}},
      {"\u4f1a\u8b70", {meeting_ja, short_ja}},     // a word inside a run, and short
      {"\u6771\u4eac\u3067\u884c", {meeting_ja}},   // a longer piece of the run
      {"\u4f1a\u8b70 \u6771\u4eac", {meeting_ja}},  // both words
      {"\u5317\u4eac", {chinese}},
      {"\u9884\u7b97", {chinese}},
      {"\u5927\u962a", {}},
      {"music", {}},
  };
  for (const auto& c : cases) {
    std::set<std::int64_t> found;
    for (const auto& h : search(lib, {c.query, {}, {}, {}, 50})) {
      EXPECT_TRUE(h.fts_rank) << c.query << ": " << h.text;
      found.insert(h.segment_id);
    }
    EXPECT_EQ(found, c.found) << c.query;
  }
  // The index follows edits and deletions of the text.
  lib.seed().update("segments", {{"text", "\u5927\u962a\u3067\u4f1a\u8b70"}}, {{"id", short_ja}});
  // The new text of the edited segment is found at once, without an indexing run.
  EXPECT_EQ(texts(search(lib, {"\u5927\u962a", {}, {}, {}, {}})),
            std::vector<std::string>{"\u5927\u962a\u3067\u4f1a\u8b70"});
  // Only the old text of the edited segment held these two characters in a row, so a hit would
  // mean that its former tokens were left in the index.
  EXPECT_EQ(search(lib, {"\u3067\u3059", {}, {}, {}, {}}).size(), 0u);
  lib.seed().erase("segments", {{"id", chinese}});
  EXPECT_TRUE(search(lib, {"\u5317\u4eac", {}, {}, {}, {}}).empty());
  EXPECT_EQ(lib.seed().integrity(), "ok");
}

// The words index keeps each character of the scripts written without spaces as a token, beside
// the Latin words around them: a run is found where its characters stand in a row, not where
// they stand apart, and no whole run is kept.
TEST(HybridSearch, CjkRunsAreFoundAsPhrasesOfTheirCharacters) {
  SearchLibrary lib;
  lib.job("j", "J");
  // Every piece of the run, but not in a row.
  const auto apart = lib.segment("j", "\u4f1a\u8b70\u6771\u3001\u8b70\u6771\u4eac");
  const auto whole = lib.segment("j", "\u4eca\u65e5\u306e\u4f1a\u8b70\u6771\u4eac");
  // Latin words touch characters of the other script here, and some are in capitals. The queries
  // below use small letters, so they also show that case is ignored.
  const auto phone = lib.segment("j", "the iPhone\u7528 case, BUDGET\u4f1a\u8b70 TOKYO");
  struct Case {
    std::string query;
    std::set<std::int64_t> found;
  };
  // The segment "apart" holds the first three characters of the four-character query in a row, and
  // also the last three, but never all four. It must therefore match the three-character query and
  // miss the longer one.
  const std::vector<Case> cases = {
      {"\u4f1a\u8b70\u6771\u4eac", {whole}},
      {"\u8b70\u6771\u4eac", {apart, whole}},
      {"\u4f1a\u8b70", {apart, whole, phone}},
      {"iphone", {phone}},
      {"tokyo", {phone}},
      {"budget\u4f1a\u8b70", {phone}},
      {"\u7528", {phone}},
  };
  for (const auto& c : cases) {
    std::set<std::int64_t> found;
    for (const auto& h : search(lib, {c.query, {}, {}, {}, 50})) found.insert(h.segment_id);
    EXPECT_EQ(found, c.found) << c.query;
  }
  Status made = lib.db->with_lock([](db::Connection& conn) {
    // An fts5vocab table of type "row" has one row for each distinct term. It is made in the temp
    // schema, which keeps it out of the library file and visible to this one connection only; the
    // seeding helper can read it because it uses the same connection.
    return conn.exec("CREATE VIRTUAL TABLE temp.words USING fts5vocab(main, fts_segments, row)");
  });
  ASSERT_TRUE(made) << made.error();
  // Latin terms appear in small letters, and each other term is a single character. A longer term
  // such as a whole run would mean that the tokenizer had stopped splitting.
  EXPECT_EQ(
      lib.seed().rows("temp.words", "term", {}, "term"),
      (std::vector<std::string>{"budget", "case", "iphone", "the", "tokyo", "\u306e", "\u4eac",
                                "\u4eca", "\u4f1a", "\u65e5", "\u6771", "\u7528", "\u8b70"}));
  EXPECT_EQ(lib.seed().integrity(), "ok");
}

// A text may be stored composed (one character for an accented letter, a Hangul syllable, a
// unified ideograph) or decomposed (letter and accent, the syllable's jamo, a compatibility
// ideograph); the two read the same, and the words index finds either with a query in either.
TEST(HybridSearch, FindsCanonicallyEqualTextsWhateverFormEachIsIn) {
  SearchLibrary lib;
  lib.job("j", "J");
  const auto cafe = lib.segment("j", "un caf\u00e9 au port");
  const auto cafe_parts = lib.segment("j", "un cafe\u0301 au port");
  const auto korea = lib.segment("j", "\ud55c\uad6d \ud68c\uc758");
  const auto korea_jamo = lib.segment("j", "\u1112\u1161\u11ab\u1100\u116e\u11a8 \ud68c\uc758");
  const auto ideograph = lib.segment("j", "\u6b04\u5e72\u306e\u8a71");
  const auto ideograph_compat = lib.segment("j", "\uf91d\u5e72\u306e\u8a71");
  struct Case {
    std::string query;
    std::set<std::int64_t> found;
  };
  // Each pair is searched in both forms and must give the same two segments. The query of a single
  // syllable shows that the jamo are joined into syllables before they are indexed: it matches the
  // first syllable of the decomposed text.
  const std::vector<Case> cases = {
      {"caf\u00e9", {cafe, cafe_parts}},
      {"cafe\u0301", {cafe, cafe_parts}},
      {"\ud55c\uad6d", {korea, korea_jamo}},
      {"\u1112\u1161\u11ab\u1100\u116e\u11a8", {korea, korea_jamo}},
      {"\ud55c", {korea, korea_jamo}},
      {"\u6b04\u5e72", {ideograph, ideograph_compat}},
      {"\uf91d\u5e72", {ideograph, ideograph_compat}},
  };
  for (const auto& c : cases) {
    std::set<std::int64_t> found;
    for (const auto& h : search(lib, {c.query, {}, {}, {}, 50})) {
      // Only hits with a full-text rank count, so a neighbour by meaning could not hide a failure
      // of the words index.
      if (h.fts_rank) found.insert(h.segment_id);
    }
    EXPECT_EQ(found, c.found) << c.query;
  }
  // A change of a decomposed text takes out the tokens it put in.
  lib.seed().update("segments", {{"text", "\ub9d0\uc500"}}, {{"id", korea_jamo}});
  std::set<std::int64_t> found;
  for (const auto& h : search(lib, {"\ud55c\uad6d", {}, {}, {}, 50})) {
    if (h.fts_rank) found.insert(h.segment_id);
  }
  // The changed segment no longer matches its former text, while the composed one still does.
  EXPECT_EQ(found, std::set<std::int64_t>{korea});
  // Compares the words index with the stored texts; leftover or missing tokens would make it
  // throw.
  EXPECT_NO_THROW(lib.seed().check_words_index());
  EXPECT_EQ(lib.seed().integrity(), "ok");
}

// Sets up a true tie: one segment is first in the words list only, the other first in the vector
// list only, so each scores 1/61.
TEST(HybridSearch, AWordsMatchRanksAboveAnEqualMeaningMatch) {
  SearchLibrary lib;
  lib.job("j", "J");
  // Too short for the meaning half; the only segment with both words.
  const auto worded = lib.segment("j", "Budget, yes.");
  // The nearest by meaning, without the word "yes".
  const auto meaning = lib.segment("j", "the budget for the harbour next quarter");
  lib.segment("j", "the printer invoice came back unpaid again");
  index_all(lib);
  // Both words are required, so the segment that has "budget" without "yes" gets no full-text
  // rank.
  auto hits = search(lib, {"budget yes", {}, {}, {}, {}});
  ASSERT_GE(hits.size(), 2u);
  EXPECT_EQ(hits[0].segment_id, worded);
  EXPECT_EQ(hits[0].fts_rank, 1u);
  EXPECT_FALSE(hits[0].semantic_rank);
  EXPECT_EQ(hits[1].segment_id, meaning);
  EXPECT_EQ(hits[1].semantic_rank, 1u);
  // With equal scores and neither hit in both lists, the words match goes first.
  EXPECT_DOUBLE_EQ(hits[0].score, hits[1].score);
}

// The first segment shares the query's words, the second only its meaning, and the third neither.
// The three together show fusion, search by meaning and the similarity cut.
TEST(HybridSearch, FusesBothListsAndFindsMeaningWithoutSharedWords) {
  SearchLibrary lib;
  lib.job("trip", "Road trip notes");
  lib.speaker("trip", "SPEAKER_00", "Anna");
  const auto both = lib.segment("trip", "our car trip to the mountain village", "SPEAKER_00", 12);
  const auto meaning =
      lib.segment("trip", "the automobile journey to the mountain village", "SPEAKER_00", 30);
  lib.segment("trip", "budget review of the printer invoice", "SPEAKER_01", 50);
  index_all(lib);

  auto hits = search(lib, {"car trip", {}, {}, {}, {}});
  ASSERT_GE(hits.size(), 2u);
  EXPECT_EQ(hits[0].segment_id, both);
  ASSERT_TRUE(hits[0].semantic_rank);
  EXPECT_EQ(hits[0].fts_rank, 1u);
  // The words rank is 1, which gives 1/61. The vector rank may be 1 or 2, so the expected sum is
  // worked out from the one found: 2/61, or 1/61 + 1/62.
  EXPECT_DOUBLE_EQ(hits[0].score, 1.0 / 61.0 + 1.0 / (60.0 + *hits[0].semantic_rank));
  EXPECT_EQ(hits[0].speaker_display_name, "Anna");
  EXPECT_EQ(hits[0].job_name, "Road trip notes");
  EXPECT_DOUBLE_EQ(hits[0].start_seconds, 12);
  EXPECT_EQ(hits[0].source_kind, "audio");
  EXPECT_FALSE(hits[0].page);
  EXPECT_FALSE(hits[0].folder_id);
  EXPECT_EQ(hits[1].segment_id, meaning);
  EXPECT_FALSE(hits[1].fts_rank);  // no shared word: found by meaning alone
  // Ranks of 1 and 2 add up to 3 in either order. The two texts lie so close to the query that
  // their order is left open.
  EXPECT_EQ(*hits[1].semantic_rank + *hits[0].semantic_rank, 3u);  // the two nearest
  ASSERT_TRUE(hits[1].semantic_similarity);
  EXPECT_NEAR(*hits[1].semantic_similarity, *hits[0].semantic_similarity, 1e-6);
  // The unrelated segment falls under the relative similarity cut.
  for (const auto& h : hits) EXPECT_EQ(h.text.find("printer"), std::string::npos);
}

TEST(HybridSearch, AQuotedPhraseBringsBackOnlySegmentsThatHoldIt) {
  SearchLibrary lib;
  lib.job("trip", "Road trip notes");
  const auto both = lib.segment("trip", "our car trip to the mountain village", "SPEAKER_00", 12);
  lib.segment("trip", "the automobile journey to the mountain village", "SPEAKER_00", 30);
  // Holds both words but in the other order, so it matches the bare words and not the phrase "car
  // trip".
  const auto reversed = lib.segment("trip", "a trip by car to the mountain lake", "SPEAKER_00", 40);
  const auto second =
      lib.segment("trip", "another car trip, this time to the mountain village", "SPEAKER_01", 60);
  index_all(lib);
  // Unquoted, the meaning half adds the journey that shares no word.
  ASSERT_GT(search(lib, {"car trip", {}, {}, {}, {}}).size(), 2u);

  struct Case {
    std::string query;
    std::set<std::int64_t> found;
  };
  // Words outside the quotes narrow the result further: only one segment has "another". The last
  // phrase is close in meaning to the car trips yet finds nothing, as a quoted query is not filled
  // up by the meaning half.
  const std::vector<Case> cases = {
      {"\"car trip\"", {both, second}},
      {"\"car trip\" village", {both, second}},
      {"\"mountain village\" another", {second}},
      {"\"trip by car\"", {reversed}},
      {"\"train ride\"", {}},
  };
  for (const Case& c : cases) {
    std::set<std::int64_t> ids;
    for (const auto& hit : search(lib, {c.query, {}, {}, {}, {}})) {
      // With a quoted phrase in the query each hit must have been found by words; one found by
      // meaning alone has no full-text rank.
      EXPECT_TRUE(hit.fts_rank) << c.query << ": " << hit.text;
      ids.insert(hit.segment_id);
    }
    EXPECT_EQ(ids, c.found) << c.query;
  }
}

TEST(HybridSearch, APhraseIsAQuoteThatOpensAWordUpToOneThatClosesALaterOne) {
  // The quote after the 5 follows a character of a word, so it opens nothing. Quotes around
  // nothing, or around blanks and punctuation, hold no word. Guillemets do not count, and a letter
  // outside ASCII may follow the opening quote.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"\"car trip\"", true},
      {"look for \"car trip\" now", true},
      {"\"car\"", true},
      {"car trip", false},
      {"\"car trip", false},
      {"the 5\" screen", false},
      {"\"\" empty", false},
      {"\"  ?! \"", false},
      {"\u00abcar trip\u00bb", false},
      {"\"Åse Lund\"", true},
  };
  for (const auto& [query, phrase] : cases) EXPECT_EQ(holds_quoted_phrase(query), phrase) << query;
}

TEST(HybridSearch, LexicalListAloneKeepsRanksUpTo30AndKBoundsTheResult) {
  SearchLibrary lib;
  lib.job("j", "J");
  // All 31 segments hold the word once, each longer than the one before, so all of them match and
  // each gets its own place in the list.
  for (int i = 0; i < 31; ++i) {
    std::string text = "quarterly numbers";
    for (int r = 0; r <= i; ++r) text += " and more filler words";
    lib.segment("j", text);
  }
  // No vectors stored: the full-text list alone decides.
  LibrarySearchRequest request{"quarterly", {}, {}, {}, 50};
  auto hits = search(lib, request);
  // The limit of 50 is not what stops the result: the full-text list itself ends at 30. Its last
  // entry scores 1 / (60 + 30), the 1/90 checked next.
  ASSERT_EQ(hits.size(), 30u);
  EXPECT_DOUBLE_EQ(hits.back().score, 1.0 / 90.0);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    EXPECT_EQ(hits[i].fts_rank, i + 1);
    EXPECT_FALSE(hits[i].semantic_rank);
  }
  // Without a limit 20 hits come back, and a limit of 0 is raised to 1. The query "a ," holds no
  // word long enough to search for, and with no vectors stored it finds nothing.
  EXPECT_EQ(search(lib, {"quarterly", {}, {}, {}, {}}).size(), 20u);
  EXPECT_EQ(search(lib, {"quarterly", {}, {}, {}, 0}).size(), 1u);
  EXPECT_TRUE(search(lib, {"a ,", {}, {}, {}, {}}).empty());
}

// sqlite-vec's own nearest-vector list for the same query: (segment id, distance), nearest first.
std::vector<std::pair<std::int64_t, double>> stored_nearest(SearchLibrary& lib,
                                                            const std::vector<float>& query) {
  // Asks for 100, more than any test that calls this stores, so the list holds every stored
  // vector.
  return lib.seed().nearest_vectors(query, 100);
}

// Holds the search to sqlite-vec's own figures: ranks and similarities must agree with a direct
// nearest-vector query on the same file.
TEST(HybridSearch, EverySimilarityIsSqliteVecsOwnDistanceInItsOrder) {
  SearchLibrary lib;
  lib.job("j", "J");
  // Near ties: the same words in another order or with one word more lie very close together.
  const std::vector<std::string> texts = {
      "the harbour budget for the next quarter",  "the next quarter budget for the harbour",
      "the harbour budget for the next quarter.", "budget of the harbour for next quarter",
      "harbour fees and the quarterly budget",    "the printer invoice came back unpaid",
      "we walked along the harbour at night",     "the budget meeting moved to friday",
  };
  for (const auto& t : texts) lib.segment("j", t);
  index_all(lib);
  const std::string query = "harbour budget quarter";
  const auto vector = embed_text(lib, query);
  const auto stored = stored_nearest(lib, vector);
  // All eight texts must have a stored vector, or the positions compared below would not match the
  // search's ranks.
  ASSERT_EQ(stored.size(), texts.size());
  auto hits = search(lib, {query, {}, {}, {}, 50});
  ASSERT_FALSE(hits.empty());
  for (const auto& hit : hits) {
    ASSERT_TRUE(hit.semantic_rank && hit.semantic_similarity) << hit.text;
    // Every segment passes the noise rule, so the vector ranks are sqlite-vec's positions (texts
    // of the same words have the same vector, and such ties may stand in either order).
    const double at_rank = stored.at(*hit.semantic_rank - 1).second;
    // Finds the hit's own distance by its id, apart from the distance at its rank. Checking both
    // catches a wrong similarity as well as a wrong order, while a swap between equal vectors
    // passes.
    const auto own = std::find_if(stored.begin(), stored.end(),
                                  [&](const auto& row) { return row.first == hit.segment_id; });
    ASSERT_NE(own, stored.end());
    // Turns a distance into a similarity as 1 - distance / 2: a distance of 0 gives 1, and 0.4
    // gives 0.8.
    EXPECT_NEAR(*hit.semantic_similarity, 1.0 - own->second / 2.0, 1e-6) << hit.text;
    EXPECT_NEAR(*hit.semantic_similarity, 1.0 - at_rank / 2.0, 1e-6) << hit.text;
  }
}

// A copy of sqlite-vec whose inner tables carry other names (same lengths, so the library file
// stays valid): the search must work through vec0's own table and functions alone.
void write_renamed_vec0(const std::filesystem::path& to) {
  // The library is edited as raw bytes. Each new name is as long as the old one, so nothing in the
  // file moves and its offsets stay right.
  std::string bytes = testing::read_file(TOLVANMERE_BIN_DIR "/vec0.so");
  // The entries with %w and %s are format strings from which sqlite-vec builds its table names, so
  // changing them renames the tables it creates and later reads.
  const std::vector<std::pair<std::string, std::string>> renames = {
      {"_vector_chunks", "_vector_blocks"}, {"%w_chunks", "%w_blocks"}, {"%s_chunks", "%s_blocks"},
      {"%w_rowids", "%w_rowkey"},           {"%s_rowids", "%s_rowkey"},
  };
  for (const auto& [from, into] : renames) {
    std::size_t count = 0;
    // The search goes on from the place just replaced. It ends because no new name contains its
    // old one; a pair that did would loop forever.
    for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at)) {
      bytes.replace(at, from.size(), into);
      ++count;
    }
    // A name that is not found would leave that table as it was, and the test would prove nothing.
    // The assertion returns before the changed library is written.
    ASSERT_GT(count, 0u) << from;
  }
  testing::write_file(to, bytes);
}

// Set only for the copy of the test program. Its presence tells the test below which of its two
// parts to run.
constexpr const char* kRenamedChild = "TOLVANMERE_TEST_RENAMED_VEC0";

TEST(HybridSearch, FindsThePlantedSegmentsWithASqliteVecWhoseInnerTablesHaveOtherNames) {
  // The copy started further down enters here and does the real search. The first run skips this
  // block and only prepares and starts the copy.
  if (std::getenv(kRenamedChild)) {
    SearchLibrary lib;
    lib.job("j", "J");
    const auto car = lib.segment("j", "the automobile journey to the mountain village");
    const auto doctor = lib.segment("j", "the physician wants to purchase a dwelling");
    lib.segment("j", "budget review of the printer invoice");
    index_all(lib);
    // None of the usual inner tables may exist, which proves that the renamed library was the one
    // loaded. The renamed table must then hold one row for each of the three segments.
    EXPECT_EQ(lib.seed().count("sqlite_master", {{"name", "vec_segments_rowids"}}) +
                  lib.seed().count("sqlite_master", {{"name", "vec_segments_chunks"}}) +
                  lib.seed().count("sqlite_master", {{"name LIKE", "vec_segments_vector_chunks%"}}),
              0);
    EXPECT_EQ(lib.seed().count("vec_segments_rowkey"), 3);
    // Neither query shares a word with its planted segment, so both must be found through the
    // vectors.
    for (const auto& [query, planted] : std::vector<std::pair<std::string, std::int64_t>>{
             {"car trip", car}, {"doctor buy house", doctor}}) {
      auto hits = search(lib, {query, {}, {}, {}, {}});
      ASSERT_FALSE(hits.empty()) << query;
      EXPECT_EQ(hits[0].segment_id, planted) << query;
      EXPECT_EQ(hits[0].semantic_rank, 1u) << query;
    }
    // Without this return the copy would go on to make and start a copy of itself.
    return;
  }
  // The program loads the sqlite-vec beside its executable, so the test runs this same case
  // from a copy of itself placed beside the renamed library.
  testing::TempDir dir;
  // On Linux this path leads to the running program itself, so the copy is the same build under
  // any name or folder.
  std::filesystem::copy_file("/proc/self/exe", dir / "search_test");
  std::filesystem::permissions(dir / "search_test", std::filesystem::perms::owner_all);
  write_renamed_vec0(dir / "vec0.so");
  // The variable is set for the child alone, and single quotes keep a path with blanks in one
  // piece. The filter spells out this test's name, so renaming the test means changing the filter
  // too.
  const std::string command =
      "env " + std::string(kRenamedChild) + "=1 '" + (dir / "search_test").string() +
      "' --gtest_filter='HybridSearch."
      "FindsThePlantedSegmentsWithASqliteVecWhoseInnerTablesHaveOtherNames' "
      ">'" +
      (dir / "out.txt").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  const std::string out = testing::read_file(dir / "out.txt");
  EXPECT_EQ(status, 0) << out;
  // A filter that matches no test also ends with status 0, so the output must say that one test
  // really ran and passed.
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(HybridSearch, TheSimilarityCutKeepsWhatTheWordsFoundAndThinsWhatMeaningAloneFound) {
  SearchLibrary lib;
  lib.job("j", "J");
  // A word outside the model's vocabulary carries almost no meaning in its vector, so this
  // segment's vector lies far from the query's, yet its words match.
  const auto worded = lib.segment("j", "the budget meeting report mentions zq7marker once");
  // Here "zq7" and "marker" are separate words, so the query "zq7marker" does not match them. The
  // segment can only be found by meaning.
  const auto near = lib.segment("j", "zq7 marker zq7 marker zq7 marker");
  const auto far = lib.segment("j", "the printer invoice came back from the supplier unpaid");
  index_all(lib);
  const auto vector = embed_text(lib, "zq7marker");
  // Starts at the lowest value a cosine similarity can have, so the first row always replaces it.
  double best = -1;
  std::map<std::int64_t, double> similarity;
  for (const auto& [id, distance] : stored_nearest(lib, vector)) {
    best = std::max(best, 1.0 - distance / 2.0);
    similarity[id] = 1.0 - distance / 2.0;
  }
  // The fixture does what it says: both others lie under the cut, one of them found by words.
  ASSERT_LT(similarity[worded], 0.92 * best);
  // The cut is relative to the best similarity: with a best of 0.5 it would lie at 0.46.
  ASSERT_LT(similarity[far], 0.92 * best);
  // Asks the words index directly, where the rowid is the segment's id, to confirm that the match
  // comes from the marker word.
  const auto words_only =
      lib.value("fts_segments", "rowid", {{"fts_segments MATCH", "\"zq7marker\"*"}});
  ASSERT_EQ(words_only, std::to_string(worded));

  // Two of three remain: the far segment is under the cut and has no matching word. The worded one
  // is under it as well, but its words keep it.
  auto hits = search(lib, {"zq7marker", {}, {}, {}, {}});
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].segment_id, worded);  // found by both lists
  EXPECT_EQ(hits[0].fts_rank, 1u);
  // A hit kept for its words still carries its similarity, although that lies under the cut. Being
  // in both lists puts it above a segment that is nearer in meaning.
  ASSERT_TRUE(hits[0].semantic_similarity);
  EXPECT_EQ(hits[1].segment_id, near);
}

// A short segment that holds the words is a result; the meaning half leaves it out (a few words
// carry too little meaning), and annotations never appear.
TEST(HybridSearch, AnnotationsNeverAppearAndShortSegmentsOnlyByWords) {
  SearchLibrary lib;
  lib.job("j", "J");
  lib.segment("j", "(applause budget budget)");
  lib.segment("j", "[music budget budget budget]");
  lib.segment("j", "budget okay");
  lib.segment("j", "the budget for the next quarter");
  index_all(lib);
  auto hits = search(lib, {"budget", {}, {}, {}, {}});
  // The longer segment is in both lists and so comes first, whatever the full-text order of the
  // two.
  EXPECT_EQ(texts(hits),
            (std::vector<std::string>{"the budget for the next quarter", "budget okay"}));
  for (const auto& h : hits) EXPECT_EQ(h.semantic_rank.has_value(), h.text != "budget okay");
}

// The folders nest as root, sub, subsub, with one job at the top and one two levels down, so a
// filter on the root has to follow the whole chain. No vectors are stored, and each segment holds
// both words of the query.
TEST(HybridSearch, ScopeFiltersByFolderSubtreeSpeakerAndJob) {
  SearchLibrary lib;
  lib.folder("root", "Clients");
  lib.folder("sub", "Acme", "root");
  lib.folder("subsub", "2024", "sub");
  lib.folder("other", "Private");
  lib.job("in-root", "Root job", "root");
  lib.job("in-deep", "Deep job", "subsub");
  lib.job("in-other", "Other job", "other");
  lib.job("loose", "No folder");
  // The names test the prefix rule: "anna" begins Anna and Annabel, but stands only inside Hanna.
  // Émile tests capitals outside ASCII.
  const std::vector<std::pair<std::string, std::string>> speakers = {
      {"in-root", "Anna"}, {"in-deep", "Annabel"}, {"in-other", "Hanna"}, {"loose", "\u00c9mile"}};
  for (const auto& [job, name] : speakers) {
    lib.speaker(job, "SPEAKER_00", name);
    lib.segment(job, "the harbour project meeting in " + job, "SPEAKER_00");
  }
  // A second speaker in the same job, which is why "in-root" appears twice wherever the speakers
  // are not filtered.
  lib.speaker("in-root", "SPEAKER_01", "Ann_x");
  lib.segment("in-root", "the harbour project plan from ann", "SPEAKER_01");

  struct Case {
    std::string name;
    LibrarySearchRequest request;
    std::vector<std::string> jobs;  // sorted job ids of the hits
  };
  // Takes folders, speakers, jobs, whereas the request wants speakers, jobs, folders. All three
  // have the same type, so a mix-up would compile without a warning.
  auto req = [](std::optional<std::vector<std::string>> folders,
                std::optional<std::vector<std::string>> speakers_filter,
                std::optional<std::vector<std::string>> job_filter) {
    return LibrarySearchRequest{"harbour project", speakers_filter, job_filter, folders, 50};
  };
  // An empty list means no filter, but a list whose only name is too short or unknown finds
  // nothing instead of everything. Names are trimmed and compared without case, and a folder named
  // twice does not double its hits. Underscore and percent are LIKE wildcards in SQL: unescaped,
  // "an%" would find Anna, and "ann_" would find her too.
  const std::vector<Case> cases = {
      {"everything", req({}, {}, {}), {"in-deep", "in-other", "in-root", "in-root", "loose"}},
      {"empty lists restrict nothing",
       req(std::vector<std::string>{}, std::vector<std::string>{}, std::vector<std::string>{}),
       {"in-deep", "in-other", "in-root", "in-root", "loose"}},
      {"folder subtree",
       req(std::vector<std::string>{"root"}, {}, {}),
       {"in-deep", "in-root", "in-root"}},
      {"folder named twice with its child",
       req(std::vector<std::string>{"sub", "root", "sub"}, {}, {}),
       {"in-deep", "in-root", "in-root"}},
      {"unknown folder", req(std::vector<std::string>{"nope"}, {}, {}), {}},
      {"speaker prefix", req({}, std::vector<std::string>{" anna "}, {}), {"in-deep", "in-root"}},
      {"short name skipped", req({}, std::vector<std::string>{"Al"}, {}), {}},
      {"speaker within folder",
       req(std::vector<std::string>{"sub"}, std::vector<std::string>{"anna"}, {}),
       {"in-deep"}},
      {"unicode capitals on both sides",
       req({}, std::vector<std::string>{"\u00e9MILE"}, {}),
       {"loose"}},
      {"underscore is literal", req({}, std::vector<std::string>{"ann_"}, {}), {"in-root"}},
      {"percent is literal", req({}, std::vector<std::string>{"an%"}, {}), {}},
      {"job filter",
       req({}, {}, std::vector<std::string>{"loose", "in-other"}),
       {"in-other", "loose"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> jobs;
    for (const auto& hit : search(lib, c.request)) jobs.push_back(hit.job_id);
    // Sorted because the order of the hits is not the point here. Repeats stay in, so two hits
    // from one job are told apart from one.
    std::sort(jobs.begin(), jobs.end());
    EXPECT_EQ(jobs, c.jobs) << c.name;
  }
  // The job id cannot tell the two speakers of "in-root" apart, so the name is checked: Anna would
  // mean that the underscore had worked as a wildcard.
  auto underscore = search(lib, req({}, std::vector<std::string>{"ann_"}, {}));
  ASSERT_EQ(underscore.size(), 1u);
  EXPECT_EQ(underscore[0].speaker_display_name, "Ann_x");
}

TEST(HybridSearch, HitsCarryFolderKindAndPage) {
  SearchLibrary lib;
  lib.folder("f", "Contracts");
  // The fourth argument sets the source kind; jobs made without it count as "audio".
  lib.job("doc", "lease.pdf", "f", "document");
  const auto paged = lib.segment("doc", "the tenant pays the deposit before moving");
  lib.chunk(paged, 4);
  const auto unpaged = lib.segment("doc", "the deposit returns after inspection");
  // A chunk may exist without a page number, and the hit's page is then empty, not 0.
  lib.chunk(unpaged, std::nullopt);
  auto hits = search(lib, {"deposit", {}, {}, {}, {}});
  ASSERT_EQ(hits.size(), 2u);
  for (const auto& h : hits) {
    EXPECT_EQ(h.source_kind, "document");
    EXPECT_EQ(h.folder_id, "f");
    EXPECT_EQ(h.folder_name, "Contracts");
    EXPECT_FALSE(h.speaker_display_name);
    EXPECT_EQ(h.page, h.segment_id == paged ? std::optional<std::int32_t>(4) : std::nullopt);
  }
}

TEST(HybridSearch, AWrongVectorLengthFailsUnlessTheScopeIsEmpty) {
  SearchLibrary lib;
  lib.job("j", "J");
  // Has 384 floats where the search expects 1024.
  std::vector<float> short_vector(384, 0.0f);
  auto run = [&](LibrarySearchRequest request) {
    return lib.db->with_lock(
        [&](db::Connection& c) { return hybrid_search_segments(c, request, short_vector); });
  };
  auto failed = run({"x", {}, {}, {}, {}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "query embedding dim 384 != 1024");
  // The folder does not exist, so no segment is in scope and the search ends with an empty result
  // before it looks at the vector's length.
  auto empty = run({"x", {}, {}, std::vector<std::string>{"missing"}, {}});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(AnswerSources, KeepOrderAndWriteTheirKeysInOrder) {
  LibrarySearchHit hit;
  hit.segment_id = 5;
  hit.job_id = "j";
  hit.job_name = "Job";
  hit.speaker_key = "SPEAKER_00";
  hit.text = "hello";
  hit.source_kind = "audio";
  hit.start_seconds = 1.5;
  hit.end_seconds = 2;
  hit.score = 0.25;
  // The same hit goes in twice and both come out: excerpts are not merged or made unique.
  auto sources = hits_into_excerpts({hit, hit});
  ASSERT_EQ(sources.size(), 2u);
  // The ordered type keeps keys as they were written; plain nlohmann json would sort them by name
  // and hide a wrong order.
  nlohmann::ordered_json j = sources[0];
  // Fields without a value are written as null, not left out. The segment id and the ranks do not
  // appear, and whole seconds are still written as decimals, 2.0 for 2.
  EXPECT_EQ(j.dump(),
            R"({"job_id":"j","job_name":"Job","folder_id":null,"folder_name":null,)"
            R"("speaker_display_name":null,"speaker_key":"SPEAKER_00","start_seconds":1.5,)"
            R"("end_seconds":2.0,"text":"hello","source_kind":"audio","page":null,"score":0.25})");
  nlohmann::ordered_json h = hit;
  EXPECT_EQ(h.begin().key(), "segment_id");
  // The hit itself writes 16 keys against the excerpt's 12, so a field added to one does not have
  // to appear in the other.
  EXPECT_EQ(h.size(), 16u);
}

}  // namespace
}  // namespace tolvanmere::search
