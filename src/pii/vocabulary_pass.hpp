#pragma once
// The vocabulary pass: the language model reads the transcript in chunks of numbered lines and
// names the personal data it finds; every row of its reply is checked against the lines that
// were actually sent. A reply that does not read is split and asked again, down to three levels.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "llm/provider.hpp"
#include "pii/grouping.hpp"
#include "pii/registry.hpp"
#include "util/result.hpp"

namespace tolvanmere::pii {

extern const std::string kMentionGrammar;

// The sentence that tells the model whose names are in scope.
std::string_view scope_sentence(exports::PiiPolicy policy);

struct VocabularyRequest {
  exports::PiiPolicy policy = exports::PiiPolicy::natural_persons;
  std::vector<CategoryConfig> rules;        // normalised
  std::vector<PiiCategory> llm_categories;  // offered in the prompt
  std::vector<std::string> speaker_names;   // not generic labels
  std::vector<std::string> lines;           // "[N] text"
  std::function<void(double)> progress;     // percent, 10 to 80
};

struct VocabularyOutcome {
  std::vector<LlmMention> mentions;
  std::uint64_t chunks = 0;
  std::uint64_t failed_chunks = 0;
  std::uint64_t rejected_surfaces = 0;
  std::uint64_t salvaged = 0;  // rows read from replies that did not read as a whole
  std::uint64_t reading_ms = 0;
  std::uint64_t prompt_chars = 0;
  std::uint64_t reply_chars = 0;
  // The provider has no model to answer with (configured but not downloaded): nothing was read.
  bool model_missing = false;
};

std::string vocabulary_system_prompt(exports::PiiPolicy policy,
                                     const std::vector<PiiCategory>& llm_categories);
std::string vocabulary_user_prompt(const std::vector<std::string>& speaker_names,
                                   std::string_view chunk);

struct VocabularyReply {
  bool usable = false;
  std::string reason;  // why it is not
  std::vector<LlmMention> accepted;
  std::uint64_t rejected = 0;
};
// One reply checked against the chunk it answers; `salvage` reads the complete rows of a reply
// that does not read as a whole (it stays unusable).
VocabularyReply read_vocabulary_reply(std::string_view reply, std::string_view chunk,
                                      const std::vector<CategoryConfig>& rules, bool salvage);

// Fails with the provider's error text, or when the model's context leaves no room for text.
asio::awaitable<Result<VocabularyOutcome>> run_vocabulary_pass(const llm::LlmProvider& provider,
                                                               VocabularyRequest request);

}  // namespace tolvanmere::pii
