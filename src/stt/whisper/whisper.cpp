/*
 * Turns samples into timed text segments with a Whisper model. A shared, constant context holds
 * weights, tokenizer and suppression lists; each state holds the spectrogram, carried context and
 * results of its own decodes. full() makes the spectrogram, settles the language, then walks the
 * audio window by window: encode_window, decode_window, add_segments and dtw_times, moving on by
 * the last timestamp decoded. Inside a window, process_logits, sample and take_token run for each
 * step and rank picks a winner, with hotter retries when the result is poor. Times are counted in
 * 10 ms mel frames, and a timestamp token step is two of them.
 */
#include "stt/whisper/whisper.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <utility>

#include "stt/whisper/decoder.hpp"
#include "stt/whisper/dtw.hpp"
#include "stt/whisper/encoder.hpp"
#include "stt/whisper/kernels.hpp"
#include "stt/whisper/mel.hpp"
#include "stt/whisper/model_file.hpp"
#include "stt/whisper/token_times.hpp"
#include "stt/whisper/vocab.hpp"
#include "stt/whisper/whisper_tokenizer.hpp"

namespace tolvanmere::stt::whisper {

namespace {

constexpr std::int32_t kWindowFrames = kChunkFrames;  // 30 s of 10 ms mel frames
constexpr std::int32_t kMinWindowFrames = 100;        // windows need at least 1 s of audio
constexpr std::int32_t kMaxThreads = 16;
constexpr std::int32_t kMaxBestOf = 8;
constexpr std::size_t kMaxPromptBytes = 16384;
constexpr std::int32_t kMaxRungs = 21;  // steps of 0.05 from 0 to 1
constexpr float kNegInf = -std::numeric_limits<float>::infinity();
// Samples a state keeps to know its spectrogram's source: a minute, more than any window.
constexpr std::size_t kKeptMelSamples = 60 * kSampleRate;

// The alignment heads (text layer, head) of the two models that have published lists.
constexpr std::pair<std::int32_t, std::int32_t> kHeadsTinyEn[] = {{1, 0}, {2, 0}, {2, 5}, {3, 0},
                                                                  {3, 1}, {3, 2}, {3, 3}, {3, 4}};
constexpr std::pair<std::int32_t, std::int32_t> kHeadsLargeV3Turbo[] = {{2, 4}, {2, 11}, {3, 3},
                                                                        {3, 6}, {3, 11}, {3, 14}};

// Symbols that are rarely speech; they and their space-prefixed forms are suppressed on request.
constexpr std::string_view kNonSpeechSymbols[] = {
    "\"", "#",   "(",   ")",  "*",   "+",  "/",  ":",  ";",   "<",  "=",  ">",   "@",   "[",
    "\\", "]",   "^",   "_",  "`",   "{",  "|",  "}",  "~",   "「", "」", "『",  "』",  "<<",
    ">>", "<<<", ">>>", "--", "---", "-(", "-[", "('", "(\"", "((", "))", "(((", ")))", "[[",
    "]]", "{{",  "}}",  "♪♪", "♪♪♪", "♩",  "♪",  "♫",  "♬",   "♭",  "♮",  "♯"};

// Empty when DTW times are off, when flash attention is in use, or when a listed head does not
// exist in the model; dtw_times then returns at once and the fallback times stand.
std::vector<std::pair<std::int32_t, std::int32_t>> alignment_heads(const ContextParams& p,
                                                                   const WhisperHparams& h) {
  std::vector<std::pair<std::int32_t, std::int32_t>> heads;
  if (!p.dtw_token_timestamps || p.flash_attn || p.dtw_aheads_preset == AlignmentHeadsPreset::none)
    return heads;
  if (p.dtw_aheads_preset == AlignmentHeadsPreset::tiny_en)
    heads.assign(std::begin(kHeadsTinyEn), std::end(kHeadsTinyEn));
  else if (p.dtw_aheads_preset == AlignmentHeadsPreset::large_v3_turbo)
    heads.assign(std::begin(kHeadsLargeV3Turbo), std::end(kHeadsLargeV3Turbo));
  else {
    // Without a published list, every head of the last `top` text layers is used: with 4 layers
    // and top 2, all heads of layers 2 and 3.
    const std::int32_t top = std::clamp(p.dtw_n_top, 1, h.n_text_layer);
    for (std::int32_t l = h.n_text_layer - top; l < h.n_text_layer; ++l)
      for (std::int32_t k = 0; k < h.n_text_head; ++k) heads.emplace_back(l, k);
  }
  // A list made for another architecture does not fit this model: no token times then.
  for (const auto& [l, k] : heads)
    if (l >= h.n_text_layer || k >= h.n_text_head) return {};
  return heads;
}

// The pool a decode's state borrows from its context and gives back when it ends, so that a job's
// many decodes on one engine start their threads once. A pool serves one state at a time.
// Pools go by the thread count asked for, which a pool short of threads may not have.
class PoolShelf {
 public:
  using Lent = std::pair<std::int32_t, std::unique_ptr<ThreadPool>>;

  Lent take(std::int32_t threads) {
    {
      std::lock_guard lock(mutex_);
      // The exchange leaves the shelf empty, so a second state asking at the same time gets a pool
      // of its own.
      if (idle_.second && idle_.first == threads) return std::exchange(idle_, {});
    }
    // Made after the lock is released, so that starting threads does not hold up other states.
    return {threads, std::make_unique<ThreadPool>(threads)};
  }
  // Keeps the latest pool given back; one that it replaces stops its threads outside the lock.
  void give_back(Lent pool) {
    std::lock_guard lock(mutex_);
    std::swap(idle_, pool);
  }

 private:
  std::mutex mutex_;
  Lent idle_;
};

}  // namespace

// Member order matters: the decoder weights, tokenizer and heads are built from `file`, and
// `space` from `tokenizer`, so each must be declared after what it reads. The shelf is mutable
// because states reach it through a constant context.
struct WhisperContext::Impl {
  std::shared_ptr<const WhisperModelFile> file;
  mutable PoolShelf pools;
  ContextParams params;
  DecoderWeights decoder;
  TextTokenizer tokenizer;
  std::vector<std::pair<std::int32_t, std::int32_t>> heads;
  std::vector<std::int32_t> non_speech;
  // Stays negative when the vocabulary has no such token; process_logits then ignores it.
  std::int32_t space = -1;

