#pragma once
// One libcurl transfer handle, as the HTTP clients of the program use it: libcurl set up once
// per process, the handle cleaned up with its owner, and an error buffer that holds libcurl's
// own words for the last failure.
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>

namespace tolvanmere::util {

class CurlEasy {
 public:
  // A fresh handle with the error buffer attached; empty (false) when libcurl makes none.
  CurlEasy();

  CURL* get() const { return handle_.get(); }
  explicit operator bool() const { return handle_ != nullptr; }

  // What libcurl wrote about the last failure ("" when nothing).
  std::string_view error_detail() const { return errors_->data(); }
  // The detail where libcurl wrote one, else its description of `code`.
  std::string failure_text(CURLcode code) const;

 private:
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle_;
  // On the heap: the handle keeps the buffer's address while the owner may move.
  std::unique_ptr<std::array<char, CURL_ERROR_SIZE>> errors_;
};

}  // namespace tolvanmere::util
