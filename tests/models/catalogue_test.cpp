// The model catalogue: lookups, bundles, download sizes, digests and the Parakeet language check.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "models/catalogue.hpp"

namespace tolvanmere::models {
namespace {

std::vector<std::string> ids(const std::vector<std::reference_wrapper<const ModelSpec>>& specs) {
  std::vector<std::string> out;
  for (const ModelSpec& spec : specs) out.emplace_back(spec.id);
  return out;
}

TEST(CatalogueTest, LookupMatchesWholeIdByteForByte) {
  struct Case {
    std::string id;
    bool found;
  } cases[] = {
      {"parakeet-orvex", true},
      {"Parakeet-Orvex", false},
      {" parakeet-orvex", false},
      {"parakeet-orvex ", false},
      {"parakeet-orve", false},
      {std::string("parakeet-orvex\0", 15), false},
      {"", false},
      {"whisper-small", true},
      {"bge-m3-tokenizer", true},
  };
  for (const auto& c : cases) {
    auto spec = find_model_spec(c.id);
    ASSERT_EQ(spec.has_value(), c.found) << "[" << c.id << "]";
    if (c.found) {
      EXPECT_EQ(spec->get().id, c.id);
    }
  }
  EXPECT_EQ(find_model_spec("parakeet-orvex")->get().filename, "parakeet-orvex-encoder.onnx");
  EXPECT_EQ(&find_model_spec("parakeet-orvex")->get(), &model_catalogue()[4]);
}

TEST(CatalogueTest, BundlesListTheModelThenItsPartsInOrder) {
  struct Case {
    std::string id;
    std::vector<std::string> bundle;
    std::uint64_t download_size;
  } cases[] = {
      {"parakeet-orvex",
       {"parakeet-orvex", "parakeet-orvex-encoder-data", "parakeet-orvex-decoder",
        "parakeet-orvex-tokenizer"},
       953378324},
      {"nemotron-3-diarization-int8",
       {"nemotron-3-diarization-int8", "nemotron-3-diarization-int8-data"},
       106602824},
      {"whisper-small", {"whisper-small"}, 190000000},
      {"parakeet-orvex-decoder", {"parakeet-orvex-decoder"}, 72520893},
      {"eu-pii-ner", {"eu-pii-ner"}, 278736360},
      {"no-such-model", {}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(model_bundle(c.id)), c.bundle) << c.id;
    EXPECT_EQ(model_download_size(c.id), c.download_size) << c.id;
  }
}

TEST(CatalogueTest, EntriesAreUniqueAndDigestsAreLowerCaseHexOrUnknown) {
  const auto& all = model_catalogue();
  ASSERT_EQ(all.size(), 18u);
  std::set<std::string_view> seen_ids, seen_files;
  for (const ModelSpec& spec : all) {
    EXPECT_TRUE(seen_ids.insert(spec.id).second) << spec.id;
    EXPECT_TRUE(seen_files.insert(spec.filename).second) << spec.filename;
    if (!spec.sha256.empty()) {
      EXPECT_EQ(spec.sha256.size(), 64u) << spec.id;
      EXPECT_TRUE(std::all_of(spec.sha256.begin(), spec.sha256.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      })) << spec.id;
    }
  }
  // Entries without a published file of their size carry no digest and are never fetched.
  for (std::string_view unknown :
       {"parakeet-orvex", "parakeet-orvex-encoder-data", "parakeet-orvex-tokenizer",
        "nemotron-3-diarization-int8", "nemotron-3-diarization-int8-data"}) {
    EXPECT_EQ(find_model_spec(unknown)->get().sha256, "") << unknown;
    EXPECT_EQ(find_model_spec(unknown)->get().url, "") << unknown;
  }
  // The voice-activity model comes with the program: its digest and size are that file's.
  const ModelSpec& vad = find_model_spec("silero-vad")->get();
  EXPECT_EQ(vad.sha256, "2623a2953f6ff3d2c1e61740c6cdb7168133479b267dfef114a4a3cc5bdd788f");
  EXPECT_EQ(vad.size_bytes, 2327524u);
  EXPECT_EQ(vad.url, "");
  EXPECT_EQ(find_model_spec("whisper-tiny-en")->get().sha256,
            "921e4cf8686fdd993dcd081a5da5b6c365bfde1162e72b08d75ac75289920b1f");
}

// Where the model hub publishes each file: "<repository>: <path in it>", as the list of published
// model files gives them. The default address of an entry is the hub's address for that file.
TEST(CatalogueTest, EveryDownloadableEntryDefaultsToItsPublishedLocationOnTheHub) {
  struct Case {
    std::string_view id, repository, path;
  } cases[] = {
      {"whisper-tiny-en", "ggerganov/whisper.cpp", "ggml-tiny.en.bin"},
      {"whisper-small", "ggerganov/whisper.cpp", "ggml-small-q5_1.bin"},
      {"whisper-medium", "ggerganov/whisper.cpp", "ggml-medium-q5_0.bin"},
      {"whisper-large-v3-turbo", "ggerganov/whisper.cpp", "ggml-large-v3-turbo-q5_0.bin"},
      {"parakeet-orvex-decoder", "istupakov/parakeet-tdt-0.6b-v3-onnx", "decoder_joint-model.onnx"},
      {"pyannote-segmentation-3.0", "onnx-community/pyannote-segmentation-3.0", "onnx/model.onnx"},
      {"wespeaker-resnet34", "Wespeaker/wespeaker-voxceleb-resnet34-LM",
       "voxceleb_resnet34_LM.onnx"},
      {"eu-pii-ner", "bardsai/eu-pii-anonimization-multilang", "onnx/model_quantized.onnx"},
      {"eu-pii-tokenizer", "bardsai/eu-pii-anonimization-multilang", "tokenizer.json"},
      {"qwen3-4b-instruct-q4", "bartowski/Qwen_Qwen3-4B-Instruct-2507-GGUF",
       "Qwen_Qwen3-4B-Instruct-2507-Q4_K_M.gguf"},
      {"bge-m3-int8", "Xenova/bge-m3", "onnx/model_int8.onnx"},
      {"bge-m3-tokenizer", "Xenova/bge-m3", "tokenizer.json"},
  };
  EXPECT_EQ(built_in_model_base_url(), "https://huggingface.co");
  std::set<std::string_view> listed;
  for (const auto& c : cases) {
    const ModelSpec& spec = find_model_spec(c.id)->get();
    listed.insert(c.id);
    EXPECT_EQ(spec.url, "https://huggingface.co/" + std::string(c.repository) + "/resolve/main/" +
                            std::string(c.path))
        << c.id;
    EXPECT_EQ(spec.sha256.size(), 64u) << c.id;
  }
  // Every entry with a published digest has its address (none is left without one), and none
  // without a published file got one.
  for (const ModelSpec& spec : model_catalogue()) {
    EXPECT_EQ(!spec.url.empty(), listed.contains(spec.id)) << spec.id;
  }
}

TEST(CatalogueTest, PublishedSizeReplacesTheRoundedWhisperFigures) {
  struct Case {
    std::string_view id;
    std::uint64_t listed;
    std::uint64_t exact;
  } cases[] = {
      {"whisper-tiny-en", 77700000, 77704715},
      {"whisper-large-v3-turbo", 547000000, 574041195},
      {"pyannote-segmentation-3.0", 5986908, 5986908},
  };
  for (const auto& c : cases) {
    const ModelSpec& spec = find_model_spec(c.id)->get();
    EXPECT_EQ(spec.size_bytes, c.listed) << c.id;
    EXPECT_EQ(published_file_size(spec), c.exact) << c.id;
  }
  // A record that is not a catalogue entry is taken at its word, even under a catalogue id.
  ModelSpec copy = find_model_spec("whisper-tiny-en")->get();
  EXPECT_EQ(published_file_size(copy), 77700000u);
}

TEST(CatalogueTest, SpeechRowsCarryFamilyQualityOrderAndMemory) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(speech_models_by_quality(),
            (V{"parakeet-orvex", "whisper-large-v3-turbo", "whisper-medium", "whisper-small"}));
  EXPECT_EQ(speech_models_by_quality(ModelFamily::whisper),
            (V{"whisper-large-v3-turbo", "whisper-medium", "whisper-small"}));
  EXPECT_EQ(speech_models_by_quality(ModelFamily::parakeet), (V{"parakeet-orvex"}));
  EXPECT_TRUE(speech_models_by_quality(ModelFamily::none).empty());
  EXPECT_EQ(best_model_id(ModelFamily::whisper), "whisper-large-v3-turbo");
  EXPECT_EQ(best_model_id(ModelFamily::parakeet), "parakeet-orvex");
  EXPECT_EQ(best_model_id(ModelFamily::none), "");
  EXPECT_EQ(min_memory_mib("parakeet-orvex"), kParakeetMinMemoryMib);
  EXPECT_EQ(min_memory_mib("whisper-small"), 0u);
  EXPECT_EQ(min_memory_mib("no-such-model"), 0u);
  // The parts belong to their family but are never picked on their own; the tiny test model
  // is never picked either.
  for (std::string_view id : {"parakeet-orvex-decoder", "whisper-tiny-en"}) {
    ASSERT_TRUE(find_model_spec(id)) << id;
    EXPECT_NE(find_model_spec(id)->get().family, ModelFamily::none) << id;
    EXPECT_EQ(find_model_spec(id)->get().quality_rank, 0u) << id;
  }
  EXPECT_EQ(find_model_spec("bge-m3-int8")->get().family, ModelFamily::none);
}

