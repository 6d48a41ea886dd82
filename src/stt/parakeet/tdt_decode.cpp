/*
 * Decodes audio into timed tokens and, window by window, into transcript segments. For each window
 * parakeet_transcribe computes features, runs the encoder once and then steps the decoder along
 * the encoder frames, feeding back the last token and two state tensors. Decoder state and hotword
 * position start afresh in each window; only the collected words carry over. The sessions are used
 * inside GuardedSession::with, so the decoder stays locked for a window's whole token loop.
 */
#include "stt/parakeet/tdt_decode.hpp"

#include <cmath>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "stt/parakeet/boost.hpp"
#include "stt/parakeet/engine.hpp"

namespace tolvanmere::stt::parakeet {

namespace {

constexpr double kSampleRate = 16000.0;
constexpr std::int64_t kStateWidth = 640;

// The step decides the prefix of the message; a failure that belongs to neither an input nor an
// output is reported as a failed run.
std::string encoder_failure(const onnx::Failure& failure) {
  switch (failure.step) {
    case onnx::Step::input:
      return fmt::format("{}: {}", failure.subject == "length" ? "encoder length" : "encoder input",
                         failure.cause);
    case onnx::Step::output:
      return fmt::format("encoder output: {}", failure.cause);
    default:
      break;
  }
  return fmt::format("encoder run: {}", failure.cause);
}

std::string decoder_failure(const onnx::Failure& failure) {
  switch (failure.step) {
    case onnx::Step::input:
      return fmt::format("decoder input: {}: {}", failure.subject, failure.cause);
    case onnx::Step::output:
      // "outputs" is the tensor of scores; the other outputs are the two states and are reported
      // by name.
      if (failure.subject == "outputs") return fmt::format("decoder output: {}", failure.cause);
      return fmt::format("decoder state {}: {}", failure.subject, failure.cause);
    default:
      break;
  }
  return fmt::format("decoder run: {}", failure.cause);
}

// A tensor taken as the array of its first three dimensions; none of them may be missing and
// the data must cover them.
struct Array3 {
  std::vector<std::int64_t> shape;
  std::span<const float> values;
};

// Dimensions after the third are ignored: only the leading values that the first three account for
// are kept. The span points into the tensor and must not outlive it.
Result<Array3> first_three_dims(const onnx::Tensor& tensor) {
  const auto& shape = tensor.shape();
  if (shape.size() < 3)
    return fail(fmt::format("{} dimensions where at least 3 are needed", shape.size()));
  const std::size_t count = static_cast<std::size_t>(shape[0] * shape[1] * shape[2]);
  const std::span<const float> values = TRY(tensor.floats());
  if (count > values.size())
    return fail(fmt::format("{} values do not fill [{}, {}, {}]", values.size(), shape[0], shape[1],
                            shape[2]));
  return Array3{{shape[0], shape[1], shape[2]}, values.first(count)};
}

// Encoder frames of batch 0: `width` values per frame, stored [width][frames].
struct EncoderFrames {
  std::size_t width = 0;
  std::size_t frames = 0;
  std::vector<float> values;
};

Result<EncoderFrames> run_encoder(const ParakeetEngine& engine, const Features& features) {
  // The length is counted in feature frames, not in samples.
  const std::vector<std::int64_t> length{static_cast<std::int64_t>(features.frames)};
  const std::vector<onnx::InputTensor> inputs{
      onnx::input("audio_signal", features.values,
                  {1, static_cast<std::int64_t>(kMelBands), length[0]}),
      onnx::input("length", length, {1})};
  const std::vector<onnx::OutputSpec> outputs{{"outputs", onnx::ElementType::float32, {}, true, 0}};
  return engine.encoder->with([&](const onnx::Session& session) -> Result<EncoderFrames> {
    auto result = session.evaluate(inputs, outputs);
    if (!result) return fail(encoder_failure(result.error()));
    auto array = first_three_dims(result->front());
    if (!array) return fail(array.error().within("encoder output shape"));
    if (array->shape[0] < 1) return fail("encoder output shape: the batch is empty");
    EncoderFrames frames;
    frames.width = static_cast<std::size_t>(array->shape[1]);
    frames.frames = static_cast<std::size_t>(array->shape[2]);
    // Copied out because the result tensors end with this lambda. Further batches, if there are
    // any, are left out.
    const auto batch0 = array->values.first(frames.width * frames.frames);
    frames.values.assign(batch0.begin(), batch0.end());
    return frames;
  });
}

// The initial state is all zeros in the shape [2, 1, 640]. Later states take their shape from the
// decoder's own output.
struct DecoderState {
  std::vector<float> values = std::vector<float>(2 * kStateWidth, 0.0f);
  std::vector<std::int64_t> shape{2, 1, kStateWidth};
};

Result<DecoderState> take_state(const onnx::Tensor& tensor, std::string_view name) {
  auto array = first_three_dims(tensor);
  if (!array) return fail(array.error().within(fmt::format("decoder state {}", name)));
  return DecoderState{{array->values.begin(), array->values.end()}, std::move(array->shape)};
}

// The softmax probability of the chosen token, with the blank in the sum. Subtracting the largest
// logit keeps the exponents at or below 0, so exp cannot overflow. For logits 2, 1, 0 the second
// token gets 0.368 / 1.503, about 0.245.
float confidence(std::span<const float> token_logits, std::size_t chosen, float largest) {
  float sum = 0.0f;
  for (float v : token_logits) sum += std::exp(v - largest);
  return std::exp(token_logits[chosen] - largest) / sum;
}

Result<std::vector<DecodedToken>> run_decoder(const ParakeetEngine& engine,
                                              const EncoderFrames& encoded,
                                              const HotwordBoost* boost) {
  const std::uint32_t blank = engine.blank_id();
  const std::vector<onnx::OutputSpec> outputs{
      {"outputs", onnx::ElementType::float32, {}, true, std::size_t{blank} + 1},
      {"output_states_1", onnx::ElementType::float32, {}, true, 0},
      {"output_states_2", onnx::ElementType::float32, {}, true, 0}};
  const std::int64_t width = static_cast<std::int64_t>(encoded.width);
  return engine.decoder->with(
      [&](const onnx::Session& session) -> Result<std::vector<DecodedToken>> {
        std::vector<DecodedToken> tokens;
        DecoderState state1, state2;
        std::vector<float> frame(encoded.width);
        // Nothing has been emitted yet, so the blank stands in as the previous token.
        std::vector<std::int32_t> target{static_cast<std::int32_t>(blank)};
        const std::vector<std::int32_t> target_length{1};
        std::uint32_t position = HotwordBoost::kRoot;
        std::uint32_t on_frame = 0;
        // t is advanced in the body only. The loop ends because a blank moves at least one frame
        // and the tokens emitted on one frame are capped.
        for (std::size_t t = 0; t < encoded.frames;) {
          for (std::size_t d = 0; d < encoded.width; ++d)
            frame[d] = encoded.values[d * encoded.frames + t];
          const std::vector<onnx::InputTensor> inputs{
              onnx::input("encoder_outputs", frame, {1, width, 1}),
              onnx::input("targets", target, {1, 1}),
              onnx::input("target_length", target_length, {1}),
              onnx::input("input_states_1", state1.values, state1.shape),
              onnx::input("input_states_2", state2.values, state2.shape)};
          auto result = session.evaluate(inputs, outputs);
          if (!result) return fail(decoder_failure(result.error()));
          const std::span<const float> logits = *(*result)[0].floats();
          // The scores hold two parts: blank + 1 token logits, then the durations. With blank 1000
          // the tokens are 0 to 1000 and the durations start at 1001; the index within the second
          // part is the number of frames to advance.
          const std::span<const float> token_logits = logits.first(std::size_t{blank} + 1);
          const auto greedy = greedy_index(token_logits);
          const auto duration_index = greedy_index(logits.subspan(std::size_t{blank} + 1));
          const auto duration = static_cast<std::uint32_t>(duration_index.value_or(0));
          std::uint32_t token = static_cast<std::uint32_t>(greedy.value_or(0));
          // On a blank the states and the target stay as they were, so the next frame continues
          // from the last emitted token. The minimum of 1 matters: with a duration of 0 the same
          // inputs would be run again without end.
          if (token == blank) {
            t += std::max<std::uint32_t>(duration, 1);
            on_frame = 0;
            continue;
          }
          const float largest = greedy ? token_logits[*greedy] : token_logits[0];
          // Reached only when the model chose a token over the blank, so the boost can change
          // which token is written but not whether one is. The duration remains the model's.
          if (boost) {
            const auto choice = boost->step(position, token_logits.first(blank), token);
            token = choice.token;
            position = choice.position;
          }
          // The new states follow from the inputs of this call, not from the token picked, so a
          // boosted choice leaves them valid. That token reaches the decoder as the next target.
          state1 = TRY(take_state((*result)[1], "output_states_1"));
          state2 = TRY(take_state((*result)[2], "output_states_2"));
          // Recorded before t moves, so the token carries the frame it was emitted on. Its
          // confidence uses the logit without the bonus, so a boosted token may score low.
          tokens.push_back({token, static_cast<std::uint32_t>(t), duration,
                            confidence(token_logits, token, largest)});
          target[0] = static_cast<std::int32_t>(token);
          ++on_frame;
          // Duration 3 at frame 10 continues at frame 13. Duration 0 stays on the frame for
          // another token until kMaxEmissionsPerFrame forces a step of one.
          if (duration > 0) {
            t += duration;
            on_frame = 0;
          } else if (on_frame >= kMaxEmissionsPerFrame) {
            t += 1;
            on_frame = 0;
          }
        }
        return tokens;
      });
}

}  // namespace

// The strict comparison returns the first of equal maxima: 1, 3, 3 gives index 1. NaN and negative
// infinity are never picked, so an empty span or one of only such values gives none.
std::optional<std::size_t> greedy_index(std::span<const float> values) {
  std::optional<std::size_t> best;
  float top = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] > top) {
      top = values[i];
      best = i;
    }
  }
  return best;
}

