/*
 * Writes a recording's sound to a journal file of raw samples while it is captured, and later
 * builds the finished recording from it. append() writes first and then raises the count that
 * wait_beyond() waits on, so a reader told of a sample can find it in the file. Appending and
 * closing belong to one thread, as `fd_`, `failed_` and `last_sync_` are used without the mutex.
 * complete_from_journal removes a journal with sound after the finished file is in place, so until
 * then it can be run again.
 */
#include "capture/audio_journal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "media/converter.hpp"
#include "util/fd_io.hpp"
#include "util/log.hpp"

namespace tolvanmere::capture {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::capture::journal";

// The converter's arguments that write `out` from `video` (when given) and the journal's sound.
std::vector<std::string> completion_args(const std::optional<std::string>& video,
                                         const std::string& journal, const std::string& out) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error"};
  if (video) {
    auto named = media::input_args(*video);
    args.insert(args.end(), named.begin(), named.end());
  }
  // These options describe the input that follows, as raw samples have no header, so they must
  // stand right before the journal.
  args.insert(args.end(), {"-f", "f32le", "-ar", "16000", "-ac", "1"});
  auto named = media::input_args(journal);
  args.insert(args.end(), named.begin(), named.end());
  // With a picture the video is input 0 and the journal input 1; without one the journal is input
  // 0. The picture is copied, not encoded again.
  if (video) args.insert(args.end(), {"-map", "0:v:0", "-c:v", "copy"});
  args.insert(args.end(), {"-map", video ? "1:a:0" : "0:a:0", "-c:a", "aac", "-b:a", "128k",
                           "-movflags", "+faststart", "-y", out});
  return args;
}

Status run_completion(const std::optional<std::filesystem::path>& converter,
                      std::vector<std::string> args) {
  auto command = TRY(media::converter_command(media::ConverterOptions{converter, {}}));
  command.args = std::move(args);
  auto run = TRY(platform::run_process(command));
  if (run.end == platform::RunEnd::exited && run.status.code == 0) return {};
  // Drops trailing white space; error output of nothing else gives the fallback text.
  auto last = run.err.find_last_not_of(" \t\r\n");
  return fail(ErrorCode::io, "the converter could not write the file: " +
                                 (last == std::string::npos ? std::string("no reason given")
                                                            : run.err.substr(0, last + 1)));
}

// Makes a new or renamed entry in the folder durable. A failure is ignored.
void sync_folder(const std::filesystem::path& folder) {
  util::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

}  // namespace

std::filesystem::path journal_path_for(const std::filesystem::path& output_path) {
  auto path = output_path;
  path.replace_extension(kJournalExtension);
  return path;
}

Result<std::unique_ptr<AudioJournal>> AudioJournal::create(const std::filesystem::path& path,
                                                           std::chrono::milliseconds sync_every) {
  // O_TRUNC empties a journal already at this path.
  util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return fail(util::write_failure("journal " + path.string(), errno));
  // The folder's entry for the journal is durable before any sound depends on it.
  sync_folder(path.parent_path());
  return std::unique_ptr<AudioJournal>(new AudioJournal(path, std::move(fd), sync_every));
}

Status AudioJournal::append(std::span<const float> samples) {
  // The first failure stays: after a partial write, later samples might no longer line up.
  if (failed_) return fail(*failed_);
  std::string_view bytes(reinterpret_cast<const char*>(samples.data()),
                         samples.size() * sizeof(float));
  if (int error = util::write_all(fd_.get(), bytes); error != 0) {
    failed_ = util::write_failure("journal", error);
    return fail(*failed_);
  }
  {
    std::lock_guard lock(mutex_);
    written_ += samples.size();
  }
  changed_.notify_all();
  const auto now = std::chrono::steady_clock::now();
  // Syncs at most once per interval, which bounds the sound a power loss can take to about that
  // interval.
  if (now - last_sync_ >= sync_every_) {
    last_sync_ = now;
    if (::fdatasync(fd_.get()) != 0) {
      failed_ = util::write_failure("journal", errno);
      return fail(*failed_);
    }
  }
  return {};
}

void AudioJournal::close() {
  if (fd_ && ::fdatasync(fd_.get()) != 0) {
    log::warn(kTarget,
              "the sound's journal could not be made durable: " + util::write_error_text(errno));
  }
  {
    // Set under the mutex so that wait_beyond cannot miss it between its test and its sleep.
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

std::uint64_t AudioJournal::wait_beyond(std::uint64_t seen, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Also ends on close or timeout, so the returned count may equal `seen`.
  changed_.wait_for(lock, limit, [&] { return written_ > seen || closed_; });
  return written_;
}

std::uint64_t AudioJournal::written() {
  std::lock_guard lock(mutex_);
  return written_;
}

bool AudioJournal::closed() {
  std::lock_guard lock(mutex_);
  return closed_;
}

double journal_seconds(const std::filesystem::path& journal) {
  std::error_code ec;
  auto size = std::filesystem::file_size(journal, ec);
  if (ec) return 0;
  // Whole-number division drops a sample cut short: 10 bytes count as 2 samples.
  return static_cast<double>(size / sizeof(float)) / kJournalRate;
}

Status complete_from_journal(const std::filesystem::path& output_path,
                             const std::optional<std::filesystem::path>& converter) {
  const auto journal = journal_path_for(output_path);
  std::error_code ec;
  if (!std::filesystem::exists(journal, ec)) return {};
  if (journal_seconds(journal) <= 0) {
    std::filesystem::remove(journal, ec);
    return {};
  }
  auto journal_url = TRY(media::converter_input(journal));
  auto completing = output_path;
  // "talk.mp4" becomes "talk.completing.mp4": same folder, so the rename below replaces the output
  // in one step, and same extension, from which the converter picks the format.
  completing.replace_extension("completing" + output_path.extension().string());
  std::optional<std::string> video;
  if (std::filesystem::exists(output_path, ec)) {
    if (auto url = media::converter_input(output_path)) video = *url;
  }
  Status made = run_completion(converter, completion_args(video, journal_url, completing.string()));
  if (!made && video) {
    // What the converter wrote cannot be read (it died before its first picture): the sound
    // alone is the recording.
    log::warn(kTarget, "the recording's picture cannot be read; keeping its sound alone",
              {{"error", made.error().text()}});
    video.reset();
    made = run_completion(converter, completion_args(video, journal_url, completing.string()));
  }
  if (!made) {
    // The output and its journal stay, so a later call can try again.
    std::filesystem::remove(completing, ec);
    return fail(made.error().within("complete the recording from its journal"));
  }
  {
    // The data goes to disk before the rename; otherwise a power loss could leave the final name
    // on an incomplete file.
    util::UniqueFd done(::open(completing.c_str(), O_RDONLY | O_CLOEXEC));
    if (done) ::fsync(done.get());
  }
  std::filesystem::rename(completing, output_path, ec);
  if (ec) {
    std::filesystem::remove(completing, ec);
    return fail(ErrorCode::io, fmt::format("complete the recording from its journal: rename {}: {}",
                                           output_path.string(), ec.message()));
  }
  // The rename is made durable before the journal goes, so that a power loss does not take both.
  sync_folder(output_path.parent_path());
  std::filesystem::remove(journal, ec);
  log::info(kTarget, "recording completed from its journal",
            {{"file", log::file_kind(output_path.string())}, {"picture", video ? "kept" : "none"}});
  return {};
}

}  // namespace tolvanmere::capture
