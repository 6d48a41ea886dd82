#include "stt/speech_engine.hpp"

namespace tolvanmere::stt {

const std::string& engine_model_id(const SpeechEngine& engine) {
  return std::visit([](const auto& e) -> const std::string& { return e.model_id; }, engine);
}

const std::filesystem::path& engine_model_path(const SpeechEngine& engine) {
  return std::visit([](const auto& e) -> const std::filesystem::path& { return e.model_path; },
                    engine);
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto ia = a.begin();
  auto ib = b.begin();
  // An empty element stands for a trailing separator; it is no component.
  auto skip_empty = [](auto& it, const auto& end) {
    while (it != end && it->empty()) ++it;
  };
  while (true) {
    skip_empty(ia, a.end());
    skip_empty(ib, b.end());
    if (ia == a.end() || ib == b.end()) return ia == a.end() && ib == b.end();
    if (ia->native() != ib->native()) return false;
    ++ia;
    ++ib;
  }
}

bool matches(const SpeechEngine& engine, std::string_view model_id,
             const std::filesystem::path& model_path) {
  return engine_model_id(engine) == model_id && same_path(engine_model_path(engine), model_path);
}

}  // namespace tolvanmere::stt
