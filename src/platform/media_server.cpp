#include "platform/media_server.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/web_bridge.hpp"
#include "util/log.hpp"

namespace tolvanmere::platform {
namespace {

constexpr std::string_view kTarget = "tolvanmere_offline_lib::platform";

constexpr gsize kChunkBytes = 256 * 1024;

// One request, shared by the main loop (which owns the message), the worker that prepares the
// answer and the reads that feed the body.
struct HttpJob {
  SoupServerMessage* message = nullptr;
  std::string uri;  // in the media scheme's form, for the shared answer
  std::string range;
  std::shared_ptr<const MediaAccess> allowed;
  MediaAnswer answer;
  GInputStream* stream = nullptr;  // at the answer's offset
  std::uint64_t remaining = 0;     // bytes of the answer still to read
  GCancellable* cancellable = g_cancellable_new();
  bool over = false;  // the message finished, or the player went away (it does on every seek)
  // The message's handlers that hold this job; taken off when it ends, which frees both.
  std::vector<gulong> handlers;

  ~HttpJob() {
    g_clear_object(&stream);
    g_object_unref(cancellable);
    g_object_unref(message);
  }
};
using JobRef = std::shared_ptr<HttpJob>;

gpointer hold(const JobRef& job) {
  return new JobRef(job);
}
void release(gpointer data, GClosure* = nullptr) {
  delete static_cast<JobRef*>(data);
}
HttpJob& job_of(gpointer data) {
  return **static_cast<JobRef*>(data);
}

void connect(const JobRef& job, const char* signal, GCallback callback) {
  job->handlers.push_back(
      g_signal_connect_data(job->message, signal, callback, hold(job), release, GConnectFlags(0)));
}

void on_end(SoupServerMessage* message, gpointer data) {
  HttpJob& job = job_of(data);
  job.over = true;
  g_cancellable_cancel(job.cancellable);
  for (gulong handler : std::exchange(job.handlers, {})) {
    g_signal_handler_disconnect(message, handler);
  }
}

// Worker thread: the scope check may ask the library and the file is opened here, so the main
// loop never waits on it.
void prepare_answer(GTask* task, gpointer, gpointer data, GCancellable*) {
  HttpJob& job = job_of(data);
  job.answer = answer_media_request(job.uri, job.range, *job.allowed);
  if (!job.answer.file.empty()) {
    GFile* file = g_file_new_for_path(job.answer.file.c_str());
    GError* error = nullptr;
    GFileInputStream* stream = g_file_read(file, nullptr, &error);
    g_object_unref(file);
    if (stream && job.answer.offset > 0 &&
        !g_seekable_seek(G_SEEKABLE(stream), static_cast<goffset>(job.answer.offset), G_SEEK_SET,
                         nullptr, &error)) {
      g_clear_object(&stream);
    }
    if (!stream) {
      log::warn(kTarget, "media file could not be read",
                {{"uri", job.uri}, {"error", error ? error->message : "unknown"}});
      g_clear_error(&error);
      MediaAnswer refused;
      refused.status = 403;
      refused.content_type = "text/plain; charset=utf-8";
      refused.headers = job.answer.headers;  // the page may still read why
      refused.body = fmt::format("serve media {}: unreadable", job.uri);
      job.answer = std::move(refused);
    } else {
      job.stream = G_INPUT_STREAM(stream);
      job.remaining = job.answer.length;
    }
  }
  g_task_return_boolean(task, TRUE);
}

void read_next(const JobRef& job);

// A read that fails or finds the file shorter than promised cannot change the answer any more:
// the connection is closed, so the player sees a cut response rather than wrong bytes.
void cut_off(HttpJob& job, const std::string& cause) {
  log::warn(kTarget, "media file read failed while serving", {{"uri", job.uri}, {"error", cause}});
  job.over = true;
  if (GIOStream* connection = soup_server_message_steal_connection(job.message)) {
    g_io_stream_close(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  const JobRef job = *static_cast<JobRef*>(data);
  release(data);
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (job->over) {
    g_clear_error(&error);
    if (bytes) g_bytes_unref(bytes);
    return;
  }
  if (!bytes || g_bytes_get_size(bytes) == 0) {
    cut_off(*job, error ? error->message : "the file ended early");
    g_clear_error(&error);
    if (bytes) g_bytes_unref(bytes);
    return;
  }
  job->remaining -= std::min<std::uint64_t>(job->remaining, g_bytes_get_size(bytes));
  soup_message_body_append_bytes(soup_server_message_get_response_body(job->message), bytes);
  g_bytes_unref(bytes);
  soup_server_message_unpause(job->message);
}

// The body goes out a chunk at a time: the next read starts when the last chunk is written, so a
// long recording costs a chunk of memory and the main loop never waits on the disk.
void read_next(const JobRef& job) {
  if (job->over) return;
  if (job->remaining == 0) {
    soup_message_body_complete(soup_server_message_get_response_body(job->message));
    soup_server_message_unpause(job->message);
    return;
  }
  const auto size = static_cast<gsize>(std::min<std::uint64_t>(job->remaining, kChunkBytes));
  g_input_stream_read_bytes_async(job->stream, size, G_PRIORITY_DEFAULT, job->cancellable, on_read,
                                  hold(job));
}

void send_answer(GObject*, GAsyncResult* result, gpointer) {
  const JobRef job = *static_cast<JobRef*>(g_task_get_task_data(G_TASK(result)));
  if (job->over) return;
  const MediaAnswer& answer = job->answer;
  SoupServerMessage* message = job->message;
  soup_server_message_set_status(message, static_cast<guint>(answer.status), nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
  SoupMessageBody* body = soup_server_message_get_response_body(message);
  if (!job->stream) {
    soup_message_body_append(body, SOUP_MEMORY_COPY, answer.body.data(), answer.body.size());
    soup_message_headers_set_content_length(headers, answer.body.size());
    soup_server_message_unpause(message);
    return;
  }
  soup_message_headers_set_content_length(headers, static_cast<goffset>(answer.length));
  soup_message_body_set_accumulate(body, FALSE);
  connect(job, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
            read_next(*static_cast<JobRef*>(data));
          }));
  // An empty file completes (and resumes) at once; otherwise the headers go out while the first
  // chunk is read.
  const bool empty = job->remaining == 0;
  read_next(job);
  if (!empty) soup_server_message_unpause(message);
}

void refuse(SoupServerMessage* message, guint status) {
  soup_server_message_set_status(message, status, nullptr);
}

void on_request(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
  const auto& [secret, allowed] =
      *static_cast<std::pair<std::string, std::shared_ptr<const MediaAccess>>*>(data);
  // The path as it came, still encoded: a file path may hold any character.
  const char* raw_path = g_uri_get_path(soup_server_message_get_uri(message));
  const auto file_part = media_server_file_part(raw_path ? raw_path : "", secret);
  if (!file_part) return refuse(message, SOUP_STATUS_NOT_FOUND);
  const std::string method = soup_server_message_get_method(message);
  SoupMessageHeaders* response = soup_server_message_get_response_headers(message);
  if (method == "OPTIONS") {
    // The page asks before a cross-origin read with a Range header.
    soup_message_headers_append(response, "Access-Control-Allow-Origin",
                                std::string(kAppOrigin).c_str());
    soup_message_headers_append(response, "Access-Control-Allow-Methods", "GET, HEAD");
    soup_message_headers_append(response, "Access-Control-Allow-Headers", "Range");
    return refuse(message, SOUP_STATUS_NO_CONTENT);
  }
  if (method != "GET" && method != "HEAD") return refuse(message, SOUP_STATUS_METHOD_NOT_ALLOWED);

  auto job = std::make_shared<HttpJob>();
  job->message = SOUP_SERVER_MESSAGE(g_object_ref(message));
  job->uri = std::string(kMediaOrigin) + "/" + std::string(*file_part);
  if (const char* range =
          soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Range")) {
    job->range = range;
  }
  job->allowed = allowed;
  for (const char* signal : {"finished", "disconnected"}) connect(job, signal, G_CALLBACK(on_end));
  soup_server_message_pause(message);
  GTask* task = g_task_new(nullptr, nullptr, send_answer, nullptr);
  g_task_set_task_data(task, hold(job), [](gpointer data) { release(data); });
  g_task_run_in_thread(task, prepare_answer);
  g_object_unref(task);
}

}  // namespace

std::optional<std::string_view> media_server_file_part(std::string_view request_path,
                                                       std::string_view secret) {
  if (secret.empty() || request_path.size() < secret.size() + 3 || request_path.front() != '/' ||
      request_path.substr(1, secret.size()) != secret || request_path[secret.size() + 1] != '/') {
    return std::nullopt;
  }
  return request_path.substr(secret.size() + 2);
}

struct MediaServer::Impl {
  SoupServer* server = nullptr;
  std::pair<std::string, std::shared_ptr<const MediaAccess>> handler;

  ~Impl() {
    if (server) {
      soup_server_disconnect(server);
      g_object_unref(server);
    }
  }
};

MediaServer::MediaServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MediaServer::~MediaServer() = default;

Result<std::unique_ptr<MediaServer>> MediaServer::start(MediaAccess allowed) {
  auto impl = std::make_unique<Impl>();
  impl->handler = {new_bridge_token(), std::make_shared<const MediaAccess>(std::move(allowed))};
  impl->server = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr));
  soup_server_add_handler(impl->server, nullptr, on_request, &impl->handler, nullptr);
  GError* error = nullptr;
  if (!soup_server_listen_local(impl->server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::string cause = error ? error->message : "unknown";
    g_clear_error(&error);
    return fail("start media server: " + cause);
  }
  GSList* uris = soup_server_get_uris(impl->server);
  const int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  if (port <= 0) return fail("start media server: no port");
  std::unique_ptr<MediaServer> server(new MediaServer(std::move(impl)));
  server->origin_ = fmt::format("http://127.0.0.1:{}", port);
  server->base_ = server->origin_ + "/" + server->impl_->handler.first;
  return server;
}

}  // namespace tolvanmere::platform
