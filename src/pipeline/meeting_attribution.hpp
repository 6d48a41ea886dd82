#pragma once
// The pure steps of a call's transcript: which words the far side said (spoken while the
// computer's audio output carried sound) and which the user said at the microphone, the far
// side's speech cut out of the mixdown for diarisation, the far side's speaker keys, and the
// joining of neighbouring segments of one speaker. No input or output, no failure.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diarize/speaker_runs.hpp"
#include "pipeline/audio_types.hpp"
#include "transcript/segment.hpp"
#include "vad/sysvad_file.hpp"

namespace tolvanmere::pipeline {

using vad::ActivityInterval;

using transcript::TranscriptSegment;
using transcript::Word;

inline constexpr std::string_view kLocalSpeakerKey = "SPEAKER_ME";
inline constexpr std::string_view kLocalSource = "local";
inline constexpr std::string_view kRemoteSource = "remote";

// Each interval's start moved 0.05 s earlier (not below 0), the recorder's hangover taken off its
// end (keeping at least 0.01 s), and intervals at most 0.7 s apart joined, in file order.
std::vector<ActivityInterval> prepare_remote_intervals(std::span<const ActivityInterval> raw,
                                                       double hangover_s);

// Whether a word's text ends a sentence: after closing quotes and brackets, a full stop,
// exclamation or question mark (ASCII, ideographic or full-width).
bool word_ends_sentence(std::string_view text);

// Within each sentence (words without a pause of 0.4 s, up to one that ends a sentence), flips a
// minority stretch of fewer than 3 words lasting at most 0.6 s to the sentence's majority side
// (by time; a tie is local). `remote` holds one flag per word.
void snap_channel_runs(std::span<const Word> words, std::vector<bool>& remote);

// Every segment, or every stretch of its words on one side, becomes "local" with "SPEAKER_ME" or
// "remote" (an empty key when built from words). A segment without words goes by the share of
// its time inside the intervals (more than half is remote).
std::vector<TranscriptSegment> attribute_meeting_channels(
    std::vector<TranscriptSegment> segments, std::span<const ActivityInterval> raw_intervals,
    double hangover_s, bool snap);

// The remote speech of all remote segments one after another, and where each one lies in it.
struct RemoteAudio {
  std::vector<float> samples;
  std::vector<SpeechSpan> clip_spans;
};
RemoteAudio gather_remote_audio(std::span<const float> samples, std::span<const SpeechSpan> spans);

// The positions of the "remote" segments, in list order.
std::vector<std::size_t> remote_segment_indices(const std::vector<TranscriptSegment>& segments);

// Gives the n-th remote segment the key of the run overlapping the n-th clip most (the first on
// equal overlap), or "SPEAKER_??" when none overlaps.
void key_remote_segments(std::vector<TranscriptSegment>& segments,
                         std::span<const std::size_t> remote_indices,
                         std::span<const SpeechSpan> clip_spans,
                         std::span<const diarize::SpeakerRun> runs);

// The segments' keys, each once, in ascending byte order (numbered keys, "SPEAKER_??",
// "SPEAKER_ME").
std::vector<std::string> meeting_speaker_keys(const std::vector<TranscriptSegment>& segments);

// Folds a segment into the one before it when both have the same key and source, however far
// apart they are; paragraph reflow cuts the result afterwards.
std::vector<TranscriptSegment> merge_adjacent_segments(std::vector<TranscriptSegment> segments);

}  // namespace tolvanmere::pipeline
