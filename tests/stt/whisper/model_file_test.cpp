/*
 * Runs generated Whisper model files through WhisperModelFile::open and checks both what a good
 * file yields and how a bad one is refused. The good-file tests compare tensor types, dequantized
 * values, header fields and special token ids with references from the generator or with tables
 * written here. The refusal tests either ask the generator for a named fault or overwrite and cut
 * the bytes of one valid model that the damage fixture shares. The error texts are part of what is
 * tested, so rewording a loader message means changing the tables below.
 */
#include "stt/whisper/model_file.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "stt/whisper/synthetic_model.hpp"

namespace tolvanmere::stt::whisper {
namespace {

using testing::SyntheticWhisper;

// Expected type of a tensor for a model written with `weights` as its 2-D weight type.
GgmlType expected_type(const TensorView& t, GgmlType weights) {
  // These tensors are expected as f32 whatever weight type the file was written with. The
  // convolution biases and positional embeddings are matched by name, so they stay f32 even if
  // stored with two or more dimensions.
  const bool keep_f32 = t.n_dims < 2 || t.name.ends_with("conv1.bias") ||
                        t.name.ends_with("conv2.bias") ||
                        t.name.find("positional_embedding") != std::string::npos;
  if (keep_f32) return GgmlType::f32;
  // Three-dimensional tensors are never expected in a block-quantized type: a q5_0 model has them
  // as f16, and only an f32 model keeps them as f32.
  if (t.n_dims == 3) return weights == GgmlType::f32 ? GgmlType::f32 : GgmlType::f16;
  return weights;
}

struct FormatCase {
  const char* ftype;
  GgmlType weights;
  // Number expected in the header's ftype field. It is kept apart from the GgmlType because the
  // tensors of one file do not all share a type.
  std::int32_t file_ftype;
};

class EveryFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(EveryFormat, TensorsMatchTheReferenceValues) {
  const auto& c = GetParam();
  SyntheticWhisper gen(std::string("--ftype ") + c.ftype + " --audio-layer 2 --text-layer 2");
  ASSERT_TRUE(gen.ok());
  auto model = WhisperModelFile::open(gen.model());
  ASSERT_TRUE(model) << model.error();
  const auto& h = (*model)->hparams();
  EXPECT_EQ(h.ftype, c.file_ftype);
  // Only the quantized formats carry a quantization version: 0 for f32 and f16, 2 for the rest.
  EXPECT_EQ(h.qnt_version, c.weights == GgmlType::f32 || c.weights == GgmlType::f16 ? 0 : 2);
  EXPECT_EQ(h.n_audio_layer, 2);
  EXPECT_EQ(h.n_audio_state, 64);
  // The layout is computed from the header just read, so this catches a tensor list that disagrees
  // with the file's own dimensions.
  EXPECT_EQ((*model)->tensors().size(), whisper_tensor_layout(h).size());
  for (const auto& t : (*model)->tensors()) {
    EXPECT_EQ(t.type, expected_type(t, c.weights)) << t.name;
    auto values = (*model)->dequantized(t.name);
    ASSERT_TRUE(values) << values.error();
    const auto ref = gen.floats("ref/" + t.name + ".f32");
    ASSERT_EQ(values->size(), ref.size()) << t.name;
    // The tolerance is absolute up to magnitude 1 and relative above it: a reference of 50 allows
    // an error of 5e-5. That is far too tight to absorb q4 rounding, so the references have to
    // include the loss from quantization.
    for (std::size_t i = 0; i < ref.size(); ++i)
      ASSERT_NEAR((*values)[i], ref[i], 1e-6f * std::max(1.0f, std::fabs(ref[i])))
          << t.name << " value " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    WhisperModelFile, EveryFormat,
    ::testing::Values(FormatCase{"f32", GgmlType::f32, 0}, FormatCase{"f16", GgmlType::f16, 1},
                      FormatCase{"q4_0", GgmlType::q4_0, 2}, FormatCase{"q4_1", GgmlType::q4_1, 3},
                      FormatCase{"q8_0", GgmlType::q8_0, 7}, FormatCase{"q5_0", GgmlType::q5_0, 8},
                      FormatCase{"q5_1", GgmlType::q5_1, 9}),
    [](const auto& info) { return std::string(info.param.ftype); });

TEST(WhisperModelFile, VocabularySizesGiveWhisperSpecialTokens) {
  struct Case {
    std::int32_t n_vocab, n_mels;
    bool multilingual;
    std::int32_t languages, eot, sot, translate, transcribe, prev, nosp, notimestamps, beg;
  };
  // The ids follow from eot and the language count. In the last row sot is 50257 + 1 = 50258, and
  // translate comes after sot and 100 languages, 50258 + 1 + 100 = 50359. The English-only row
  // still reserves 99 language ids, which is why its language count is not zero.
  const Case cases[] = {
      {51864, 80, false, 99, 50256, 50257, 50357, 50358, 50360, 50361, 50362, 50363},
      {51865, 80, true, 99, 50257, 50258, 50358, 50359, 50361, 50362, 50363, 50364},
      {51866, 128, true, 100, 50257, 50258, 50359, 50360, 50362, 50363, 50364, 50365},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n_vocab);
    SyntheticWhisper gen("--no-refs --audio-state 32 --text-state 32 --n-vocab " +
                         std::to_string(c.n_vocab) + " --n-mels " + std::to_string(c.n_mels));
    ASSERT_TRUE(gen.ok());
    auto model = WhisperModelFile::open(gen.model());
    ASSERT_TRUE(model) << model.error();
    const auto& v = (*model)->vocab();
    EXPECT_EQ((*model)->hparams().n_mels, c.n_mels);
    EXPECT_EQ((*model)->mel_filters().n_mel, c.n_mels);
    EXPECT_EQ((*model)->mel_filters().n_fft, 201);
    EXPECT_EQ(v.is_multilingual(), c.multilingual);
    EXPECT_EQ(v.num_languages(), c.languages);
    EXPECT_EQ(v.token_eot, c.eot);
    EXPECT_EQ(v.token_sot, c.sot);
    EXPECT_EQ(v.token_translate, c.translate);
    EXPECT_EQ(v.token_transcribe, c.transcribe);
    EXPECT_EQ(v.token_prev, c.prev);
    EXPECT_EQ(v.token_nosp, c.nosp);
    EXPECT_EQ(v.token_not, c.notimestamps);
    EXPECT_EQ(v.token_beg, c.beg);
    // Fatal on purpose, since the checks below index the vector by token id.
    ASSERT_EQ(v.tokens.size(), static_cast<std::size_t>(c.n_vocab));
    // Words come from the file byte for byte; the specials get Whisper's placeholder names.
    EXPECT_EQ(v.tokens[0], std::string(1, '\0'));
    EXPECT_EQ(v.tokens[255], "\xff");
    EXPECT_EQ(v.tokens[1000], "tok1000");
    EXPECT_EQ(v.tokens[static_cast<std::size_t>(v.token_eot)], "[_EOT_]");
    EXPECT_EQ(v.tokens[static_cast<std::size_t>(v.token_sot)], "[_SOT_]");
    EXPECT_EQ(v.tokens[static_cast<std::size_t>(v.token_transcribe)], "[_TRANSCRIBE_]");
    EXPECT_EQ(v.tokens[static_cast<std::size_t>(v.token_beg)], "[_BEG_]");
    EXPECT_EQ(v.tokens[static_cast<std::size_t>(v.token_beg + 150)], "[_TT_150]");
    // Timestamp names count up from token_beg, so the last id gives the highest number: 51864 - 1
    // - 50363 = 1500, and the other two rows also end at 1500.
    EXPECT_EQ(v.tokens.back(), "[_TT_" + std::to_string(c.n_vocab - 1 - c.beg) + "]");
    if (c.multilingual) {
      EXPECT_EQ(v.tokens[static_cast<std::size_t>(v.language_token(0))], "[_LANG_en]");
      EXPECT_EQ(v.tokens[static_cast<std::size_t>(v.language_token(2))], "[_LANG_de]");
      EXPECT_EQ(v.tokens[static_cast<std::size_t>(v.language_token(c.languages - 1))],
                "[_LANG_" + std::string(whisper_language_codes()[c.languages - 1]) + "]");
    }
  }
}

TEST(WhisperModelFile, LayoutFaultsAreNamed) {
  struct Case {
    const char* fault;
    const char* text;
  };
  const Case cases[] = {
      {"shape", "tensor 'encoder.ln_post.weight' has shape [65, 1, 1, 1], expected [64, 1, 1, 1]"},
      {"unknown", "unknown tensor 'encoder.extra.weight'"},
      {"missing", "tensor 'decoder.ln.bias' is missing"},
      {"duplicate", "tensor 'decoder.ln.bias' appears twice"},
      {"type", "tensor 'decoder.ln.weight' has unsupported type 99"},
  };
  for (const auto& c : cases) {
    SyntheticWhisper gen(std::string("--no-refs --fault ") + c.fault);
    ASSERT_TRUE(gen.ok());
    auto model = WhisperModelFile::open(gen.model());
    ASSERT_FALSE(model) << c.fault;
    // Compares the whole message, path prefix included, so each fault must be reported by its own
    // check and name the tensor concerned.
    EXPECT_EQ(model.error().text(), "load whisper model " + gen.model().string() + ": " + c.text);
  }
}

class WhisperDamagedFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gen_ = new SyntheticWhisper("--no-refs --n-vocab 51864 --audio-state 32 --text-state 32");
    ASSERT_TRUE(gen_->ok());
    bytes_ = new std::string(testing::read_file(gen_->model()));
  }
  static void TearDownTestSuite() {
    delete gen_;
    delete bytes_;
  }
  // Each call overwrites the same file in the test's own directory, so only the latest content is
  // on disk.
  Result<std::shared_ptr<const WhisperModelFile>> open_bytes(const std::string& content) {
    const auto path = dir_ / "damaged.bin";
    testing::write_file(path, content);
    return WhisperModelFile::open(path);
  }

