/*
 * Serves local media files to the application's pages through a custom WebKit scheme, with single
 * byte ranges for seeking. The scheme callback checks the requesting page and starts a GTask,
 * whose worker thread decodes the address, asks the access function, works out the range and opens
 * the file. The ready callback then builds the WebKit response back on the main loop. One job
 * object carries the request to the worker and the answer back, and a bounded stream ends the body
 * at the last byte of the range.
 */
#include "platform/media_scheme.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "platform/web_bridge.hpp"
#include "platform/window_handles_gtk.hpp"
#include "util/log.hpp"
#include "util/path_text.hpp"
#include "util/text.hpp"

// A stream that ends after a set number of bytes of another stream: WebKit reads a response
// body to its end, and a range must stop at its last byte.
struct TolvanmereBoundedStream {
  // GObject needs the parent as the first member, because a pointer to the stream is also used as
  // a pointer to its parent.
  GInputStream parent;
  GInputStream* base;
  // Bytes still to be handed out; once it reaches zero, reads report the end of the stream even if
  // the file goes on.
  guint64 remaining;
};

struct TolvanmereBoundedStreamClass {
  GInputStreamClass parent_class;
};

// Defines the get_type function and the parent class pointer used below, and ties in the
// class_init and init functions by their name prefix, so those names must match.
G_DEFINE_TYPE(TolvanmereBoundedStream, tolvanmere_bounded_stream, G_TYPE_INPUT_STREAM)

static gssize tolvanmere_bounded_stream_read(GInputStream* stream, void* buffer, gsize count,
                                             GCancellable* cancellable, GError** error) {
  auto* self = reinterpret_cast<TolvanmereBoundedStream*>(stream);
  // With 100 bytes remaining and a buffer of 4096, 100 are asked for; the next read wants 0 and
  // returns 0, which means the end.
  const gsize wanted = static_cast<gsize>(std::min<guint64>(count, self->remaining));
  if (wanted == 0) return 0;
  const gssize read = g_input_stream_read(self->base, buffer, wanted, cancellable, error);
  // A short read lowers the count by what really came; an error, returned as -1, leaves it alone.
  if (read > 0) self->remaining -= static_cast<guint64>(read);
  return read;
}

static gboolean tolvanmere_bounded_stream_close(GInputStream* stream, GCancellable* cancellable,
                                                GError** error) {
  auto* self = reinterpret_cast<TolvanmereBoundedStream*>(stream);
  return g_input_stream_close(self->base, cancellable, error);
}

// GInputStream closes itself during dispose, which calls the close function above and needs the
// base, so the reference is dropped only here, in the later finalize step.
static void tolvanmere_bounded_stream_finalize(GObject* object) {
  g_clear_object(&reinterpret_cast<TolvanmereBoundedStream*>(object)->base);
  G_OBJECT_CLASS(tolvanmere_bounded_stream_parent_class)->finalize(object);
}

static void tolvanmere_bounded_stream_class_init(TolvanmereBoundedStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = tolvanmere_bounded_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = tolvanmere_bounded_stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = tolvanmere_bounded_stream_close;
}

// With nothing remaining a read returns before it touches the null base. The bounded function
// fills in both fields right after creation.
static void tolvanmere_bounded_stream_init(TolvanmereBoundedStream* self) {
  self->base = nullptr;
  self->remaining = 0;
}

namespace tolvanmere::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tolvanmere_offline_lib::platform";

// Header fields trim their optional white space: spaces and tabs.
std::string_view trim(std::string_view text) {
  return util::trim_ascii(text, " \t");
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Overflow is kept apart from invalid text because a number too large for 64 bits still has a
// meaning in a range: as a last position or a suffix length it just reaches past the file.
struct Number {
  bool valid = false;
  bool overflow = false;
  std::uint64_t value = 0;
};

Number read_number(std::string_view text) {
  Number number;
  // from_chars stops at the first character it cannot use and would read "12x" as 12, so all
  // characters are checked first.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
      })) {
    return number;
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number.value);
  number.valid = true;
  number.overflow = ec == std::errc::result_out_of_range;
  return number;
}

RangeRequest unsatisfiable() {
  return {RangeRequest::Kind::unsatisfiable};
}

RangeRequest partial(std::uint64_t first, std::uint64_t last) {
  return {RangeRequest::Kind::partial, first, last};
}