TEST(CatalogueTest, ParakeetLanguageCheck) {
  struct Case {
    std::string code;
    bool accepted;
  } cases[] = {
      {"de", true},  {"en", true},  {"uk", true},     {"mt", true},     {"el", false},
      {"sv", false}, {"EN", false}, {"en-US", false}, {"en-GB", false}, {"ja", false},
      {"", false},   {"e", false},  {" de", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parakeet_supports_language(c.code), c.accepted) << c.code;

  std::vector<std::string_view> kept;
  for (std::string_view code : parakeet_language_list()) {
    if (parakeet_supports_language(code)) kept.push_back(code);
  }
  EXPECT_EQ(kept, (std::vector<std::string_view>{"bg", "hr", "cs", "da", "nl", "en", "et", "fi",
                                                 "fr", "de", "hu", "it", "lv", "lt", "mt", "pl",
                                                 "pt", "ro", "sk", "sl", "es", "ru", "uk"}));
}

TEST(CatalogueTest, EntryJsonKeepsDeclarationOrder) {
  nlohmann::ordered_json j = find_model_spec("silero-vad")->get();
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "filename", "url", "size_bytes",
                                            "sha256", "kind", "note"}));
  EXPECT_EQ(j["label"], "Silero VAD v5");
  EXPECT_EQ(j["size_bytes"], 2327524);
  EXPECT_EQ(j["kind"], "vad");
  // A speech engine's rows end with their family; the interface reads the engine from it.
  for (auto [id, family] : {std::pair{"parakeet-orvex", "parakeet"},
                            {"parakeet-orvex-tokenizer", "parakeet"},
                            {"whisper-small", "whisper"}}) {
    nlohmann::ordered_json row = find_model_spec(id)->get();
    EXPECT_EQ(row.items().begin().key(), "id");
    EXPECT_EQ(std::prev(row.end()).key(), "family") << id;
    EXPECT_EQ(row["family"], family) << id;
  }
}

