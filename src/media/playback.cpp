#include "media/playback.hpp"

#include <openssl/sha.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdint>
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
  return name == ".m4a" || name == ".m4a.partial";
}

// The steps under the lock: runs on the blocking pool.
Result<std::filesystem::path> make_playback_copy(std::string_view job_id,
                                                 const std::filesystem::path& source,
                                                 const std::filesystem::path& dir,
                                                 const std::filesystem::path& copy,
                                                 const ConverterOptions& options) {
  std::error_code ec;
  if (auto made = util::make_private_dir(dir); !made) {
    return fail(made.error().within("mkdir " + dir.string()));
  }
  // Copies of earlier versions of the source and partial files of failed attempts.
  remove_files_with_prefix(dir, job_id);
  auto partial = copy;
  partial += ".partial";
  const auto start = std::chrono::steady_clock::now();

  auto command = converter_command(options);
  if (!command) return fail(command.error().within("ffmpeg sidecar"));
  auto url = TRY(converter_input(source));
  command->args = playback_copy_args(url, partial);
  platform::RunOptions run;
  run.out = {0, false};
  run.err = {kErrorLimit, false};
  run.stop = options.stop;
  auto ran = platform::run_process(*command, run);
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
  const auto bytes = std::filesystem::file_size(copy, ec);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  log::info(
      kMediaTarget, "playback copy ready",
      {{"job_id", std::string(job_id)},
       {"encode_ms",
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())},
       {"bytes", std::to_string(ec ? 0 : bytes)}});
  return copy;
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

bool needs_playback_copy(const std::filesystem::path& source) {
  std::string extension = source.filename().extension().string();
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == ".mp3" || extension == ".wma" || extension == ".amr" ||
         extension == ".aiff" || extension == ".aif";
}

std::string playback_copy_name(std::string_view job_id, const std::filesystem::path& source) {
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
  struct stat info {};
  if (::stat(source.c_str(), &info) == 0) {
    size = static_cast<std::uint64_t>(info.st_size);
    modified = info.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(info.st_mtim.tv_sec) : 0;
  }
  std::string input = source.string();
  append_le64(input, size);
  append_le64(input, modified);
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  std::string name(job_id);
  name += '-';
  for (std::size_t i = 0; i < kDigestDigits / 2; ++i) name += fmt::format("{:02x}", digest[i]);
  return name + ".m4a";
}

std::vector<std::string> playback_copy_args(const std::string& source_url,
                                            const std::filesystem::path& partial) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  for (auto& arg : input_args(source_url)) args.push_back(std::move(arg));
  std::error_code ec;
  const auto output = std::filesystem::absolute(partial, ec);
  for (const char* arg : {"-map", "0:a:0", "-vn", "-c:a", "aac", "-b:a", "160k", "-movflags",
                          "+faststart", "-f", "mp4"}) {
    args.emplace_back(arg);
  }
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
  if (usable_job_id(job_id)) remove_files_with_prefix(util::playback_dir(), job_id);
}

asio::awaitable<std::filesystem::path> ensure_playback_copy(util::Runtime& runtime,
                                                            std::shared_ptr<PlaybackCopyLock> turns,
                                                            std::string job_id,
                                                            std::filesystem::path source,
                                                            ConverterOptions options) {
  if (!needs_playback_copy(source) || !usable_job_id(job_id)) co_return source;
  const auto dir = util::playback_dir();
  const auto copy = dir / playback_copy_name(job_id, source);
  if (copy_exists(copy)) co_return copy;
  auto turn = co_await turns->lock.lock();
  // Another attempt for the same job may have made it while this one waited.
  if (copy_exists(copy)) co_return copy;
  auto make = [&] { return make_playback_copy(job_id, source, dir, copy, options); };
  auto made = co_await util::run_blocking(runtime, std::move(make));
  if (made) co_return std::move(*made);
  log::warn(kMediaTarget, "playback copy failed, playing the original: " + made.error().text(),
            {{"job_id", job_id}});
  co_return source;
}

void spawn_playback_copy(util::Runtime& runtime, std::shared_ptr<PlaybackCopyLock> turns,
                         std::string job_id, std::filesystem::path source,
                         ConverterOptions options) {
  if (!needs_playback_copy(source)) return;
  runtime.spawn(copy_in_background(runtime, std::move(turns), std::move(job_id), std::move(source),
                                   std::move(options)));
}

}  // namespace tolvanmere::media
