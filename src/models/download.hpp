#pragma once
// Verified, resumable download of one catalogue entry into the models directory. The body goes
// to "<name>.partial" beside the final file, is hashed with SHA-256 while it is written and is
// renamed to the final name only when its digest equals the catalogue's. An interrupted download
// leaves the partial file, which the next attempt continues with an HTTP range request.
//
// Progress and log lines reach the interface as "transcription-event" events.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "events/shell.hpp"
#include "models/catalogue.hpp"
#include "util/async_rwlock.hpp"
#include "util/json_record.hpp"
#include "util/result.hpp"

namespace tolvanmere::models {

// One lock per file of the models directory. The setup step creates the one instance that the
// download command, the embedding model's first use and the diariser share, so that two
// downloads of one file never run at the same time.
class DownloadLocks {
 public:
  std::shared_ptr<util::AsyncRwLock> of(const std::string& final_path);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<util::AsyncRwLock>> locks_;
};

// Environment variable that names another host in place of the model hub (a mirror, or a
// stand-in in the tests).
inline constexpr const char* kModelBaseUrlVariable = "TOLVANMERE_MODEL_BASE_URL";

// Reports progress of a whole bundle: under `model_id`, with `finished_bytes` of `total_bytes`
// already done before this file.
struct BundleProgress {
  std::string model_id;
  std::uint64_t finished_bytes = 0;
  std::uint64_t total_bytes = 0;
};

struct DownloadRequest {
  // Receives the progress and log events; may be null (nothing is sent).
  std::shared_ptr<events::EventEmitter> events;
  std::optional<BundleProgress> scope;
  // A stop request ends the transfer soon after; the partial file is kept for a later resume.
  std::stop_token stop;
};

struct DownloadedModel {
  std::string model_id;
  std::string path;
  std::uint64_t size_bytes = 0;
  std::string sha256;  // empty when the file was already in place
  std::uint64_t wall_ms = 0;
};
TOLVANMERE_JSON_RECORD(DownloadedModel, model_id, path, size_bytes, sha256, wall_ms)

// Downloads the catalogue entry `id` (no parts). Two downloads of one entry under the same
// `locks` never run at the same time: a second caller waits for the first and then finds the file
// in place.
asio::awaitable<Result<DownloadedModel>> download_model_file(std::shared_ptr<DownloadLocks> locks,
                                                             std::string id,
                                                             DownloadRequest request);

// The same for an entry given directly; `spec` must outlive the call.
asio::awaitable<Result<DownloadedModel>> download_model_spec(std::shared_ptr<DownloadLocks> locks,
                                                             const ModelSpec& spec,
                                                             DownloadRequest request);

// Downloads every file of the model's bundle in order under one progress scope and replies the
// result of the model's own file. "unknown model {}" for an id the catalogue lacks.
asio::awaitable<Result<DownloadedModel>> download_model_bundle(std::shared_ptr<DownloadLocks> locks,
                                                               std::string model_id,
                                                               DownloadRequest request);

// What ended a download, told where it failed (the libcurl code, the HTTP status, the checks
// before and after the transfer); the words the user reads are chosen from it. A failure without
// one is a fault this program did not foresee.
enum class DownloadFailure {
  no_room,            // the free-space check before the transfer
  no_checksum,        // the entry has no published checksum
  no_download,        // the entry has no published address
  already_running,    // another process is writing the same partial file
  not_installed,      // a model that comes with the program is still missing after installing
  local_file,         // a file in the models folder could not be made, read, written or renamed
  cancelled,          // a stop request ended the transfer
  timed_out,          // the connection stalled, or the time limit passed
  certificate,        // the server's TLS certificate was rejected
  unresolved,         // the server's name could not be resolved
  unconnected,        // no connection to the server
  transfer,           // any other failure of the transfer itself
  bad_resume,         // the server resumed the partial file at another position
  stale_partial,      // the server refused the partial file's range (HTTP 416)
  too_large,          // the server offers or sends more than the file has
  checksum_mismatch,  // the file that arrived has another digest than the published one
  missing,            // HTTP 404
  refused,            // HTTP 403, 407 or 451: a filter or proxy
  http_error,         // any other HTTP status outside 2xx
  bad_source,         // the source address is not one this program accepts
};

// The words shown to the user for a failed download of `model_id` that failed with `failure`:
// what went wrong, without addresses, ports or library texts, how much is still to fetch and
// what "Try again" does; a disk with no room left (ErrorCode::disk_full) is named. The words
// follow the failure's DownloadFailure kind; failures that already speak plainly (no room, no
// published checksum or download, already running, not installed) read as they are. The raw text
// belongs in the log.
std::string plain_download_error(std::string_view model_id, const Error& failure);

// The code a failed download answers with: a server or a network that cannot be reached is
// `unavailable` (nothing a problem report can help with); other failures keep their own code.
ErrorCode download_error_code(const Error& failure);

// Bytes of the model's bundle still to fetch: every file not in place, less what its partial
// file already holds.
std::uint64_t bundle_bytes_left(std::string_view model_id);

// Download sizes as the interface writes them: "953 MB", "2.5 GB", "48 kB" (steps of 1000).
std::string download_size_text(std::uint64_t bytes);

// ---- Pieces, public for their callers and tests ----

// The address to fetch for `spec`: the catalogue's published address, with
// TOLVANMERE_MODEL_BASE_URL (trimmed, trailing "/" removed) in place of the hub's address when
// it is set. An entry without a published address is fetched from "<variable>/<file name>" (a
// deployment's own source); none without the variable.
std::optional<std::string> model_download_url(const ModelSpec& spec);

// Refuses addresses that would fetch a model over an unprotected or unexpected channel: only
// https, or http to the loopback host (a mirror on this machine).
Status check_model_source(std::string_view url);

// Whether `digest` is 64 hexadecimal digits: a digest that a download can be checked against.
bool is_hex_digest(std::string_view digest);

// "ggml-small-q5_1.bin" -> "ggml-small-q5_1.partial"; "x.onnx.data" -> "x.onnx.partial";
// a name without extension gets ".partial" appended.
std::filesystem::path partial_path(const std::filesystem::path& final_path);

// "512 B", "681.2 MB".
std::string format_byte_size(std::uint64_t bytes);

// The host part of a URL: after the first "://" up to the next "/" or "://"; a text without
// "://" whole.
std::string url_host(std::string_view url);

// The error text of a download refused with HTTP `status`.
std::string describe_http_status(std::string_view url, long status);

// Bytes free for this user on the volume of `path` or of its nearest existing ancestor; 0 when
// the volume gives no figure.
std::uint64_t available_disk_space(const std::filesystem::path& path);

// Refuses the download when `free_bytes` (non-zero) is below the entry's size plus the 500 MiB
// margin: "Not enough disk space for {label}: needs {} (with safety margin), only {} free."
Status check_free_space(const ModelSpec& spec, std::uint64_t free_bytes);

// percent = numerator / denominator * 100, at most 100; 0 for a zero denominator.
double progress_percent(std::uint64_t numerator, std::uint64_t denominator);

// Writes an info log line and sends it as a "log" event.
void log_download_info(events::EventEmitter* events, std::string_view message);
// Sends a "download_progress" event.
void emit_download_progress(events::EventEmitter* events, std::string_view model_id,
                            double percent);

}  // namespace tolvanmere::models