  // Static because gtest builds a new fixture object for every test, while the model is generated
  // once per suite. Tests must copy bytes_ before altering it, or the damage would leak into later
  // tests.
  static inline SyntheticWhisper* gen_ = nullptr;
  static inline std::string* bytes_ = nullptr;
  testing::TempDir dir_;
};

TEST_F(WhisperDamagedFile, EveryTruncationFailsWithAClearText) {
  // Shows that the untouched bytes load, so the failures below come from the cut alone.
  ASSERT_TRUE(open_bytes(*bytes_));
  // The small cuts probe the header: 48 is where the filter bank's two sizes start and 56 where
  // its data starts. The loop then adds cuts at every fortieth of the file, and the last one drops
  // a single byte.
  std::vector<std::size_t> cuts = {0, 1, 3, 4, 20, 47, 48, 56, 1000, 65000, 200000};
  for (std::size_t f = 1; f < 40; ++f) cuts.push_back(bytes_->size() * f / 40);
  cuts.push_back(bytes_->size() - 1);
  for (const std::size_t cut : cuts) {
    auto model = open_bytes(bytes_->substr(0, cut));
    ASSERT_FALSE(model) << "cut at " << cut;
    // A cut that falls exactly between two tensors leaves a complete file that lacks tensors.
    const bool named = model.error().text().find("file ends inside the ") != std::string::npos ||
                       model.error().text().ends_with(" is missing");
    EXPECT_TRUE(named) << model.error();
  }
}

