#pragma once
// The Parakeet speech engine: a token-and-duration transducer in two ONNX graphs (encoder, and
// decoder with the joint network) plus its tokenizer.json. Loaded once, it decodes any number
// of buffers; its two sessions each run one call at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transcript/records.hpp"
#include "util/result.hpp"

namespace tolvanmere::tokenizer {
class Tokenizer;
}

namespace tolvanmere::stt::parakeet {

using transcript::SttSegment;

struct ParakeetModelFiles {
  std::filesystem::path encoder;    // "{stem}-encoder.onnx"
  std::filesystem::path decoder;    // "{stem}-decoder.onnx"
  std::filesystem::path tokenizer;  // "{stem}-tokenizer.json"
};

// Derives the three files from the encoder path; fails with "{} is not a `<name>-encoder.onnx`".
Result<ParakeetModelFiles> parakeet_model_files(const std::filesystem::path& encoder);

class ParakeetEngine;

// Loads the tokenizer and both sessions. `threads` absent: the processor topology decides.
Result<std::shared_ptr<ParakeetEngine>> load_parakeet_engine(std::string model_id,
                                                             const ParakeetModelFiles& files,
                                                             std::optional<std::uint32_t> threads);

// Catalogue id, encoder path and the intra-op thread count the engine was built with.
const std::string& engine_model_id(const ParakeetEngine& engine);
const std::filesystem::path& engine_model_path(const ParakeetEngine& engine);
std::uint32_t engine_threads(const ParakeetEngine& engine);

// The token ids of `text` (special tokens not added), or none when the engine cannot write it:
// the encoding fails or is empty, or holds "<unk>" or "<blank>". The text is used as it stands.
std::optional<std::vector<std::uint32_t>> parakeet_token_ids(const tokenizer::Tokenizer& tokenizer,
                                                             std::string_view text);

// The terms the tokenizer in `tokenizer_file` cannot write, in their order, duplicates kept.
// Fails with "tokenizer {path}: {cause}" when the file does not load. Blocks.
Result<std::vector<std::string>> unwritable_terms(const std::filesystem::path& tokenizer_file,
                                                  std::span<const std::string> terms);

class HotwordBoost;
struct HotwordBoostDeleter {
  void operator()(HotwordBoost* boost) const;
};
using HotwordBoostPtr = std::unique_ptr<HotwordBoost, HotwordBoostDeleter>;

// Null when no term can be written with the engine's tokens (an empty list included).
HotwordBoostPtr build_hotword_boost(const ParakeetEngine& engine,
                                    std::span<const std::string> terms, float start_score,
                                    float continuation_score);

// Decodes the whole buffer (16 kHz mono) in 24 s windows into segments with words.
Result<std::vector<SttSegment>> parakeet_transcribe(const ParakeetEngine& engine,
                                                    std::span<const float> samples,
                                                    const HotwordBoost* boost);

}  // namespace tolvanmere::stt::parakeet
