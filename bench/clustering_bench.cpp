// Speaker clustering time for the number of candidate runs of short, long and very long
// recordings (synthetic 256-value embeddings around a handful of voices).
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "bench_check.hpp"
#include "diarize/clustering.hpp"

int main() {
  using tolvanmere::diarize::Embedding;
  std::mt19937 rng(42);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<Embedding> voices(6, Embedding(256));
  for (Embedding& v : voices)
    for (float& x : v) x = normal(rng);
  for (std::size_t runs : {500u, 2000u, 5000u}) {
    std::vector<Embedding> embeddings;
    for (std::size_t i = 0; i < runs; ++i) {
      // Runs take the voices in turn, so the groups are nearly equal: 500 runs give 84 to the
      // first two voices and 83 to the other four.
      Embedding e = voices[i % voices.size()];
      // The added noise spreads 1.5 times as wide as the values of the voices themselves.
      for (float& x : e) x += 1.5f * normal(rng);
      embeddings.push_back(std::move(e));
    }
    // Only the clustering call is timed, not the generation above.
    const auto start = std::chrono::steady_clock::now();
    const auto labels = tolvanmere::diarize::cluster_speaker_embeddings(embeddings, std::nullopt);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::uint32_t speakers = 0;
    // Labels count from 0, so the highest plus one is the number of speakers.
    for (std::uint32_t l : labels) speakers = std::max(speakers, l + 1);
    std::printf("clustering %zu runs: %.3f s, %u speakers\n", runs, elapsed.count(), speakers);
    // Only the largest size has a target; the smaller ones just print their times.
    if (runs == 5000)
      std::printf("target for 5000 runs: under 2 s, %s\n",
                  tolvanmere::bench::verdict(elapsed.count() < 2.0));
  }
  return tolvanmere::bench::targets_status();
}
