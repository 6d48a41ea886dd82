#pragma once
// A Whisper model in ggml's file format, memory-mapped and checked: every count, size and offset
// is measured against the file, and the tensors must be exactly the ones Whisper's layout names
// with the shapes its hyper-parameters give. Model files come from the network, so nothing in
// them is trusted.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "stt/whisper/ggml_types.hpp"
#include "stt/whisper/vocab.hpp"
#include "util/result.hpp"

namespace tolvanmere::stt::whisper {

inline constexpr std::uint32_t kGgmlMagic = 0x67676d6c;  // "ggml" read as a little-endian word

struct WhisperHparams {
  std::int32_t n_vocab = 0;
  std::int32_t n_audio_ctx = 0;
  std::int32_t n_audio_state = 0;
  std::int32_t n_audio_head = 0;
  std::int32_t n_audio_layer = 0;
  std::int32_t n_text_ctx = 0;
  std::int32_t n_text_state = 0;
  std::int32_t n_text_head = 0;
  std::int32_t n_text_layer = 0;
  std::int32_t n_mels = 0;
  // The file's ftype with the quantisation version folded out (ftype % 1000).
  std::int32_t ftype = 0;
  std::int32_t qnt_version = 0;
};

// Row-major [n_mel][n_fft] weights that map a power spectrum of n_fft bins to mel bands.
struct MelFilters {
  std::int32_t n_mel = 0;
  std::int32_t n_fft = 0;
  std::vector<float> data;
};

struct TensorView {
  std::string name;
  GgmlType type = GgmlType::f32;
  std::int32_t n_dims = 0;
  // ne[0] is the innermost (contiguous) dimension; unused dimensions are 1.
  std::array<std::int64_t, 4> ne{1, 1, 1, 1};
  // The tensor's bytes inside the mapped file.
  std::span<const std::uint8_t> data;

  std::int64_t n_values() const { return ne[0] * ne[1] * ne[2] * ne[3]; }
};

class WhisperModelFile {
 public:
  // Maps and checks the file. Errors read "load whisper model {path}: {cause}".
  static Result<std::shared_ptr<const WhisperModelFile>> open(const std::filesystem::path& path);

  ~WhisperModelFile();
  WhisperModelFile(const WhisperModelFile&) = delete;
  WhisperModelFile& operator=(const WhisperModelFile&) = delete;

  const WhisperHparams& hparams() const { return hparams_; }
  const MelFilters& mel_filters() const { return filters_; }
  const WhisperVocab& vocab() const { return vocab_; }
  // In file order.
  const std::vector<TensorView>& tensors() const { return tensors_; }
  // The tensor of that name, or nullptr.
  const TensorView* find(std::string_view name) const;
  // The named tensor's values converted to f32, in ggml element order.
  Result<std::vector<float>> dequantized(std::string_view name) const;

 private:
  WhisperModelFile() = default;
  Status parse();

  void* map_ = nullptr;
  std::size_t size_ = 0;
  WhisperHparams hparams_;
  MelFilters filters_;
  WhisperVocab vocab_;
  std::vector<TensorView> tensors_;
};

// The tensors Whisper's layout has for these hyper-parameters: name and shape (ne order).
struct ExpectedTensor {
  std::string name;
  std::int32_t n_dims = 0;
  std::array<std::int64_t, 4> ne{1, 1, 1, 1};
};
std::vector<ExpectedTensor> whisper_tensor_layout(const WhisperHparams& hparams);

}  // namespace tolvanmere::stt::whisper
