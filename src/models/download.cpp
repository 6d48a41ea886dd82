/*
 * Downloads model files with libcurl and turns failures into text for the user. A bundle is
 * fetched file by file; for each file download_model_spec takes the lock of its final path,
 * returns early if the file is ready, checks digest, source and disk space, then runs a Transfer
 * on a thread of its own. Transfer appends to a partial file, hashes as it goes and renames the
 * file once the digest matches, so an interrupted download can resume. Failures made here mostly
 * carry a DownloadFailure kind, from which the functions at the end choose an error code and a
 * message.
 */
#include "models/download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/use_awaitable.hpp>

#include "events/transcription_event.hpp"
#include "models/bundled.hpp"
#include "models/install_state.hpp"
#include "models/model_files.hpp"
#include "util/async_rwlock.hpp"
#include "util/curl_easy.hpp"
#include "util/fd_io.hpp"
#include "util/json_strict.hpp"
#include "util/log.hpp"
#include "util/sha256.hpp"
#include "util/text.hpp"
#include "util/thread_name.hpp"
#include "util/unique_fd.hpp"

#ifndef TOLVANMERE_APP_VERSION
#define TOLVANMERE_APP_VERSION "0.0.0"
#endif

namespace tolvanmere::models {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "tolvanmere_offline_lib::models";
// check_free_space asks for this much on top of the model's size.
constexpr std::uint64_t kSafetyMargin = 524288000;  // 500 MiB
constexpr std::size_t kRehashBuffer = 1048576;      // 1 MiB
// Limits progress to about four events a second, however small the chunks libcurl delivers.
constexpr auto kProgressInterval = std::chrono::milliseconds(250);
constexpr long kTotalTimeLimitSeconds = 3600;
constexpr long kMaxRedirects = 10;
// A connection that delivers nothing for this long has stalled: the attempt ends, the partial
// file stays, and the next attempt resumes it (the total limit alone would wait an hour).
constexpr long kStallSeconds = 30;

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// The cast to unsigned char matters: tolower is undefined for the negative values a plain char can
// hold.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A failure of `kind`, made where the download failed.
std::unexpected<Error> fail_as(DownloadFailure kind, Error error) {
  // The kind is read back by download_error_code and plain_download_error; a failure without one
  // is described to the user as unforeseen.
  error.detail = kind;
  return fail(std::move(error));
}
std::unexpected<Error> fail_as(DownloadFailure kind, std::string text) {
  return fail_as(kind, Error(std::move(text)));
}

// ---- Running the blocking transfer on a thread of its own ----

// The transfer holds its thread for as long as the body takes (up to an hour), so it gets a
// thread of its own instead of one of the shared pools; the caller resumes on its executor.
template <class T, class Fn>
asio::awaitable<T> run_on_own_thread(Fn fn) {
  // fn must report failure through its result: an exception leaving a std::thread's function would
  // end the program.
  auto initiate = [fn = std::move(fn)](auto handler) mutable {
    // Tracked work keeps the caller's executor from running dry while nothing is queued on it;
    // without it an event loop could return before the thread posts its result.
    auto work = asio::prefer(asio::get_associated_executor(handler),
                             asio::execution::outstanding_work.tracked);
    std::thread([fn = std::move(fn), handler = std::move(handler), work]() mutable {
      util::name_this_thread("model-download");
      T value = fn();
      // The handler is posted, not called here, so the coroutine does not continue on the download
      // thread.
      asio::post(work, [handler = std::move(handler), value = std::move(value)]() mutable {
        std::move(handler)(std::move(value));
      });
    }).detach();
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
      std::move(initiate), asio::use_awaitable);
}

// ---- The transfer ----

struct Transferred {
  // Includes bytes kept from earlier attempts, so it is the length of the finished file.
  std::uint64_t received = 0;
  std::string digest;
};

// A failed write or flush of the partial file; a disk with no room left is told apart by its code.
Error write_failure(std::string_view step, int error) {
  Error failure = util::write_failure(step, error);
  // Only the kind is set; the error code stays, and plain_download_error uses it to recognise a
  // full disk.
  failure.detail = DownloadFailure::local_file;
  return failure;
}

// The kind of a failed transfer from its libcurl code; libcurl's own message (the TLS back end's
// or the resolver's words) tells certificate and name failures that reach it under other codes.
DownloadFailure transfer_failure_kind(CURLcode code, std::string_view message) {
  // The words searched for are lower case, so the message must be too.
  const std::string joined = lower(message);
  auto contains = [&](std::string_view word) { return joined.find(word) != std::string::npos; };
  // The order matters: a timeout is decided by its code before any words are looked at, and
  // certificate words are tried before name-lookup ones. A handshake error whose text says
  // "certificate has expired" thus becomes certificate although its code is a different one.
  if (code == CURLE_OPERATION_TIMEDOUT) return DownloadFailure::timed_out;
  if (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE ||
      contains("certificate") || contains("unknownissuer") || contains("invalidcertificate") ||
      contains("self-signed")) {
    return DownloadFailure::certificate;
  }
  if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY ||
      contains("dns") || contains("failed to lookup")) {
    return DownloadFailure::unresolved;
  }
  if (code == CURLE_COULDNT_CONNECT) return DownloadFailure::unconnected;
  return DownloadFailure::transfer;
}

