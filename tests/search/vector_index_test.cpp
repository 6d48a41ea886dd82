// The in-memory vector index against vec0's own nearest-vector query on the same real library
// file: the same segments in the same order with the same distances after every kind of change
// the library makes to its vectors (new, re-encoded, segment deleted, job deleted, rolled back,
// written by another connection), and on a library large enough that the byte products decide
// which vectors are measured again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "search/embedding_model.hpp"
#include "search/index.hpp"
#include "search/vector_index.hpp"
#include "search_fixture.hpp"

namespace tolvanmere::search {
namespace {

using testing::SearchLibrary;

std::vector<float> random_unit(std::mt19937& rng) {
  std::normal_distribution<float> normal;
  std::vector<float> v(kEmbeddingDim);
  double sum = 0;
  for (float& x : v) {
    x = normal(rng);
    sum += static_cast<double>(x) * x;
  }
  for (float& x : v) x = static_cast<float>(x / std::sqrt(sum));
  return v;
}

// Segments of one job, each with a random unit vector written as the embedding pass writes it.
struct VectorLibrary {
  SearchLibrary lib;
  std::mt19937 rng{11};

  std::vector<std::int64_t> add(const std::string& job, int count) {
    lib.job(job, job);
    std::vector<std::int64_t> ids;
    std::vector<SegmentEmbedding> rows;
    for (int i = 0; i < count; ++i) {
      ids.push_back(lib.segment(job, "segment " + std::to_string(i) + " of " + job));
      rows.push_back({ids.back(), random_unit(rng), sha256("x")});
    }
    write(rows, 1);
    return ids;
  }

  void write(const std::vector<SegmentEmbedding>& rows, std::int64_t at) {
    auto written = lib.db->with_lock(
        [&](db::Connection& c) { return write_segment_embeddings(c, rows, kModelVersion, at); });
    ASSERT_TRUE(written) << written.error();
    ASSERT_EQ(*written, rows.size());
  }

  std::vector<NearestSegment> nearest(const std::vector<float>& query, std::size_t k) {
    auto out = lib.db->with_lock([&](db::Connection& c) { return nearest_segments(c, query, k); });
    EXPECT_TRUE(out) << out.error();
    return out.value_or(std::vector<NearestSegment>{});
  }

  // What vec0 itself answers for the same query.
  std::vector<NearestSegment> stored(const std::vector<float>& query, std::size_t k) {
    std::vector<NearestSegment> out;
    for (const auto& [id, distance] :
         lib.seed().nearest_vectors(query, static_cast<std::int64_t>(k))) {
      out.push_back({id, distance});
    }
    return out;
  }