  Impl(std::shared_ptr<const WhisperModelFile> f, const ContextParams& p)
      : file(std::move(f)),
        params(p),
        decoder(DecoderWeights::from(*file)),
        tokenizer(file->vocab()),
        heads(alignment_heads(p, file->hparams())),
        space(tokenizer.find(" ")) {
    for (std::string_view s : kNonSpeechSymbols)
      for (const std::string& form : {std::string(s), " " + std::string(s)})
        if (const auto id = tokenizer.find(form); id >= 0) non_speech.push_back(id);
    // Only the space-prefixed forms are listed, so a bare hyphen or apostrophe stays possible
    // inside words such as "well-known" and "don't".
    for (std::string_view s : {" -", " '"})
      if (const auto id = tokenizer.find(s); id >= 0) non_speech.push_back(id);
  }
};

// The function-level try also covers the building of Impl, so an exception there reaches the
// caller as an error result.
Result<std::shared_ptr<const WhisperContext>> WhisperContext::open(
    const std::filesystem::path& path, const ContextParams& params) try {
  auto file = WhisperModelFile::open(path);
  if (!file) return fail(file.error().prefixed("Failed to create a new whisper context. "));
  const auto& h = (*file)->hparams();
  // Cross-attention feeds the encoder's output to the text decoder, and this code handles only
  // models where both have the same width.
  if (h.n_audio_state != h.n_text_state)
    return fail(fmt::format(
        "Failed to create a new whisper context. Audio state {} and text state {} differ.",
        h.n_audio_state, h.n_text_state));
  const auto& v = (*file)->vocab();
  // Decoding reads log probabilities up to and beyond token_beg and takes segment times from those
  // tokens, so a vocabulary that ends earlier cannot be used.
  if (v.token_beg >= v.n_vocab)
    return fail("Failed to create a new whisper context. The vocabulary has no timestamp tokens.");
  return std::make_shared<const WhisperContext>(std::make_unique<Impl>(std::move(*file), params));
} catch (const std::exception& e) {
  return fail(std::string("Failed to create a new whisper context. ") + e.what());
}

WhisperContext::WhisperContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WhisperContext::~WhisperContext() = default;

const WhisperModelFile& WhisperContext::model() const {
  return *impl_->file;
}
const WhisperVocab& WhisperContext::vocab() const {
  return impl_->file->vocab();
}
const ContextParams& WhisperContext::params() const {
  return impl_->params;
}
bool WhisperContext::is_multilingual() const {
  return vocab().is_multilingual();
}
std::int32_t WhisperContext::n_text_ctx() const {
  return impl_->file->hparams().n_text_ctx;
}
std::int32_t WhisperContext::n_vocab() const {
  return impl_->file->hparams().n_vocab;
}

// Gives special tokens their "<|...|>" spelling in place of the bracketed placeholders of the
// vocabulary table, and an empty string for ids outside the vocabulary.
std::string WhisperContext::token_text(std::int32_t token) const {
  const auto& v = vocab();
  if (token < 0 || token >= v.n_vocab) return {};
  if (token < v.token_eot) return v.tokens[static_cast<std::size_t>(token)];
  // One step is 0.02 s, so token_beg + 75 reads "<|1.50|>".
  if (token >= v.token_beg) return fmt::format("<|{:.2f}|>", (token - v.token_beg) * 0.02);
  if (token == v.token_eot) return "<|endoftext|>";
  if (token == v.token_sot) return "<|startoftranscript|>";
  if (token == v.token_translate) return "<|translate|>";
  if (token == v.token_transcribe) return "<|transcribe|>";
  if (token == v.token_solm) return "<|startoflm|>";
  if (token == v.token_prev) return "<|startofprev|>";
  if (token == v.token_nosp) return "<|nospeech|>";
  if (token == v.token_not) return "<|notimestamps|>";
  const std::int32_t lang = token - v.token_sot - 1;
  if (lang >= 0 && lang < v.num_languages())
    if (const char* code = lang_str(lang)) return fmt::format("<|{}|>", code);
  return fmt::format("<|extra_{}|>", token);
}

// ---------------------------------------------------------------------------------------------
// Decoding state

namespace {

// One token as sampled, with the most probable timestamp at that step.
struct Sampled {
  TokenData data;
  // When the sampled token is itself a timestamp this is its own id, so add_segments can read a
  // time from any token through tid.
  std::int32_t tid = 0;
  float ts_share = 0;  // tid's share of the timestamps' probability
  float ts_mass = 0;   // probability of all timestamps at this step
};

struct Sequence {
  std::vector<Sampled> tokens;
  // How many leading tokens count. It runs up to the last timestamp, so text sampled after that is
  // cut off and left to the next window.
  std::int32_t result_len = 0;
  double sum_logprobs = 0;
  double avg_logprobs = 0;
  double entropy = 0;
  // Minus infinity marks a sequence that was never scored; rank cannot choose it.
  double score = -std::numeric_limits<double>::infinity();
};

// One of the candidates decoded side by side at a temperature. Each has its own copy of the
// prompt's cache and its own random stream; it runs until `failed` or `completed` is set.
struct Decoder {
  SelfCache cache;
  Matrix logits;
  Sequence seq;
  // Mel frames from the window's start to the last timestamp, or the full window while there has
  // been none. It also bounds the timestamps still allowed.
  std::int32_t seek_delta = kWindowFrames;
  bool has_ts = false;
  bool failed = false;
  bool completed = false;
  std::mt19937_64 rng;
};

struct WindowResult {
  Sequence seq;
  std::int32_t seek_delta = kWindowFrames;
  bool failed = false;
  float no_speech_prob = 0;
};

}  // namespace

// Everything one decode changes. A state is not locked, so its calls must not overlap; the context
// behind it may be shared.
struct WhisperState::Impl {
  std::shared_ptr<const WhisperContext> context;
  MelSpectrogram mel;
  bool has_mel = false;
  // The samples `mel` was computed from, when they are short enough to keep (a window's, as the
  // pipeline gives them): a `full` on the same samples after a language detection reuses `mel`.
  std::vector<float> mel_samples;
  // Tells samples that were too long to keep from an empty buffer, which would otherwise look like
  // a match.
  bool mel_samples_kept = false;
  PoolShelf::Lent pool;            // borrowed from the context's shelf: (threads asked for, pool)
  EncoderScratch encoder_scratch;  // kept from one window to the next
  std::vector<SegmentData> segments;
  std::int32_t lang = -1;
  // Token ids of earlier text, given to the next window as context. They outlast a call to full()
  // unless no_context is set.
  std::vector<std::int32_t> prompt_past;
  // The window language detection encoded, kept for a `full` on the same samples: (frame, cache).
  std::optional<std::pair<std::int32_t, CrossCache>> detected_window;

  const WhisperContext::Impl& ctx() const { return context->impl(); }
  const WhisperVocab& vocab() const { return context->vocab(); }