std::string transfer_failure_text(DownloadFailure kind, const std::string& host,
                                  std::string_view message) {
  switch (kind) {
    case DownloadFailure::timed_out:
      return fmt::format(
          "Timed out downloading from {}. The connection may be too slow or throttled for a file "
          "this size \u2014 retrying will resume where it stopped.",
          host);
    case DownloadFailure::certificate:
      return fmt::format(
          "TLS certificate rejected for {0}. This network is most likely inspecting HTTPS "
          "traffic with its own certificate authority. Ask IT to exempt {0} from inspection, or "
          "download the models on another network.",
          host);
    case DownloadFailure::unresolved:
      return fmt::format(
          "Could not resolve {0}. A DNS filter on this network is most likely blocking it. Ask "
          "IT to allow {0}, or download the models on another network.",
          host);
    case DownloadFailure::unconnected:
      return fmt::format(
          "Could not connect to {0}. A firewall or proxy on this network is most likely "
          "blocking it. Ask IT to allow {0}, or download the models on another network.",
          host);
    // Kinds without advice of their own fall through to a text that quotes libcurl's message.
    default:
      break;
  }
  return fmt::format("Download from {} failed: {}", host, message);
}

Error describe_download_error(std::string_view url, CURLcode code, std::string_view detail) {
  // The general text for the code comes first and the request's own detail after it;
  // transfer_failure_kind searches both.
  std::string message = curl_easy_strerror(code);
  if (!detail.empty()) message += ": " + std::string(detail);
  const DownloadFailure kind = transfer_failure_kind(code, message);
  Error failure(transfer_failure_text(kind, url_host(url), message));
  failure.detail = kind;
  return failure;
}

DownloadFailure http_status_kind(long status) {
  switch (status) {
    case 404:
      return DownloadFailure::missing;
    case 403:
    // Grouped because describe_http_status blames the network for these three, not the server.
    case 407:
    case 451:
      return DownloadFailure::refused;
    default:
      return DownloadFailure::http_error;
  }
}

// The blocking part of a download: request, response checks, streaming into the partial file
// with hashing, verification and rename. Runs on its own thread.
class Transfer {
 public:
  // partial_ is computed from final_, and events_ from request_, because the parameters have been
  // moved from by then. Members are initialised in declaration order, so that order must stay.
  Transfer(const ModelSpec& spec, fs::path final_path, std::string url, DownloadRequest request)
      : spec_(spec),
        final_(std::move(final_path)),
        partial_(partial_path(final_)),
        url_(std::move(url)),
        request_(std::move(request)),
        events_(request_.events.get()) {}

  Result<Transferred> run() {
    // Another process (a second mode of the program) may be fetching the same file: the partial
    // file is locked for as long as it is being written.
    fd_.reset(::open(partial_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (fd_.get() < 0) return fail_as(DownloadFailure::local_file, file_failure("open"));
    // LOCK_NB makes a second attempt fail at once instead of blocking its thread. The lock belongs
    // to the open file and ends when that is closed, also if the process dies.
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
      return fail_as(
          DownloadFailure::already_running,
          fmt::format("Another download of {} is already running. Wait for it to finish.",
                      spec_.filename));
    }
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) {
      return fail_as(DownloadFailure::local_file, file_failure("open"));
    }
    // The open does not truncate, so what an earlier attempt left counts as already fetched. The
    // size is read after locking, when no other download holding to the lock can be growing the
    // file.
    offset_ = static_cast<std::uint64_t>(st.st_size);

    auto result = perform();
    // A partial file this attempt created and never wrote to is not kept.
    if (!result && ::fstat(fd_.get(), &st) == 0 && st.st_size == 0) ::unlink(partial_.c_str());
    return result;
  }

 private:
  // "{step} {partial file}: {errno text}".
  std::string file_failure(std::string_view step) const {
    // Reads errno, so it must be called straight after the call that failed.
    return fmt::format("{} {}: {}", step, partial_.string(), errno_text(errno));
  }

  Result<Transferred> perform() {
    util::CurlEasy curl;
    if (!curl) return fail("build http client: curl_easy_init failed");
    curl_ = curl.get();
    TRY(configure(curl.get()));

    CURLcode code = curl_easy_perform(curl.get());
    // Checked first: when the body callback stops the transfer, libcurl reports only a write
    // error, and the real cause is in own_error_.
    if (own_error_) return fail(*own_error_);
    if (code == CURLE_ABORTED_BY_CALLBACK && request_.stop.stop_requested()) {
      return fail_as(
          DownloadFailure::cancelled,
          fmt::format("The download of {} was cancelled; it resumes on the next attempt.",
                      spec_.filename));
    }
    if (code != CURLE_OK) return fail(describe_download_error(url_, code, curl.error_detail()));
    // Without this an empty 404 reply would skip the status check and go on to finish.
    if (!prepared_) {
      // A response without a body never reached the write callback.
      TRY(prepare(curl_));
    }
    return finish();
  }

