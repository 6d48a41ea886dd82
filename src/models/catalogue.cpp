/*
 * Answers questions about the known model files: their addresses, sizes, digests, bundles and
 * speech engines. Constant tables are merged once, on first use, into one Built object, where a
 * deployment's digests file may replace sizes and digests; the lookups then read that object and
 * never change it. Entries hold string views into the tables and into strings Built owns, so
 * callers get references that stay good for the whole run. Some size functions identify an entry
 * by its address, so a copied entry does not behave like the original.
 */
#include "models/catalogue.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "util/log.hpp"

#ifndef TOLVANMERE_MODEL_BASE_URL
#define TOLVANMERE_MODEL_BASE_URL ""
#endif

namespace tolvanmere::models {
namespace {

constexpr std::string_view kBuiltInBase = TOLVANMERE_MODEL_BASE_URL;
constexpr std::string_view kLogTarget = "tolvanmere_offline_lib::models";

// The catalogue without addresses; the addresses are joined from the build's base once.
struct Row {
  ModelName name;
  std::string_view label;
  // Rounded for the four Whisper rows; published_file_size puts the exact count in its place.
  std::uint64_t size_bytes;
  std::string_view sha256, kind;
  ModelFamily family;
  // Zero keeps a row out of speech_models_by_quality, so the parts of a bundle and the testing
  // model are never picked by rank.
  unsigned quality_rank;
  std::uint64_t min_memory_mib;
  std::string_view note;
};

constexpr ModelFamily kNone = ModelFamily::none;
constexpr ModelFamily kWhisper = ModelFamily::whisper;
constexpr ModelFamily kParakeet = ModelFamily::parakeet;

// Digests of the published files whose size matches the entry; "" where no published file
// matches, so the entry is never fetched (a user may still place the file by hand).
constexpr std::array<Row, kCatalogueSize> kRows{{
    {names::whisper_tiny_en, "Whisper tiny.en (testing only)", 77700000,
     "921e4cf8686fdd993dcd081a5da5b6c365bfde1162e72b08d75ac75289920b1f", "asr", kWhisper, 0, 0,
     "Tiny English-only model. Fast, low accuracy. Kept for dev/testing only \u2014 the onboarding "
     "recommender never selects it, and production picks small / medium / turbo by hardware "
     "tier."},
    {names::whisper_small, "Whisper Small (multilingual)", 190000000,
     "ae85e4a935d7a567bd102fe55afc16bb595bdb618e11b2fc7591bc08120411bb", "asr", kWhisper, 1, 0,
     "Low-end tier. Q5_1 quantization of small; multilingual, ~3\u00d7 faster than turbo on CPU at "
     "the cost of some WER. Picked when RAM <8 GB."},
    {names::whisper_medium, "Whisper Medium (multilingual)", 540000000,
     "19fea4b380c3a618ec4723c3eef2eb785ffba0d0538cf43f8f235e7b3b34220f", "asr", kWhisper, 2, 0,
     "Mid tier. Q5_0 quantization of medium; multilingual. Picked when RAM 8-12 GB."},
    {names::whisper_large_v3_turbo, "Whisper Turbo (multilingual)", 547000000,
     "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2", "asr", kWhisper, 3, 0,
     "High tier. Q5_0 quantization of large-v3-turbo; near-identical accuracy to fp16, "
     "multilingual, ~5\u00d7 faster than large-v3. Picked when RAM 12+ GB."},
    {names::parakeet, "Parakeet Orvex (25 European languages)", 42307135, "", "asr", kParakeet, 4,
     kParakeetMinMemoryMib,
     "Fast speech recognition on the processor for 25 European languages. Its weights, decoder "
     "and tokenizer download with it."},
    {names::parakeet_encoder_data, "Parakeet Orvex encoder weights", 837390336, "", "asr-part",
     kParakeet, 0, 0, "A required part of Parakeet Orvex."},
    {names::parakeet_decoder, "Parakeet Orvex decoder", 72520893,
     "e978ddf6688527182c10fde2eb4b83068421648985ef23f7a86be732be8706c1", "asr-part", kParakeet, 0,
     0, "A required part of Parakeet Orvex."},
    {names::parakeet_tokenizer, "Parakeet Orvex tokenizer", 1159960, "", "tokenizer", kParakeet, 0,
     0, "A required part of Parakeet Orvex."},
    {names::silero_vad, "Silero VAD v5", 2327524,
     "2623a2953f6ff3d2c1e61740c6cdb7168133479b267dfef114a4a3cc5bdd788f", "vad", kNone, 0, 0,
     "Detects silence in your audio and skips it, so transcription is faster."},
    {names::speaker_segmentation, "Pyannote segmentation 3.0", 5986908,
     "057ee564753071c0b09b5b611648b50ac188d50846bff5f01e9f7bbf1591ea25", "diarize", kNone, 0, 0,
     "Diarization stage 1: per-frame powerset speaker activity over 10s windows. No auth "
     "required."},
    {names::speaker_embedding, "WeSpeaker ResNet34 (VoxCeleb LM)", 26530309,
     "7bb2f06e9df17cdf1ef14ee8a15ab08ed28e8d0ef5054ee135741560df2ec068", "diarize", kNone, 0, 0,
     "Diarization stage 2: 256-d speaker embedding from 80-dim Kaldi log-mel features. Feeds the "
     "clustering step."},
    {names::speaker_diarizer, "Nemotron-3 speaker diarizer (Sortformer v3)", 4236104, "", "diarize",
     kNone, 0, 0,
     "Identifies who's speaking, so your transcript labels each speaker separately. Its weights "
     "download with it."},
    {names::speaker_diarizer_data, "Nemotron-3 speaker diarizer weights", 102366720, "",
     "diarize-part", kNone, 0, 0, "A required part of the speaker diarizer."},
    {names::pii_detector, "Personal-data detector (XLM-R, int8)", 278736360,
     "8c9f555c743ed14eb7e505ff9d9c7785775a1671fd14031af33f424de8bd0e7b", "ner", kNone, 0, 0,
     "Finds people, organisations and places for Find personal data, on-device, in every EU "
     "language. Optional: without it the local AI model reads the transcript instead (slower, "
     "weaker on names). bardsai/eu-pii-anonimization-multilang, Apache 2.0."},
    {names::pii_tokenizer, "Personal-data detector tokenizer", 16781584,
     "2464f9721707cb3d5edcf9a3d73454b13e8a7b3bb8fdba94b3de3d843f30e946", "tokenizer", kNone, 0, 0,
     "Tokenizer for the personal-data detector. Downloaded with it."},
    {names::llm, "Qwen3 4B Instruct (Q4_K_M)", 2497280736,
     "2fde00ce69dd4899c70d020845e2638353015bba0fdf161b3eb965f2bca4464e", "llm", kNone, 0, 0,
     "Phase 12 AI features (Summarize / Translate / context-aware PII). Optional; the regex PII "
     "detectors run without it."},
    {names::search_embedding, "BGE-M3 int8 (multilingual sentence embeddings)", 568456694,
     "a206e10e995aa2a833924bcd725ba5dd6c3425cd34bac3cf2b5677cd2a1c51d6", "embed", kNone, 0, 0,
     "Powers search across all your transcripts."},
    {names::search_tokenizer, "BGE-M3 tokenizer", 17082821,
     "6710678b12670bc442b99edc952c4d996ae309a7020c1fa0096dd245c2faf790", "tokenizer", kNone, 0, 0,
     "A required companion file for the search feature above."},
}};

// The four Whisper sizes above are rounded figures; these are the published files' byte counts.
struct ExactSize {
  std::string_view id;
  std::uint64_t bytes;
};
// A rounded figure can lie below the real one: the row of whisper_small says 190000000 while the
// file has 190085487 bytes, so a download capped at the row's figure would be refused.
constexpr std::array<ExactSize, 4> kExactSizes{{
    {names::whisper_tiny_en.id, 77704715},
    {names::whisper_small.id, 190085487},
    {names::whisper_medium.id, 539212467},
    {names::whisper_large_v3_turbo.id, 574041195},
}};

// Where each file is published on the model hub, below the hub's address. Entries missing here
// have no published file: the voice-activity model comes with the program, the others are
// placed by hand (or served by a deployment's own source, see TOLVANMERE_MODEL_DIGESTS).
struct Published {
  std::string_view id;
  // Kept apart from the local file name because the two can differ: parakeet_decoder is published
  // as decoder_joint-model.onnx but stored as parakeet-orvex-decoder.onnx.
  std::string_view path;
};
constexpr std::array<Published, 12> kPublished{{
    {names::whisper_tiny_en.id, "ggerganov/whisper.cpp/resolve/main/ggml-tiny.en.bin"},
    {names::whisper_small.id, "ggerganov/whisper.cpp/resolve/main/ggml-small-q5_1.bin"},
    {names::whisper_medium.id, "ggerganov/whisper.cpp/resolve/main/ggml-medium-q5_0.bin"},
    {names::whisper_large_v3_turbo.id,
     "ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo-q5_0.bin"},
    {names::parakeet_decoder.id,
     "istupakov/parakeet-tdt-0.6b-v3-onnx/resolve/main/decoder_joint-model.onnx"},
    {names::speaker_segmentation.id,
     "onnx-community/pyannote-segmentation-3.0/resolve/main/onnx/model.onnx"},
    {names::speaker_embedding.id,
     "Wespeaker/wespeaker-voxceleb-resnet34-LM/resolve/main/voxceleb_resnet34_LM.onnx"},
    {names::pii_detector.id,
     "bardsai/eu-pii-anonimization-multilang/resolve/main/onnx/model_quantized.onnx"},
    {names::pii_tokenizer.id, "bardsai/eu-pii-anonimization-multilang/resolve/main/tokenizer.json"},
    {names::llm.id,
     "bartowski/Qwen_Qwen3-4B-Instruct-2507-GGUF/resolve/main/"
     "Qwen_Qwen3-4B-Instruct-2507-Q4_K_M.gguf"},
    {names::search_embedding.id, "Xenova/bge-m3/resolve/main/onnx/model_int8.onnx"},
    {names::search_tokenizer.id, "Xenova/bge-m3/resolve/main/tokenizer.json"},
}};

// A model that needs companion files. The model is a catalogue entry itself and is not repeated in
// parts; that array has a fixed length, so part_count says how many of its places are in use.
struct Bundle {
  std::string_view model;
  std::array<std::string_view, 3> parts;
  // Loops over parts must stop here: an unused place holds "", which would otherwise match an
  // empty id in bundle_owner.
  std::size_t part_count;
};
constexpr std::array<Bundle, 2> kBundles{{
    {names::parakeet.id,
     {names::parakeet_encoder_data.id, names::parakeet_decoder.id, names::parakeet_tokenizer.id},
     3},
    {names::speaker_diarizer.id, {names::speaker_diarizer_data.id, "", ""}, 1},
}};

// A code listed here does not by itself let a job run in that language: parakeet_supports_language
// still turns away "el" and "sv".
constexpr std::array<std::string_view, 25> kParakeetLanguages{
    "bg", "hr", "cs", "da", "nl", "en", "et", "fi", "fr", "de", "el", "hu", "it",
    "lv", "lt", "mt", "pl", "pt", "ro", "sk", "sl", "es", "sv", "ru", "uk"};

// Owns the strings that specs points into. A copy's views would still point at the old object's
// strings, so it is built in place in built() and handed out by const reference. Index i means the
// same entry in the four arrays and in kRows.
struct Built {
  std::array<std::string, kCatalogueSize> urls;
  std::array<std::string, kCatalogueSize> digests;
  // Marks entries whose size and digest came from the digests file; for them size_bytes is taken
  // as exact and kExactSizes no longer applies.
  std::array<bool, kCatalogueSize> deployed{};
  std::array<ModelSpec, kCatalogueSize> specs;

