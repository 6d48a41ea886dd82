#pragma once
// SHA-256 through OpenSSL, fed in pieces, written as 64 lower-case hexadecimal digits.
#include <cstddef>
#include <string>

struct evp_md_ctx_st;

namespace tolvanmere::util {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  // Ends the digest; call once.
  std::string hex();

 private:
  evp_md_ctx_st* ctx_;
};

}  // namespace tolvanmere::util
