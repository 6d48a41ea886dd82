#pragma once
// The resolve pass: the names a detection run could not settle (short names that fit several
// identities, incomplete person names) are put to the language model in one question; its
// answers merge a name into a known identity or leave a public figure out. Whatever stays
// unsettled is registered as a suggestion of its own.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "llm/provider.hpp"
#include "pii/grouping.hpp"
#include "pii/registry.hpp"

namespace tolvanmere::pii {

extern const std::string kDecisionGrammar;

struct ResolveItem {
  std::string surface;
  std::string context;  // an excerpt of the segment where it occurs
  PiiCategory category = PiiCategory::PERSON;
};

struct ResolveRequest {
  exports::PiiPolicy policy = exports::PiiPolicy::natural_persons;
  std::vector<ResolveItem> items;
  std::vector<LlmMention> withheld;
  std::int64_t created_at = 0;
  std::vector<CategoryConfig> rules;  // normalised
};

struct ResolveCounters {
  std::uint64_t merged = 0;
  std::uint64_t created = 0;
  std::uint64_t residue_ms = 0;
  std::uint64_t decisions = 0;  // rows of the reply that were applied
};

std::string resolve_system_prompt(exports::PiiPolicy policy);
std::string resolve_user_prompt(const PiiRegistry& registry, const std::vector<ResolveItem>& items);

// Asks the model when there are items and a provider (none: the language-model passes are not
// allowed), applies its decisions, then registers the unsettled withheld mentions. Never fails.
asio::awaitable<ResolveCounters> run_resolve_pass(const llm::LlmProvider* provider,
                                                  PiiRegistry& registry, ResolveRequest request);

}  // namespace tolvanmere::pii