  Built() {
    for (std::size_t i = 0; i < kRows.size(); ++i) {
      const Row& row = kRows[i];
      for (const Published& published : kPublished) {
        // Without a built-in base urls[i] stays empty, which model_download_url reads as no
        // built-in address.
        if (published.id != row.name.id || kBuiltInBase.empty()) continue;
        urls[i] = std::string(kBuiltInBase) + "/" + std::string(published.path);
      }
      // urls[i] must have its final value by now, since the spec keeps a view of it, not a copy.
      specs[i] = ModelSpec{row.name.id,    row.label,        row.name.file,     urls[i],
                           row.size_bytes, row.sha256,       row.kind,          row.note,
                           row.family,     row.quality_rank, row.min_memory_mib};
    }
    // Runs last because it overwrites fields of specs that the loop has just filled.
    apply_deployed_digests();
  }

  // The sizes and digests a deployment publishes for its own model source replace the built-in
  // ones, entry by entry (the files a source serves are its own).
  void apply_deployed_digests() {
    const char* file = std::getenv(kModelDigestsVariable);
    if (!file || !*file) return;
    std::ifstream in(file);
    if (!in) {
      log::warn(kLogTarget, "model digests file cannot be read", {{"path", file}});
      return;
    }
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string id, digest;
      std::uint64_t size = 0;
      if (line.empty() || line.front() == '#') continue;
      // A line needs an id, a number and exactly 64 lower-case hex digits; text after the third
      // field is not read. A bad line is logged and skipped, and the other lines still count.
      if (!(fields >> id >> size >> digest) || digest.size() != 64 ||
          digest.find_first_not_of("0123456789abcdef") != std::string::npos) {
        log::warn(kLogTarget, "model digests line ignored", {{"line", line}});
        continue;
      }
      // An id the catalogue lacks matches nothing and changes nothing. If an id appears twice, the
      // later line wins.
      for (std::size_t i = 0; i < specs.size(); ++i) {
        if (specs[i].id != id) continue;
        digests[i] = digest;
        deployed[i] = true;
        // The local digest dies with this round of the loop, so the view is taken from the stored
        // copy in digests.
        specs[i].sha256 = digests[i];
        specs[i].size_bytes = size;
      }
    }
  }
};

// The static is constructed on the first call, and the language makes concurrent first calls wait
// for it. The digests variable is therefore read once per process; changing it later has no
// effect.
const Built& built() {
  static const Built catalogue;
  return catalogue;
}

}  // namespace

