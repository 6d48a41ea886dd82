#pragma once
// Which diariser a job gets: the streaming Sortformer model when it is installed (the catalogue
// model, else the older float export), otherwise the segmentation-window pair, fetched before
// its first use when the user chose that engine. The loaded diariser stays in the cache between
// jobs; a choice that cannot get one tells the user and lets the job go on without speaker
// labels.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "diarize/diarizer.hpp"
#include "events/shell.hpp"
#include "models/download.hpp"
#include "settings/settings_state.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::diarize {

inline constexpr std::string_view kSupersededV2File = "diar_streaming_sortformer_4spk-v2.onnx";
// The reason given when a speaker model's file is there but cannot be loaded.
inline constexpr std::string_view kDamagedModelNotice =
    "the speaker model file is incomplete or damaged. Download it again.";
inline constexpr std::string_view kNotDownloadedReason =
    "the speaker model isn't downloaded yet. Download it from the notice above the library. "
    "Recordings transcribed after that get speaker labels; to label this one, transcribe it "
    "again.";

// How many threads the Sortformer session may use: a third of the cores (Whisper jobs), half
// (Parakeet jobs) or all but one (meeting and sequential runs).
enum class DiarizerCpuShare { third = 0, half = 1, all_but_one = 2 };

// `cores` clamped to 1..16, then ⌊h × 171 / 512⌋, ⌊h / 2⌋ or h − 1; at least 1.
std::uint64_t diarizer_thread_count(DiarizerCpuShare share, unsigned cores);

// Performance cores when known and not zero, else physical cores when known, else logical
// processors; at least 1.
unsigned diarizer_core_count();

struct DiarizerServices {
  util::Runtime* runtime = nullptr;
  std::shared_ptr<settings::SettingsState> settings;  // none: the engine setting is "sortformer"
  std::shared_ptr<events::EventEmitter> events;       // notices and download events; may be null
  std::shared_ptr<models::DownloadLocks> downloads;   // the ones the download command takes
};

// Prepares the cache's handle for a job of `duration_s` seconds. False means there is none; the
// notice "Transcribing without speaker labels: {reason}" has then been sent for the job.
asio::awaitable<bool> choose_diarizer_backend(std::optional<std::string> job_id, double duration_s,
                                              DiarizerServices services,
                                              std::shared_ptr<DiarizerCache> cache,
                                              DiarizerCpuShare share);

// The path of the catalogue model's file, downloaded first under `downloads` when it is not a
// regular file.
asio::awaitable<Result<std::filesystem::path>> ensure_diarizer_model(
    std::string model_id, std::shared_ptr<events::EventEmitter> events,
    std::shared_ptr<models::DownloadLocks> downloads);

// Deletes the superseded Sortformer v2 file, and the older float export when
// `also_older_export`, from the models directory; nothing when TOLVANMERE_MODELS_DIR names the
// directory. Outcomes go to the log.
void remove_superseded_diarizer_models(bool also_older_export);

}  // namespace tolvanmere::diarize