  Status configure(CURL* curl) {
    // curl_easy_setopt is variadic and converts nothing, so numbers must arrive as long; hence the
    // 0L and 1L below.
    auto set = [&](CURLoption option, auto value) -> Status {
      CURLcode code = curl_easy_setopt(curl, option, value);
      if (code != CURLE_OK)
        return fail("build http client: " + std::string(curl_easy_strerror(code)));
      return {};
    };
    user_agent_ = std::string("tolvanmere-offline/") + TOLVANMERE_APP_VERSION;
    // With 1000 bytes on disk this is "1000-": from byte 1000, the first one missing, to the end.
    range_ = std::to_string(offset_) + "-";
    // Plain http is accepted only for the loopback source that check_model_source let through,
    // and such a source is not followed elsewhere; redirects of an https source stay on https.
    const bool plain_http = url_.starts_with("http://");
    // NOSIGNAL is set because the transfer runs off the main thread, and NOPROGRESS must be 0 or
    // on_progress is never called. Less than one byte a second for kStallSeconds ends as a
    // timeout. No option turns HTTP error statuses into libcurl errors, so they reach prepare; so
    // does a redirect from a plain http source, which ends there as http_error.
    Status steps[] = {
        set(CURLOPT_URL, url_.c_str()),
        set(CURLOPT_USERAGENT, user_agent_.c_str()),
        set(CURLOPT_TIMEOUT, kTotalTimeLimitSeconds),
        set(CURLOPT_LOW_SPEED_LIMIT, 1L),
        set(CURLOPT_LOW_SPEED_TIME, kStallSeconds),
        set(CURLOPT_NOSIGNAL, 1L),
        set(CURLOPT_FOLLOWLOCATION, plain_http ? 0L : 1L),
        set(CURLOPT_MAXREDIRS, kMaxRedirects),
        set(CURLOPT_PROTOCOLS_STR, plain_http ? "http" : "https"),
        set(CURLOPT_REDIR_PROTOCOLS_STR, "https"),
        set(CURLOPT_HEADERFUNCTION, &Transfer::on_header),
        set(CURLOPT_HEADERDATA, this),
        set(CURLOPT_WRITEFUNCTION, &Transfer::on_body),
        set(CURLOPT_WRITEDATA, this),
        set(CURLOPT_NOPROGRESS, 0L),
        set(CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress),
        set(CURLOPT_XFERINFODATA, this),
    };
    for (Status& step : steps) {
      if (!step) return step;
    }
    // The range is asked for only when resuming; at offset 0 the plain request brings the whole
    // file.
    if (offset_ > 0) return set(CURLOPT_RANGE, range_.c_str());
    return {};
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    // The data is not null-terminated, so its length comes from the two counts.
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) t->content_range_.reset();  // a new response (redirects)
    constexpr std::string_view kName = "content-range:";
    // Header names are case-insensitive in HTTP, hence the lower-casing; trimming the value also
    // removes the line end.
    if (line.size() > kName.size() && lower(line.substr(0, kName.size())) == kName) {
      t->content_range_ = std::string(util::trim_unicode_space(line.substr(kName.size())));
    }
    // Any other count would make libcurl abort the transfer.
    return size * count;
  }

  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(self);
    // Non-zero makes libcurl stop with CURLE_ABORTED_BY_CALLBACK. It calls this also while no data
    // flows, so a stop request need not wait for the next chunk.
    return t->request_.stop.stop_requested() ? 1 : 0;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::size_t length = size * count;
    // By the first body chunk the response's status and headers are in, so prepare can judge them
    // before a byte is written.
    if (!t->prepared_) {
      if (auto ready = t->prepare(t->curl_); !ready) {
        // Kept for perform, since libcurl hands back only an error code.
        t->own_error_ = ready.error();
        return CURL_WRITEFUNC_ERROR;
      }
    }
    if (auto written = t->accept(data, length); !written) {
      t->own_error_ = written.error();
      return CURL_WRITEFUNC_ERROR;
    }
    return length;
  }

  // The response head has arrived: check the status and set the file up for the body.
  Status prepare(CURL* curl) {
    // Set before the checks, so a prepare that fails is not run a second time.
    prepared_ = true;
    if (!curl) return fail("build http client: no transfer handle");
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // libcurl reports -1 when the reply names no length.
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);

    // 416 means the requested start lies at or beyond the end of the server's file. With 1159960
    // bytes on disk and a file of just that length, "1159960-" asks for nothing that exists.
    // Removing the partial file lets the retry start at byte 0.
    if (status == 416) {
      ::unlink(partial_.c_str());
      return fail_as(
          DownloadFailure::stale_partial,
          fmt::format("Discarded a stale partial download for {}. Retry to start a fresh download.",
                      spec_.filename));
    }
    if (status < 200 || status > 299) {
      return fail_as(http_status_kind(status), describe_http_status(url_, status));
    }

    // A server may ignore the range and send 200 with the whole file; that is handled below as a
    // fresh start.
    const bool resumed = status == 206 && offset_ > 0;
    if (resumed) {
      // The body must continue exactly where the partial file ends.
      std::uint64_t start = 0;
      bool parsed = false;
      if (content_range_ && content_range_->starts_with("bytes ")) {
        const std::string value = content_range_->substr(6);
        char* end = nullptr;
        // From "bytes 1000-4999/5000" this reads 1000 and stops at the dash; a value without
        // digits leaves end at its beginning and fails the test.
        start = std::strtoull(value.c_str(), &end, 10);
        parsed = end != value.c_str() && *end == '-';
      }
      // Bytes appended at the wrong position would otherwise show only as a checksum mismatch
      // after the whole transfer.
      if (!parsed || start != offset_) {
        return fail_as(DownloadFailure::bad_resume,
                       fmt::format("Download from {} failed: the server resumed {} at another "
                                   "position than byte {}.",
                                   url_host(url_), spec_.filename, offset_));
      }
    }
    const std::uint64_t limit = published_file_size(spec_);
    if (length >= 0) {
      // The length of a resumed reply covers just the missing part: 4000 announced bytes after
      // 1000 on disk make 5000.
      expected_total_ = static_cast<std::uint64_t>(length) + (resumed ? offset_ : 0);
      // A smaller total is let through here; the digest check in finish settles it.
      if (expected_total_ > limit) {
        return fail_as(
            DownloadFailure::too_large,
            fmt::format(
                "Download from {} failed: the server offers {} bytes for {}, but the file has {} "
                "bytes.",
                url_host(url_), expected_total_, spec_.filename, limit));
      }
    } else {
      // Without an announced length the known size still caps the body in accept.
      expected_total_ = limit;
    }

    if (resumed) {
      log_download_info(
          events_, fmt::format("resuming {} ({}) at {} bytes", spec_.label, spec_.id, offset_));
      // The digest must cover the file from byte 0, but the hash state of the earlier attempt is
      // gone, so the kept bytes are read again. Reading them also moves the file position to
      // offset_, where accept then writes.
      std::vector<char> buffer(kRehashBuffer);
      if (::lseek(fd_.get(), 0, SEEK_SET) < 0) {
        return fail_as(DownloadFailure::local_file, file_failure("read"));
      }
      std::uint64_t hashed = 0;
      while (hashed < offset_) {
        ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail_as(DownloadFailure::local_file, file_failure("read"));
        if (n == 0) break;
        sha_.update(buffer.data(), static_cast<std::size_t>(n));
        hashed += static_cast<std::uint64_t>(n);
      }
      // Less if the file shrank, more if it grew; either way the hash no longer describes the
      // first offset_ bytes.
      if (hashed != offset_) {
        return fail_as(
            DownloadFailure::local_file,
            fmt::format("read {}: the file changed while it was read", partial_.string()));
      }
      received_ = offset_;
    } else {
      // ftruncate leaves the file position alone, so it is set to 0 separately. sha_ has seen
      // nothing yet and matches the emptied file.
      if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) < 0) {
        return fail_as(DownloadFailure::local_file, file_failure("open"));
      }
      received_ = 0;
    }
    // One second exceeds kProgressInterval, so the first chunk reports progress at once.
    last_event_ = Clock::now() - std::chrono::seconds(1);
    return {};
  }

  Status accept(const char* data, std::size_t length) {
    // Tested before writing, so no byte beyond the limit reaches the disk. With 5000 expected and
    // 4000 received, a chunk of 1500 is refused whole.
    if (received_ + length > expected_total_) {
      // The server sends more than the file it announced (or than the model file has): nothing
      // of this reply can be trusted, so the partial file goes too.
      fd_.reset();
      ::unlink(partial_.c_str());
      return fail_as(
          DownloadFailure::too_large,
          fmt::format(
              "Download from {} failed: the server sent more than the expected {} bytes for {}.",
              url_host(url_), expected_total_, spec_.filename));
    }
    if (const int error = util::write_all(fd_.get(), std::string_view(data, length)); error != 0) {
      return fail(write_failure("write chunk", error));
    }
    // Hash and count follow a successful write, so sha_, received_ and the file describe the same
    // bytes.
    sha_.update(data, length);
    received_ += length;
    const auto now = Clock::now();
    if (now - last_event_ >= kProgressInterval) {
      const auto& scope = request_.scope;
      // In a bundle the figure covers the whole bundle: with 4236104 of 106602824 bytes finished
      // and 51183360 received of the next file, it is about 52 percent.
      const std::uint64_t numerator = received_ + (scope ? scope->finished_bytes : 0);
      const std::uint64_t denominator = scope ? scope->total_bytes : expected_total_;
      emit_download_progress(events_, scope ? std::string_view(scope->model_id) : spec_.id,
                             progress_percent(numerator, denominator));
      last_event_ = now;
    }
    return {};
  }

  Result<Transferred> finish() {
    // Flushed before the rename, so that after a crash the final name does not stand for data that
    // never reached the disk.
    if (::fsync(fd_.get()) != 0) return fail(write_failure("flush", errno));
    // release gives up ownership, so the result of close is checked here and the destructor does
    // not close again.
    if (::close(fd_.release()) != 0) return fail(write_failure("flush", errno));
    std::string digest = sha_.hex();
    // is_hex_digest lets capitals through, so the expected digest is lowered before the
    // comparison.
    if (lower(spec_.sha256) != digest) {
      ::unlink(partial_.c_str());
      // The partial file is gone by now, because a resume would build on the same wrong bytes.
      return fail_as(DownloadFailure::checksum_mismatch,
                     fmt::format("sha256 mismatch for {}: expected {}, got {}", spec_.filename,
                                 spec_.sha256, digest));
    }
    std::error_code ec;
    // Replaces a damaged file of that name in one step, so a reader finds either the old file or
    // the new one.
    fs::rename(partial_, final_, ec);
    if (ec) return fail(write_failure("rename", ec.value()));
    // The new name is recorded in the folder, so the folder is flushed too. Failure is ignored
    // here: the file itself is already complete.
    if (int dir = ::open(final_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return Transferred{received_, std::move(digest)};
  }

  // The entry must outlive the transfer, as catalogue entries do. It must also be the catalogue's
  // own, because published_file_size goes by its address.
  const ModelSpec& spec_;
  fs::path final_;
  fs::path partial_;
  std::string url_;
  DownloadRequest request_;
  events::EventEmitter* events_;
  util::UniqueFd fd_;
  CURL* curl_ = nullptr;  // the handle of the running request, for the callbacks
  // Length of the partial file when the attempt began; 0 means no range is asked for.
  std::uint64_t offset_ = 0;
  std::uint64_t received_ = 0;
  // The most bytes the file may reach, kept ones included; set by prepare and enforced by accept.
  std::uint64_t expected_total_ = 0;
  bool prepared_ = false;
  std::optional<Error> own_error_;
  // Belongs to the latest response only; on_header clears it at each status line.
  std::optional<std::string> content_range_;
  std::string user_agent_;
  std::string range_;
  util::Sha256 sha_;
  Clock::time_point last_event_{};
};

std::string not_downloadable_hint(const ModelSpec& spec, const fs::path& dir) {
  return fmt::format("Place the file {} in {} yourself to use it.", spec.filename, dir.string());
}

}  // namespace

