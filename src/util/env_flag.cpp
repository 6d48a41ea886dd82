/*
 * Every reader here goes through env_text, so unset and ill-formed variables both reach it as
 * none. The number readers then strip at most one plus sign and accept the text only if from_chars
 * consumes all of it. Switches are looser: any text other than the two off forms turns them on.
 */
#include "util/env_flag.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "util/json_strict.hpp"
#include "util/text.hpp"

namespace tolvanmere::util {
namespace {

// from_chars takes no "+"; a second sign after it is still refused.
std::string_view without_plus(std::string_view text) {
  // "+5" becomes "5", while "+-5" and a lone "+" keep their plus and so fail to parse.
  if (text.size() > 1 && text[0] == '+' && text[1] != '+' && text[1] != '-') {
    return text.substr(1);
  }
  return text;
}

template <typename Number>
std::optional<Number> parse_whole(std::string_view text) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "12ms" stops at the "m" and is refused, as are empty text and a number out of range for the
  // type.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !json_strict::valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<bool> env_flag(const char* name) {
  auto value = env_text(name);
  if (!value) return std::nullopt;
  // A variable set to the empty string counts as on.
  return !(*value == "0" || unicode_lower(*value) == "false");
}

bool env_flag(const char* name, bool default_on) {
  return env_flag(name).value_or(default_on);
}

std::optional<double> env_decimal(const char* name) {
  auto value = env_text(name);
  if (!value) return std::nullopt;
  return parse_whole<double>(without_plus(*value));
}

std::optional<float> env_float(const char* name) {
  auto value = env_text(name);
  if (!value) return std::nullopt;
  auto parsed = parse_whole<float>(without_plus(*value));
  if (!parsed || !std::isfinite(*parsed)) return std::nullopt;
  return parsed;
}

std::optional<std::uint32_t> env_unsigned(const char* name) {
  auto value = env_text(name);
  if (!value) return std::nullopt;
  std::string_view text = without_plus(*value);
  // The empty test must come first, since front() needs a character.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  return parse_whole<std::uint32_t>(text);
}

}  // namespace tolvanmere::util