const std::array<ModelSpec, kCatalogueSize>& model_catalogue() {
  return built().specs;
}

std::optional<std::reference_wrapper<const ModelSpec>> find_model_spec(std::string_view id) {
  for (const ModelSpec& spec : model_catalogue()) {
    if (spec.id.size() == id.size() && spec.id == id) return std::cref(spec);
  }
  return std::nullopt;
}

// With no family given the order is parakeet (4), whisper_large_v3_turbo (3), whisper_medium (2),
// whisper_small (1); whisper_tiny_en has rank 0 and is left out.
std::vector<std::string_view> speech_models_by_quality(std::optional<ModelFamily> family) {
  std::vector<const ModelSpec*> ranked;
  for (const ModelSpec& spec : model_catalogue()) {
    if (spec.quality_rank > 0 && (!family || spec.family == *family)) ranked.push_back(&spec);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const ModelSpec* a, const ModelSpec* b) {
    return a->quality_rank > b->quality_rank;
  });
  std::vector<std::string_view> ids;
  for (const ModelSpec* spec : ranked) ids.push_back(spec->id);
  return ids;
}

// ModelFamily::none gives "" as well, because the rows of that family are unranked.
std::string_view best_model_id(ModelFamily family) {
  const auto ranked = speech_models_by_quality(family);
  return ranked.empty() ? std::string_view() : ranked.front();
}

