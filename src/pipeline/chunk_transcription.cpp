/*
 * Runs recognition over packed windows of audio and turns the results into labelled transcript
 * segments on the job's timeline. For each window the audio slices are joined, recognised in one
 * call, and the segments are dealt back to the chunks they came from; an opening the engine
 * skipped may then be decoded again. Later steps work on the finished chunk transcripts: Parakeet
 * clean-up, speaker labels, language choice and the final segments. Windows run strictly one after
 * another, because the language heard in one can be passed to the next.
 */
#include "pipeline/chunk_transcription.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>

#include "diarize/speaker_keys.hpp"
#include "pipeline/chunk_packing.hpp"
#include "pipeline/persistence.hpp"
#include "stt/filler_words.hpp"
#include "util/env_flag.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/word_spacing.hpp"

namespace tolvanmere::pipeline {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::pipeline::orchestrator";

// Sample positions of a time: floor for a start, ceil for an end, saturating.
std::size_t sample_at(double seconds, bool ceil) {
  // Rounding outwards keeps a sample that a boundary only partly covers.
  double v = (ceil ? std::ceil(seconds * kSampleRate) : std::floor(seconds * kSampleRate));
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::size_t>::max())) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(v);
}

std::vector<float> slice(std::span<const float> samples, double start, double end) {
  std::size_t a = sample_at(start, false);
  std::size_t b = std::min(sample_at(end, true), samples.size());
  // A range that is reversed, empty or past the end of the audio yields no samples.
  if (a >= b) return {};
  return {samples.begin() + static_cast<std::ptrdiff_t>(a),
          samples.begin() + static_cast<std::ptrdiff_t>(b)};
}

void shift(std::vector<transcript::SttSegment>& segments, double by) {
  for (auto& segment : segments) {
    segment.start += by;
    segment.end += by;
    for (auto& word : segment.words) {
      word.start += by;
      word.end += by;
    }
  }
}

double earliest_word_start(const transcript::SttSegment& segment) {
  // Infinity stands for "no word with a usable start", so it drops out of any minimum; callers
  // test for it with `isfinite`.
  double y = std::numeric_limits<double>::infinity();
  for (const auto& word : segment.words) {
    if (!std::isnan(word.start)) y = std::min(y, word.start);
  }
  return y;
}

double earliest_word_start(const std::vector<transcript::SttSegment>& segments) {
  double y = std::numeric_limits<double>::infinity();
  for (const auto& segment : segments) y = std::min(y, earliest_word_start(segment));
  return y;
}

double speech_inside(std::span<const SpeechSpan> spans, double x, double w) {
  double total = 0;
  for (const auto& span : spans) {
    // A span outside the range would give a negative length, which the outer `max` turns into 0.
    // Overlapping spans would be counted twice.
    total += std::max(0.0, std::min(span.end_s, w) - std::max(span.start_s, x));
  }
  return total;
}

std::string joined_text(const std::vector<transcript::SttSegment>& segments) {
  std::string text;
  for (const auto& segment : segments) {
    util::push_word_with_space(text, util::trim_unicode_space(segment.text));
  }
  return text;
}

}  // namespace

// A missing, blank or "auto" option, in any letter case, leaves `requested` unset. Any other value
// is trimmed but otherwise passed on as written.
LanguageOptions parse_language_option(const std::optional<std::string>& language) {
  LanguageOptions options;
  if (!language) return options;
  std::string_view trimmed = util::trim_unicode_space(*language);
  if (trimmed.empty() || util::unicode_lower(trimmed) == "auto") return options;
  options.requested = std::string(trimmed);
  return options;
}