  // `made` becomes the state's spectrogram, that of `samples`.
  void take_mel(MelSpectrogram made, std::span<const float> samples) {
    mel = std::move(made);
    has_mel = true;
    mel_samples_kept = samples.size() <= kKeptMelSamples;
    if (mel_samples_kept)
      mel_samples.assign(samples.begin(), samples.end());
    else
      mel_samples = {};
  }
  // Compares the samples bit for bit. The empty case is settled first because memcmp must not be
  // given null pointers, even for zero bytes.
  bool mel_is_of(std::span<const float> samples) const {
    return has_mel && mel_samples_kept && samples.size() == mel_samples.size() &&
           (samples.empty() ||
            std::memcmp(samples.data(), mel_samples.data(), samples.size_bytes()) == 0);
  }

  // The context member is still alive while this body runs, so its shelf can take the pool back.
  ~Impl() {
    if (pool.second) ctx().pools.give_back(std::move(pool));
  }

  // The reference holds until a call with another thread count, which gives this pool away.
  // Requests are clamped before they are compared, so asking for 64 threads twice finds the same
  // pool of 16.
  ThreadPool& pool_for(std::int32_t threads) {
    threads = std::clamp(threads, 1, kMaxThreads);
    if (!pool.second || pool.first != threads) {
      // Leaves `pool` empty before the new one is taken; should that throw, the destructor has
      // nothing to give back twice.
      if (pool.second) ctx().pools.give_back(std::exchange(pool, {}));
      pool = ctx().pools.take(threads);
    }
    return *pool.second;
  }

  // `offset` is a mel frame. A window kept by language detection is handed over once: its cache is
  // moved out, so the entry is cleared and a later request for the same frame encodes again.
  Result<CrossCache> encode_window(std::int32_t offset, ThreadPool& p) {
    if (detected_window && detected_window->first == offset) {
      CrossCache kept = std::move(detected_window->second);
      detected_window.reset();
      return kept;
    }
    auto audio = TRY(encode(*ctx().file, mel, offset, &p, &encoder_scratch));
    return compute_cross_cache(p, ctx().decoder, audio);
  }

