#include "media/playback.hpp"

#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "util/fd_io.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/text.hpp"

namespace tolvanmere::media {
namespace {

constexpr std::size_t kErrorLimit = 1 << 20;
constexpr std::size_t kDigestDigits = 12;

// What the web view's media framework plays as it is, by ffmpeg's names, as tried in the window
// with the media framework packages the program installs. Left out: ASF (WMA, WMV), which it
// cannot read at all; AIFF, whose playback it now and then never starts; the MP3, ADTS AAC and
// AMR files, whose length it only estimates (and MP3 seeking is not to be relied on).
constexpr std::array<std::string_view, 8> kPlayableContainers = {
    "wav", "flac", "ogg", "mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "avi", "mpeg", "mpegts"};
constexpr std::array<std::string_view, 13> kPlayableSound = {
    "pcm_s16le", "pcm_s24le", "pcm_s32le", "pcm_f32le", "pcm_u8", "flac",  "vorbis",
    "opus",      "aac",       "mp3",       "mp2",       "ac3",    "amr_nb"};
constexpr std::array<std::string_view, 9> kPlayableFilm = {
    "h264", "vp8", "vp9", "av1", "theora", "mpeg4", "mpeg1video", "mpeg2video", "h263"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

const MediaStream* first_stream(const MediaProbe& probe, std::string_view kind) {
  for (const auto& stream : probe.streams) {
    if (stream.kind == kind && !stream.attached_picture) return &stream;
  }
  return nullptr;
}

std::string_view copy_extension(PlaybackCopy kind) {
  return kind == PlaybackCopy::video ? ".mp4" : ".m4a";
}

bool copy_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

void append_le64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// "{job id}-{12 hex}.m4a" or the same with ".partial": the names this module writes for the job.
bool is_copy_of(std::string_view name, std::string_view job_id) {
  if (!name.starts_with(job_id) || name.size() < job_id.size() + 1 + kDigestDigits) return false;
  name.remove_prefix(job_id.size());
  if (name.front() != '-') return false;
  name.remove_prefix(1);
  for (std::size_t i = 0; i < kDigestDigits; ++i) {
    if (!is_lower_hex(name[i])) return false;
  }
  name.remove_prefix(kDigestDigits);
  return name == ".m4a" || name == ".m4a.partial" || name == ".mp4" || name == ".mp4.partial";
}

// The copy name without its extension: what the sources found playable are remembered by.
std::string source_key(std::string_view job_id, const std::filesystem::path& source) {
  auto name = playback_copy_name(job_id, source);
  name.resize(name.size() - copy_extension(PlaybackCopy::audio).size());
  return name;
}

// The copies being made, by job, and when each job was last deleted: a delete stops its job's
// copy and every attempt asked for before it, and what such a copy wrote goes, whenever it lands.
// Times are turns of one counter, so that an attempt asked for after a delete (a project brought
// back from a bundle) is not refused.
struct CopyRegistry {
  std::mutex mutex;
  std::uint64_t turn = 0;
  std::map<std::string, std::stop_source, std::less<>> running;
  std::map<std::string, std::uint64_t, std::less<>> deleted;
  // The job's source renamed while its copy was made: the old path and the new.
  std::map<std::string, std::pair<std::filesystem::path, std::filesystem::path>, std::less<>>
      carried;
};

CopyRegistry& copies() {
  static CopyRegistry registry;
  return registry;
}

std::uint64_t next_turn() {
  std::lock_guard guard(copies().mutex);
  return ++copies().turn;
}

bool deleted_since(std::string_view job_id, std::uint64_t asked) {
  std::lock_guard guard(copies().mutex);
  const auto found = copies().deleted.find(job_id);
  return found != copies().deleted.end() && found->second > asked;
}

// The job's copy in the making: its stop, also requested by the caller's; gone when it ends.
class RunningCopy {
 public:
  RunningCopy(std::string_view job_id, std::uint64_t asked, const std::stop_token& caller)
      : job_id_(job_id) {
    std::lock_guard guard(copies().mutex);
    const auto found = copies().deleted.find(job_id_);
    if (found != copies().deleted.end() && found->second > asked) own_.request_stop();
    copies().running.insert_or_assign(job_id_, own_);
    forward_.emplace(caller, [source = own_]() mutable { source.request_stop(); });
  }
  ~RunningCopy() {
    std::lock_guard guard(copies().mutex);
    copies().running.erase(job_id_);
  }
  RunningCopy(const RunningCopy&) = delete;
  RunningCopy& operator=(const RunningCopy&) = delete;
  std::stop_token stop() const { return own_.get_token(); }

 private:
  std::string job_id_;
  std::stop_source own_;
  std::optional<std::stop_callback<std::function<void()>>> forward_;
};

// What a copy of a deleted job wrote, removed; the failure its attempt ends with.
Error removed_for_deleted_job(const std::filesystem::path& partial,
                              const std::filesystem::path& copy) {
  std::error_code ec;
  std::filesystem::remove(partial, ec);
  std::filesystem::remove(copy, ec);
  return Error(ErrorCode::cancelled, "the project was deleted");
}

std::filesystem::path follow_rename(std::string_view job_id, const std::filesystem::path& source,
                                    std::filesystem::path copy);

// The steps under the lock: runs on the blocking pool.
Result<std::filesystem::path> make_playback_copy(std::string_view job_id, std::uint64_t asked,
                                                 const std::filesystem::path& source,
                                                 const std::filesystem::path& dir,
                                                 const std::filesystem::path& copy,
                                                 const MediaProbe& probe,
                                                 const ConverterOptions& options) {
  std::error_code ec;
  if (auto made = util::make_private_dir(dir); !made) {
    return fail(made.error().within("mkdir " + dir.string()));
  }
  // A source gone since it was asked for (renamed, its copy carried along) removes nothing.
  auto url = TRY(converter_input(source));
  // Copies of earlier versions of the source and partial files of failed attempts.
  remove_files_with_prefix(dir, job_id);
  auto partial = copy;
  partial += ".partial";
  const auto start = std::chrono::steady_clock::now();

  auto command = converter_command(options);
  if (!command) return fail(command.error().within("ffmpeg sidecar"));
  command->args = playback_copy_args(url, partial, probe);
  RunningCopy running(job_id, asked, options.stop);
  platform::RunOptions run;
  run.out = {0, false};
  run.err = {kErrorLimit, false};
  run.stop = running.stop();
  auto ran = platform::run_process(*command, run);
  if (deleted_since(job_id, asked)) return fail(removed_for_deleted_job(partial, copy));
  if (!ran) return fail(ran.error().within("ffmpeg spawn"));
  if (ran->end == platform::RunEnd::failed) return fail(ran->error);  // the next attempt cleans up

  const int code = ran->status.code.value_or(-1);
  if (code != 0 || ran->end != platform::RunEnd::exited) {
    std::filesystem::remove(partial, ec);
    return fail(fmt::format("ffmpeg exited {}: {}", code, util::trim_ascii(ran->err)));
  }
  // The converter makes its file under the usual umask; the copy is the user's alone.
  std::filesystem::permissions(
      partial, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
  std::filesystem::rename(partial, copy, ec);
  if (ec) return fail(util::write_failure("rename playback copy", ec.value()));
  // A delete between the end of the converter and here removed nothing of this copy yet.
  if (deleted_since(job_id, asked)) return fail(removed_for_deleted_job(partial, copy));
  const auto placed = follow_rename(job_id, source, copy);
  if (deleted_since(job_id, asked)) return fail(removed_for_deleted_job(partial, placed));
  const auto bytes = std::filesystem::file_size(placed, ec);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  log::info(
      kMediaTarget, "playback copy ready",
      {{"job_id", std::string(job_id)},
       {"encode_ms",
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())},
       {"bytes", std::to_string(ec ? 0 : bytes)}});
  return placed;
}

asio::awaitable<void> copy_in_background(util::Runtime& runtime,
                                         std::shared_ptr<PlaybackCopyLock> turns,
                                         std::string job_id, std::filesystem::path source,
                                         ConverterOptions options) {
  co_await ensure_playback_copy(runtime, std::move(turns), std::move(job_id), std::move(source),
                                std::move(options));
}

}  // namespace

bool usable_job_id(std::string_view job_id) {
  if (job_id.empty() || job_id.size() > 128) return false;
  for (char c : job_id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<MediaProbe> PlaybackCopyLock::probe_of(const std::string& key) {
  std::lock_guard guard(probed_mutex);
  const auto found = probed.find(key);
  if (found == probed.end()) return std::nullopt;
  return found->second;
}

void PlaybackCopyLock::remember(std::string key, MediaProbe probe) {
  std::lock_guard guard(probed_mutex);
  probed.insert_or_assign(std::move(key), std::move(probe));
}

PlaybackCopy playback_copy_for(const MediaProbe& probe) {
  const MediaStream* sound = first_stream(probe, "audio");
  const MediaStream* film = first_stream(probe, "video");
  if (!sound && !film) return PlaybackCopy::none;
  const bool plays = listed(kPlayableContainers, probe.container) &&
                     (!sound || listed(kPlayableSound, sound->codec)) &&
                     (!film || listed(kPlayableFilm, film->codec));
  if (plays) return PlaybackCopy::none;
  return film ? PlaybackCopy::video : PlaybackCopy::audio;
}

namespace {

// The size and modification time a copy's name is made of; both 0 for a file that cannot be read.
std::pair<std::uint64_t, std::uint64_t> version_of(const std::filesystem::path& source) {
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0) return {0, 0};
  return {static_cast<std::uint64_t>(info.st_size),
          info.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(info.st_mtim.tv_sec) : 0};
}

std::string copy_name_of(std::string_view job_id, const std::filesystem::path& source,
                         std::pair<std::uint64_t, std::uint64_t> version, PlaybackCopy kind) {
  const auto [size, modified] = version;
  std::string input = source.string();
  append_le64(input, size);
  append_le64(input, modified);
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  std::string name(job_id);
  name += '-';
  for (std::size_t i = 0; i < kDigestDigits / 2; ++i) name += fmt::format("{:02x}", digest[i]);
  name += copy_extension(kind);
  return name;
}

// A copy made for `from`, named for `to` when `to` is the same file renamed (the copy's name
// for `from` with the version `to` has now); none when it is not.
std::optional<std::filesystem::path> carried_name(std::string_view job_id,
                                                  const std::filesystem::path& copy,
                                                  const std::filesystem::path& from,
                                                  const std::filesystem::path& to) {
  const auto version = version_of(to);
  if (version.first == 0) return std::nullopt;
  for (auto kind : {PlaybackCopy::audio, PlaybackCopy::video}) {
    if (copy.filename() == copy_name_of(job_id, from, version, kind)) {
      return copy.parent_path() / copy_name_of(job_id, to, version, kind);
    }
  }
  return std::nullopt;
}

// The finished copy `copy` of `source` under the name of the source's new path, when the source
// was renamed while it was made (carry_playback_copy).
std::filesystem::path follow_rename(std::string_view job_id, const std::filesystem::path& source,
                                    std::filesystem::path copy) {
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> carried;
  {
    std::lock_guard guard(copies().mutex);
    if (auto found = copies().carried.find(job_id); found != copies().carried.end()) {
      if (found->second.first == source) carried = found->second;
      copies().carried.erase(found);
    }
  }
  if (!carried) return copy;
  auto renamed = carried_name(job_id, copy, carried->first, carried->second);
  if (!renamed) return copy;
  std::error_code ec;
  std::filesystem::rename(copy, *renamed, ec);
  if (ec) return copy;
  log::info(kMediaTarget, "playback copy follows its renamed source",
            {{"job_id", std::string(job_id)}});
  return *renamed;
}

}  // namespace

std::string playback_copy_name(std::string_view job_id, const std::filesystem::path& source,
                               PlaybackCopy kind) {
  return copy_name_of(job_id, source, version_of(source), kind);
}

void carry_playback_copy(std::string_view job_id, const std::filesystem::path& from,
                         const std::filesystem::path& to) {
  if (!usable_job_id(job_id) || from == to) return;
  {
    std::lock_guard guard(copies().mutex);
    if (copies().running.contains(job_id)) {
      copies().carried.insert_or_assign(std::string(job_id), std::pair(from, to));
    }
  }
  const auto dir = util::playback_dir();
  for (auto kind : {PlaybackCopy::audio, PlaybackCopy::video}) {
    const auto copy = dir / copy_name_of(job_id, from, version_of(to), kind);
    if (!copy_exists(copy)) continue;
    if (auto renamed = carried_name(job_id, copy, from, to)) {
      std::error_code ec;
      std::filesystem::rename(copy, *renamed, ec);
    }
  }
}

std::optional<std::filesystem::path> existing_playback_copy(std::string_view job_id,
                                                            const std::filesystem::path& source) {
  if (!usable_job_id(job_id)) return std::nullopt;
  const auto dir = util::playback_dir();
  for (auto kind : {PlaybackCopy::audio, PlaybackCopy::video}) {
    auto copy = dir / playback_copy_name(job_id, source, kind);
    if (copy_exists(copy)) return copy;
  }
  return std::nullopt;
}

std::vector<std::string> playback_copy_args(const std::string& source_url,
                                            const std::filesystem::path& partial,
                                            const MediaProbe& probe) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  for (auto& arg : input_args(source_url)) args.push_back(std::move(arg));
  auto add = [&args](std::initializer_list<const char*> more) {
    for (const char* arg : more) args.emplace_back(arg);
  };
  const MediaStream* sound = first_stream(probe, "audio");
  const MediaStream* film = first_stream(probe, "video");
  if (playback_copy_for(probe) == PlaybackCopy::video) {
    // "V": a film stream, never a cover picture; the sound is optional for a silent film.
    add({"-map", "0:V:0", "-map", "0:a:0?"});
    if (film && film->codec == "h264") {
      add({"-c:v", "copy"});
    } else {
      // Even sizes, which the 4:2:0 pictures every player reads need.
      add({"-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p", "-vf",
           "scale=trunc(iw/2)*2:trunc(ih/2)*2"});
    }
    if (sound && sound->codec == "aac") {
      add({"-c:a", "copy"});
    } else {
      add({"-c:a", "aac", "-b:a", "160k"});
    }
  } else if (sound && sound->codec == "aac") {
    add({"-map", "0:a:0", "-vn", "-c:a", "copy"});
  } else {
    add({"-map", "0:a:0", "-vn", "-c:a", "aac", "-b:a", "160k"});
  }
  add({"-movflags", "+faststart", "-f", "mp4"});
  std::error_code ec;
  const auto output = std::filesystem::absolute(partial, ec);
  args.push_back("file:" + (ec ? partial : output).string());
  return args;
}

void remove_files_with_prefix(const std::filesystem::path& dir, std::string_view job_id) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(dir, ec);
  if (ec) return;
  for (const auto& entry : entries) {
    std::error_code entry_ec;
    if (!is_copy_of(entry.path().filename().string(), job_id) || entry.is_directory(entry_ec)) {
      continue;
    }
    std::filesystem::remove(entry.path(), entry_ec);
  }
}

void remove_playback_copies(std::string_view job_id) {
  if (!usable_job_id(job_id)) return;
  {
    std::lock_guard guard(copies().mutex);
    copies().deleted.insert_or_assign(std::string(job_id), ++copies().turn);
    if (auto running = copies().running.find(job_id); running != copies().running.end()) {
      running->second.request_stop();
    }
  }
  remove_files_with_prefix(util::playback_dir(), job_id);
}

asio::awaitable<std::filesystem::path> ensure_playback_copy(util::Runtime& runtime,
                                                            std::shared_ptr<PlaybackCopyLock> turns,
                                                            std::string job_id,
                                                            std::filesystem::path source,
                                                            ConverterOptions options) {
  if (!usable_job_id(job_id)) co_return source;
  const std::uint64_t asked = next_turn();
  if (auto ready = existing_playback_copy(job_id, source)) co_return std::move(*ready);
  const auto key = source_key(job_id, source);
  auto probe = turns->probe_of(key);
  if (!probe) {
    auto probed =
        co_await util::run_blocking(runtime, [&] { return probe_media(source, options); });
    if (!probed) {
      log::warn(kMediaTarget,
                "playback copy failed, playing the original: " + probed.error().text(),
                {{"job_id", job_id}});
      co_return source;
    }
    turns->remember(key, *probed);
    probe = std::move(*probed);
  }
  const auto kind = playback_copy_for(*probe);
  if (kind == PlaybackCopy::none) co_return source;
  const auto dir = util::playback_dir();
  const auto copy = dir / playback_copy_name(job_id, source, kind);
  auto turn = co_await turns->lock.lock();
  // Another attempt for the same job may have made it while this one waited; the job may be gone.
  if (copy_exists(copy)) co_return copy;
  if (deleted_since(job_id, asked)) co_return source;
  auto make = [&] { return make_playback_copy(job_id, asked, source, dir, copy, *probe, options); };
  auto made = co_await util::run_blocking(runtime, std::move(make));
  if (made) co_return std::move(*made);
  log::warn(kMediaTarget, "playback copy failed, playing the original: " + made.error().text(),
            {{"job_id", job_id}});
  co_return source;
}

void spawn_playback_copy(util::Runtime& runtime, std::shared_ptr<PlaybackCopyLock> turns,
                         std::string job_id, std::filesystem::path source,
                         ConverterOptions options) {
  runtime.spawn(copy_in_background(runtime, std::move(turns), std::move(job_id), std::move(source),
                                   std::move(options)));
}

}  // namespace tolvanmere::media