// Reduces text to lower-case letters and numbers, with one space for each run of anything else, so
// that two passes can be compared despite different punctuation. "Hello,  World!" becomes "hello
// world", and "don't" becomes "don t".
std::string normalize_for_match(std::string_view text) {
  std::string out;
  bool last_was_word = false;
  auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  auto size = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < size) {
    int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, size, c);
    // `U8_NEXT` yields a negative value for ill-formed UTF-8, so such bytes act as separators and
    // never reach the property lookups.
    bool word = c >= 0 &&
                (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0);
    if (word) {
      out += util::unicode_lower(
          text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
    } else if (last_was_word) {
      out += ' ';
    }
    last_was_word = word;
  }
  return std::string(util::trim_unicode_space(out));
}

// Orders by the earliest word, because a segment's own start may lie before its first word; the
// segment start counts only when no word has a usable one. Segments with equal keys keep their
// order.
void sort_segments_by_start(std::vector<transcript::SttSegment>& segments) {
  auto key = [](const transcript::SttSegment& s) {
    double y = earliest_word_start(s);
    return std::isfinite(y) ? y : s.start;
  };
  std::stable_sort(segments.begin(), segments.end(),
                   [&](const auto& a, const auto& b) { return key(a) < key(b); });
}

namespace {

// Where a part of a window lies in the window's audio and on the timeline. Times inside a join
// are kept inside their part, so that no word crosses from one chunk into the next.
struct PlacedPart {
  double window_start = 0;  // seconds into the window's audio
  double from_s = 0;
  double lowest = -std::numeric_limits<double>::infinity();
  double highest = std::numeric_limits<double>::infinity();