  void process_logits(const FullParams& params, const Decoder& d, float temperature,
                      std::vector<float>& logits, std::vector<float>& logprobs,
                      ThreadPool& p) const;
  Sampled sample(Decoder& d, const std::vector<float>& logits, const std::vector<float>& logprobs,
                 bool greedy) const;
  void take_token(Decoder& d, const Sampled& s, std::int32_t i, std::int32_t n_max,
                  std::int32_t seek, std::int32_t seek_end) const;
  WindowResult decode_window(const FullParams& params, const CrossCache& cross,
                             const std::vector<std::int32_t>& prompt_init, std::int32_t seek,
                             std::int32_t seek_end, std::int32_t window, ThreadPool& p,
                             std::vector<std::int32_t>& prompt_used);
  void add_segments(const std::vector<Sampled>& tokens, std::int32_t seek, std::int32_t seek_delta,
                    float no_speech_prob);
  void dtw_times(const CrossCache& cross, const std::vector<std::int32_t>& prompt_init,
                 std::size_t first_segment, std::int32_t seek, std::int32_t n_frames,
                 ThreadPool& p);
};

Result<std::unique_ptr<WhisperState>> WhisperState::create(
    std::shared_ptr<const WhisperContext> context) {
  // The other members dereference the context without a check, so a null one is refused here.
  if (!context) return fail("no whisper context");
  auto impl = std::make_unique<Impl>();
  impl->context = std::move(context);
  return std::make_unique<WhisperState>(std::move(impl));
}

WhisperState::WhisperState(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WhisperState::~WhisperState() = default;

std::int32_t WhisperState::full_lang_id() const {
  return impl_->lang;
}
const std::vector<SegmentData>& WhisperState::segments() const {
  return impl_->segments;
}
const WhisperContext& WhisperState::context() const {
  return *impl_->context;
}

Result<void> WhisperState::pcm_to_mel(std::span<const float> samples, std::int32_t threads) try {
  auto mel = TRY(
      log_mel_spectrogram(samples, impl_->ctx().file->mel_filters(), &impl_->pool_for(threads)));
  impl_->take_mel(std::move(mel), samples);
  // The kept window was encoded from the previous spectrogram. If the new one fails, this line is
  // not reached and the old pair stays consistent.
  impl_->detected_window.reset();
  return {};
} catch (const std::exception& e) {
  return fail(std::string("pcm_to_mel: ") + e.what());
}

// Asks the decoder for what follows a lone start-of-transcript token and takes the softmax over
// the language tokens alone. `probs` is indexed by language id; ids the model lacks stay 0. Needs
// a spectrogram from an earlier call.
Result<std::int32_t> WhisperState::lang_auto_detect(std::int32_t offset_ms, std::int32_t threads,
                                                    std::vector<float>& probs) try {
  const auto& v = impl_->vocab();
  probs.assign(static_cast<std::size_t>(lang_max_id() + 1), 0.0f);
  if (!v.is_multilingual())
    return fail("lang_auto_detect: the model is English-only and cannot detect languages");
  if (!impl_->has_mel) return fail("lang_auto_detect: no mel spectrogram has been computed");
  // Whole mel frames: 1234 ms becomes frame 123.
  const std::int32_t offset = offset_ms / 10;
  if (offset < 0 || offset >= impl_->mel.n_len_org)
    return fail(fmt::format("lang_auto_detect: offset {} ms lies outside the audio's {} ms",
                            offset_ms, impl_->mel.n_len_org * 10));
  ThreadPool& p = impl_->pool_for(threads);
  // Clears any earlier window, so this detection encodes its own and a failure leaves none behind.
  impl_->detected_window.reset();
  auto cross = impl_->encode_window(offset, p);
  if (!cross) return fail(cross.error().within("lang_auto_detect"));
  SelfCache cache;
  const std::int32_t sot[] = {v.token_sot};
  auto logits = decode_tokens(p, impl_->ctx().decoder, *cross, cache, sot, true);
  if (!logits) return fail(logits.error().within("lang_auto_detect"));
  // Keeps the index inside both `probs` and the model's own language tokens, whichever is shorter.
  const std::int32_t n_lang = std::min(v.num_languages(), lang_max_id() + 1);
  // Subtracting the largest logit keeps every exponential at or below 1, so large logits cannot
  // overflow the sum.
  float top = kNegInf;
  for (std::int32_t i = 0; i < n_lang; ++i)
    top = std::max(top, (*logits)[static_cast<std::size_t>(v.language_token(i))]);
  double sum = 0;
  for (std::int32_t i = 0; i < n_lang; ++i) {
    const double e = std::exp((*logits)[static_cast<std::size_t>(v.language_token(i))] - top);
    probs[static_cast<std::size_t>(i)] = static_cast<float>(e);
    sum += e;
  }
  std::int32_t best = 0;
  for (std::int32_t i = 0; i < n_lang; ++i) {
    probs[static_cast<std::size_t>(i)] =
        static_cast<float>(probs[static_cast<std::size_t>(i)] / sum);
    // `best` is never ahead of i, so both values compared are already normalised. A tie keeps the
    // lower id.
    if (probs[static_cast<std::size_t>(i)] > probs[static_cast<std::size_t>(best)]) best = i;
  }
  // Must come last, since it moves the cache the decoder has just read. A full() on the same audio
  // takes it for the window that starts at this frame, which for offset 0 is the first.
  impl_->detected_window.emplace(offset, std::move(*cross));
  return best;
} catch (const std::exception& e) {
  return fail(std::string("lang_auto_detect: ") + e.what());
}

namespace {

// The sum of exp(v[i] - top) over the v[i] above minus infinity, each term in float and the sum
// in double: in pieces of kExpPiece values on the pool's threads, the pieces' sums added in
// order, so that the sum is the same whatever the thread count. A token's logits are one such
// sum, and the threads would otherwise wait for the caller to go through the whole vocabulary.
double exp_sum(ThreadPool& p, const std::vector<float>& v, float top) {
  constexpr std::int64_t kExpPiece = 4096;
  const auto n = static_cast<std::int64_t>(v.size());
  // Rounds up so that the tail gets a piece: 51866 values make 13 pieces, the last with 2714
  // values.
  const std::int64_t pieces = (n + kExpPiece - 1) / kExpPiece;
  std::vector<double> sums(static_cast<std::size_t>(pieces), 0.0);
  p.run(pieces, [&](std::int64_t k) {
    double sum = 0;
    for (std::int64_t i = k * kExpPiece; i < std::min(n, (k + 1) * kExpPiece); ++i) {
      const float l = v[static_cast<std::size_t>(i)];
      // The comparison also leaves out NaN, and it keeps a suppressed logit from adding anything
      // when `top` itself is minus infinity.
      if (l > kNegInf) sum += std::exp(l - top);
    }
    // Each piece writes a slot of its own, so the threads need no lock.
    sums[static_cast<std::size_t>(k)] = sum;
  });
  return std::accumulate(sums.begin(), sums.end(), 0.0);
}

}  // namespace

// The logit rules of Whisper's timestamped decoding, then log-softmax into `logprobs`.
void WhisperState::Impl::process_logits(const FullParams& params, const Decoder& d,
                                        float temperature, std::vector<float>& logits,
                                        std::vector<float>& logprobs, ThreadPool& p) const {
  // Edits `logits` in place, so the caller passes a copy. Suppression comes before the softmax, so
  // the remaining tokens share the full probability; `logprobs` must already have the size of
  // `logits`.
  const auto& v = vocab();
  const auto n = static_cast<std::int32_t>(logits.size());
  const auto& toks = d.seq.tokens;
  const bool initial = toks.empty();
  auto suppress = [&](std::int32_t id) {
    // Ids outside the vocabulary are ignored, which covers a missing space token.
    if (id >= 0 && id < n) logits[static_cast<std::size_t>(id)] = kNegInf;
  };
  // Values above 1 flatten the distribution and values below sharpen it. At 0 the logits stay as
  // they are, and the caller samples greedily.
  if (temperature > 0)
    for (float& l : logits) l /= temperature;
  // Keeps a window from ending, or opening with a bare space, before anything was decoded.
  if (params.suppress_blank && initial) {
    suppress(v.token_eot);
    suppress(ctx().space);
  }
  // Control tokens belong in the prompt and must not be sampled. The end token and token_beg are
  // left out because decoding needs both.
  for (std::int32_t id : {v.token_not, v.token_sot, v.token_nosp, v.token_solm, v.token_translate,
                          v.token_transcribe, v.token_prev})
    suppress(id);
  for (std::int32_t i = 0; i < v.num_languages(); ++i) suppress(v.language_token(i));
  if (params.suppress_nst)
    for (std::int32_t id : ctx().non_speech) suppress(id);
  // Timestamps come in pairs, except right before the end of text.
  const bool last_ts = !toks.empty() && toks.back().data.id >= v.token_beg;
  // A sequence of fewer than two tokens counts as having a timestamp there, so a lone opening
  // timestamp must be followed by text.
  const bool penultimate_ts = toks.size() < 2 || toks[toks.size() - 2].data.id >= v.token_beg;
  // After two timestamps, or the opening one, further timestamps are barred. After text and one
  // timestamp, text is barred: what follows is the second of the pair or the end token.
  if (last_ts) {
    if (penultimate_ts)
      for (std::int32_t i = v.token_beg; i < n; ++i) suppress(i);
    else
      for (std::int32_t i = 0; i < v.token_eot; ++i) suppress(i);
  }
  if (initial && params.max_initial_ts > 0) {
    // With 30 s chunks and 1500 audio positions a step is 0.02 s, so a limit of 1.0 s gives 50
    // steps and bars token_beg + 51 onwards.
    const double precision = static_cast<double>(kChunkSeconds) / ctx().file->hparams().n_audio_ctx;
    const double steps = std::round(params.max_initial_ts / precision);
    // Checked before the cast, since a huge or infinite limit would not fit an int32; such a limit
    // bars nothing.
    if (steps < n)
      for (std::int32_t i = v.token_beg + static_cast<std::int32_t>(steps) + 1; i < n; ++i)
        suppress(i);
  }
  // Timestamps never go back.
  if (d.has_ts)
    for (std::int32_t i = v.token_beg; i < v.token_beg + d.seek_delta / 2 && i < n; ++i)
      suppress(i);
  const auto log_softmax = [&] {
    const float top = max_f32(logits.data(), n);
    const double sum = exp_sum(p, logits, top);
    // For two logits of 2.0, top is 2.0 and the sum is 2, so lse is 2.693 and each log probability
    // is -0.693.
    const float lse = static_cast<float>(std::log(sum)) + top;
    for (std::size_t i = 0; i < logits.size(); ++i)
      logprobs[i] = logits[i] > kNegInf ? logits[i] - lse : kNegInf;
  };
  log_softmax();
  // When the timestamps together are likelier than any single text token, take a timestamp.
  const float ts_top =
      n > v.token_beg ? max_f32(logprobs.data() + v.token_beg, n - v.token_beg) : kNegInf;
  // Adds up the timestamps in log space. If all are suppressed it stays at minus infinity, and the
  // rule below cannot fire.
  float ts_logprob = kNegInf;
  if (ts_top > kNegInf) {
    double sum = 0;
    for (std::int32_t i = v.token_beg; i < n; ++i)
      if (logprobs[static_cast<std::size_t>(i)] > kNegInf)
        sum += std::exp(logprobs[static_cast<std::size_t>(i)] - ts_top);
    ts_logprob = static_cast<float>(std::log(sum)) + ts_top;
  }
  // Covers every id below token_beg, the end token included. Timestamps of 0.002 each over 300 ids
  // add up to 0.6 and win over a text token at 0.3, though none of them would win alone.
  const float text_top = max_f32(logprobs.data(), v.token_beg);
  if (ts_logprob > text_top)
    for (std::int32_t i = 0; i < v.token_beg; ++i) {
      // Both arrays are cleared because sample() reads both. The log probabilities are not
      // normalised again, so the chosen timestamp keeps its probability among all tokens.
      logits[static_cast<std::size_t>(i)] = kNegInf;
      logprobs[static_cast<std::size_t>(i)] = kNegInf;
    }
}

// Expects arrays that process_logits has treated. Besides the token it records the best timestamp
// of the step, which add_segments later uses to time text tokens.
Sampled WhisperState::Impl::sample(Decoder& d, const std::vector<float>& logits,
                                   const std::vector<float>& logprobs, bool greedy) const {
  const auto& v = vocab();
  const auto n = static_cast<std::int32_t>(logits.size());
  const auto prob = [&](std::int32_t i) {
    const auto at = static_cast<std::size_t>(i);
    return logits[at] == kNegInf ? 0.0 : std::exp(static_cast<double>(logprobs[at]));
  };
  Sampled s;
  // Starting below zero lets the first timestamp become tid even when all are suppressed; the
  // share and mass are then 0, which marks it as no real evidence.
  double best_ts = -1;
  double ts_mass = 0;
  for (std::int32_t i = v.token_beg; i < n; ++i) {
    const double p = prob(i);
    ts_mass += p;
    if (p > best_ts) {
      best_ts = p;
      s.tid = i;
    }
  }
  s.ts_mass = static_cast<float>(ts_mass);
  s.ts_share = ts_mass > 0 ? static_cast<float>(best_ts / ts_mass) : 0.0f;
  // Greedy, the likeliest token is the first of the largest log probabilities (the probability
  // only grows with it; a suppressed token's is minus infinity), and no other probability is
  // needed. Unless the logits held no finite largest value: then the whole distribution below
  // decides as it does for sampling.
  const float top = greedy && n > 0 ? max_f32(logprobs.data(), n) : kNegInf;
  if (std::isfinite(top)) {
    const auto id = static_cast<std::int32_t>(
        std::find(logprobs.begin(), logprobs.begin() + n, top) - logprobs.begin());
    // Finite log probabilities normally come with finite logits; this check keeps a suppressed
    // token from being returned.
    if (logits[static_cast<std::size_t>(id)] != kNegInf) {
      s.data.id = id;
      s.data.p = static_cast<float>(prob(id));
      s.data.plog = logprobs[static_cast<std::size_t>(id)];
      if (id >= v.token_beg) s.tid = id;
      return s;
    }
  }
  std::vector<double> probs(logits.size());
  for (std::int32_t i = 0; i < n; ++i) probs[static_cast<std::size_t>(i)] = prob(i);
  // Weights that overflow give non-finite logits; sampling needs a finite, positive mass.
  const double mass = std::accumulate(probs.begin(), probs.end(), 0.0);
  // Written as a negation so that a NaN mass also ends in the greedy choice instead of reaching
  // the random distribution.
  if (!(mass > 0) || !std::isfinite(mass)) greedy = true;
  // Also the answer when no probability exceeds the first, as when all are 0.
  std::int32_t id = 0;
  if (greedy) {
    for (std::int32_t i = 1; i < n; ++i)
      if (probs[static_cast<std::size_t>(i)] > probs[static_cast<std::size_t>(id)]) id = i;
  } else {
    // The distribution scales its weights itself, so they need not add up to 1 after text was
    // barred.
    std::discrete_distribution<std::int32_t> dist(probs.begin(), probs.end());
    id = std::clamp(dist(d.rng), 0, n - 1);
  }
  s.data.id = id;
  s.data.p = static_cast<float>(probs[static_cast<std::size_t>(id)]);
  s.data.plog = logprobs[static_cast<std::size_t>(id)];
  if (id >= v.token_beg) s.tid = id;
  return s;
}

namespace {

// Fills in the figures by which rank compares candidates and decode_window judges the winner. Only
// the first result_len tokens count; with none, the score stays minus infinity.
void score(const FullParams& params, Sequence& s) {
  if (s.result_len == 0) return;
  double sum = 0;
  for (std::int32_t i = 0; i < s.result_len; ++i)
    sum += s.tokens[static_cast<std::size_t>(i)].data.plog;
  s.sum_logprobs = sum;
  s.avg_logprobs = sum / s.result_len;
  double penalty = s.result_len;
  // Without a length penalty the score is the mean log probability. With penalty 1, 7 tokens
  // divide the sum by (5 + 7) / 6 = 2, so a sum of -3.5 scores -1.75 instead of -0.5.
  if (params.length_penalty > 0) penalty = std::pow((5.0 + penalty) / 6.0, params.length_penalty);
  s.score = sum / penalty;
  // Entropy of the last 32 tokens: low values mean the decoder is repeating itself.
  std::map<std::int32_t, int> counts;
  int total = 0;
  for (std::int32_t i = std::max(0, s.result_len - 32); i < s.result_len; ++i, ++total)
    ++counts[s.tokens[static_cast<std::size_t>(i)].data.id];
  // One token repeated 32 times gives 0, two in turn give ln 2 = 0.69, and 32 different ones give
  // ln 32 = 3.47.
  s.entropy = 0;
  for (const auto& [id, c] : counts) {
    const double p = static_cast<double>(c) / total;
    s.entropy -= p * std::log(p);
  }
}

// The temperatures to try in order. A start of 0 with step 0.2 gives 0, 0.2, 0.4, 0.6, 0.8 and
// 1.0; the small tolerance keeps the last one when float steps add up to just over 1. A step too
// small to change the value ends the list.
std::vector<float> temperatures(const FullParams& params) {
  // A negative or non-finite start becomes 0, which means greedy decoding.
  const float start = std::isfinite(params.temperature) ? std::max(params.temperature, 0.0f) : 0.0f;
  std::vector<float> out{start};
  if (params.temperature_inc > 0 && std::isfinite(params.temperature_inc))
    for (float t = start + params.temperature_inc;
         t < 1.0f + 1e-6f && static_cast<std::int32_t>(out.size()) < kMaxRungs && t > out.back();
         t += params.temperature_inc)
      out.push_back(t);
  return out;
}

// Derives a seed from the window, rung and candidate numbers, so that a run with the same seed
// repeats its choices while candidates draw differently. The unsigned products are meant to wrap.
std::uint64_t mix(std::uint64_t seed, std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t x = seed ^ (a * 0x9E3779B97F4A7C15ULL) ^ (b * 0xC2B2AE3D27D4EB4FULL) ^
                    (c * 0x165667B19E3779F9ULL);
  x ^= x >> 31;
  return x * 0xBF58476D1CE4E5B9ULL;
}

}  // namespace

// Appends a sampled token and applies the rules that end or fail a decoder at step i.
void WhisperState::Impl::take_token(Decoder& d, const Sampled& s, std::int32_t i,
                                    std::int32_t n_max, std::int32_t seek,
                                    std::int32_t seek_end) const {
  const auto& v = vocab();
  d.seq.tokens.push_back(s);
  const std::int32_t id = s.data.id;
  // token_beg itself, time 0.00, moves nothing and closes nothing; only later timestamps do.
  if (id > v.token_beg) {
    // Timestamp steps are 20 ms and frames 10 ms: token_beg + 150 is 3 s, or 300 frames.
    const std::int32_t delta = 2 * (id - v.token_beg);
    // result_len is one past the last timestamp, so being below i means that text came in between.
    if (d.has_ts && d.seek_delta > delta && d.seq.result_len < i) {
      d.failed = true;  // a timestamp that goes back in time
      return;
    }
    d.seek_delta = delta;
    d.seq.result_len = i + 1;
    d.has_ts = true;
  }
  // The opposite of the loop condition in full(): if the seek moved by this delta, no further
  // window would be decoded. With seek 6000, delta 450 and an end at 6500, only 50 frames remain,
  // so decoding can stop.
  const bool at_end = seek + d.seek_delta + kMinWindowFrames >= seek_end;
  if (id == v.token_eot || (d.has_ts && at_end)) {
    if (d.seq.result_len == 0) {
      if (!at_end) {
        d.failed = true;  // text that no timestamp closes, before the end of the audio
        return;
      }
      // At the end of the audio no later window could pick up unclosed text, so all tokens are
      // kept, the end token included.
      d.seq.result_len = i + 1;
    }
    d.completed = true;
    return;
  }
  // Stuck in a loop: no timestamp, or one that barely moved, by the last step.
  if (i == n_max - 1 && (d.seq.result_len == 0 || d.seek_delta < kWindowFrames / 2))
    d.failed = true;
}

namespace {

// Scores the finished decoders, fails the repetitive ones and returns the best (0 when none).
std::size_t rank(const FullParams& params, std::vector<Decoder>& decoders) {
  // 0 is also returned when every candidate failed, so the caller must look at the flags of the
  // one it gets.
  std::size_t best = 0;
  double best_score = -std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < decoders.size(); ++j) {
    auto& d = decoders[j];
    if (d.failed || !d.completed) continue;
    // Drops what follows the last timestamp, so that discarded text does not count in the score.
    d.seq.tokens.resize(static_cast<std::size_t>(d.seq.result_len));
    score(params, d.seq);
    // Short results are exempt, because few tokens give low entropy without any repetition. For a
    // loop of 8 tokens the entropy is ln 8 = 2.08, which a threshold of 2.4 would fail.
    if (d.seq.result_len > 32 && d.seq.entropy < params.entropy_thold) {
      d.failed = true;
      continue;
    }
    // A tie keeps the earlier candidate.
    if (d.seq.score > best_score) {
      best_score = d.seq.score;
      best = j;
    }
  }
  return best;
}

}  // namespace

// Tries the temperatures in turn until a candidate completes with a good enough mean log
// probability; the last temperature's best is taken whatever its quality. `prompt_used` returns
// the prompt of the last attempt, from which full() rebuilds the context.
WindowResult WhisperState::Impl::decode_window(const FullParams& params, const CrossCache& cross,
                                               const std::vector<std::int32_t>& prompt_init,
                                               std::int32_t seek, std::int32_t seek_end,
                                               std::int32_t window, ThreadPool& p,
                                               std::vector<std::int32_t>& prompt_used) {
  const auto& v = vocab();
  const auto& w = ctx().decoder;
  // Leaves room for the longest prompt. With a text context of 448 this is 220 steps, and the
  // prompt takes at most 1 + 224 + 3 = 228 tokens, which fills the context exactly.
  const std::int32_t n_max = std::max(1, w.n_text_ctx / 2 - 4);
  const std::int32_t best_of = std::clamp(params.best_of, 1, kMaxBestOf);
  const auto temps = temperatures(params);
  WindowResult result;
  std::vector<float> logits, logprobs;
  for (std::size_t rung = 0; rung < temps.size(); ++rung) {
    const float t = temps[rung];
    const bool last_rung = rung + 1 == temps.size();
    std::vector<std::int32_t> prompt;
    // Hotter attempts run without earlier text, so a context that led the decoder astray cannot do
    // so again.
    if (!prompt_past.empty() && t < 0.5f) {
      // Takes the newest tokens, since the end of the earlier text is what the window continues.
      const auto take =
          std::min<std::size_t>(static_cast<std::size_t>(w.n_text_ctx / 2), prompt_past.size());
      prompt.push_back(v.token_prev);
      prompt.insert(prompt.end(), prompt_past.end() - static_cast<std::ptrdiff_t>(take),
                    prompt_past.end());
    }
    prompt.insert(prompt.end(), prompt_init.begin(), prompt_init.end());
    prompt_used = prompt;
    // The prompt is decoded once per temperature, and each candidate starts from a copy of this
    // cache.
    SelfCache base;
    auto first = decode_tokens(p, w, cross, base, prompt, true);
    if (!first) {
      result = {};
      // An empty result keeps the default seek_delta, so full() passes over the whole window
      // instead of stopping.
      result.failed = true;
      return result;
    }
    {
      std::vector<float> lp(first->size());
      logits = *first;
      const float top = *std::max_element(logits.begin(), logits.end());
      double sum = 0;
      for (float l : logits) sum += std::exp(l - top);
      // Read from the raw logits after the prompt, because process_logits suppresses this token
      // before any sampling.
      result.no_speech_prob =
          static_cast<float>(std::exp(logits[static_cast<std::size_t>(v.token_nosp)] - top) / sum);
    }
    // At temperature 0 all candidates would make the same choices, so one is enough.
    const std::int32_t n_dec = t > 0 ? best_of : 1;
    std::vector<Decoder> decoders(static_cast<std::size_t>(n_dec));
    for (std::int32_t j = 0; j < n_dec; ++j) {
      auto& d = decoders[static_cast<std::size_t>(j)];
      d.cache = base;
      d.logits = *first;
      d.rng.seed(mix(params.seed, static_cast<std::uint64_t>(window), rung,
                     static_cast<std::uint64_t>(j)));
    }
    for (std::int32_t i = 0; i < n_max; ++i) {
      for (auto& d : decoders) {
        if (d.failed || d.completed) continue;
        // A copy, because process_logits overwrites it; both buffers are reused by the candidates
        // in turn.
        logits = d.logits;
        logprobs.assign(logits.size(), 0.0f);
        process_logits(params, d, t, logits, logprobs, p);
        take_token(d, sample(d, logits, logprobs, t <= 0), i, n_max, seek, seek_end);
      }
      bool running = false;
      for (auto& d : decoders) {
        if (d.failed || d.completed) continue;
        // Sampling left the new token at the back, and the cache already holds all before it, so
        // one token is enough to get the next logits.
        const std::int32_t last[] = {d.seq.tokens.back().data.id};
        auto next = decode_tokens(p, w, cross, d.cache, last, true);
        if (!next) {
          d.failed = true;  // the text context is full
          continue;
        }
        d.logits = std::move(*next);
        running = true;
      }
      if (!running) break;
    }
    const std::size_t best = rank(params, decoders);
    auto& d = decoders[best];
    const bool ok = !d.failed && d.completed && !(d.seq.avg_logprobs < params.logprob_thold);
    if (ok || last_rung) {
      // rank trims only candidates that completed. A failed one is cut here to its last timestamp,
      // or to nothing if it had none.
      d.seq.tokens.resize(
          std::min(d.seq.tokens.size(), static_cast<std::size_t>(d.seq.result_len)));
      result.seq = std::move(d.seq);
      result.seek_delta = d.seek_delta;
      result.failed = d.failed || !d.completed;
      break;
    }
  }
  return result;
}

// Cuts the window's tokens into segments at their timestamps and appends them to `segments`. Text
// without any timestamp token still gets a start, from the best timestamp recorded at the first
// token's step.
void WhisperState::Impl::add_segments(const std::vector<Sampled>& tokens, std::int32_t seek,
                                      std::int32_t seek_delta, float no_speech_prob) {
  const auto& v = vocab();
  if (tokens.empty()) return;
  // Turns a timestamp id into absolute 10 ms units: at seek 3000, token_beg + 25 is 3050, or 30.5
  // s.
  const auto time_of = [&](std::int32_t tid) { return seek + 2 * (tid - v.token_beg); };
  std::int64_t t0 = time_of(tokens.front().tid);
  std::string text;
  std::size_t i0 = 0;
  // Uses t0, text and i0 as they stand, so the loop must call it before it moves them on. `end` is
  // one past the segment's last token.
  const auto emit = [&](std::int64_t t1, std::size_t end) {
    SegmentData s;
    s.t0 = t0;
    s.t1 = t1;
    s.text = text;
    s.no_speech_prob = no_speech_prob;
    std::vector<TokenClock> clocks;
    for (std::size_t j = i0; j < end; ++j) {
      s.tokens.push_back(tokens[j].data);
      const std::int32_t id = tokens[j].data.id;
      // Text tokens weigh at least one byte, so that a token with empty text still counts as text
      // when time is shared out.
      clocks.push_back(
          {id < v.token_eot ? std::max<std::int64_t>(
                                  1, static_cast<std::int64_t>(context->token_text(id).size()))
                            : 0,
           id >= v.token_beg, time_of(tokens[j].tid), tokens[j].ts_share, tokens[j].ts_mass});
    }
    fallback_token_times(s.t0, s.t1, clocks, s.tokens);
    segments.push_back(std::move(s));
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].data.id < v.token_eot) text += context->token_text(tokens[i].data.id);
    if (tokens[i].data.id > v.token_beg) {
      const std::int64_t t1 = time_of(tokens[i].tid);
      // Timestamps with no text between them produce no segment, but they still move the start of
      // the next one.
      if (!text.empty()) emit(t1, i + 1);
      text.clear();
      while (i < tokens.size() && tokens[i].data.id > v.token_beg) ++i;
      // The inner loop stops one past the run of timestamps; stepping back lets the outer loop's
      // increment land on the next text token. For [0.00] a [2.00] [2.40] b [3.50], the first
      // segment is 0 to 200 and the second is 240 to 350.
      --i;
      // After two timestamps in a row the next segment starts at the second one.
      t0 = time_of(tokens[i].tid);
      i0 = i + 1;
    }
  }
  // Text left open runs to the end of the stretch this window covered.
  if (!text.empty()) emit(seek + seek_delta, tokens.size());
}

