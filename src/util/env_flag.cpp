#include "util/env_flag.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string>

#include "util/json_strict.hpp"

namespace tolvanmere::util {
namespace {

std::optional<std::string_view> env_text(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw || !util::json_strict::valid_utf8(raw)) return std::nullopt;
  return std::string_view(raw);
}

}  // namespace

bool env_flag(const char* name, bool default_on) {
  auto raw = env_text(name);
  if (!raw) return default_on;
  std::string value(*raw);
  if (value == "0") return false;
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return value != "false";
}

std::optional<double> env_decimal(const char* name) {
  auto raw = env_text(name);
  if (!raw) return std::nullopt;
  std::string_view text = *raw;
  // from_chars takes no "+"; a second sign after it is still refused.
  if (text.size() > 1 && text[0] == '+' && text[1] != '+' && text[1] != '-') text.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace tolvanmere::util
