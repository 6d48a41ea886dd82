// Hybrid search on a real library file: the vector list from vec0, the full-text list from FTS5,
// the fusion, the scope filters and the hydration of hits.
#include <gtest/gtest.h>

#include "search/hybrid_search.hpp"
#include "search/index.hpp"
#include "search_fixture.hpp"

namespace tolvanmere::search {
namespace {

using testing::await;
using testing::SearchLibrary;

std::vector<float> embed_text(SearchLibrary& lib, const std::string& text) {
  EXPECT_TRUE(await(load_embedding_model(lib.embed, nullptr)));
  auto v = encode_locked(*lib.embed, std::vector<std::string>{text}, "no model");
  if (!v) throw std::runtime_error(v.error());
  return *v;
}

void index_all(SearchLibrary& lib) {
  auto report = await(run_retro_index_all(lib.services()));
  if (!report) throw std::runtime_error(report.error());
}

std::vector<LibrarySearchHit> search(SearchLibrary& lib, LibrarySearchRequest request,
                                     std::optional<std::string> vector_text = std::nullopt) {
  auto vector = embed_text(lib, vector_text.value_or(request.query));
  auto hits = lib.db->with_lock(
      [&](db::Connection& c) { return hybrid_search_segments(c, request, vector); });
  if (!hits) throw std::runtime_error(hits.error());
  return *hits;
}

std::vector<std::string> texts(const std::vector<LibrarySearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.text);
  return out;
}

TEST(FtsMatch, TermsAreQuotedPrefixesOfWordsOfTwoOrMoreCharacters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"quarterly \"budget\" review, Q3 x",
       R"("quarterly"* AND "budget"* AND "review"* AND "Q3"*)"},
      {"O\"Neil", R"("O""Neil"*)"},
      {"a b , ; !", ""},
      {"", ""},
      {"NOT this OR that", R"("NOT"* AND "this"* AND "OR"* AND "that"*)"},
      {"caf\u00e9\u2019s  \u00bfqu\u00e9?", "\"caf\u00e9\u2019s\"* AND \"qu\u00e9\"*"},
  };
  for (const auto& [query, expected] : cases) {
    EXPECT_EQ(fts_match_expression(query), expected) << query;
  }
}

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
  EXPECT_DOUBLE_EQ(hits[0].score, 1.0 / 61.0 + 1.0 / (60.0 + *hits[0].semantic_rank));
  EXPECT_EQ(hits[0].speaker_display_name, "Anna");
  EXPECT_EQ(hits[0].job_name, "Road trip notes");
  EXPECT_DOUBLE_EQ(hits[0].start_seconds, 12);
  EXPECT_EQ(hits[0].source_kind, "audio");
  EXPECT_FALSE(hits[0].page);
  EXPECT_FALSE(hits[0].folder_id);
  EXPECT_EQ(hits[1].segment_id, meaning);
  EXPECT_FALSE(hits[1].fts_rank);  // no shared word: found by meaning alone
  EXPECT_EQ(*hits[1].semantic_rank + *hits[0].semantic_rank, 3u);  // the two nearest
  ASSERT_TRUE(hits[1].semantic_similarity);
  EXPECT_NEAR(*hits[1].semantic_similarity, *hits[0].semantic_similarity, 1e-6);
  // The unrelated segment falls under the relative similarity cut.
  for (const auto& h : hits) EXPECT_EQ(h.text.find("printer"), std::string::npos);
}

TEST(HybridSearch, LexicalListAloneKeepsRanksUpTo30AndKBoundsTheResult) {
  SearchLibrary lib;
  lib.job("j", "J");
  for (int i = 0; i < 31; ++i) {
    std::string text = "quarterly numbers";
    for (int r = 0; r <= i; ++r) text += " and more filler words";
    lib.segment("j", text);
  }
  // No vectors stored: the full-text list alone decides.
  LibrarySearchRequest request{"quarterly", {}, {}, {}, 50};
  auto hits = search(lib, request);
  ASSERT_EQ(hits.size(), 30u);
  EXPECT_DOUBLE_EQ(hits.back().score, 1.0 / 90.0);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    EXPECT_EQ(hits[i].fts_rank, i + 1);
    EXPECT_FALSE(hits[i].semantic_rank);
  }
  EXPECT_EQ(search(lib, {"quarterly", {}, {}, {}, {}}).size(), 20u);
  EXPECT_EQ(search(lib, {"quarterly", {}, {}, {}, 0}).size(), 1u);
  EXPECT_TRUE(search(lib, {"a ,", {}, {}, {}, {}}).empty());
}

