/*
 * Turns a signal into speech spans: each frame goes through the model for a probability, and runs
 * of probabilities at or above the threshold become spans. Padding is a separate step on the
 * finished spans. The recurrent state inside SileroVad links one frame to the next, so frames must
 * be scored in order and the state cleared before a new signal. The model sits in a shared slot
 * that is filled once under its lock; scoring takes no lock itself and changes the state, so two
 * runs on one model must not overlap.
 */
#include "vad/voice_activity.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "models/catalogue.hpp"
#include "models/install_state.hpp"
#include "util/log.hpp"

namespace tolvanmere::vad {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::pipeline::vad";
constexpr float kSpeechThreshold = 0.5f;
// At 32 ms a frame, a dip of up to 192 ms is bridged and a span must last at least 256 ms.
constexpr std::size_t kMaxBridgedLowFrames = 6;
constexpr std::size_t kMinSpanFrames = 8;
constexpr double kDefaultPad = 0.3;

std::string names_of(const std::vector<onnx::TensorInfo>& infos) {
  std::vector<std::string> names;
  for (const auto& info : infos) names.push_back(info.name);
  return fmt::format("{}", fmt::join(names, ","));
}

// A failed run under this model's step names: an output that is not as asked fails its extract
// step; anything else fails the run.
Error step_error(const Error& failure) {
  if (failure.kind<onnx::Step>() == onnx::Step::output &&
      (failure.subject == "output" || failure.subject == "stateN")) {
    return failure.within(fmt::format("extract {}", failure.subject));
  }
  return onnx::worded(failure).within("session.run");
}

}  // namespace

Result<SileroVad> load_silero_vad(const std::filesystem::path& path) {
  onnx::SessionOptions options;
  options.optimization = onnx::GraphOptimization::layout;
  // One thread: a step is a few small operators on 512 samples, and the pool's threads sleep
  // between operators, so waking more of them only costs time (a 10-minute recording took 3.3 s
  // on eight, 2.6 s on one). The probabilities are then the same on every machine.
  options.intra_op_threads = 1;
  auto session = onnx::Session::load(path, options);
  if (!session) {
    const Error& failure = session.error();
    // Only a failure of the load step itself gets the commit prefix; a failure from an earlier
    // step such as an option goes out in its own wording.
    if (failure.kind<onnx::Step>() != onnx::Step::load) return fail(onnx::worded(failure));
    return fail(failure.within("commit silero-vad model"));
  }
  log::info(kTarget, "Silero VAD session ready",
            {{"path", path.string()},
             {"inputs", names_of(session->inputs())},
             {"outputs", names_of(session->outputs())}});
  return SileroVad{std::move(*session), {}};
}

Result<float> silero_vad_step(SileroVad& vad, std::span<const float> frame) {
  if (frame.size() != kVadFrame) {
    return fail(fmt::format("VAD step expects {} samples, got {}", kVadFrame, frame.size()));
  }
  static const std::int64_t kRate = 16000;
  const std::array<onnx::InputTensor, 3> inputs{
      onnx::input("input", frame, {1, static_cast<std::int64_t>(kVadFrame)}),
      onnx::input("state", std::span<const float>(vad.state), {2, 1, 128}),
      onnx::input("sr", std::span<const std::int64_t>(&kRate, 1), {}),
  };
  const std::array<onnx::OutputSpec, 2> outputs{
      onnx::OutputSpec{"output", onnx::ElementType::float32, {}, true, 0},
      onnx::OutputSpec{"stateN", onnx::ElementType::float32, {}, true, 0},
  };
  auto ran = vad.session.evaluate(inputs, outputs);
  if (!ran) return fail(step_error(ran.error()));
  auto probability = (*ran)[0].floats();
  if (!probability) return fail(probability.error().within("extract output"));
  auto state = (*ran)[1].floats();
  if (!state) return fail(state.error().within("extract stateN"));
  // The state array has a fixed size, so the length must be proved before the copy; a longer
  // output would write past its end.
  if (state->size() != kVadStateSize) {
    return fail(
        fmt::format("unexpected stateN length: got {}, expected {}", state->size(), kVadStateSize));
  }
  // Copied only after both outputs have passed their checks, so a failed step leaves the state of
  // the previous frame in place. An empty probability output does not count as a failure: it
  // scores 0, which is silence.
  std::copy(state->begin(), state->end(), vad.state.begin());
  return probability->empty() ? 0.0f : (*probability)[0];
}