  // The same segments in the same order with sqlite-vec's own distances.
  void expect_same_as_stored(const std::vector<float>& query, std::size_t k,
                             const std::string& step) {
    const auto mine = nearest(query, k);
    const auto theirs = stored(query, k);
    ASSERT_EQ(mine.size(), theirs.size()) << step;
    for (std::size_t i = 0; i < mine.size(); ++i) {
      EXPECT_EQ(mine[i].segment_id, theirs[i].segment_id) << step << " at " << i;
      EXPECT_NEAR(mine[i].distance, theirs[i].distance, 1e-6) << step << " at " << i;
    }
  }
};

TEST(VectorIndex, FollowsEveryChangeOfTheStoredVectors) {
  VectorLibrary v;
  const auto first = v.add("a", 30);
  const auto second = v.add("b", 30);
  const auto query = random_unit(v.rng);
  v.expect_same_as_stored(query, 20, "loaded");  // the first search loads the copy

  struct Step {
    std::string name;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"new vectors", [&] { v.add("c", 10); }},
      {"a vector re-encoded next to the query",
       [&] {
         v.write({{first[3], query, sha256("y")}}, 2);
       }},
      {"a segment deleted",
       [&] {
         v.lib.seed().erase("segments", {{"id", first[3]}});
       }},
      {"a job deleted with its segments",
       [&] {
         v.lib.seed().erase("jobs", {{"id", "b"}});
       }},
      {"a write rolled back",
       [&] {
         const auto seed = v.lib.seed();
         seed.rolled_back([&] {
           seed.erase("vec_segments", {{"rowid", first[5]}});
           seed.put_vector(first[5], query);
           seed.update("segment_embedding_meta", {{"encoded_at", 3}}, {{"segment_id", first[5]}});
         });
       }},
      {"written by another connection",
       [&] {
         auto other = db::open_library(v.lib.library_path());
         ASSERT_TRUE(other) << other.error();
         std::vector<SegmentEmbedding> rows = {{first[7], query, sha256("w")}};
         ASSERT_TRUE(write_segment_embeddings(*other, rows, kModelVersion, 4));
         testing::LibraryBuilder(*other).erase("segments", {{"id", first[8]}});
       }},
  };
  for (const Step& step : steps) {
    step.change();
    v.expect_same_as_stored(query, 20, step.name);
    v.expect_same_as_stored(random_unit(v.rng), 50, step.name + ", another query");
  }
  // The deleted job's vectors are gone from the copy, not only from the answer.
  for (const auto& hit : v.nearest(query, 1000)) {
    EXPECT_EQ(std::find(second.begin(), second.end(), hit.segment_id), second.end());
  }
}

// The copy loads window by window of segment ids, the database free in between: changes made
// between the steps, by this connection or another, are in the finished copy.
TEST(VectorIndex, LoadsInStepsAndFollowsChangesMadeBetweenThem) {
  VectorLibrary v;
  const auto first = v.add("a", 30);
  // Segments without vectors far apart, so that the ids span several windows.
  for (int id : {5000, 9000}) {
    v.lib.seed().segment("a", "no vector here",
                         {{"id", id},
                          {"position", id},
                          {"start_seconds", 0},
                          {"end_seconds", 1},
                          {"speaker_key", "SPEAKER_00"}});
    v.add("after" + std::to_string(id), 30);
  }
  const auto query = random_unit(v.rng);
  auto step = [&] {
    auto out = v.lib.db->with_lock([](db::Connection& c) { return warm_vector_index(c); });
    EXPECT_TRUE(out) << out.error();
    return out.value_or(std::nullopt);
  };
  EXPECT_FALSE(step());  // the first window only
  v.write({{first[2], query, sha256("near")}}, 2);
  v.lib.seed().erase("segments", {{"id", first[3]}});
  {
    auto other = db::open_library(v.lib.library_path());
    ASSERT_TRUE(other) << other.error();
    // Next to the query, not on it (equal distances may stand in either order).
    std::vector<float> close = query;
    close[0] += 0.05f;
    std::vector<SegmentEmbedding> rows = {{first[4], close, sha256("other")}};
    ASSERT_TRUE(write_segment_embeddings(*other, rows, kModelVersion, 3));
  }
  int calls = 1;
  std::optional<std::size_t> held;
  do {
    held = step();
    ++calls;
  } while (!held);
  EXPECT_GE(calls, 3);
  EXPECT_EQ(*held, 89u);  // 90 written, one deleted
  const auto nearest = v.nearest(query, 2);
  ASSERT_EQ(nearest.size(), 2u);
  EXPECT_EQ(nearest[0].segment_id, first[2]);
  EXPECT_EQ(nearest[1].segment_id, first[4]);
  v.expect_same_as_stored(query, 50, "loaded in steps");
}

TEST(VectorIndex, TheByteFormFindsTheSameNearestVectorsInALargerLibrary) {
  VectorLibrary v;
  v.add("big", 3000);  // well over the number measured again with floats
  for (int q = 0; q < 5; ++q) {
    v.expect_same_as_stored(random_unit(v.rng), 100, "query " + std::to_string(q));
  }
}

// vec0's nearest-vector query as it lists the rows, with no ORDER BY of SQLite's over it.
std::vector<NearestSegment> vec0_nearest(SearchLibrary& lib, const std::vector<float>& query,
                                         std::int64_t k) {
  std::vector<NearestSegment> out;
  for (const auto& [id, distance] : lib.seed().nearest_vectors(query, k, false)) {
    out.push_back({id, distance});
  }
  return out;
}

// A unit vector at cosine `c` to the unit vector `to`.
std::vector<float> at_cosine(const std::vector<float>& to, double c, std::mt19937& rng) {
  std::vector<float> u = random_unit(rng);
  double along = 0;
  for (std::size_t i = 0; i < u.size(); ++i) along += static_cast<double>(u[i]) * to[i];
  double sum = 0;
  std::vector<double> side(u.size());
  for (std::size_t i = 0; i < u.size(); ++i) {
    side[i] = u[i] - along * to[i];
    sum += side[i] * side[i];
  }
  const double s = std::sqrt(1 - c * c) / std::sqrt(sum);
  std::vector<float> v(u.size());
  for (std::size_t i = 0; i < u.size(); ++i) v[i] = static_cast<float>(c * to[i] + s * side[i]);
  return v;
}

// 1,000 vectors within 1e-4 of one cosine to the query, among them groups of copies of one
// vector (exact ties), written in shuffled order and partly written again, so that vec0's
// storage order is neither the segment order nor the order of writing: the list is vec0's own,
// member for member and in its order, for the first 30 and the first 100.
TEST(VectorIndex, NearTiesAndExactTiesComeAsVec0ListsThem) {
  VectorLibrary v;
  v.lib.job("ties", "ties");
  const std::vector<float> query = random_unit(v.rng);
  std::uniform_real_distribution<double> spread(-1e-4, 1e-4);
  std::vector<SegmentEmbedding> rows;
  for (int i = 0; i < 1000; ++i) {
    const auto id = v.lib.segment("ties", "near tie " + std::to_string(i));
    // Every tenth segment copies the vector of the one before it, every fiftieth two before.
    std::vector<float> vector = i % 10 == 1   ? rows.back().vector
                                : i % 50 == 2 ? rows[rows.size() - 2].vector
                                              : at_cosine(query, 0.5 + spread(v.rng), v.rng);
    rows.push_back({id, std::move(vector), sha256("x")});
  }
  // The nearest few as exact ties too: copies of the vector nearest to the query.
  for (int copy = 0; copy < 6; ++copy) {
    const auto id = v.lib.segment("ties", "closest copy " + std::to_string(copy));
    rows.push_back({id, at_cosine(query, 0.5002, v.rng), sha256("x")});
    if (copy > 0) rows.back().vector = rows[rows.size() - 2].vector;
  }
  std::shuffle(rows.begin(), rows.end(), v.rng);
  v.write(rows, 1);
  // Written again: vec0 gives these new places.
  std::vector<SegmentEmbedding> again(rows.begin() + 100, rows.begin() + 160);
  v.write(again, 2);

  for (const auto& [q, label] : {std::pair(query, "the query"),
                                 std::pair(at_cosine(query, 0.999999, v.rng), "a neighbour")}) {
    const auto theirs = vec0_nearest(v.lib, q, 100);
    ASSERT_EQ(theirs.size(), 100u);
    for (std::size_t k : {30u, 100u}) {
      const auto mine = v.nearest(q, k);
      ASSERT_EQ(mine.size(), k) << label;
      for (std::size_t i = 0; i < k; ++i) {
        EXPECT_EQ(mine[i].segment_id, theirs[i].segment_id) << label << ", k " << k << " at " << i;
        EXPECT_EQ(mine[i].distance, theirs[i].distance) << label << ", k " << k << " at " << i;
      }
    }
  }
  // The fixture holds what it says: exact ties in vec0's first 30, not in segment order.
  const auto top = vec0_nearest(v.lib, query, 30);
  bool tie_out_of_id_order = false;
  for (std::size_t i = 1; i < top.size(); ++i) {
    tie_out_of_id_order |=
        top[i].distance == top[i - 1].distance && top[i].segment_id < top[i - 1].segment_id;
  }
  EXPECT_TRUE(tie_out_of_id_order);
}

TEST(VectorIndex, RefusesAQueryOfAnotherSizeAndAnswersAnEmptyLibrary) {
  VectorLibrary v;
  EXPECT_TRUE(v.nearest(random_unit(v.rng), 10).empty());
  auto wrong = v.lib.db->with_lock(
      [&](db::Connection& c) { return nearest_segments(c, std::vector<float>(7, 0.5f), 10); });
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().text().find("query of 7 values"), std::string::npos) << wrong.error();
}

}  // namespace
}  // namespace tolvanmere::search
