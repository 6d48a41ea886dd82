/*
 * Wraps one OpenSSL digest context that lives as long as the object: update() adds bytes in order,
 * and hex() finishes the context and writes out the digest.
 */
#include "util/sha256.hpp"

#include <array>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace tolvanmere::util {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_) EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr);
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(ctx_);
}

void Sha256::update(const void* data, std::size_t size) {
  EVP_DigestUpdate(ctx_, data, size);
}

std::string Sha256::hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx_, digest.data(), &size);
  std::string out;
  out.reserve(size * 2);
  // The zero padding keeps two digits per byte: 0x0a gives "0a".
  for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

}  // namespace tolvanmere::util