std::pair<std::string, std::string> header(std::string name, std::string value) {
  return {std::move(name), std::move(value)};
}

// The app's pages read media across origins; without these the page sees neither the bytes nor
// why a request failed.
std::vector<std::pair<std::string, std::string>> cors_headers() {
  return {header("Access-Control-Allow-Origin", std::string(kAppOrigin)),
          header("Access-Control-Expose-Headers", "Accept-Ranges, Content-Length, Content-Range")};
}

// Leaves the file path empty, which tells the worker to open nothing and the final step to send
// the body text.
MediaAnswer error_answer(int status, std::string text) {
  MediaAnswer answer;
  answer.status = status;
  answer.content_type = "text/plain; charset=utf-8";
  answer.headers = cors_headers();
  answer.body = std::move(text);
  return answer;
}

}  // namespace

RangeRequest parse_range(std::string_view header_value, std::uint64_t size) {
  const std::string_view text = trim(header_value);
  const size_t equals = text.find('=');
  // No header, no equals sign or another unit than bytes means the range is ignored and the whole
  // file is served, not that the request fails.
  if (text.empty() || equals == std::string_view::npos ||
      !iequals(trim(text.substr(0, equals)), "bytes")) {
    return {};
  }
  const std::string_view ranges = trim(text.substr(equals + 1));
  // Several ranges would need a multipart answer; the whole file serves them all.
  if (ranges.find(',') != std::string_view::npos) return {};
  // For "bytes=100-199" the dash is at 3, the first number is 100 and the last text is "199".
  const size_t dash = ranges.find('-');
  if (dash == std::string_view::npos) return unsatisfiable();
  const Number first = read_number(trim(ranges.substr(0, dash)));
  const std::string_view last_text = trim(ranges.substr(dash + 1));
  // The size - 1 further down would wrap round for an empty file, so no range reaches it with size
  // 0.
  if (size == 0) return unsatisfiable();
  if (dash == 0) {
    // "-N": the last N bytes.
    const Number suffix = read_number(last_text);
    // In a file of 2000 bytes "-500" gives 1500 to 1999, "-5000" gives the whole 0 to 1999, and
    // "-0" asks for nothing and is refused.
    if (!suffix.valid || (!suffix.overflow && suffix.value == 0)) return unsatisfiable();
    return partial(suffix.overflow || suffix.value >= size ? 0 : size - suffix.value, size - 1);
  }
  // Positions count from 0, so a first position equal to the size is already one past the last
  // byte.
  if (!first.valid || first.overflow || first.value >= size) return unsatisfiable();
  if (last_text.empty()) return partial(first.value, size - 1);
  const Number last = read_number(last_text);
  // The order is checked before the end is clamped: "200-100" is refused, while "1500-9999" in a
  // file of 2000 bytes becomes 1500 to 1999.
  if (!last.valid || (!last.overflow && last.value < first.value)) return unsatisfiable();
  return partial(first.value, last.overflow ? size - 1 : std::min(last.value, size - 1));
}

Result<fs::path> media_file_path(std::string_view uri) {
  // The slash is part of the check; without it an address that merely begins with the same
  // characters as the origin would pass.
  const std::string prefix = std::string(kMediaOrigin) + "/";
  if (!uri.starts_with(prefix)) {
    return fail(fmt::format("read media address {}: not the media origin", uri));
  }
  std::string_view encoded = uri.substr(prefix.size());
  // Query and fragment are cut off before unescaping, so a file name may contain a question mark
  // or hash as long as it is escaped, as in "%3F". With neither present the whole text is kept.
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  // Unescaping refuses broken escapes and an escaped NUL.
  std::unique_ptr<char, decltype(&g_free)> decoded(
      g_uri_unescape_segment(encoded.data(), encoded.data() + encoded.size(), nullptr), &g_free);
  if (!decoded) return fail(fmt::format("read media address {}: invalid escape", uri));
  // The slash after the origin went with the prefix, so the path must bring its own:
  // "%2Fmusic%2Fa.mp3" gives /music/a.mp3, while "music/a.mp3" stays relative and is refused.
  fs::path path(util::path_from_text(decoded.get()));
  if (!path.is_absolute())
    return fail(fmt::format("read media address {}: not an absolute path", uri));
  return path;
}

