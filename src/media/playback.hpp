#pragma once
// Browser-playable copies. The web view cannot play MP3 media the way the player needs, nor the
// voice-note and recorder formats (WMA, AMR, AIFF) at all, so a job whose media is such a sound
// file is played through a copy with AAC audio in an MP4 container, made in
// the background by ffmpeg in the playback folder (util::playback_dir). At most one
// copy is made at a time, under the one PlaybackCopyLock that the setup step creates; a copy is
// reused for as long as its source keeps its path, size and modification time, because those make
// up its name. Nobody waits for a copy: until it exists the source itself is played, and a failure
// is only logged.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "media/converter.hpp"
#include "util/async_rwlock.hpp"
#include "util/runtime.hpp"

namespace tolvanmere::media {

// The turns of the conversions: only the exclusive side is used, one conversion at a time in the
// order they asked.
struct PlaybackCopyLock {
  util::AsyncRwLock lock;
};

// 1 to 128 characters, all ASCII letters, digits, hyphens or underscores: only such a job id
// becomes part of a file name.
bool usable_job_id(std::string_view job_id);

// The final component has the extension "mp3", "wma", "amr", "aiff" or "aif" in any letter case
// (".mp3" alone has none).
bool needs_playback_copy(const std::filesystem::path& source);

// "{job id}-{12 hex digits}.m4a": the digits begin the SHA-256 of the source path's bytes, its
// size and its modification time in Unix seconds (both unsigned 64-bit little-endian; both 0 when
// the source cannot be read).
std::string playback_copy_name(std::string_view job_id, const std::filesystem::path& source);

// ffmpeg's arguments for a copy of the checked input `source_url` written to `partial`: the first
// audio stream, no video, AAC at 160 kbit/s, MP4 with the index at the front.
std::vector<std::string> playback_copy_args(const std::string& source_url,
                                            const std::filesystem::path& partial);

// Deletes the job's copies in `dir`, finished or partial, whatever source version they were
// made for; errors are ignored.
void remove_files_with_prefix(const std::filesystem::path& dir, std::string_view job_id);
// The same in the playback folder, for a job being deleted; nothing for an unusable job id.
void remove_playback_copies(std::string_view job_id);

// The file to play for `source`: the copy when it exists or could be made now, else the source
// (a failure is logged at warn level, "playback copy failed, playing the original: {}").
// Conversions take turns under `turns`, first come first served; the conversion itself runs on
// the runtime's blocking pool.
asio::awaitable<std::filesystem::path> ensure_playback_copy(util::Runtime& runtime,
                                                            std::shared_ptr<PlaybackCopyLock> turns,
                                                            std::string job_id,
                                                            std::filesystem::path source,
                                                            ConverterOptions options = {});

// Starts ensure_playback_copy as a detached task when `source` needs a copy, and returns at once.
void spawn_playback_copy(util::Runtime& runtime, std::shared_ptr<PlaybackCopyLock> turns,
                         std::string job_id, std::filesystem::path source,
                         ConverterOptions options = {});

}  // namespace tolvanmere::media