void reset_state(SileroVad& vad) {
  vad.state.fill(0.0f);
}

asio::awaitable<Status> ensure_vad_loaded(VadModelCache& cache, util::Runtime& runtime) {
  // The lock is taken before the slot is looked at, so of two jobs arriving together the second
  // waits, finds the model and returns without loading it again.
  auto guard = co_await cache.lock.lock();
  if (cache.model) co_return Status{};
  CO_TRY_INTO(const std::filesystem::path dir, models::models_dir());
  std::filesystem::path path = dir / models::names::silero_vad.file;
  std::error_code ec;
  // With the error code overload a path that cannot be examined does not throw; it counts as not
  // downloaded.
  if (!std::filesystem::is_regular_file(path, ec)) {
    co_return fail("silero-vad model not downloaded");
  }
  auto load = [path]() -> Result<SileroVad> {
    auto loaded = load_silero_vad(path);
    if (loaded) return loaded;
    // The runtime's parser text is for the log; the user reads what it means.
    log::warn(kTarget, "silero-vad model could not be loaded",
              {{"path", path.string()}, {"error", loaded.error().text()}});
    return fail(ErrorCode::unavailable, std::string(models::kDamagedModelText));
  };
  CO_TRY_INTO(SileroVad loaded,
              co_await util::run_blocking_step(runtime, "vad load", std::move(load)));
  // The slot is filled only after a successful load, so a failure leaves it empty and the next
  // call tries again.
  cache.model = std::make_unique<SileroVad>(std::move(loaded));
  co_return Status{};
}

Result<SpeechDetection> detect_speech_spans(SileroVad& vad, std::span<const float> samples,
                                            const std::function<bool()>& keep_going,
                                            const std::function<void(double)>& progress) {
  reset_state(vad);
  // Rounds up so a partial last frame is scored: 1000 samples give 1511 / 512 = 2 frames. An empty
  // signal gives 0, which skips the loop and with it the division by n.
  const std::size_t n = (samples.size() + kVadFrame - 1) / kVadFrame;
  SpeechDetection out;
  out.frame_probabilities.reserve(n);
  std::array<float, kVadFrame> frame{};
  std::size_t reported = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!keep_going()) return fail(fmt::format("VAD stopped at window {} of {}", i, n));
    std::size_t begin = i * kVadFrame;
    std::size_t count = std::min(kVadFrame, samples.size() - begin);
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(begin), count, frame.begin());
    // The buffer is reused, so without this the tail of a short last frame would still hold
    // samples of the frame before. For 1000 samples the second frame is 488 samples and 24 zeros.
    std::fill(frame.begin() + static_cast<std::ptrdiff_t>(count), frame.end(), 0.0f);
    out.frame_probabilities.push_back(TRY(silero_vad_step(vad, frame)));
    if (progress) {
      const std::size_t percent = (i + 1) * 100 / n;
      // Long signals repeat a percentage over many frames and short ones jump: three frames report
      // 33 and 66, and the final 100 is held back.
      if (percent > reported && percent < 100) {
        reported = percent;
        progress(static_cast<double>(percent));
      }
    }
  }
  // These bounds serve only the log line; with no usable probability they stay at inf and -inf.
  float lo = std::numeric_limits<float>::infinity();
  float hi = -std::numeric_limits<float>::infinity();
  for (float p : out.frame_probabilities) {
    if (std::isnan(p)) continue;
    lo = std::min(lo, p);
    hi = std::max(hi, p);
  }
  log::debug(kTarget, "Silero VAD probability span",
             {{"n_windows", std::to_string(n)},
              {"min_p", fmt::format("{}", lo)},
              {"max_p", fmt::format("{}", hi)}});
  out.spans = derive_speech_spans(out.frame_probabilities);
  return out;
}