Result<std::vector<DecodedToken>> decode_parakeet_tokens(const ParakeetEngine& engine,
                                                         std::span<const float> samples,
                                                         const HotwordBoost* boost) {
  // The features are computed before either session is locked, so callers can do this part in
  // parallel.
  const Features features = parakeet_log_mel(engine.mel, samples);
  const EncoderFrames encoded = TRY(run_encoder(engine, features));
  return run_decoder(engine, encoded, boost);
}

Result<std::vector<TextPiece>> decode_parakeet_window(const ParakeetEngine& engine,
                                                      std::span<const float> samples,
                                                      const HotwordBoost* boost) {
  const auto tokens = TRY(decode_parakeet_tokens(engine, samples, boost));
  // Emitted tokens are below the blank id, so the vocabulary, which ends just before it, has an
  // entry for each.
  return parakeet_pieces(tokens, engine.vocabulary);
}

Result<std::vector<SttSegment>> parakeet_transcribe(const ParakeetEngine& engine,
                                                    std::span<const float> samples,
                                                    const HotwordBoost* boost) {
  std::vector<Word> words;
  // The windows follow one another without overlap, and an error in one of them discards the words
  // found so far.
  for (std::size_t k = 0, offset = 0; offset < samples.size(); ++k, offset += kWindowSamples) {
    const auto window = samples.subspan(offset, std::min(kWindowSamples, samples.size() - offset));
    // A tail shorter than kMinWindowSamples is not decoded.
    if (window.size() < kMinWindowSamples) break;
    // Computed from the window's number and not summed up, so rounding does not build up; with 24
    // s windows, k = 2 starts at 48.0.
    const double start = static_cast<double>(k) * static_cast<double>(kWindowSamples) / kSampleRate;
    const std::vector<TextPiece> pieces = TRY(decode_parakeet_window(engine, window, boost));
    append_parakeet_words(pieces, start, words);
  }
  // Segments are formed once, from the words of all windows together.
  return parakeet_segments(std::move(words));
}

}  // namespace tolvanmere::stt::parakeet
