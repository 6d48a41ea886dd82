/*
 * Works out how many bytes of transcript fit a prompt, cuts text to such limits at UTF-8 character
 * boundaries, and builds a transcript digest through model calls. The digest packs lines into
 * chunks, summarises them one after another and joins the summaries; while the joined text is too
 * long, the summaries are packed and summarised again. A further round is made only if it has
 * fewer chunks than there were summaries, which is what ends the loop.
 */
#include "llm/budget.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "llm/transcript.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace tolvanmere::llm {
namespace {

double chars_per_token() {
  const char* value = std::getenv("TOLVANMERE_LLM_CHARS_PER_TOKEN");
  if (!value || !*value) return 3.0;
  std::string text(value);
  char* end = nullptr;
  double parsed = std::strtod(text.c_str(), &end);
  // The whole value must be a number: "2.5" is taken, while "2.5x" and " 2.5" fall back to 3.0.
  // The first character is tested because strtod skips leading white space.
  bool whole =
      end == text.c_str() + text.size() && !std::isspace(static_cast<unsigned char>(text[0]));
  if (!whole || std::isnan(parsed) || !(parsed > 0.5)) return 3.0;
  return parsed;
}

// The length of the longest prefix of `text` of at most `limit` bytes that ends on a character
// boundary; at least one whole character when the text is not empty.
std::size_t boundary_cut(std::string_view text, std::size_t limit, bool at_least_one) {
  if (text.size() <= limit) return text.size();
  // A byte of the form 10xxxxxx continues a character, so the cut moves back past such bytes. With
  // a limit of 2, "aé" (three bytes) is cut to "a"; with a limit of 1, "é" gives 0, or 2 when one
  // character is demanded.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  if (cut == 0 && at_least_one) {
    cut = 1;
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  }
  return cut;
}

std::string summary_system_text() {
  return summary_system_prompt(std::nullopt);
}

}  // namespace

std::size_t prompt_char_budget(std::size_t context_tokens, std::size_t reserved_tokens) {
  // Both subtractions stop at 0, since the unsigned values would wrap. For 8192 tokens with 3690
  // reserved, 4502 and then 3478 remain, which at 3.0 gives 10434.
  std::size_t available = context_tokens > reserved_tokens ? context_tokens - reserved_tokens : 0;
  available = available > 1024 ? available - 1024 : 0;
  double product = static_cast<double>(available) * chars_per_token();
  if (std::isnan(product) || product <= 0) return 0;
  // From 2^64 up, infinity included, the conversion to size_t would be undefined.
  if (product >= 1.8446744073709552e19) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(product);
}

std::vector<std::string> pack_lines_into_chunks(const std::vector<std::string>& lines,
                                                std::size_t limit) {
  std::vector<std::string> chunks;
  if (limit == 0) return chunks;
  std::string current;
  for (const std::string& line : lines) {
    if (line.size() <= limit) {
      // The 1 is the line feed. With a limit of 10, lines of 4 and 5 bytes share a chunk (4 + 1 +
      // 5), and a third line of 3 starts the next.
      if (!current.empty() && current.size() + 1 + line.size() > limit) {
        chunks.push_back(std::move(current));
        current = line;
      } else if (!current.empty()) {
        current += '\n';
        current += line;
      } else {
        current += line;
      }
      continue;
    }
    // What was gathered goes out first to keep the order. Each cut takes at least one character,
    // or the loop would not advance, and the remainder stays open for the lines that follow.
    if (!current.empty()) chunks.push_back(std::move(current));
    current.clear();
    std::string_view rest = line;
    while (rest.size() > limit) {
      std::size_t cut = boundary_cut(rest, limit, true);
      chunks.emplace_back(rest.substr(0, cut));
      rest.remove_prefix(cut);
    }
    current = std::string(rest);
  }
  if (!current.empty()) chunks.push_back(std::move(current));
  return chunks;
}

// A limit of 0 leaves the text uncut.
std::string truncate_to_byte_limit(std::string_view text, std::size_t limit) {
  if (limit == 0 || text.size() <= limit) return std::string(text);
  return std::string(text.substr(0, boundary_cut(text, limit, false)));
}

asio::awaitable<Result<std::string>> summarize_chunk(const LlmProvider& provider,
                                                     std::string chunk) {
  std::vector<LlmMessage> messages = {
      {LlmRole::system, summary_system_text()},
      {LlmRole::user, "Summarize the following transcript:\n\n" + chunk}};
  CompletionParams params{resolve_think_budget("summarize"), 0.6f, 1536, 42, std::nullopt};
  CO_TRY_INTO(auto reply, co_await provider.complete(std::move(messages), std::move(params)));
  co_return std::string(util::trim_unicode_space(reply));
}

namespace {

// Summaries of `chunks`, one after another; blank ones are dropped.
asio::awaitable<Result<std::vector<std::string>>> summarize_all(
    const LlmProvider& provider, const std::vector<std::string>& chunks) {
  std::vector<std::string> kept;
  // The first failed summary ends the whole pass with its error.
  for (const std::string& chunk : chunks) {
    CO_TRY_INTO(auto summary, co_await summarize_chunk(provider, chunk));
    if (!summary.empty()) kept.push_back(std::move(summary));
  }
  co_return kept;
}

std::string join_summaries(const std::vector<std::string>& summaries) {
  std::string joined;
  for (const std::string& summary : summaries) {
    if (!joined.empty()) joined += "\n\n";
    joined += summary;
  }
  return joined;
}

}  // namespace

asio::awaitable<Result<DigestOutcome>> build_transcript_digest(
    std::optional<std::string> cached, const LlmProvider& provider,
    const std::vector<std::string>& lines, std::size_t context_tokens, std::size_t budget) {
  if (cached) co_return DigestOutcome{truncate_to_byte_limit(*cached, budget), std::nullopt};
  std::size_t limit = prompt_char_budget(context_tokens, kDigestChunkReserve);
  // The limit must not stay 0, for then the packing would return no chunks and the digest would be
  // empty.
  if (limit == 0) limit = budget;
  if (limit == 0) limit = 1;
  std::vector<std::string> chunks = pack_lines_into_chunks(lines, limit);
  CO_TRY_INTO(auto summaries, co_await summarize_all(provider, chunks));
  std::string combined = join_summaries(summaries);
  while (summaries.size() >= 2 && combined.size() > limit) {
    auto repacked = pack_lines_into_chunks(summaries, limit);
    // Two summaries of 8 bytes with a limit of 10 pack into two chunks again, so another round
    // would gain nothing. The joined text is cut to its first chunk instead.
    if (repacked.size() >= summaries.size()) {
      auto first = pack_lines_into_chunks({combined}, limit);
      combined = first.empty() ? std::string() : first.front();
      break;
    }
    CO_TRY_INTO(summaries, co_await summarize_all(provider, repacked));
    combined = join_summaries(summaries);
  }
  // The digest to store is the one before the cut to `budget`, so a later call with another budget
  // can use it.
  co_return DigestOutcome{truncate_to_byte_limit(combined, budget), combined};
}

}  // namespace tolvanmere::llm