  // For a part that begins 12.5 s into the window and at 40 s on the timeline, a time of 13
  // becomes 40.5. The limits are set only on sides that face a join, so a window of one part is
  // shifted without clamping.
  double place(double t) const { return std::clamp(from_s + (t - window_start), lowest, highest); }
};

std::vector<float> window_audio(std::span<const float> samples, const RecognitionWindow& window,
                                std::vector<PlacedPart>& placed) {
  std::vector<float> audio;
  for (std::size_t k = 0; k < window.parts.size(); ++k) {
    const WindowPart& part = window.parts[k];
    // The start is taken from the samples gathered so far, before this slice is added. Adding up
    // the parts' nominal lengths would drift from the real audio, since slices are rounded to
    // samples and clipped at the end of the recording.
    PlacedPart p{static_cast<double>(audio.size()) / kSampleRate, part.from_s};
    if (k > 0) p.lowest = part.from_s;
    if (k + 1 < window.parts.size()) p.highest = part.to_s;
    placed.push_back(p);
    auto piece = slice(samples, part.from_s, part.to_s);
    audio.insert(audio.end(), piece.begin(), piece.end());
  }
  return audio;
}

// Picks the last part that starts at or before `t`, so a time exactly on a join belongs to the
// later part. Times before the first start fall to part 0 and times past the end to the last part;
// `placed` must not be empty.
std::size_t part_at(const std::vector<PlacedPart>& placed, double t) {
  std::size_t k = 0;
  while (k + 1 < placed.size() && placed[k + 1].window_start <= t) ++k;
  return k;
}

transcript::SttSegment placed_segment(const transcript::SttSegment& segment, const PlacedPart& p) {
  transcript::SttSegment out = segment;
  out.start = p.place(segment.start);
  out.end = p.place(segment.end);
  for (auto& word : out.words) {
    word.start = p.place(word.start);
    word.end = p.place(word.end);
  }
  return out;
}

// The segments of one window, per part, on the timeline. A segment whose words run across a join
// is cut there into one segment per part, each written from its own words.
std::vector<std::vector<transcript::SttSegment>> place_segments(
    const std::vector<transcript::SttSegment>& segments, const std::vector<PlacedPart>& placed) {
  std::vector<std::vector<transcript::SttSegment>> out(placed.size());
  for (const auto& segment : segments) {
    // Without words there is nothing to cut by, so the whole segment goes to the part that holds
    // its midpoint.
    if (segment.words.empty()) {
      std::size_t k = part_at(placed, (segment.start + segment.end) / 2);
      out[k].push_back(placed_segment(segment, placed[k]));
      continue;
    }
    std::vector<std::size_t> parts;
    // Only a word's start decides its part. A word that runs over a join stays whole, and its end
    // is clamped to the part it began in.
    for (const auto& word : segment.words) parts.push_back(part_at(placed, word.start));
    // Comparing only the first and last word relies on the words being in time order.
    if (parts.front() == parts.back()) {
      out[parts.front()].push_back(placed_segment(segment, placed[parts.front()]));
      continue;
    }
    // Words in parts 0, 0, 1 give two pieces: the first two words for part 0 and the third for
    // part 1. The inner loop takes at least the word at `i`, so `front` and `back` below always
    // have a word to read.
    for (std::size_t i = 0; i < segment.words.size();) {
      const std::size_t k = parts[i];
      transcript::SttSegment piece;
      for (; i < segment.words.size() && parts[i] == k; ++i) {
        piece.words.push_back(segment.words[i]);
        util::push_word_with_space(piece.text, util::trim_unicode_space(segment.words[i].word));
      }
      piece.start = piece.words.front().start;
      piece.end = piece.words.back().end;
      out[k].push_back(placed_segment(piece, placed[k]));
    }
  }
  return out;
}

// When `threads_now` is set it is asked again for each request, so the thread count can change
// during a run; otherwise the fixed setting applies.
std::optional<std::uint32_t> threads_for(const ChunkInputs& in) {
  return in.threads_now ? in.threads_now() : in.threads;
}

// `parts` has one entry for each part of the window, in the same order, and an entry stays empty
// when nothing was heard there. The language is shared by the whole window.
struct HeardWindow {
  std::vector<std::vector<transcript::SttSegment>> parts;
  std::string language;
};

asio::awaitable<Result<HeardWindow>> recognise_window(const ChunkInputs& in,
                                                      const RecognitionWindow& window,
                                                      const LanguageOptions& language) {
  std::vector<PlacedPart> placed;
  // `window_audio` also fills `placed`, which `place_segments` needs below, so the request must be
  // built first.
  RecognitionRequest request{window_audio(in.samples, window, placed), threads_for(in), language,
                             in.hints, in.responsive};
  CO_TRY_INTO(auto heard, co_await in.engine.recognize(in.lease, request));
  co_return HeardWindow{place_segments(heard.segments, placed), std::move(heard.language)};
}

// With `recover_opening`, at least 1 s of speech before the chunk's first word is decoded again
// and what is new is added. A failed second pass keeps the first.
asio::awaitable<std::vector<transcript::SttSegment>> recover_skipped_opening(
    const ChunkInputs& in, const AsrChunk& chunk, std::vector<transcript::SttSegment> segments,
    const LanguageOptions& language, const std::string& reported) {
  // The stretch from `x` to `w` runs from the chunk's start to its first word, or to the chunk's
  // end if that comes sooner.
  double y = earliest_word_start(segments);
  double x = chunk.start_s;
  double w = std::min(chunk.end_s, y);
  // A chunk without any timed word is left alone, as `y` is then infinite. For a chunk from 10 to
  // 35 s with its first word at 14 and a speech span from 11 to 14, the gap holds 3 s of speech
  // and 10-14 is decoded again. The environment variable can switch this off; it is on by default.
  if (!in.profile.recover_opening || !util::env_flag("TOLVANMERE_RECOVER_SKIPPED_SPEECH", true) ||
      !std::isfinite(y) || in.speech_spans.empty() || !(x < w) ||
      speech_inside(in.speech_spans, x, w) < kRecoverMinSpeechSeconds) {
    co_return segments;
  }

  // The language reported by the first pass goes along with the requested one, so that both passes
  // start from the same language.
  RecognitionRequest second{slice(in.samples, x, w), threads_for(in),
                            LanguageOptions{language.requested, reported}, in.hints, in.responsive};
  auto again = co_await in.engine.recognize(in.lease, second);
  if (!again) {
    // The second pass only adds to the first: losing it must not lose the chunk.
    log::warn(
        kTarget, "re-decoding a skipped opening failed; keeping the first pass",
        {{"chunk_start_s", fmt::format("{}", chunk.start_s)}, {"error", again.error().text()}});
    co_return segments;
  }
  // The second pass counts its times from the start of its own slice. They must be moved to the
  // timeline before the sort below compares them with the first pass.
  shift(again->segments, x);
  std::string first_text = normalize_for_match(joined_text(segments));
  std::vector<transcript::SttSegment> kept;
  for (auto& segment : again->segments) {
    std::string norm = normalize_for_match(segment.text);
    // A segment whose normalised text already occurs in the first pass is dropped: with "And so we
    // begin." heard first, "So we" adds nothing. Segments with no letters or numbers are dropped
    // too.
    if (!norm.empty() && first_text.find(norm) == std::string::npos) {
      kept.push_back(std::move(segment));
    }
  }
  log::info(kTarget, "re-decoded an opening the first pass skipped",
            {{"chunk_start_s", fmt::format("{}", chunk.start_s)},
             {"chunk_end_s", fmt::format("{}", chunk.end_s)},
             {"span_start_s", fmt::format("{}", x)},
             {"span_end_s", fmt::format("{}", w)},
             {"n_segments", std::to_string(kept.size())}});
  if (!kept.empty()) {
    for (auto& segment : kept) segments.push_back(std::move(segment));
    // Recovered segments were appended at the end although they belong at the front, so the order
    // has to be restored.
    if (segments.size() >= 2) sort_segments_by_start(segments);
  }
  co_return segments;
}

}  // namespace

