// Body of the vocabulary check: which custom terms the Parakeet tokenizer cannot write.
#include "stt/parakeet/vocabulary_commands.hpp"

#include <string_view>

#include "models/catalogue.hpp"
#include "models/install_state.hpp"
#include "stt/parakeet/parakeet.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::stt::parakeet {
namespace {

using Json = nlohmann::ordered_json;

}  // namespace

asio::awaitable<Result<Json>> unwritable_vocabulary_terms(std::vector<std::string> terms) {
  CO_TRY(models::models_dir());
  const auto path = models::installed_model_path(models::names::parakeet_tokenizer.id);
  if (!path) co_return Json::array();
  auto check = [path = *path, terms = std::move(terms)]() { return unwritable_terms(path, terms); };
  CO_TRY_INTO(std::vector<std::string> unwritable,
              co_await util::run_blocking_step(util::Runtime::global(),
                                               "unwritable_vocabulary_terms", std::move(check)));
  co_return Json(std::move(unwritable));
}

}  // namespace tolvanmere::stt::parakeet
