/*
 * Reads tuning values from environment variables. Each typed reader goes through env_text and
 * gives no value when the variable is unset or not valid UTF-8; the number readers also refuse
 * text that does not parse as a whole.
 */
#include "stt/tuning.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "util/json_strict.hpp"
#include "util/text.hpp"

namespace tolvanmere::stt {
namespace {

// from_chars takes no "+"; a second sign after it is still refused.
std::string_view without_plus(std::string_view text) {
  // A lone "+" is left in place, and the number parsers then refuse it.
  if (text.size() > 1 && text[0] == '+' && text[1] != '+' && text[1] != '-') {
    return text.substr(1);
  }
  return text;
}

}  // namespace

std::optional<std::string> env_text(std::string_view name) {
  // The copy supplies the terminating null that a string_view need not have.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || !util::json_strict::valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<bool> env_flag(std::string_view name) {
  auto value = env_text(name);
  if (!value) return std::nullopt;
  // "0" and "false" in any letter case turn the flag off; other text, even empty, turns it on.
  return !(*value == "0" || util::unicode_lower(*value) == "false");
}

std::optional<float> env_float(std::string_view name) {
  auto value = env_text(name);
  if (!value) return std::nullopt;
  std::string_view text = without_plus(*value);
  float parsed = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // "1.5x" fails because parsing stops before the end, and "inf" because it is not finite.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(parsed)) {
    return std::nullopt;
  }
  return parsed;
}

std::optional<std::uint32_t> env_unsigned(std::string_view name) {
  auto value = env_text(name);
  if (!value) return std::nullopt;
  std::string_view text = without_plus(*value);
  // The text must begin with a digit, so "-1" and an empty value give nothing, while "+8" gives 8.
  // A number such as 4294967296, too large for 32 bits, is refused by the parser's error below.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint32_t parsed = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return parsed;
}

}  // namespace tolvanmere::stt
