#pragma once
// The meeting road: a recording of the user's microphone and the computer's audio output mixed
// into one track, with the system-audio activity file beside it. The mixdown is transcribed as
// one signal; the activity intervals then decide which words the far side said. The user's
// words become "SPEAKER_ME", the far side's speech alone is diarised into numbered speakers. A
// recording with too little system audio, or whose activity file cannot be used, is an in-person
// meeting and is diarised acoustically as a whole.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "pipeline/audio_pipeline.hpp"
#include "transcript/segment.hpp"
#include "vad/sysvad_file.hpp"

namespace tolvanmere::pipeline {

using vad::ActivityInterval;

using transcript::TranscriptSegment;

inline constexpr double kDefaultMinRemoteSeconds = 8.0;
inline constexpr std::string_view kActivityFallbackNotice =
    "The system-audio activity of this recording could not be read, so it is transcribed as an "
    "in-person meeting, with speakers told apart by their voices.";

// TOLVANMERE_MEETING_MIN_REMOTE_SECONDS, else 8.0.
double meeting_min_remote_seconds();

// The total of max(end − start, 0) over the intervals; an interval whose length is not a number
// adds nothing.
double system_audio_seconds(std::span<const ActivityInterval> intervals);

// Less system audio than the threshold (strictly; a threshold that is not a number never is).
bool is_in_person(double system_audio_s, double threshold_s);

// The engine's segments as call segments ("SPEAKER_??", "local"), with dash-led turn marks and
// dash words removed; blank ones left out.
std::vector<TranscriptSegment> to_meeting_segments(std::vector<transcript::SttSegment> segments);

// The whole mixdown in one engine call, for the engine to seek through by itself. Texts: those
// of the model lookup, the engine lease and the engine; "cancelled" before the engine call.
asio::awaitable<Result<std::vector<TranscriptSegment>>> transcribe_meeting_continuous(
    const PipelineContext& ctx, const QueuedJob& job, std::vector<float> samples);

struct LabelledMeeting {
  std::vector<TranscriptSegment> segments;
  std::vector<std::string> speaker_keys;
};

// Diarises the remote segments' speech cut out of `samples` (after the speech engine is
// released) and gives each its speaker; without a usable diariser they all become "SPEAKER_00".
// Then joins neighbouring segments of one speaker and source. Nothing is diarised, and the
// engine stays, when no segment is remote.
asio::awaitable<Result<LabelledMeeting>> label_remote_speakers(
    const PipelineContext& ctx, const QueuedJob& job, std::vector<TranscriptSegment> segments,
    std::span<const float> samples);

// The road from decoding to the stored transcript. Only the decode race, the continuous engine
// call, diarisation and persistence observe a cancel; the job's own error texts are passed on.
asio::awaitable<Result<RunResult>> run_meeting_pipeline(const PipelineContext& ctx,
                                                        const QueuedJob& job,
                                                        Clock::time_point run_start,
                                                        const std::filesystem::path& activity_file);

}  // namespace tolvanmere::pipeline