std::string media_content_type(const fs::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {".aac", "audio/aac"},
      {".avi", "video/x-msvideo"},
      {".flac", "audio/flac"},
      {".m4a", "audio/mp4"},
      {".m4v", "video/mp4"},
      {".mkv", "video/x-matroska"},
      {".mov", "video/quicktime"},
      {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},
      {".oga", "audio/ogg"},
      {".ogg", "audio/ogg"},
      {".ogv", "video/ogg"},
      {".opus", "audio/ogg"},
      {".wav", "audio/wav"},
      {".weba", "audio/webm"},
      {".webm", "video/webm"},
      {".wma", "audio/x-ms-wma"},
      {".wmv", "video/x-ms-wmv"},
  }};
  // Only the last extension counts, in any letter case: "talk.MP4" is video/mp4. The file's
  // contents are not looked at, and a name without a known extension gets the general binary type.
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [known, type] : kTypes) {
    if (extension == known) return std::string(type);
  }
  return "application/octet-stream";
}

MediaAnswer answer_media_request(std::string_view uri, std::string_view range_header,
                                 const MediaAccess& allowed) {
  auto path = media_file_path(uri);
  if (!path) return error_answer(400, path.error().text());
  std::error_code ec;
  // Resolves symbolic links and ".." parts, so the access function judges the file's real place
  // and not the name the page used. The resolved path is also the one opened later. A missing file
  // sets the error.
  const fs::path real = fs::canonical(*path, ec);
  // Missing files are refused like files outside the scope, so a page cannot probe for them.
  const std::string refused = fmt::format("serve media {}: refused", path->string());
  // The order matters: the access function is asked last, for an existing regular file, and when
  // it is empty everything is refused.
  if (ec || !fs::is_regular_file(real, ec) || !allowed || !allowed(real)) {
    return error_answer(403, refused);
  }
  const std::uint64_t size = fs::file_size(real, ec);
  if (ec) return error_answer(403, refused);

  MediaAnswer answer;
  answer.content_type = media_content_type(real);
  answer.headers = cors_headers();
  answer.headers.push_back(header("Accept-Ranges", "bytes"));
  const RangeRequest range = parse_range(range_header, size);
  switch (range.kind) {
    case RangeRequest::Kind::unsatisfiable:
      answer.status = 416;
      answer.content_type = "text/plain; charset=utf-8";
      answer.body =
          fmt::format("serve media {}: range {} not satisfiable", path->string(), range_header);
      answer.headers.push_back(header("Content-Range", fmt::format("bytes */{}", size)));
      break;
    case RangeRequest::Kind::partial:
      answer.status = 206;
      answer.file = real;
      answer.offset = range.first;
      // Both ends are included, hence the added 1: 1500 to 1999 is 500 bytes.
      answer.length = range.last - range.first + 1;
      answer.headers.push_back(
          header("Content-Range", fmt::format("bytes {}-{}/{}", range.first, range.last, size)));
      break;
    case RangeRequest::Kind::whole:
      answer.status = 200;
      answer.file = real;
      answer.length = size;
      break;
  }
  return answer;
}

namespace {

// Used by one thread at a time, so it has no lock: the main thread fills in the request, the
// worker adds answer, body or open error, and the main thread reads them after the task has
// returned.
struct MediaJob {
  std::string uri;
  std::string range;
  // Shared with the registration, so the function stays alive while a worker may still call it.
  std::shared_ptr<const MediaAccess> allowed;
  MediaAnswer answer;
  GInputStream* body = nullptr;
  std::string open_error;

