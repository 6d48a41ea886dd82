#pragma once
// The resident speech engine: a Whisper context or a Parakeet engine, each with the catalogue id
// and model file it was loaded from, and the loader that builds one from a model id and path.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "models/catalogue.hpp"
#include "transcript/records.hpp"
#include "util/result.hpp"

namespace tolvanmere::stt {

using transcript::LanguageChoice;
using transcript::SttSegment;
using transcript::VocabularyHint;

namespace whisper {
class WhisperContext;
}
namespace parakeet {
class ParakeetEngine;
}

struct WhisperSpeechEngine {
  std::string model_id;
  std::filesystem::path model_path;
  // Shared with every decoding state made from it; freed with the last holder.
  std::shared_ptr<const whisper::WhisperContext> context;
  bool gpu = false;  // the context runs on a GPU
};

// The Parakeet engine with the id, encoder path and intra-op thread count it was built with,
// read once at load time so that the holder compares them without touching the engine.
struct ParakeetSpeechEngine {
  std::string model_id;
  std::filesystem::path model_path;
  std::uint32_t threads = 1;
  std::shared_ptr<parakeet::ParakeetEngine> engine;
};

using SpeechEngine = std::variant<WhisperSpeechEngine, ParakeetSpeechEngine>;

const std::string& engine_model_id(const SpeechEngine& engine);
const std::filesystem::path& engine_model_path(const SpeechEngine& engine);

// Same id byte for byte and same path component by component ("a/b/" equals "a//b").
bool matches(const SpeechEngine& engine, std::string_view model_id,
             const std::filesystem::path& model_path);

// Paths compared component by component, so repeated and trailing separators make no
// difference.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

using models::is_parakeet_model_id;

// Builds an engine; blocking, run on the blocking pool. `threads` is Parakeet's intra-op count.
using SpeechEngineLoader = std::function<Result<SpeechEngine>(
    std::optional<std::uint32_t> threads, std::string model_id, std::filesystem::path model_path)>;

// What a decode on the resident engine is told besides the samples.
struct EngineDecodeRequest {
  LanguageChoice language;
  VocabularyHint hint;
  std::optional<std::int32_t> threads;  // Whisper's decoder threads
  bool low_priority = false;            // decode on a thread below normal priority
};

struct EngineDecodeResult {
  std::vector<SttSegment> segments;
  std::optional<std::string> language;  // the language decoded in, when the engine fixed one
};

// Decodes on a resident engine; blocking, run on the blocking pool while the caller holds shared
// access to the engine slot.
using EngineDecoder = std::function<Result<EngineDecodeResult>(const SpeechEngine& engine,
                                                               std::span<const float> samples,
                                                               const EngineDecodeRequest& request)>;

}  // namespace tolvanmere::stt