std::uint64_t min_memory_mib(std::string_view id) {
  auto spec = find_model_spec(id);
  return spec ? spec->get().min_memory_mib : 0;
}

// The entry itself comes first, and download_model_bundle relies on that to report the model's own
// file. For parakeet the result has four entries: the model, its weights, the decoder and the
// tokenizer. The id of a part yields just that part.
std::vector<std::reference_wrapper<const ModelSpec>> model_bundle(std::string_view id) {
  std::vector<std::reference_wrapper<const ModelSpec>> bundle;
  if (auto own = find_model_spec(id)) bundle.push_back(*own);
  for (const Bundle& b : kBundles) {
    if (b.model != id) continue;
    for (std::size_t i = 0; i < b.part_count; ++i) {
      if (auto part = find_model_spec(b.parts[i])) bundle.push_back(*part);
    }
  }
  return bundle;
}

std::string_view bundle_owner(std::string_view id) {
  for (const Bundle& b : kBundles) {
    for (std::size_t i = 0; i < b.part_count; ++i) {
      if (b.parts[i] == id) return b.model;
    }
  }
  return id;
}

// With the built-in sizes speaker_diarizer gives 4236104 + 102366720 = 106602824.
std::uint64_t model_download_size(std::string_view id) {
  std::uint64_t total = 0;
  for (const ModelSpec& spec : model_bundle(id)) total += spec.size_bytes;
  return total;
}

