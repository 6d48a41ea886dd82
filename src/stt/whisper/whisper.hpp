#pragma once
// The Whisper engine's public face: a read-only context loaded once from a ggml file and shared
// by any number of decodes, and a decoding state that each decode makes from it. The state
// holds the mel spectrogram, the key-value caches and, after `full`, the segments with their
// tokens, probabilities and times.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace tolvanmere::stt::whisper {

class WhisperModelFile;
struct WhisperVocab;

// Which cross-attention heads the token timing reads.
enum class AlignmentHeadsPreset {
  none = 0,
  n_top_most = 1,  // every head of the top `dtw_n_top` text layers
  custom = 2,
  tiny_en = 3,
  tiny = 4,
  base_en = 5,
  base = 6,
  small_en = 7,
  small = 8,
  medium_en = 9,
  medium = 10,
  large_v1 = 11,
  large_v2 = 12,
  large_v3 = 13,
  large_v3_turbo = 14,
};

struct ContextParams {
  bool use_gpu = false;
  bool flash_attn = false;
  std::int32_t gpu_device = 0;
  bool dtw_token_timestamps = true;
  AlignmentHeadsPreset dtw_aheads_preset = AlignmentHeadsPreset::n_top_most;
  std::int32_t dtw_n_top = 4;
  std::size_t dtw_mem_size = 128u * 1024u * 1024u;
};

class WhisperContext {
 public:
  // Opens and checks the model file. Fails with "Failed to create a new whisper context." and
  // the reader's cause when the file is missing, truncated or not a Whisper model.
  static Result<std::shared_ptr<const WhisperContext>> open(const std::filesystem::path& path,
                                                            const ContextParams& params);
  ~WhisperContext();
  WhisperContext(const WhisperContext&) = delete;
  WhisperContext& operator=(const WhisperContext&) = delete;

  const WhisperModelFile& model() const;
  const WhisperVocab& vocab() const;
  const ContextParams& params() const;
  bool is_multilingual() const;
  std::int32_t n_text_ctx() const;
  std::int32_t n_vocab() const;
  // Raw bytes of a token (may hold part of a UTF-8 character); specials read "<|...|>".
  std::string token_text(std::int32_t token) const;

  struct Impl;
  explicit WhisperContext(std::unique_ptr<Impl> impl);
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Language ids in Whisper's order. `lang_id` accepts a code ("de") or a full lower-case name
// ("german"), compared as written; -1 when unknown. `lang_str` is null past the table.
std::int32_t lang_id(std::string_view code_or_name);
const char* lang_str(std::int32_t id);
// The full lower-case name ("german"); null past the table.
const char* lang_str_full(std::int32_t id);
std::int32_t lang_max_id();

struct FullParams {
  std::int32_t n_threads = 4;
  std::int32_t best_of = 5;  // samplers per pass at temperatures above zero
  bool translate = false;
  // Clears the text a previous `full` on this state left as context. Within one call, the text
  // of each window conditions the next one while the temperature stays below 0.5.
  bool no_context = true;
  bool token_timestamps = true;
  // A code or "auto" (detect from the first 30 s; English-only models always decode "en").
  std::string language = "en";
  std::string initial_prompt;  // fed after <|startofprev|>; empty for none
  bool suppress_blank = true;
  bool suppress_nst = false;  // suppress non-speech symbol tokens
  float temperature = 0.0f;
  float temperature_inc = 0.2f;
  float entropy_thold = 2.4f;
  float logprob_thold = -1.0f;
  float no_speech_thold = 0.6f;
  float max_initial_ts = 1.0f;
  float length_penalty = -1.0f;
  std::uint64_t seed = 0;  // of the samplers used above temperature zero
};

struct TokenData {
  std::int32_t id = 0;
  float p = 0;              // probability of the token
  float plog = 0;           // its log probability
  std::int64_t t0 = -1;     // start, 10 ms units
  std::int64_t t1 = -1;     // end, 10 ms units
  std::int64_t t_dtw = -1;  // DTW time, 10 ms units; -1 when none
};

struct SegmentData {
  std::int64_t t0 = 0;  // 10 ms units
  std::int64_t t1 = 0;
  std::string text;               // raw bytes of the non-special tokens
  std::vector<TokenData> tokens;  // every token of the segment, specials included
  float no_speech_prob = 0;
};

class WhisperState {
 public:
  // A fresh decoding state; fails with the cause (callers prefix "create_state: ").
  static Result<std::unique_ptr<WhisperState>> create(
      std::shared_ptr<const WhisperContext> context);
  ~WhisperState();
  WhisperState(const WhisperState&) = delete;
  WhisperState& operator=(const WhisperState&) = delete;

  // Log-mel spectrogram of all the samples (16 kHz mono) into the state.
  Result<void> pcm_to_mel(std::span<const float> samples, std::int32_t threads);
  // Language detection on the 30 s of the state's mel that start at `offset_ms`. Fills one
  // probability per language id (0..lang_max_id()) and returns the most probable id; an error
  // for English-only models or when no mel has been computed.
  Result<std::int32_t> lang_auto_detect(std::int32_t offset_ms, std::int32_t threads,
                                        std::vector<float>& probs);
  // The whole decode: mel, optional language detection, 30 s windows with seek, temperature
  // fallback, timestamp rules and, when the context has DTW on, token times. An empty buffer
  // fails with "Input sample buffer was empty."
  Result<void> full(const FullParams& params, std::span<const float> samples);

  // The language `full` decoded in (id), -1 before a decode.
  std::int32_t full_lang_id() const;
  const std::vector<SegmentData>& segments() const;
  const WhisperContext& context() const;

  struct Impl;
  explicit WhisperState(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvanmere::stt::whisper
