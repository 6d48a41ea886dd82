#pragma once
// Browser-playable copies. The web view plays what its media framework reads; a job whose media
// it cannot play as it is (decided from the probed container and codecs: WMA and WMV, AIFF, MP3,
// whose seeking the player cannot rely on, and raw AAC and AMR, whose length it only estimates) is
// played through a copy made in the background by ffmpeg in the playback folder
// (util::playback_dir): AAC audio in MP4 for sound, and H.264 video with AAC audio in MP4 when
// the source has a film. At most one copy is made at a time, under the one PlaybackCopyLock that
// the setup step creates; a copy is reused for as long as its source keeps its path, size and
// modification time, because those make up its name. Nobody waits for a copy: until it exists the
// source itself is played, and a failure is only logged.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "media/converter.hpp"
#include "media/probe.hpp"
#include "util/async_rwlock.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::media {

// What the web view needs to play a probed file: nothing (it plays the file as it is), a copy of
// its sound, or a copy of its picture and sound.
enum class PlaybackCopy { none, audio, video };

// The turns of the conversions: only the exclusive side is used, one conversion at a time in the
// order they asked. Beside them, the probe of each source version (by its copy name without the
// extension), so that asking again while it is unchanged probes it no more.
struct PlaybackCopyLock {
  util::AsyncRwLock lock;
  std::mutex probed_mutex;
  std::map<std::string, MediaProbe> probed;

  std::optional<MediaProbe> probe_of(const std::string& key);
  void remember(std::string key, MediaProbe probe);
};

// 1 to 128 characters, all ASCII letters, digits, hyphens or underscores: only such a job id
// becomes part of a file name.
bool usable_job_id(std::string_view job_id);

// The copy a file needs, from what the probe found in it. A file with neither sound nor a film
// (cover pictures do not count) needs none: there is nothing to copy. The web view plays WAV,
// FLAC, Ogg, MP4/QuickTime/3GPP, Matroska/WebM, AVI and MPEG program and transport streams
// holding PCM, FLAC, Vorbis, Opus, AAC, MP3, MP2, AC-3 or AMR sound and H.264, VP8, VP9, AV1,
// Theora, MPEG-4 Part 2, MPEG-1/2 or H.263 films; anything else gets a copy, of the film too
// when the file has one.
PlaybackCopy playback_copy_for(const MediaProbe& probe);

// "{job id}-{12 hex digits}.m4a" for a copy of sound, ".mp4" for one with a picture: the digits
// begin the SHA-256 of the source path's bytes, its size and its modification time in Unix
// seconds (both unsigned 64-bit little-endian; both 0 when the source cannot be read).
std::string playback_copy_name(std::string_view job_id, const std::filesystem::path& source,
                               PlaybackCopy kind = PlaybackCopy::audio);

// The job's source, at `from` until now, is the same file at `to` (renamed or moved: its size and
// modification time unchanged): its finished copy takes the name for `to`, and a copy being made
// for `from` is finished under that name, so that the renamed source still finds its copy and no
// second one is made. Nothing when `to` is another file.
void carry_playback_copy(std::string_view job_id, const std::filesystem::path& from,
                         const std::filesystem::path& to);

// The job's finished copy for the source as it is now, of either kind; none for an unusable job id.
std::optional<std::filesystem::path> existing_playback_copy(std::string_view job_id,
                                                            const std::filesystem::path& source);

// ffmpeg's arguments for a copy of the checked input `source_url`, whose probe is `probe`, written
// to `partial`, MP4 with the index at the front. A sound copy: the first audio stream, kept when
// it is AAC and else made AAC at 160 kbit/s, no video. A film copy: the first film stream, kept
// when it is H.264 and else made H.264, with the first audio stream (if any), kept when it is AAC
// and else made AAC.
std::vector<std::string> playback_copy_args(const std::string& source_url,
                                            const std::filesystem::path& partial,
                                            const MediaProbe& probe);

// Deletes the job's copies in `dir`, finished or partial, whatever source version they were
// made for; errors are ignored.
void remove_files_with_prefix(const std::filesystem::path& dir, std::string_view job_id);
// The same in the playback folder, for a job being deleted; nothing for an unusable job id. The
// job's copy in the making is stopped, and no attempt asked for before the delete makes one:
// what such a copy still writes is removed when it ends, whenever that is.
void remove_playback_copies(std::string_view job_id);

// The file to play for `source`: the copy when it exists or could be made now, else the source
// (a failure is logged at warn level, "playback copy failed, playing the original: {}"). The
// source is probed first (on the blocking pool) unless it is known to play as it is.
// Conversions take turns under `turns`, first come first served; the conversion itself runs on
// the runtime's blocking pool.
asio::awaitable<std::filesystem::path> ensure_playback_copy(util::Runtime& runtime,
                                                            std::shared_ptr<PlaybackCopyLock> turns,
                                                            std::string job_id,
                                                            std::filesystem::path source,
                                                            ConverterOptions options = {});

// Starts ensure_playback_copy as a detached task and returns at once.
void spawn_playback_copy(util::Runtime& runtime, std::shared_ptr<PlaybackCopyLock> turns,
                         std::string job_id, std::filesystem::path source,
                         ConverterOptions options = {});

}  // namespace tolvanmere::media
