#pragma once
// Base64 (RFC 4648, the standard alphabet) written out by the rule, for tests that look for a
// secret's encoded forms in what the program wrote.
#include <string>
#include <string_view>

namespace tolvanmere::testing {

inline std::string base64_text(std::string_view bytes, bool pad = true) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    value = (value << 8) | c;
    bits += 8;
    while (bits >= 6) {
      out += abc[(value >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  if (bits > 0) out += abc[(value << (6 - bits)) & 63];
  while (pad && out.size() % 4 != 0) out += '=';
  return out;
}

}  // namespace tolvanmere::testing