// Decodes the window's text once more with timestamps turned off and aligns the attention of the
// chosen heads with the audio. Whenever it gives up, t_dtw stays untouched and the times set by
// add_segments remain.
void WhisperState::Impl::dtw_times(const CrossCache& cross,
                                   const std::vector<std::int32_t>& prompt_init,
                                   std::size_t first_segment, std::int32_t seek,
                                   std::int32_t n_frames, ThreadPool& p) {
  const auto& v = vocab();
  const auto& heads = ctx().heads;
  if (heads.empty()) return;
  std::vector<std::int32_t> tokens = prompt_init;
  tokens.push_back(v.token_not);
  std::vector<TokenData*> text;
  for (std::size_t s = first_segment; s < segments.size(); ++s)
    for (auto& t : segments[s].tokens)
      if (t.id < v.token_eot) {
        tokens.push_back(t.id);
        // Points into `segments`, which must not grow or shrink until the times are written back.
        text.push_back(&t);
      }
  tokens.push_back(v.token_eot);
  const auto rows = static_cast<std::int64_t>(text.size()) + 1;  // <|notimestamps|> + text
  // One audio position covers two mel frames, so 3000 frames make 1500 columns; the clamp keeps a
  // very short stretch at one column.
  const std::int64_t cols = std::clamp<std::int64_t>(n_frames / 2, 1, cross.n_ctx);
  const auto n_tok = static_cast<std::int64_t>(tokens.size());
  // An estimate made before anything large is allocated: 4 bytes per float and 5 per path cell.
  // With 10 text tokens after a 3-token prompt and 1500 positions, that is 222000 + 90060 = 312060
  // bytes.
  const auto bytes = static_cast<std::uint64_t>(n_tok * cross.n_ctx + 2 * rows * cols) * 4 +
                     static_cast<std::uint64_t>((rows + 1) * (cols + 1)) * 5;
  if (text.empty() || n_tok > ctx().decoder.n_text_ctx || bytes > ctx().params.dtw_mem_size) return;
  std::vector<float> mean(static_cast<std::size_t>(rows * cols), 0.0f);
  std::vector<float> part(static_cast<std::size_t>(rows * cols));
  // The prompt's rows come first in the attention matrix and have no time, so alignment begins at
  // the row after them.
  const auto skip = static_cast<std::int64_t>(prompt_init.size());
  CrossAttentionCapture capture;
  capture.heads = heads;
  // Each matrix is added with an equal share, so `mean` ends as the average over the heads while
  // `part` is only working space.
  capture.take = [&](std::size_t, const Matrix& weights) {
    add_head_alignment(weights.data() + skip * cross.n_ctx, cross.n_ctx, rows, cols,
                       1.0f / static_cast<float>(heads.size()), part, mean);
  };
  SelfCache cache;
  if (!decode_tokens(p, ctx().decoder, cross, cache, tokens, false, &capture)) return;
  const auto starts = dtw_row_starts(mean, rows, cols);
  // Row k is the input position (row 0 holds <|notimestamps|>) at which the decoder chose text
  // token k, so the frame where the path reaches it is that token's time.
  for (std::size_t k = 0; k < text.size(); ++k)
    if (starts[k] >= 0) text[k]->t_dtw = seek + 2 * static_cast<std::int64_t>(starts[k]);
}

