#pragma once
// The second-pass check: the local language model reads the transcript as a reader of its
// pseudonymised form would see it (coded names replaced by their codes) and reports what could
// still identify someone. This holds the excerpt and its chunks, the prompt, the reading of a
// reply, the model loop, and the two database steps around it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "db/sqlite.hpp"
#include "llm/provider.hpp"
#include "pii/control.hpp"
#include "pii/ner.hpp"
#include "pii/registry.hpp"
#include "pii/state.hpp"
#include "util/result.hpp"

namespace tolvanmere::pii {

extern const std::string kFindingGrammar;

std::string control_system_prompt(exports::PiiPolicy policy);

// An occurrence decision keyed by the position of its segment.
struct PositionedOverride {
  std::uint64_t position = 0;
  OccurrenceOverride decision;
};

// One "[N] text" line per non-blank segment, every exact mention of a coded entity replaced by
// its label, or its code when it has none.
std::vector<std::string> build_pseudonymized_excerpt(
    const std::vector<SegmentText>& segments, const std::vector<PiiEntity>& entities,
    const std::vector<PositionedOverride>& overrides);

// The chunks for a prompt budget: the first at half the size of the later ones, none larger than
// 12,000 bytes; a line longer than a chunk goes on in the next chunks with its number. None when
// the budget cannot hold a line's number and a character.
std::optional<std::vector<std::string>> plan_excerpt_chunks(const std::vector<std::string>& lines,
                                                            std::size_t budget);

// The findings of one chunk's reply, and why it is unusable when it does not read as a whole;
// the complete rows of such a reply are still read (a reply cut off at its token limit keeps
// what it said).
struct ControlReply {
  std::vector<Finding> findings;
  std::optional<std::string> unusable;
};
ControlReply read_control_reply(std::string_view reply, std::string_view chunk);

// One to six capitals and one to three ASCII digits: a pseudonym code.
bool has_code_shape(std::string_view surface);

struct ControlInputs {
  std::optional<StoredRegistry> registry;
  std::vector<SegmentText> segments;
  std::vector<PositionedOverride> overrides;
};

// Loads (or imports from older redaction rows) the registry, the segments and the decisions.
Result<ControlInputs> load_control_inputs(db::Connection& conn, std::string_view job_id,
                                          const Profile& settings_profile);
// Replaces the stored result and builds the view under the same hold of the lock.
Result<PiiState> store_control_result(db::Connection& conn, std::string_view job_id,
                                      const ControlResult& result, const Profile& settings_profile);

// The model loop over the excerpt: one call per chunk, `progress` after each with the chunks
// done and their total. Fails with the provider's error text, or when the model's context holds
// no text (nothing is then stored as checked).
asio::awaitable<Result<ControlResult>> check_excerpt(
    const llm::LlmProvider& provider, exports::PiiPolicy policy,
    const std::vector<std::string>& lines, std::int64_t run_at,
    std::function<void(std::size_t, std::size_t)> progress);

}  // namespace tolvanmere::pii
