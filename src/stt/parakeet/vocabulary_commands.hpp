#pragma once
// Body of the vocabulary check: which custom terms the Parakeet tokenizer cannot write.
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace tolvanmere::stt::parakeet {

// The terms the installed Parakeet tokenizer cannot write; without that file nothing can be
// checked and the reply is empty. The tokenizer is loaded afresh on every call.
asio::awaitable<Result<nlohmann::ordered_json>> unwritable_vocabulary_terms(
    std::vector<std::string> terms);

}  // namespace tolvanmere::stt::parakeet