asio::awaitable<Result<std::pair<std::vector<transcript::SttSegment>, std::string>>>
transcribe_chunk(const ChunkInputs& in, const AsrChunk& chunk, const LanguageOptions& language) {
  // The index 0 is only a placeholder here, since no chunk list is consulted. One part in the
  // window means one entry in `heard.parts`, which makes `front` valid below.
  const RecognitionWindow window{{{0, chunk.start_s, chunk.end_s}}};
  CO_TRY_INTO(auto heard, co_await recognise_window(in, window, language));
  auto segments = co_await recover_skipped_opening(in, chunk, std::move(heard.parts.front()),
                                                   language, heard.language);
  co_return std::pair{std::move(segments), std::move(heard.language)};
}

// Returns one transcript for each chunk, in chunk order, even for chunks in which nothing was
// heard. Later windows depend on the language state left by earlier ones, so the loop can't simply
// be made parallel.
asio::awaitable<Result<std::vector<ChunkTranscript>>> transcribe_chunks(
    const ChunkInputs& in, const std::vector<AsrChunk>& chunks,
    const std::optional<std::string>& language, const CancelToken& cancel,
    const std::function<void(std::size_t done)>& after_chunk) {
  LanguageOptions options = parse_language_option(language);
  std::vector<ChunkTranscript> out;
  out.reserve(chunks.size());
  for (const RecognitionWindow& window : pack_recognition_windows(chunks, in.profile.window_s)) {
    // Checked once before each window, so a window already begun is completed first. On
    // cancellation the transcripts gathered so far are discarded.
    if (cancel.is_cancelled()) co_return fail(ErrorCode::cancelled, std::string(kCancelledText));
    CO_TRY_INTO(auto heard, co_await recognise_window(in, window, options));
    for (std::size_t k = 0; k < window.parts.size(); ++k) {
      const AsrChunk& chunk = chunks[window.parts[k].chunk];
      // The part index `k` links the heard segments to their chunk, while `chunks` is indexed
      // through the part. The language is copied into each transcript because the remaining parts
      // and the next window still read it.
      auto segments = co_await recover_skipped_opening(in, chunk, std::move(heard.parts[k]),
                                                       options, heard.language);
      out.push_back(make_chunk_transcript(chunk, std::move(segments), heard.language));
    }
    if (in.profile.carry_language) options.incumbent = heard.language;
    // Reports chunks, not windows: a window of three chunks followed by one of two reports 3, then
    // 5.
    after_chunk(out.size());
  }
  co_return out;
}

