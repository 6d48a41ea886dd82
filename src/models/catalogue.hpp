#pragma once
// The static catalogue of every model file the program knows: its id, display label, file name in
// the models directory, download address, expected size and SHA-256 digest, kind and a note for
// the user. Entries live for the whole program and are handed out by reference.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_record.hpp"

namespace tolvanmere::models {

// The engine family a speech model belongs to; every other file has none.
enum class ModelFamily { none, whisper, parakeet };

struct ModelSpec {
  std::string_view id;        // unique key, lower case with hyphens, compared byte for byte
  std::string_view label;     // display name
  std::string_view filename;  // file name directly inside the models directory
  std::string_view url;       // download address as built in: "<base>/<filename>", or "" when no
                              // model source was configured at build time
  std::uint64_t size_bytes;   // expected size (approximate for the four Whisper entries)
  std::string_view sha256;    // 64 lower-case hex digits of the published file; "" when unknown
  std::string_view kind;      // "asr", "asr-part", "tokenizer", "vad", "diarize", ...
  std::string_view note;      // one or two sentences for the user
  ModelFamily family = ModelFamily::none;
  // The place among the speech models by transcript quality, higher is better (Parakeet above
  // Turbo above Medium above Small); 0 for a model never picked on its own.
  unsigned quality_rank = 0;
  // The memory below which the model is not recommended (MiB); 0 when it names none.
  std::uint64_t min_memory_mib = 0;
};

inline constexpr std::size_t kCatalogueSize = 18;

// The two names of a catalogue entry that code asks for: its id and its file name.
struct ModelName {
  std::string_view id;
  std::string_view file;
};

// Every entry's names, written here once: the catalogue's rows and all other code read them.
namespace names {
inline constexpr ModelName whisper_tiny_en{"whisper-tiny-en", "ggml-tiny.en.bin"};
inline constexpr ModelName whisper_small{"whisper-small", "ggml-small-q5_1.bin"};
inline constexpr ModelName whisper_medium{"whisper-medium", "ggml-medium-q5_0.bin"};
inline constexpr ModelName whisper_large_v3_turbo{"whisper-large-v3-turbo",
                                                  "ggml-large-v3-turbo-q5_0.bin"};
inline constexpr ModelName parakeet{"parakeet-orvex", "parakeet-orvex-encoder.onnx"};
inline constexpr ModelName parakeet_encoder_data{"parakeet-orvex-encoder-data",
                                                 "parakeet-orvex-encoder.onnx.data"};
inline constexpr ModelName parakeet_decoder{"parakeet-orvex-decoder",
                                            "parakeet-orvex-decoder.onnx"};
inline constexpr ModelName parakeet_tokenizer{"parakeet-orvex-tokenizer",
                                              "parakeet-orvex-tokenizer.json"};
inline constexpr ModelName silero_vad{"silero-vad", "silero-vad-v5.onnx"};
inline constexpr ModelName speaker_segmentation{"pyannote-segmentation-3.0",
                                                "pyannote-segmentation-3.0.onnx"};
inline constexpr ModelName speaker_embedding{"wespeaker-resnet34", "wespeaker-resnet34.onnx"};
inline constexpr ModelName speaker_diarizer{"nemotron-3-diarization-int8",
                                            "nemotron3-diar-int8.onnx"};
inline constexpr ModelName speaker_diarizer_data{"nemotron-3-diarization-int8-data",
                                                 "nemotron3-diar-int8.onnx.data"};
inline constexpr ModelName pii_detector{"eu-pii-ner", "eu-pii-xlmr-int8.onnx"};
inline constexpr ModelName pii_tokenizer{"eu-pii-tokenizer", "eu-pii-tokenizer.json"};
inline constexpr ModelName llm{"qwen3-4b-instruct-q4", "Qwen_Qwen3-4B-Instruct-2507-Q4_K_M.gguf"};
inline constexpr ModelName search_embedding{"bge-m3-int8", "bge-m3-int8.onnx"};
inline constexpr ModelName search_tokenizer{"bge-m3-tokenizer", "bge-m3-tokenizer.json"};
}  // namespace names

// The memory Parakeet's row names: below it Whisper is recommended in its place.
inline constexpr std::uint64_t kParakeetMinMemoryMib = 7168;

// The Whisper model a new installation is offered (the tour, the notices, Settings): the one a
// new job names while no Whisper model is downloaded.
inline constexpr std::string_view kRecommendedWhisperModel = names::whisper_small.id;

// Names a file of "<id> <exact size> <sha256>" lines: the sizes and digests of the files a
// deployment's own model source serves, in place of the published ones ("#" starts a comment).
inline constexpr const char* kModelDigestsVariable = "TOLVANMERE_MODEL_DIGESTS";

// Every entry, in listing order.
const std::array<ModelSpec, kCatalogueSize>& model_catalogue();

// The entry whose id equals `id` exactly (same length, same bytes), or none.
std::optional<std::reference_wrapper<const ModelSpec>> find_model_spec(std::string_view id);

// The ids of the ranked speech models (quality_rank above 0), best first; only those of `family`
// when one is given.
std::vector<std::string_view> speech_models_by_quality(
    std::optional<ModelFamily> family = std::nullopt);

// The best ranked speech model of `family`, or "" when it has none.
std::string_view best_model_id(ModelFamily family);

// The `min_memory_mib` of the entry `id`; 0 for an id the catalogue lacks.
std::uint64_t min_memory_mib(std::string_view id);

// The entry for `id` (when the catalogue has it) followed by the entries of its parts in bundle
// order. Empty for an id the catalogue lacks.
std::vector<std::reference_wrapper<const ModelSpec>> model_bundle(std::string_view id);

// The model whose bundle holds `id` as a part, or `id` itself when it is no part.
std::string_view bundle_owner(std::string_view id);

// The sum of `size_bytes` over the bundle of `id` (0 for an unknown id).
std::uint64_t model_download_size(std::string_view id);

// The sum of the exact sizes (published_file_size) over the bundle of `id`: what a download of it
// fetches, and the figure every size shown to the user is written from.
std::uint64_t published_download_size(std::string_view id);

// The exact byte count of the file the entry stands for: the published size where the
// catalogue's figure is rounded (the Whisper entries), else `size_bytes`. A download never
// accepts more than this.
std::uint64_t published_file_size(const ModelSpec& spec);

// The byte count the entry's file is known to have: a deployment's declared size, the published
// size of a file with a published digest or of a Whisper file; none for an entry whose file is
// only ever placed by hand.
std::optional<std::uint64_t> known_file_size(const ModelSpec& spec);

// Whether the entry's size and digest come from TOLVANMERE_MODEL_DIGESTS.
bool declared_by_deployment(const ModelSpec& spec);

// The 25 two-letter codes the Parakeet model is labelled for, in their fixed order.
const std::array<std::string_view, 25>& parakeet_language_list();

// Whether a job in language `code` may run on Parakeet: one of the 25 codes except "el" and
// "sv"; exact bytes, no case folding.
bool parakeet_supports_language(std::string_view code);

// The base address of the model source built into this program ("" when none was configured).
std::string_view built_in_model_base_url();

// The engine a speech model id runs on: its catalogue row's family, and for an id the catalogue
// lacks (a model placed by hand) the one its name gives: "parakeet-" and anything after it is
// Parakeet. Every other id, a row of no family included, is Whisper.
ModelFamily speech_family(std::string_view model_id);
bool is_parakeet_model_id(std::string_view model_id);

// "whisper" or "parakeet"; "" for none.
std::string_view family_name(ModelFamily family);

// The entry as a JSON object with its fields in declaration order, up to `note`, then `family`
// for a row of a speech engine.
TOLVANMERE_JSON_RECORD(ModelSpec, id, label, filename, url, size_bytes, sha256, kind, note,
                       (family, util::json_omit_empty, family_name))

}  // namespace tolvanmere::models
