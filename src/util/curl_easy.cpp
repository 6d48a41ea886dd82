#include "util/curl_easy.hpp"

#include <mutex>

namespace tolvanmere::util {

CurlEasy::CurlEasy()
    : handle_(nullptr, curl_easy_cleanup),
      errors_(std::make_unique<std::array<char, CURL_ERROR_SIZE>>()) {
  // Not thread-safe in older libcurl, so once for the process before the first handle.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  handle_.reset(curl_easy_init());
  if (handle_) curl_easy_setopt(handle_.get(), CURLOPT_ERRORBUFFER, errors_->data());
}

std::string CurlEasy::failure_text(CURLcode code) const {
  if ((*errors_)[0] != '\0') return std::string(error_detail());
  return curl_easy_strerror(code);
}

}  // namespace tolvanmere::util
