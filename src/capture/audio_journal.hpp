#pragma once
// The journal of a screen recording's sound: every mixed sample, 32-bit float little-endian at
// 16 kHz mono, appended to "recording.journal" beside the video as soon as the mixer hands it
// over and made durable about twice a second. The converter is fed from the journal at its own
// pace, so a converter that falls behind costs disk, not memory, and never a sample; and what a
// crash leaves behind is complete up to the last half second. A file whose converter did not
// take the whole journal is completed from it: the video that was written with the journal's
// sound, at the stop or at the next start.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>

#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace tolvanmere::capture {

inline constexpr const char* kJournalExtension = "journal";
inline constexpr std::uint32_t kJournalRate = 16'000;

// "recording.journal" beside `output_path`.
std::filesystem::path journal_path_for(const std::filesystem::path& output_path);

// The writing end of a journal and what its reader waits on.
class AudioJournal {
 public:
  // Creates (or empties) the journal file. Fails with "journal {path}: {cause}".
  static Result<std::unique_ptr<AudioJournal>> create(const std::filesystem::path& path,
                                                      std::chrono::milliseconds sync_every);

  // Appends the samples; made durable once `sync_every` has passed since the last time. The
  // error of a failed write (disk_full for a full disk); later appends fail alike.
  Status append(std::span<const float> samples);
  // Makes everything durable; the reader then finds the end.
  void close();

  // Waits at most `limit` for more than `seen` samples or the close; the samples written.
  std::uint64_t wait_beyond(std::uint64_t seen, std::chrono::milliseconds limit);
  std::uint64_t written();
  bool closed();
  const std::filesystem::path& path() const { return path_; }

 private:
  AudioJournal(std::filesystem::path path, util::UniqueFd fd, std::chrono::milliseconds sync_every)
      : path_(std::move(path)), fd_(std::move(fd)), sync_every_(sync_every) {}

  std::filesystem::path path_;
  util::UniqueFd fd_;
  std::chrono::milliseconds sync_every_;
  std::chrono::steady_clock::time_point last_sync_ = std::chrono::steady_clock::now();
  std::optional<Error> failed_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t written_ = 0;
  bool closed_ = false;
};

// Seconds of sound a journal file holds (a torn last sample does not count).
double journal_seconds(const std::filesystem::path& journal);

// Makes `output_path` hold the journal's whole sound: the picture the converter wrote (when it
// wrote one that can be read) with the journal's sound, written beside it and renamed over it;
// then the journal is removed. Nothing happens without a journal; an empty journal is just
// removed. A failure leaves the file and the journal as they were, for another try.
// `converter`: the program, empty for ffmpeg found as the media layer finds it.
Status complete_from_journal(const std::filesystem::path& output_path,
                             const std::optional<std::filesystem::path>& converter);

}  // namespace tolvanmere::capture
