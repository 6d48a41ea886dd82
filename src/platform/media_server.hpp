#pragma once
// The media element's way to local files. WebKitGTK's player loads only http, https and blob
// addresses and refuses every custom scheme, so the files the media scheme serves are also served
// over HTTP on loopback, under a secret first path segment that only the application's pages
// learn: http://127.0.0.1:<port>/<secret>/<path, percent encoded>. Scope, ranges and headers are
// the media scheme's own.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/media_scheme.hpp"
#include "util/result.hpp"

namespace tolvanmere::platform {

// The part of a request path after "/<secret>/", still percent encoded; none for any other path
// (a wrong or missing secret, or nothing after it).
std::optional<std::string_view> media_server_file_part(std::string_view request_path,
                                                       std::string_view secret);

class MediaServer {
 public:
  // Listens on 127.0.0.1 with a port the system picks, on the calling thread's main context (the
  // main loop); files are checked and opened on worker threads.
  static Result<std::unique_ptr<MediaServer>> start(MediaAccess allowed);
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // "http://127.0.0.1:<port>", for the page's content policy.
  const std::string& origin() const { return origin_; }
  // The origin and the secret segment, without a trailing slash: a file's address is this, "/",
  // and its percent-encoded path.
  const std::string& base() const { return base_; }

 private:
  struct Impl;
  explicit MediaServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::string origin_;
  std::string base_;
};

}  // namespace tolvanmere::platform
