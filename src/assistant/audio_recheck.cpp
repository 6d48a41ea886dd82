#include "assistant/audio_recheck.hpp"

#include <chrono>
#include <filesystem>
#include <optional>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "media/decode.hpp"
#include "models/install_state.hpp"
#include "stt/language.hpp"
#include "stt/transcribe.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tolvanmere::assistant {
namespace {

constexpr std::string_view kRecheckLogTarget = "tolvanmere_offline_lib::assistant";

bool is_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The local copy when it is there, else the original.
std::optional<std::filesystem::path> job_media_file(const db::JobRow& job) {
  if (job.local_copy_path && is_regular_file(*job.local_copy_path)) return *job.local_copy_path;
  if (is_regular_file(job.original_path)) return job.original_path;
  return std::nullopt;
}

// The samples of each cut, one decode after the other.
Result<std::vector<std::vector<float>>> decode_cuts(const std::filesystem::path& media,
                                                    const std::vector<AudioCheckRequest>& cuts) {
  std::vector<std::vector<float>> decoded;
  for (const AudioCheckRequest& cut : cuts) {
    auto span = media::decode_media_span(media, cut.window_start, cut.window_end);
    if (!span) return fail(media::decode_failure(span.error()).within("read the audio"));
    decoded.push_back(std::move(span->samples));
  }
  return decoded;
}

// The compute permit, asked for again every 200 ms while it is taken; none once `wait` is over.
asio::awaitable<std::optional<runtime::ComputeGate::Permit>> permit_within(
    runtime::ComputeGate& gate, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    if (auto permit = gate.try_acquire()) co_return std::move(permit);
    if (std::chrono::steady_clock::now() >= until) co_return std::nullopt;
    timer.expires_after(std::chrono::milliseconds(200));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

std::string heard_text(const std::vector<transcript::SttSegment>& segments) {
  std::string text;
  for (const transcript::SttSegment& segment : segments) {
    const std::string_view trimmed = util::trim_unicode_space(segment.text);
    if (trimmed.empty()) continue;
    if (!text.empty()) text += ' ';
    text += trimmed;
  }
  return text;
}

}  // namespace

asio::awaitable<Result<std::vector<std::string>>> recheck_audio(
    AudioRecheckServices services, db::JobRow job, std::vector<AudioCheckRequest> cuts) {
  const auto media = job_media_file(job);
  if (!media) co_return fail("the job's media file is missing");
  if (cuts.empty()) co_return std::vector<std::string>{};
  CO_TRY_INTO(auto model_path, models::model_file_for(job.model_id));

  const auto started = std::chrono::steady_clock::now();
  auto decode = [path = *media, cuts = std::move(cuts)] { return decode_cuts(path, cuts); };
  CO_TRY_INTO(auto decoded, co_await util::run_blocking(*services.runtime, std::move(decode)));

  // The permit keeps the re-check off the engine while a transcription holds it, and the
  // transcription off it while the re-check runs.
  auto permit = co_await permit_within(*services.gate, services.permit_wait);
  if (!permit) co_return fail(std::string(kEngineBusy));
  const transcript::LanguageChoice language{stt::parse_language_option(job.language),
                                            job.detected_language};
  std::vector<std::string> heard;
  for (std::vector<float>& samples : decoded) {
    if (samples.size() < kRecheckMinSamples) {
      heard.emplace_back();
      continue;
    }
    // Named, not temporaries of the co_await expression (see util::run_blocking). No hint: a
    // Whisper prompt would put the claimed words into the decoder's context, and the check is
    // to hear what was said.
    stt::TranscribeModel model{job.model_id, model_path};
    auto transcription =
        stt::transcribe_on_resident_model(services.stt, std::move(model), std::move(samples),
                                          language, std::nullopt, std::monostate{}, false);
    CO_TRY_INTO(auto transcript, co_await std::move(transcription));
    heard.push_back(heard_text(transcript.segments));
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count();
  log::info(kRecheckLogTarget, "assistant edit audio check",
            {{"cuts", std::to_string(heard.size())}, {"ms", std::to_string(ms)}});
  co_return heard;
}

}  // namespace tolvanmere::assistant