std::vector<SpeechSpan> derive_speech_spans(std::span<const float> probabilities) {
  std::vector<SpeechSpan> spans;
  // `end` is exclusive: frames 10 to 19 are passed as 10 and 20 and give 0.32 s to 0.64 s.
  auto emit = [&](std::size_t start, std::size_t end) {
    spans.push_back({static_cast<double>(start) * kVadFrameSeconds,
                     static_cast<double>(end) * kVadFrameSeconds});
  };
  bool in_speech = false;
  std::size_t start = 0, low = 0;
  for (std::size_t j = 0; j < probabilities.size(); ++j) {
    bool high = probabilities[j] >= kSpeechThreshold;  // NaN is low
    if (!in_speech) {
      if (high) {
        in_speech = true;
        start = j;
        low = 0;
      }
    } else if (high) {
      // A single high frame clears the count, so only low frames in a row can end a span.
      low = 0;
    } else if (low < kMaxBridgedLowFrames) {
      ++low;
    } else {
      // Steps back to the first low frame of the run. With speech in frames 10 to 19, frames 20 to
      // 25 bring `low` to 6, frame 26 lands here, and the end is 26 - 6 = 20.
      std::size_t end = j - kMaxBridgedLowFrames;
      in_speech = false;
      low = 0;
      if (end > start && end - start >= kMinSpanFrames) emit(start, end);
    }
  }
  // Speech still open at the end of the signal runs to the last frame. Up to six trailing low
  // frames stay inside it and count towards the minimum length, as no seventh came to close the
  // span.
  if (in_speech && probabilities.size() - start >= kMinSpanFrames) {
    emit(start, probabilities.size());
  }
  return spans;
}

double vad_speech_pad_seconds() {
  const char* raw = std::getenv("TOLVANMERE_VAD_SPEECH_PAD_MS");
  if (!raw) return kDefaultPad;
  std::string_view text(raw);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "300ms" stops at the "m" and gives the default. "0" is
  // accepted and turns padding off.
  if (ec != std::errc() || end != text.data() + text.size() || std::isnan(value) || value < 0) {
    return kDefaultPad;
  }
  return value / 1000.0;
}

void pad_speech_spans(std::vector<SpeechSpan>& spans, double pad, double duration) {
  // Written as a negation so that a NaN pad also leaves the spans untouched.
  if (!(pad > 0) || spans.empty()) return;
  auto cap = [duration](double end) {
    // A NaN duration means the ends are not capped.
    return std::isnan(duration) ? end : std::min(end, duration);
  };
  spans.front().start_s = std::max(spans.front().start_s - pad, 0.0);
  for (std::size_t i = 0; i + 1 < spans.size(); ++i) {
    SpeechSpan& a = spans[i];
    SpeechSpan& b = spans[i + 1];
    // Measured between unpadded edges, since earlier rounds have moved only the start of `a` and
    // the end of the span before it.
    double pause = b.start_s - a.end_s;
    // With a pad of 0.3, a pause of 0.4 is split into 0.2 for each side, while a pause of 1.0
    // gives each side the full 0.3 and leaves 0.4 between them. Spans that already overlap have a
    // negative pause and are not moved.
    if (pause < 2 * pad) {
      double half = std::max(pause / 2, 0.0);
      a.end_s += half;
      b.start_s = std::max(b.start_s - half, 0.0);
    } else {
      a.end_s = cap(a.end_s + pad);
      b.start_s = std::max(b.start_s - pad, 0.0);
    }
  }
  // The last end has no neighbour to share a pause with, so it takes the full pad up to the cap,
  // as the first start does down to 0.
  spans.back().end_s = cap(spans.back().end_s + pad);
}

}  // namespace tolvanmere::vad