TEST(HybridSearch, TheSimilarityCutSparesHitsWhoseWordsMatch) {
  SearchLibrary lib;
  lib.job("j", "J");
  // A word outside the model's vocabulary carries almost no meaning in its vector, so this
  // segment's vector lies far from the query's, yet its words match.
  const auto worded = lib.segment("j", "the budget meeting report mentions zq7marker once");
  lib.segment("j", "zq7 marker zq7 marker zq7 marker");
  index_all(lib);
  auto hits = search(lib, {"zq7marker", {}, {}, {}, {}});
  auto found =
      std::find_if(hits.begin(), hits.end(), [&](const auto& h) { return h.segment_id == worded; });
  ASSERT_NE(found, hits.end());
  EXPECT_EQ(found->fts_rank, 1u);
}

TEST(HybridSearch, NoiseSegmentsNeverAppear) {
  SearchLibrary lib;
  lib.job("j", "J");
  lib.segment("j", "(applause budget budget)");
  lib.segment("j", "[music budget budget budget]");
  lib.segment("j", "budget okay");
  lib.segment("j", "the budget for the next quarter");
  EXPECT_EQ(texts(search(lib, {"budget", {}, {}, {}, {}})),
            std::vector<std::string>{"the budget for the next quarter"});
}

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
  const std::vector<std::pair<std::string, std::string>> speakers = {
      {"in-root", "Anna"}, {"in-deep", "Annabel"}, {"in-other", "Hanna"}, {"loose", "\u00c9mile"}};
  for (const auto& [job, name] : speakers) {
    lib.speaker(job, "SPEAKER_00", name);
    lib.segment(job, "the harbour project meeting in " + job, "SPEAKER_00");
  }
  lib.speaker("in-root", "SPEAKER_01", "Ann_x");
  lib.segment("in-root", "the harbour project plan from ann", "SPEAKER_01");

  struct Case {
    std::string name;
    LibrarySearchRequest request;
    std::vector<std::string> jobs;  // sorted job ids of the hits
  };
  auto req = [](std::optional<std::vector<std::string>> folders,
                std::optional<std::vector<std::string>> speakers_filter,
                std::optional<std::vector<std::string>> job_filter) {
    return LibrarySearchRequest{"harbour project", speakers_filter, job_filter, folders, 50};
  };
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
    std::sort(jobs.begin(), jobs.end());
    EXPECT_EQ(jobs, c.jobs) << c.name;
  }
  auto underscore = search(lib, req({}, std::vector<std::string>{"ann_"}, {}));
  ASSERT_EQ(underscore.size(), 1u);
  EXPECT_EQ(underscore[0].speaker_display_name, "Ann_x");
}

TEST(HybridSearch, HitsCarryFolderKindAndPage) {
  SearchLibrary lib;
  lib.folder("f", "Contracts");
  lib.job("doc", "lease.pdf", "f", "document");
  const auto paged = lib.segment("doc", "the tenant pays the deposit before moving");
  lib.chunk(paged, 4);
  const auto unpaged = lib.segment("doc", "the deposit returns after inspection");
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
  std::vector<float> short_vector(384, 0.0f);
  auto run = [&](LibrarySearchRequest request) {
    return lib.db->with_lock(
        [&](db::Connection& c) { return hybrid_search_segments(c, request, short_vector); });
  };
  auto failed = run({"x", {}, {}, {}, {}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "query embedding dim 384 != 1024");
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
  auto sources = hits_into_excerpts({hit, hit});
  ASSERT_EQ(sources.size(), 2u);
  nlohmann::ordered_json j = sources[0];
  EXPECT_EQ(j.dump(),
            R"({"job_id":"j","job_name":"Job","folder_id":null,"folder_name":null,)"
            R"("speaker_display_name":null,"speaker_key":"SPEAKER_00","start_seconds":1.5,)"
            R"("end_seconds":2.0,"text":"hello","source_kind":"audio","page":null,"score":0.25})");
  nlohmann::ordered_json h = hit;
  EXPECT_EQ(h.begin().key(), "segment_id");
  EXPECT_EQ(h.size(), 16u);
}

}  // namespace
}  // namespace tolvanmere::search