TEST_F(WhisperDamagedFile, HeaderFaultsAreRefused) {
  struct Case {
    std::size_t offset;
    std::int32_t value;
    const char* text;
  };
  // Offsets are bytes into a file with 80 mel bands. The filter data takes 80 * 201 * 4 = 64320
  // bytes from offset 56, so the word count sits at 64376 and the first token's length at 64380. A
  // head count of 5 fails because the state width of 32 does not divide by it.
  const Case cases[] = {
      {0, 0x46554747, "bad magic 0x46554747, not a ggml file"},
      {4, 50000, "n_vocab 50000 is smaller than Whisper's 51864"},
      {8, -1, "n_audio_ctx -1 is out of range"},
      {20, 0, "n_audio_layer 0 is out of range"},
      {16, 5, "state width is not a multiple of the head count"},
      {48, 128, "mel filter bank has 128 bands, the model 80"},
      {52, 257, "mel filter bank has 257 frequency bins, expected 201"},
      {56 + 80 * 201 * 4, 60000, "vocabulary lists 60000 words for 51864 tokens"},
      {60 + 80 * 201 * 4, -5, "token 0 has length -5"},
  };
  for (const auto& c : cases) {
    std::string bytes = *bytes_;
    std::memcpy(bytes.data() + c.offset, &c.value, sizeof(c.value));
    auto model = open_bytes(bytes);
    ASSERT_FALSE(model) << c.text;
    EXPECT_NE(model.error().text().find(c.text), std::string::npos) << model.error();
  }
}

TEST_F(WhisperDamagedFile, RandomDamageNeverCrashes) {
  // The fixed seed repeats the same damage on every run, so a failing round can be reproduced.
  std::mt19937 rng(7);
  // Ends after the first 256 vocabulary entries, each a 4-byte length and one byte of text: 64380
  // + 1280 = 65660.
  const std::size_t header = 60 + 80 * 201 * 4 + 5 * 256;
  for (int round = 0; round < 150; ++round) {
    std::string bytes = *bytes_;
    for (int k = 0; k < 4; ++k) {
      // Mostly the header and vocabulary, where sizes live; sometimes anywhere.
      const std::size_t limit = round % 3 == 0 ? bytes.size() : header;
      bytes[rng() % limit] = static_cast<char>(rng());
    }
    auto model = open_bytes(bytes);
    // Refusal and success are both acceptable, as a changed byte may land in plain weight data. A
    // model that does open must still be complete, with every tensor decodable.
    if (!model) continue;
    EXPECT_EQ((*model)->tensors().size(), whisper_tensor_layout((*model)->hparams()).size());
    for (const auto& t : (*model)->tensors()) EXPECT_TRUE((*model)->dequantized(t.name));
  }
}

TEST(WhisperModelFile, MissingOrNonRegularPathsFail) {
  testing::TempDir dir;
  auto missing = WhisperModelFile::open(dir / "absent.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "load whisper model " + (dir / "absent.bin").string() + ": No such file or directory");
  // A directory exists, so it gets past the missing-file error and has to be turned down for its
  // kind.
  auto folder = WhisperModelFile::open(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().text().find("not a regular file"), std::string::npos);
}

}  // namespace
}  // namespace tolvanmere::stt::whisper
