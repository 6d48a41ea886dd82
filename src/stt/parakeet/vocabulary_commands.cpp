// Table row of the vocabulary check: which custom terms the Parakeet tokenizer cannot write.
#include <exception>
#include <string>
#include <vector>

#include "commands/all_commands.hpp"
#include "models/install_state.hpp"
#include "stt/parakeet/parakeet.hpp"

namespace tolvanmere::commands {
namespace {

constexpr std::string_view kParakeetTokenizerId = "parakeet-orvex-tokenizer";

// The terms the installed Parakeet tokenizer cannot write; without that file nothing can be
// checked and the reply is empty. The tokenizer is loaded afresh on every call.
asio::awaitable<Result<Json>> unwritable_vocabulary_terms(std::vector<std::string> terms) {
  CO_TRY(models::models_dir());
  const auto path = models::installed_model_path(kParakeetTokenizerId);
  if (!path) co_return Json::array();
  auto check = [path = *path, terms = std::move(terms)]() {
    return stt::parakeet::unwritable_terms(path, terms);
  };
  CO_TRY_INTO(std::vector<std::string> unwritable,
              co_await util::run_blocking_step(util::Runtime::global(),
                                               "unwritable_vocabulary_terms", std::move(check)));
  co_return Json(std::move(unwritable));
}

}  // namespace

void register_vocabulary_commands(CommandTable& table) {
  table.add(async_command("unwritable_vocabulary_terms", unwritable_vocabulary_terms,
                          arg::list<std::string>("terms")));
}

}  // namespace tolvanmere::commands
