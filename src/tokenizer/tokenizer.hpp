#pragma once
// Reader of tokenizer.json files for transformer models: the added and special tokens, the
// normaliser, pre-tokeniser, model (Unigram, BPE or WordPiece), post-processor and decoder that
// the file describes. Offsets are byte ranges in the caller's UTF-8 text. A loaded tokenizer is
// immutable and may be used from several threads at once.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace tolvanmere::tokenizer {

struct Encoding {
  std::vector<int32_t> ids;
  std::vector<std::string> tokens;
  // [start, end) byte range of each token in the original text; tokens the post-processor adds
  // and pieces inserted by normalisation alone have an empty range.
  std::vector<std::pair<size_t, size_t>> offsets;
  std::vector<uint8_t> special_tokens_mask;  // 1 for special tokens
};

class Tokenizer {
 public:
  // Failures: "read {path}: {}", "parse tokenizer.json: {}", "{component}: {}" for a part the
  // reader does not know or cannot read.
  static Result<Tokenizer> from_file(const std::filesystem::path& path);
  static Result<Tokenizer> from_json(std::string_view json);

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

  // Splits out added tokens, normalises, pre-tokenises and runs the model; with
  // `add_special_tokens` the post-processor adds its template tokens.
  Encoding encode(std::string_view text, bool add_special_tokens) const;
  // Turns ids back into text through the file's decoder; ids outside the vocabulary are skipped.
  std::string decode(std::span<const int32_t> ids, bool skip_special_tokens) const;

  std::optional<int32_t> token_to_id(std::string_view token) const;
  std::optional<std::string> id_to_token(int32_t id) const;
  // Distinct tokens: the model's vocabulary plus the added tokens it does not already hold.
  size_t vocab_size(bool with_added_tokens) const;
  std::optional<int32_t> unk_id() const;

 private:
  struct Impl;
  explicit Tokenizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvanmere::tokenizer