TEST(ModelIds, ParakeetByItsPrefixOnly) {
  struct Case {
    const char* id;
    bool parakeet;
  };
  for (const Case& c :
       {Case{"parakeet-orvex", true}, Case{"parakeet-custom-large", true}, Case{"parakeet-", true},
        Case{"parakeet", false}, Case{"", false}, Case{"whisper-small", false},
        Case{"my-parakeet-orvex", false}, Case{"Parakeet-orvex", false}}) {
    EXPECT_EQ(is_parakeet_model_id(c.id), c.parakeet) << c.id;
  }
}

TEST(ModelIds, TheCatalogueRowsFamilyIsTheEngine) {
  // Every row agrees with the naming rule that ids outside the catalogue follow, so a model
  // placed by hand under a catalogue id runs on the same engine as the downloaded one.
  for (const ModelSpec& spec : model_catalogue()) {
    const ModelFamily want =
        spec.family == ModelFamily::parakeet ? ModelFamily::parakeet : ModelFamily::whisper;
    EXPECT_EQ(speech_family(spec.id), want) << spec.id;
    EXPECT_EQ(spec.family == ModelFamily::parakeet, spec.id.starts_with("parakeet-")) << spec.id;
  }
  EXPECT_EQ(speech_family("nemotron-3-diarization-int8"), ModelFamily::whisper);
  EXPECT_EQ(family_name(ModelFamily::parakeet), "parakeet");
  EXPECT_EQ(family_name(ModelFamily::whisper), "whisper");
  EXPECT_EQ(family_name(ModelFamily::none), "");
}

}  // namespace
}  // namespace tolvanmere::models
