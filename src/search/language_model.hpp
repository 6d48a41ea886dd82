#pragma once
// What library search needs of the language model: given the messages of one prompt, the model's
// whole reply text or an error text. The provider layer binds `LanguageModelSource` once at
// start-up; while nothing is bound, language-model features count as switched off.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "util/hook_check.hpp"
#include "util/result.hpp"

namespace tolvanmere::search {

enum class Role { System, User, Assistant };

struct Message {
  Role role;
  std::string content;
};

struct Completion {
  std::optional<std::string> think_task;  // task name of the thinking budget; none: default
  std::optional<std::uint32_t> seed;
  std::uint32_t max_tokens = 0;
  float temperature = 0;
  // The projects whose excerpts the prompt quotes. With any, a model off this machine is sent
  // every project's coded names as codes (the question may name anyone), and the answer reads
  // with the names of the one quoted project that has them.
  std::vector<std::string> job_ids = {};
};

// The error text of a call refused because language-model features are off.
inline constexpr std::string_view kLlmDisabled = "LLM features are disabled in settings";

// The active model as one call sees it.
struct LanguageModel {
  std::string id;       // "disabled", "local_llama", "openai_compatible", ... (for logs)
  bool offline = true;  // the text stays on this machine
  // The reply text, or the error text the command shows.
  std::function<asio::awaitable<Result<std::string>>(std::vector<Message>, Completion)> complete;
  // Makes the model resident ahead of use; success at once when there is nothing to load.
  std::function<asio::awaitable<Status>()> prewarm;
};

// The application state through which search reads the active model.
struct LanguageModelSource {
  std::function<asio::awaitable<std::shared_ptr<const LanguageModel>>()> current;

  Status validate() const {
    return util::hooks_status("language model source",
                              util::unset_hooks({{"current", bool(current)}}));
  }
};

// The active model, or the switched-off stand-in when nothing is bound.
asio::awaitable<std::shared_ptr<const LanguageModel>> current_language_model(
    const LanguageModelSource* source);

}  // namespace tolvanmere::search