// Takes either letter case. An empty digest fails the length test, which is how an entry without
// one is kept from being downloaded.
bool is_hex_digest(std::string_view digest) {
  return digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

std::shared_ptr<util::AsyncRwLock> DownloadLocks::of(const std::string& final_path) {
  // Guards the map only and is released on return, before the caller waits on the lock it got. A
  // new path starts with an empty pointer, filled on first use; the shared pointer keeps the lock
  // alive for its holders.
  std::lock_guard guard(mutex_);
  auto& lock = locks_[final_path];
  if (!lock) lock = std::make_shared<util::AsyncRwLock>();
  return lock;
}

// A base set in the environment replaces the built-in one; a value that is blank or not valid
// UTF-8 counts as unset. The address is not judged here: download_model_spec passes it to
// check_model_source.
std::optional<std::string> model_download_url(const ModelSpec& spec) {
  std::string base;
  if (const char* value = std::getenv(kModelBaseUrlVariable);
      value && util::json_strict::valid_utf8(value)) {
    base = std::string(util::trim_unicode_space(value));
    while (!base.empty() && base.back() == '/') base.pop_back();
  }
  if (base.empty()) {
    if (spec.url.empty()) return std::nullopt;
    return std::string(spec.url);
  }
  // An entry without a built-in address is looked for directly under the base by its local file
  // name.
  if (spec.url.empty()) return base + "/" + std::string(spec.filename);
  // The added slash stops the base from matching a longer server name that merely begins alike; a
  // size above 1 means a base was built in.
  const std::string built_in = std::string(built_in_model_base_url()) + "/";
  if (built_in.size() > 1 && spec.url.starts_with(built_in)) {
    // Keeps the slash: with a base of 20 characters built_in has 21, and the part from position 20
    // on begins with "/".
    return base + std::string(spec.url.substr(built_in.size() - 1));
  }
  return std::string(spec.url);
}

Status check_model_source(std::string_view url) {
  const std::string host = url_host(url);
  const bool https = url.starts_with("https://");
  const bool http = url.starts_with("http://");
  // url_host leaves a user part before "@" in the host, so such an address is refused here. The
  // schemes are matched in lower case only.
  if (host.empty() || host.find('@') != std::string::npos || (!https && !http)) {
    return fail_as(
        DownloadFailure::bad_source,
        fmt::format(
            "The model source {} is not a usable address: it must start with https:// and name a "
            "server.",
            url));
  }
  if (http) {
    std::string name = host;
    // Brackets come first, since cutting "[::1]" at its last colon would split the address.
    // "[::1]:8080" becomes "[::1]" and "localhost:8080" becomes "localhost"; without a "]" npos +
    // 1 is 0, and the empty name is refused.
    if (name.starts_with("[")) {
      name = name.substr(0, name.find(']') + 1);
    } else if (auto colon = name.rfind(':'); colon != std::string::npos) {
      name.resize(colon);
    }
    if (name != "127.0.0.1" && name != "localhost" && name != "[::1]") {
      return fail_as(
          DownloadFailure::bad_source,
          fmt::format(
              "The model source {} uses plain http. Models are fetched over https only (plain http "
              "is accepted for a server on this computer).",
              url));
    }
  }
  return {};
}

fs::path partial_path(const fs::path& final_path) {
  fs::path partial = final_path;
  // Only the last extension is replaced: parakeet-orvex-encoder.onnx becomes
  // parakeet-orvex-encoder.partial, and parakeet-orvex-encoder.onnx.data becomes
  // parakeet-orvex-encoder.onnx.partial. Two file names that differ in their last extension alone
  // would share one partial file.
  if (final_path.has_extension()) {
    partial.replace_extension("partial");
  } else {
    partial += ".partial";
  }
  return partial;
}

std::string format_byte_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr std::array<std::string_view, 4> kUnits{"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // The second test stops at TB, the last unit. 524288000 bytes are divided twice and print as
  // "500.0 MB".
  while (value >= 1024.0 && unit + 1 < kUnits.size()) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

std::string url_host(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  std::string_view rest = url.substr(scheme + 3);
  // Either search may find nothing and give npos; min then takes the other one, or the whole rest.
  // A port stays in, so "host:8080/file" yields "host:8080".
  return std::string(rest.substr(0, std::min(rest.find('/'), rest.find("://"))));
}

std::string describe_http_status(std::string_view url, long status) {
  const std::string host = url_host(url);
  switch (status) {
    case 403:
      return host +
             " returned 403 Forbidden. A web filter or proxy is most likely blocking this download "
             "rather than the server refusing it.";
    case 404:
      return host + " returned 404 \u2014 the model file is missing from the server.";
    case 407:
      return host +
             " returned 407: this network requires proxy authentication before it will allow the "
             "download.";
    case 451:
      return host + " returned 451: access blocked by network policy.";
    default:
      break;
  }
  return fmt::format("Download from {} failed with HTTP {}.", host, status);
}

std::uint64_t available_disk_space(const fs::path& path) {
  std::error_code ec;
  fs::path probe = path;
  // The file and even its folder may not exist yet, so the nearest existing ancestor is measured.
  // The root is its own parent, which ends the walk.
  while (!probe.empty() && !fs::exists(probe, ec)) {
    if (probe == probe.parent_path()) break;
    probe = probe.parent_path();
  }
  if (probe.empty() || !fs::exists(probe, ec)) probe = "/";
  if (!fs::is_directory(probe, ec)) probe = probe.parent_path();
  struct statvfs info {};
  if (::statvfs(probe.c_str(), &info) != 0) return 0;
  // f_bavail leaves out blocks reserved for the superuser and counts in units of f_frsize.
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

Status check_free_space(const ModelSpec& spec, std::uint64_t free_bytes) {
  // available_disk_space gives 0 when the query fails, and an unknown amount does not block a
  // download.
  if (free_bytes == 0) return {};
  // Bytes already in a partial file are not subtracted. For pii_tokenizer this is 16781584 +
  // 524288000 = 541069584; that much free passes, one byte less does not.
  const std::uint64_t need = spec.size_bytes + kSafetyMargin;
  if (free_bytes >= need) return {};
  return fail_as(DownloadFailure::no_room,
                 fmt::format("Not enough disk space for {}: needs {} (with safety margin), only {} "
                             "free.",
                             spec.label, format_byte_size(need), format_byte_size(free_bytes)));
}

double progress_percent(std::uint64_t numerator, std::uint64_t denominator) {
  if (denominator == 0) return 0.0;
  // Capped because size_bytes can be rounded down: whisper_large_v3_turbo delivers 574041195 bytes
  // against 547000000, which would give 104.9.
  return std::min(100.0, static_cast<double>(numerator) / static_cast<double>(denominator) * 100.0);
}

void log_download_info(events::EventEmitter* events, std::string_view message) {
  if (events) {
    events::emit_log_info(*events, message, std::nullopt);
  } else {
    log::info(kLogTarget, message);
  }
}

void emit_download_progress(events::EventEmitter* events, std::string_view model_id,
                            double percent) {
  if (!events) return;
  events::emit_transcription_event(*events,
                                   events::DownloadProgress{std::string(model_id), percent});
}

namespace {

// The length of a file that needs no download; a file cut short or damaged is fetched again and
// replaced.
std::optional<std::uintmax_t> installed_file_size(const ModelSpec& spec, const fs::path& path) {
  if (model_file_state(path, required_file_size(spec)) != ModelFileState::ready) {
    return std::nullopt;
  }
  return complete_model_file_size(path);
}

}  // namespace

// spec is held by reference across suspensions and by the download thread, so it must be a
// catalogue entry and not a temporary.
asio::awaitable<Result<DownloadedModel>> download_model_spec(std::shared_ptr<DownloadLocks> locks,
                                                             const ModelSpec& spec,
                                                             DownloadRequest request) {
  auto dir = models_dir();
  if (!dir) co_return fail_as(DownloadFailure::local_file, std::move(dir.error()));
  const fs::path final_path = *dir / spec.filename;

  // One download per file at a time: a second caller waits here and then finds the file.
  auto lock = locks->of(final_path.string());
  auto guard = co_await lock->lock();

  if (auto size = installed_file_size(spec, final_path)) {
    // An empty digest and 0 ms in the result show that nothing was fetched.
    co_return DownloadedModel{std::string(spec.id), final_path.string(), *size, "", 0};
  }
  // Refused before any request, because finish would have nothing to compare the file with.
  if (!is_hex_digest(spec.sha256)) {
    co_return fail_as(
        DownloadFailure::no_checksum,
        fmt::format(
            "{} has no published checksum, so it is not downloaded: a file that cannot be verified "
            "could be anything. {}",
            spec.label, not_downloadable_hint(spec, *dir)));
  }
  // Written from the program's own bytes without a request. The size is then read from the folder,
  // as the install returns none.
  if (comes_with_program(spec.id)) {
    if (auto installed = install_bundled_models(); !installed) {
      co_return fail_as(DownloadFailure::local_file, std::move(installed.error()));
    }
    if (auto size = installed_file_size(spec, final_path)) {
      co_return DownloadedModel{std::string(spec.id), final_path.string(), *size, "", 0};
    }
    co_return fail_as(DownloadFailure::not_installed,
                      fmt::format("{} could not be installed in {}.", spec.label, dir->string()));
  }
  auto url = model_download_url(spec);
  if (!url) {
    co_return fail_as(DownloadFailure::no_download,
                      fmt::format("{} has no published download. {}", spec.label,
                                  not_downloadable_hint(spec, *dir)));
  }
  CO_TRY(check_model_source(*url));
  CO_TRY(check_free_space(spec, available_disk_space(final_path)));

  const auto started = Clock::now();
  events::EventEmitter* events = request.events.get();
  log_download_info(events, fmt::format("downloading {} ({}) from {}", spec.label, spec.id, *url));
  const auto& scope = request.scope;
  const std::string_view progress_id = scope ? std::string_view(scope->model_id) : spec.id;
  emit_download_progress(events, progress_id,
                         scope ? progress_percent(scope->finished_bytes, scope->total_bytes) : 0.0);

  // Copies for the progress events after the transfer.
  const std::string progress_model(progress_id);
  const std::optional<BundleProgress> scope_copy = scope;
  auto transfer = [&spec, final_path, url = *url, request = std::move(request)]() mutable {
    // Created inside the thread's function and never moved, because libcurl holds its address for
    // the callbacks.
    Transfer t(spec, final_path, std::move(url), std::move(request));
    return t.run();
  };
  CO_TRY_INTO(Transferred done,
              co_await run_on_own_thread<Result<Transferred>>(std::move(transfer)));

  const auto wall_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
  double last = done.received > 0 ? 100.0 : 0.0;
  if (scope_copy) {
    // In a bundle the figure is a share of the whole, so it continues from the files finished
    // before this one.
    last = progress_percent(scope_copy->finished_bytes + done.received, scope_copy->total_bytes);
  }
  emit_download_progress(events, progress_model, last);
  log_download_info(
      events, fmt::format("downloaded {} ({}, {}, {} bytes, sha256={}, {} ms)", spec.label, spec.id,
                          spec.filename, done.received, done.digest, wall_ms));
  co_return DownloadedModel{std::string(spec.id), final_path.string(), done.received,
                            std::move(done.digest), wall_ms};
}

asio::awaitable<Result<DownloadedModel>> download_model_file(std::shared_ptr<DownloadLocks> locks,
                                                             std::string id,
                                                             DownloadRequest request) {
  auto spec = find_model_spec(id);
  if (!spec) co_return fail(ErrorCode::not_found, "unknown model " + id);
  co_return co_await download_model_spec(std::move(locks), spec->get(), std::move(request));
}

asio::awaitable<Result<DownloadedModel>> download_model_bundle(std::shared_ptr<DownloadLocks> locks,
                                                               std::string model_id,
                                                               DownloadRequest request) {
  auto bundle = model_bundle(model_id);
  if (bundle.empty()) co_return fail(ErrorCode::not_found, "unknown model " + model_id);
  std::uint64_t total = 0;
  // total and finished both add up size_bytes, so they meet exactly after the last file; a file
  // already installed counts in both.
  for (const ModelSpec& spec : bundle) total += spec.size_bytes;
  std::uint64_t finished = 0;
  std::optional<DownloadedModel> first;
  for (const ModelSpec& spec : bundle) {
    DownloadRequest one{request.events, BundleProgress{model_id, finished, total}, request.stop};
    // The first failure ends the bundle. Files finished before it stay, and a new attempt passes
    // over those that are ready.
    CO_TRY_INTO(DownloadedModel done, co_await download_model_spec(locks, spec, std::move(one)));
    // The first entry is the model itself, so the caller gets its path and not a companion's.
    if (!first) first = std::move(done);
    finished += spec.size_bytes;
  }
  co_return std::move(*first);
}

// Counts in powers of 1000, unlike format_byte_size: 2497280736 gives "2.5 GB" and 190085487 gives
// "190 MB". Adding half a unit makes the integer division round to the nearest.
std::string download_size_text(std::uint64_t bytes) {
  if (bytes >= 1'000'000'000) return fmt::format("{:.1f} GB", static_cast<double>(bytes) / 1e9);
  if (bytes >= 1'000'000) return fmt::format("{} MB", (bytes + 500'000) / 1'000'000);
  return fmt::format("{} kB", (bytes + 500) / 1000);
}

std::uint64_t bundle_bytes_left(std::string_view model_id) {
  auto dir = models_dir();
  std::uint64_t left = 0;
  for (const ModelSpec& spec : model_bundle(model_id)) {
    // Without a models folder nothing can be found in place, so the full sizes count.
    if (!dir) {
      left += published_file_size(spec);
      continue;
    }
    const fs::path final_path = *dir / spec.filename;
    if (installed_file_size(spec, final_path)) continue;
    std::error_code ec;
    const std::uint64_t total = published_file_size(spec);
    const auto have = fs::file_size(partial_path(final_path), ec);
    // A partial file of full length or more cannot be continued, so the whole size counts again.
    // With 500000 of 1159960 bytes present, 659960 are left.
    left += ec || have >= total ? total : total - have;
  }
  return left;
}

namespace {

// What went wrong in the user's words, and whether "Try again" starts the file afresh (the part
// downloaded so far was thrown away).
struct PlainCause {
  // A clause set after "did not download:", so it starts in lower case and has no full stop.
  std::string_view what;
  bool restarts = false;
};

// A failure without a kind: one this program did not foresee.
constexpr PlainCause kUnforeseen{
    "it stopped on a failure this program did not expect, which its log records"};

// Empty for the failures whose own text already speaks plainly and names no address.
std::optional<PlainCause> plain_cause(std::optional<DownloadFailure> kind) {
  if (!kind) return kUnforeseen;
  // There is no default case, so a compiler can warn about a new kind without a sentence.
  switch (*kind) {
    case DownloadFailure::checksum_mismatch:
    case DownloadFailure::too_large:
      return PlainCause{"the file that arrived was not the published one, so it was thrown away",
                        true};
    case DownloadFailure::stale_partial:
      return PlainCause{
          "the part downloaded earlier no longer matched the server's file, so it was thrown "
          "away",
          true};
    case DownloadFailure::missing:
      return PlainCause{"the download server does not have this file right now"};
    case DownloadFailure::refused:
      return PlainCause{
          "the download was refused, most likely by a filter or proxy on this network"};
    case DownloadFailure::http_error:
      return PlainCause{"the download server answered with an error"};
    case DownloadFailure::timed_out:
      return PlainCause{"the connection stalled"};
    case DownloadFailure::certificate:
    case DownloadFailure::unresolved:
    case DownloadFailure::unconnected:
      return PlainCause{"the download server could not be reached from this network"};
    case DownloadFailure::transfer:
    case DownloadFailure::bad_resume:
    case DownloadFailure::cancelled:
      return PlainCause{"the connection broke off"};
    case DownloadFailure::bad_source:
      return PlainCause{"the download address set for models is not one this program accepts"};
    case DownloadFailure::local_file:
      return PlainCause{"the file could not be written to the models folder"};
    case DownloadFailure::no_room:
    case DownloadFailure::no_checksum:
    case DownloadFailure::no_download:
    case DownloadFailure::already_running:
    case DownloadFailure::not_installed:
      return std::nullopt;
  }
  return kUnforeseen;
}

}  // namespace

ErrorCode download_error_code(const Error& failure) {
  const std::optional<DownloadFailure> kind = failure.kind<DownloadFailure>();
  if (!kind) return failure.code;
  // Failures of the server or the connection become unavailable; the others keep their code, so a
  // full disk stays disk_full.
  switch (*kind) {
    case DownloadFailure::missing:
    case DownloadFailure::refused:
    case DownloadFailure::http_error:
    case DownloadFailure::timed_out:
    case DownloadFailure::certificate:
    case DownloadFailure::unresolved:
    case DownloadFailure::unconnected:
    case DownloadFailure::transfer:
      return ErrorCode::unavailable;
    default:
      return failure.code;
  }
}

std::string plain_download_error(std::string_view model_id, const Error& failure) {
  auto spec = find_model_spec(model_id);
  if (!spec) return failure.text();
  const std::optional<PlainCause> cause = plain_cause(failure.kind<DownloadFailure>());
  if (!cause) return failure.text();
  const std::string_view label = spec->get().label;
  // Counted after the failure, so a part that was thrown away is included again. With the id of a
  // bundle it covers the files of the whole bundle.
  const std::string left = download_size_text(bundle_bytes_left(model_id));
  // A full disk arrives as local_file, whose general sentence would not tell the user to make
  // room.
  if (failure.is(ErrorCode::disk_full)) {
    return fmt::format(
        "{} did not download: the disk that holds the models folder is full. {} still to fetch; "
        "make room on that disk, then Try again to continue where it stopped.",
        label, left);
  }
  // For llm with nothing on disk, a stalled connection gives "did not download: the connection
  // stalled. 2.5 GB still to fetch; Try again to continue where it stopped."
  return fmt::format("{} did not download: {}. {} still to fetch; Try again {}.", label,
                     cause->what, left,
                     cause->restarts ? "to download it afresh" : "to continue where it stopped");
}

}  // namespace tolvanmere::models