  ~MediaJob() { g_clear_object(&body); }
};

// Takes over the caller's reference to the base; the stream's finalize gives it back.
GInputStream* bounded(GInputStream* base, std::uint64_t length) {
  auto* stream = static_cast<TolvanmereBoundedStream*>(
      g_object_new(tolvanmere_bounded_stream_get_type(), nullptr));
  stream->base = base;
  stream->remaining = length;
  return G_INPUT_STREAM(stream);
}

// Worker thread: the scope check may ask the library and the file is opened here, so the main
// loop never waits on the disk.
void prepare_answer(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<MediaJob*>(data);
  job->answer = answer_media_request(job->uri, job->range, *job->allowed);
  // Refusals and 416 answers carry text only, so there is nothing to open.
  if (job->answer.file.empty()) {
    g_task_return_boolean(task, TRUE);
    return;
  }
  GFile* file = g_file_new_for_path(job->answer.file.c_str());
  GError* error = nullptr;
  GFileInputStream* stream = g_file_read(file, nullptr, &error);
  g_object_unref(file);
  // Moves to the first byte of the range; the bounded stream counts bytes but does not skip any. A
  // failed seek drops the stream and so joins the path for a failed open.
  if (stream && job->answer.offset > 0 &&
      !g_seekable_seek(G_SEEKABLE(stream), static_cast<goffset>(job->answer.offset), G_SEEK_SET,
                       nullptr, &error)) {
    g_clear_object(&stream);
  }
  if (!stream) {
    job->open_error = error ? error->message : "unknown";
    g_clear_error(&error);
  } else {
    job->body = bounded(G_INPUT_STREAM(stream), job->answer.length);
  }
  // The task returns true even after a failed open, because failures travel in the job; the ready
  // callback therefore does not read the task's result.
  g_task_return_boolean(task, TRUE);
}

void finish_with_answer(WebKitURISchemeRequest* request, MediaJob& job) {
  MediaAnswer& answer = job.answer;
  // By now the answer may already say 200 or 206 with the file's headers, so an open failure
  // replaces it as a whole.
  if (!job.open_error.empty()) {
    log::warn(kTarget, "media file could not be read",
              {{"uri", job.uri}, {"error", job.open_error}});
    answer = error_answer(403, fmt::format("serve media {}: {}", job.uri, job.open_error));
  }
  GInputStream* stream = job.body;
  gint64 length = static_cast<gint64>(answer.length);
  GBytes* text = nullptr;
  if (!stream) {
    text = g_bytes_new(answer.body.data(), answer.body.size());
    stream = g_memory_input_stream_new_from_bytes(text);
    length = static_cast<gint64>(answer.body.size());
  } else {
    // The extra reference makes both branches own one, released at the end of this function; the
    // job's destructor drops its own.
    g_object_ref(stream);
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // Replacing instead of appending leaves one value for each of these two headers. The length is
  // that of the body sent, so for a range it is the range's length, not the file's.
  soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
  soup_message_headers_replace(headers, "Content-Length", std::to_string(length).c_str());
  // The response takes ownership of the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  if (text) g_bytes_unref(text);
}

void on_answer_ready(GObject*, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<WebKitURISchemeRequest*>(data);
  // The job belongs to the task and is deleted with it, so it must not be kept after this
  // callback.
  auto* job = static_cast<MediaJob*>(g_task_get_task_data(G_TASK(result)));
  finish_with_answer(request, *job);
  // Drops the reference taken when the task was created, which kept the request alive while the
  // worker ran.
  g_object_unref(request);
}

void refuse_request(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_media_request(WebKitURISchemeRequest* request, gpointer data) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  // Runs before any thread starts or any file is looked at; a request without a view or page
  // address is refused as well.
  if (!page || !is_app_origin(page)) {
    log::warn(kTarget, "media request refused: not from the application's pages",
              {{"uri", uri}, {"page", page ? page : ""}});
    refuse_request(request, fmt::format("serve media {}: refused outside the application", uri));
    return;
  }
  auto* job = new MediaJob;
  job->uri = uri;
  job->allowed = *static_cast<std::shared_ptr<const MediaAccess>*>(data);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    // Without a Range header the text stays empty, which parses as a request for the whole file.
    if (const char* range = soup_message_headers_get_one(headers, "Range")) job->range = range;
  }
  GTask* task = g_task_new(nullptr, nullptr, on_answer_ready, g_object_ref(request));
  g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<MediaJob*>(p); });
  g_task_run_in_thread(task, prepare_answer);
  // The running task holds its own reference until the ready callback has been called.
  g_object_unref(task);
}

}  // namespace

Status register_media_scheme(MediaAccess allowed) {
  WebKitWebContext* context = shell_web_context();
  if (!context) return fail("register media scheme: no window exists yet");
  const std::string scheme(kMediaScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure, so the app's secure pages may load from it; CORS-enabled, so they may fetch it.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // The scheme keeps a heap-allocated shared pointer as its user data, and the last argument
  // deletes it when WebKit drops the registration. Each job copies the pointer, so jobs under way
  // keep the access function beyond that.
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), on_media_request,
      new std::shared_ptr<const MediaAccess>(
          std::make_shared<const MediaAccess>(std::move(allowed))),
      [](gpointer p) { delete static_cast<std::shared_ptr<const MediaAccess>*>(p); });
  return {};
}

}  // namespace tolvanmere::platform