// Returns the mean word confidence, or nothing for another engine or when no word has a
// confidence. Mean and language are worked out before filler words are stripped: the fillers count
// in both, and the stripping needs the language code.
std::optional<double> finish_parakeet_chunks(
    bool parakeet, std::vector<ChunkTranscript>& chunks, bool verbatim,
    const std::optional<std::string>& job_language,
    const std::function<std::optional<std::string>(std::string_view)>& detect_language) {
  if (!parakeet) return std::nullopt;
  double sum = 0;
  std::size_t count = 0;
  std::string text;
  for (const auto& chunk : chunks) {
    for (const auto& segment : chunk.segments) {
      for (const auto& word : segment.words) {
        if (word.confidence) {
          sum += *word.confidence;
          ++count;
        }
      }
    }
    if (&chunk != &chunks.front()) text += ' ';
    text += chunk.text;
  }
  std::optional<double> mean;
  // Staying unset keeps "no confidence known" apart from a mean of 0, which would trigger the
  // language notice.
  if (count > 0) mean = sum / static_cast<double>(count);

  std::optional<std::string> language;
  // A language fixed for the job takes precedence over detection. If neither gives one, the code
  // is empty, and that replaces the language of every chunk below.
  if (job_language && *job_language != "auto") {
    language = *job_language;
  } else if (detect_language) {
    language = detect_language(text);
  }
  const std::string code = language.value_or("");
  for (auto& chunk : chunks) {
    if (!verbatim) {
      chunk.segments = stt::strip_filler_words(std::move(chunk.segments), code);
      // Text and words repeat what the segments hold, so both are rebuilt after stripping;
      // otherwise the removed fillers would still show up in them.
      chunk.text = joined_text(chunk.segments);
      chunk.words.clear();
      for (const auto& segment : chunk.segments) {
        chunk.words.insert(chunk.words.end(), segment.words.begin(), segment.words.end());
      }
    }
    // Tightens the chunk to its remaining words, in verbatim mode too. A chunk left without words
    // keeps its earlier times.
    if (!chunk.words.empty()) {
      chunk.start_s = chunk.words.front().start;
      chunk.end_s = chunk.words.back().end;
    }
    chunk.language = code;
  }
  return mean;
}

// Says nothing when no confidence is known. The notice is sent only below the threshold, not at
// it.
void check_language_support(const RunEvents& events, std::optional<double> mean_confidence) {
  if (!mean_confidence) return;
  log::info(kTarget, "mean word confidence of the transcript",
            {{"confidence", fmt::format("{}", *mean_confidence)}});
  if (*mean_confidence < kLanguageSupportThreshold) events.notice(kUnsupportedLanguageNotice);
}

// Gives each chunk the speaker of the single run that overlaps it longest; runs of one speaker are
// not added up. In a chunk from 0 to 10 s, a run from 3 to 7 beats another speaker's runs at 0-3
// and 7-10. Ties go to the earlier run, and a chunk that no run overlaps loses its label.
void label_chunks_by_overlap(std::vector<ChunkTranscript>& chunks,
                             const std::vector<diarize::SpeakerRun>& runs) {
  if (runs.empty()) return;
  for (auto& chunk : chunks) {
    std::optional<std::uint32_t> best;
    double best_overlap = 0;
    for (const auto& run : runs) {
      if (run.end < chunk.start_s) continue;
      // Stopping here is right only if the runs are sorted by start.
      if (run.start > chunk.end_s) break;
      double overlap = std::min(chunk.end_s, run.end) - std::max(chunk.start_s, run.start);
      if (overlap > best_overlap) {
        best_overlap = overlap;
        best = run.speaker;
      }
    }
    chunk.speaker = best;
  }
}