// Transcribes a whole buffer. If a later window fails, the segments of the windows before it stay
// in the state alongside the error.
Result<void> WhisperState::full(const FullParams& params, std::span<const float> samples) try {
  Impl& s = *impl_;
  // Cleared before the input is checked, so a refused call does not show the results of the one
  // before.
  s.segments.clear();
  s.lang = -1;
  if (params.no_context) s.prompt_past.clear();
  if (samples.empty()) return fail("Input sample buffer was empty.");
  const std::int32_t threads = std::clamp(params.n_threads, 1, kMaxThreads);
  // A detection on these very samples has already made their spectrogram and encoded the first
  // window; the results would be identical, so neither is repeated.
  if (!s.mel_is_of(samples)) {
    auto mel = TRY(log_mel_spectrogram(samples, s.ctx().file->mel_filters(), &s.pool_for(threads)));
    // Audio too long to keep is computed again even if it has not changed; an equal spectrogram
    // then shows that the detected window still fits.
    if (!s.has_mel || mel.data != s.mel.data) s.detected_window.reset();
    s.take_mel(std::move(mel), samples);
  }
  const auto& v = s.vocab();
  if (!v.is_multilingual()) {
    s.lang = 0;
  } else if (params.language.empty() || params.language == "auto") {
    std::vector<float> probs;
    // Also leaves the encoded first window behind, which the loop below picks up at seek 0.
    auto detected = TRY(lang_auto_detect(0, threads, probs));
    s.lang = detected;
  } else {
    s.lang = lang_id(params.language);
    // Refuses codes the model has no token for: "yue" has id 99, which a model with 99 languages
    // lacks.
    if (s.lang < 0 || s.lang >= v.num_languages())
      return fail(fmt::format("unknown language '{}'", params.language));
  }
  // The order is fixed: start token, language, then task. English-only models get the start token
  // alone.
  std::vector<std::int32_t> prompt_init{v.token_sot};
  if (v.is_multilingual()) {
    prompt_init.push_back(v.language_token(s.lang));
    prompt_init.push_back(params.translate ? v.token_translate : v.token_transcribe);
  }
  if (!params.initial_prompt.empty()) {
    // Only the last n_text_ctx / 2 tokens are used; a long prompt's head need not be tokenised.
    std::string_view text = params.initial_prompt;
    if (text.size() > kMaxPromptBytes) {
      text.remove_prefix(text.size() - kMaxPromptBytes);
      // Moves on to the next space, so that the cut does not leave part of a word or of a UTF-8
      // character at the front.
      if (const auto space = text.find(' '); space != std::string_view::npos)
        text.remove_prefix(space);
    }
    const auto prompt = s.ctx().tokenizer.encode(text);
    // Placed after earlier text, so it is the older text that falls out when decode_window takes
    // only the newest tokens.
    s.prompt_past.insert(s.prompt_past.end(), prompt.begin(), prompt.end());
  }
  ThreadPool& p = s.pool_for(threads);
  const std::int32_t seek_end = s.mel.n_len_org;
  std::int32_t seek = 0;
  // Needs more than 100 frames, so a remainder of 1 s or less is not decoded.
  for (std::int32_t window = 0; seek + kMinWindowFrames < seek_end; ++window) {
    auto cross = TRY(s.encode_window(seek, p));
    std::vector<std::int32_t> prompt;
    WindowResult r = s.decode_window(params, cross, prompt_init, seek, seek_end, window, p, prompt);
    // A high no-speech probability alone does not discard a window; the text must also be
    // improbable.
    const bool no_speech =
        r.no_speech_prob > params.no_speech_thold && r.seq.avg_logprobs < params.logprob_thold;
    std::vector<std::int32_t> past;
    // Recovers the context the last attempt used by removing the leading marker and the trailing
    // start tokens. If that attempt ran without context, the earlier text is forgotten here.
    if (!prompt.empty() && prompt.front() == v.token_prev)
      past.assign(prompt.begin() + 1,
                  prompt.end() - static_cast<std::ptrdiff_t>(prompt_init.size()));
    const std::size_t before = s.segments.size();
    if (!no_speech) {
      // Silent windows add nothing, so discarded text cannot influence the next window.
      for (const auto& t : r.seq.tokens) past.push_back(t.data.id);
      s.add_segments(r.seq.tokens, seek, r.seek_delta, r.no_speech_prob);
    }
    s.prompt_past = std::move(past);
    if (s.segments.size() > before) {
      // Alignment is limited to the frames that the decoded text covers and that the audio still
      // has.
      const std::int32_t n_frames = std::min({kWindowFrames, r.seek_delta, seek_end - seek});
      s.dtw_times(cross, prompt_init, before, seek, n_frames, p);
    }
    // A window that does not move the seek would be decoded again forever.
    seek += r.seek_delta > 0 ? r.seek_delta : kWindowFrames;
  }
  // Drops a detection at a frame where no window began, since only a matching seek would have used
  // it up.
  s.detected_window.reset();
  return {};
} catch (const std::exception& e) {
  return fail(std::string("full: ") + e.what());
}

}  // namespace tolvanmere::stt::whisper