std::uint64_t published_download_size(std::string_view id) {
  std::uint64_t total = 0;
  // The loop variable refers to the catalogue's own entry, not a copy, which published_file_size
  // needs for its address test.
  for (const ModelSpec& spec : model_bundle(id)) total += published_file_size(spec);
  return total;
}

// Turns the entry's address into its index in the catalogue. A copy of a spec lies outside that
// array and so counts as not declared, even when its fields are the same.
bool declared_by_deployment(const ModelSpec& spec) {
  const auto& all = model_catalogue();
  const bool in_catalogue = &spec >= all.data() && &spec < all.data() + all.size();
  return in_catalogue && built().deployed[static_cast<std::size_t>(&spec - all.data())];
}

std::optional<std::uint64_t> known_file_size(const ModelSpec& spec) {
  // A digest pins down one exact file and a deployment states its size outright, so the length is
  // known in both cases. Otherwise only kExactSizes can vouch for one.
  if (declared_by_deployment(spec) || !spec.sha256.empty()) return published_file_size(spec);
  for (const ExactSize& exact : kExactSizes) {
    if (exact.id == spec.id) return exact.bytes;
  }
  return std::nullopt;
}

std::uint64_t published_file_size(const ModelSpec& spec) {
  const auto& all = model_catalogue();
  const bool in_catalogue = &spec >= all.data() && &spec < all.data() + all.size();
  // The exact table is passed over for a deployed entry, whose file may have another length than
  // the published one.
  if (in_catalogue && !built().deployed[static_cast<std::size_t>(&spec - all.data())]) {
    for (const ExactSize& exact : kExactSizes) {
      if (exact.id == spec.id) return exact.bytes;
    }
  }
  return spec.size_bytes;
}

const std::array<std::string_view, 25>& parakeet_language_list() {
  return kParakeetLanguages;
}

bool parakeet_supports_language(std::string_view code) {
  if (code.size() != 2 || code == "el" || code == "sv") return false;
  return std::find(kParakeetLanguages.begin(), kParakeetLanguages.end(), code) !=
         kParakeetLanguages.end();
}

std::string_view built_in_model_base_url() {
  return kBuiltInBase;
}

ModelFamily speech_family(std::string_view model_id) {
  const auto spec = find_model_spec(model_id);
  // A catalogue row decides even if its id begins with "parakeet-"; the prefix counts only for an
  // id without a row. Thus parakeet-custom runs on Parakeet and my-model on Whisper.
  const bool parakeet =
      spec ? spec->get().family == ModelFamily::parakeet : model_id.starts_with("parakeet-");
  return parakeet ? ModelFamily::parakeet : ModelFamily::whisper;
}

bool is_parakeet_model_id(std::string_view model_id) {
  return speech_family(model_id) == ModelFamily::parakeet;
}

std::string_view family_name(ModelFamily family) {
  switch (family) {
    case ModelFamily::whisper:
      return "whisper";
    case ModelFamily::parakeet:
      return "parakeet";
    // Listed instead of covered by a default, so a compiler can warn when a new family has no name
    // here.
    case ModelFamily::none:
      break;
  }
  return "";
}

}  // namespace tolvanmere::models
