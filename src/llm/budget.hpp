#pragma once
// How much transcript a prompt may carry, the chunking of transcript lines, and the transcript
// digest: chunk summaries joined and reduced until they fit, cached on the job with the
// fingerprint of the transcript it was built from.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "db/job_writes.hpp"
#include "db/sqlite.hpp"
#include "llm/provider.hpp"
#include "util/result.hpp"

namespace tolvanmere::llm {

inline constexpr std::size_t kDigestChunkReserve = 3690;

// Characters (counted as UTF-8 bytes) of the context left after `reserved` tokens and 1024 more,
// at 3.0 characters per token unless TOLVANMERE_LLM_CHARS_PER_TOKEN gives more than 0.5.
std::size_t prompt_char_budget(std::size_t context_tokens, std::size_t reserved_tokens);

// Lines joined by line feeds into chunks of at most `limit` bytes; a longer line is cut at
// character boundaries (a character wider than the limit is kept whole).
std::vector<std::string> pack_lines_into_chunks(const std::vector<std::string>& lines,
                                                std::size_t limit);

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string truncate_to_byte_limit(std::string_view text, std::size_t limit);

// The digest cache lives in the job row.
using db::CachedDigest;
using db::load_transcript_digest;
using db::save_transcript_digest;

struct DigestOutcome {
  std::string prompt_text;                // the digest cut to the budget
  std::optional<std::string> new_digest;  // present when built by this call: the caller stores it
};

// Uses `cached` when given; else summarises chunks of the lines (sized from the context with
// 3690 reserved tokens) one after another, then joins and reduces the summaries until they fit
// `budget`. The caller holds the compute permit.
asio::awaitable<Result<DigestOutcome>> build_transcript_digest(
    std::optional<std::string> cached, const LlmProvider& provider,
    const std::vector<std::string>& lines, std::size_t context_tokens, std::size_t budget);

// One chunk's summary with the summary prompt.
asio::awaitable<Result<std::string>> summarize_chunk(const LlmProvider& provider,
                                                     std::string chunk);

}  // namespace tolvanmere::llm
