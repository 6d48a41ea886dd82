#include <fmt/format.h>

#include "stt/parakeet/parakeet.hpp"
#include "tokenizer/tokenizer.hpp"

namespace tolvanmere::stt::parakeet {

Result<std::vector<std::string>> unwritable_terms(const std::filesystem::path& tokenizer_file,
                                                  std::span<const std::string> terms) {
  auto tokenizer = tokenizer::Tokenizer::from_file(tokenizer_file);
  if (!tokenizer)
    return fail(tokenizer.error().within(fmt::format("tokenizer {}", tokenizer_file.string())));
  std::vector<std::string> unwritable;
  for (const std::string& term : terms)
    if (!parakeet_token_ids(*tokenizer, term)) unwritable.push_back(term);
  return unwritable;
}

}  // namespace tolvanmere::stt::parakeet
