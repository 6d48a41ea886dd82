#pragma once
// Hearing the recording again around assistant edits: each cut is decoded from the job's media
// and transcribed on the application's resident speech engine with the job's own model, under
// the compute permit, so that a re-check never runs a second engine beside a transcription and
// needs no model the job was not made with. Only Whisper transcripts reach it: the edits of a
// Parakeet transcript apply without the check.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "assistant/audio_check.hpp"
#include "db/jobs.hpp"
#include "runtime/compute_gate.hpp"
#include "stt/stt_state.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::assistant {

// A cut shorter than this (0.1 s) is heard as nothing.
inline constexpr std::size_t kRecheckMinSamples = 1600;
// How long a re-check waits for the compute permit. A transcription holds it for its whole run,
// and the assistant's call must answer well within its client's patience: past this wait the
// check gives up and the edits wait for the user.
inline constexpr std::chrono::milliseconds kRecheckPermitWait{20000};
inline constexpr std::string_view kEngineBusy = "the speech engine is busy with other work";

struct AudioRecheckServices {
  util::Runtime* runtime = nullptr;
  std::shared_ptr<stt::SttState> stt;
  std::shared_ptr<runtime::ComputeGate> gate;
  std::chrono::milliseconds permit_wait = kRecheckPermitWait;
};

// One heard text per cut, in cut order: the recognised segments' texts, each trimmed, joined with
// one space. Fails as a whole: "the job's media file is missing", the model's text ("unknown
// model {}", "{} not downloaded (expected at {})"), "read the audio: {}", kEngineBusy, the
// engine's load or decode text. An empty list of cuts answers an empty list once the media file is
// found.
asio::awaitable<Result<std::vector<std::string>>> recheck_audio(
    AudioRecheckServices services, db::JobRow job, std::vector<AudioCheckRequest> cuts);

}  // namespace tolvanmere::assistant