// The set removes duplicates and returns the keys in text order, not in order of appearance.
std::vector<std::string> collect_speaker_keys(const std::vector<diarize::SpeakerRun>& runs) {
  std::set<std::string> keys;
  for (const auto& run : runs) keys.insert(diarize::speaker_key(run.speaker));
  return {keys.begin(), keys.end()};
}

std::vector<TranscriptSegment> label_fused_segments(const std::vector<FusedSegment>& fused,
                                                    std::string_view source) {
  std::vector<TranscriptSegment> out;
  out.reserve(fused.size());
  for (const auto& segment : fused) {
    out.push_back(
        {segment.speaker ? diarize::speaker_key(*segment.speaker) : diarize::unknown_speaker_key(),
         segment.text, segment.words, std::string(source), segment.start, segment.end});
  }
  return out;
}

std::vector<TranscriptSegment> chunk_transcripts_to_segments(
    const std::vector<ChunkTranscript>& chunks, std::string_view source) {
  std::vector<TranscriptSegment> out;
  for (const auto& chunk : chunks) {
    if (chunk.text.empty()) continue;
    std::string text = diarize::strip_dash_turn_markers(chunk.text);
    // Tested again because a text made up only of turn markers may be empty once they are
    // stripped.
    if (text.empty()) continue;
    out.push_back(
        {chunk.speaker ? diarize::speaker_key(*chunk.speaker) : diarize::unknown_speaker_key(),
         std::move(text), diarize::filter_dash_words(chunk.words), std::string(source),
         chunk.start_s, chunk.end_s});
  }
  return out;
}

// Reads language and times as they stand, so `finish_parakeet_chunks`, which rewrites both,
// affects the answer.
std::optional<std::string> dominant_language(const std::vector<ChunkTranscript>& chunks) {
  std::vector<diarize::LanguageStretch> stretches;
  stretches.reserve(chunks.size());
  for (const auto& chunk : chunks)
    stretches.push_back({chunk.language, chunk.start_s, chunk.end_s});
  return diarize::dominant_language(stretches);
}

// Passes on the length of detected speech, not of the recording: spans 0-2 and 5-6 give 3 s.
Error empty_transcript_message(std::span<const SpeechSpan> spans) {
  double total = 0;
  for (const auto& span : spans) total += span.end_s - span.start_s;
  return diarize::empty_transcript_message(spans.empty() ? 0.0 : total);
}

// Prefers segments from the `fuse` hook and falls back to the chunks when there are no runs, no
// hook or an empty result. The fallback uses the speakers already stored in the chunks, so these
// must be labelled beforehand.
SpeakerLabelled label_transcript(const PipelineHooks& hooks,
                                 const std::vector<ChunkTranscript>& chunks,
                                 const std::vector<diarize::SpeakerRun>& runs, bool from_sortformer,
                                 std::string_view source) {
  std::vector<FusedSegment> fused;
  if (!runs.empty() && hooks.fuse) fused = hooks.fuse(chunks, runs, from_sortformer);
  SpeakerLabelled out;
  out.speaker_keys = collect_speaker_keys(runs);
  // Looks for missing speakers in the same source the segments are built from. The unknown key is
  // added last, after the sorted speaker keys.
  bool unknown = fused.empty() ? std::any_of(chunks.begin(), chunks.end(),
                                             [](const auto& c) { return !c.speaker.has_value(); })
                               : std::any_of(fused.begin(), fused.end(),
                                             [](const auto& f) { return !f.speaker.has_value(); });
  if (unknown) out.speaker_keys.push_back(diarize::unknown_speaker_key());
  out.segments = fused.empty() ? chunk_transcripts_to_segments(chunks, source)
                               : label_fused_segments(fused, source);
  return out;
}

}  // namespace tolvanmere::pipeline
