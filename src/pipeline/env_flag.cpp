/*
 * Reads an on/off switch from the environment, afresh on each call, so a changed value counts at
 * once.
 */
#include "pipeline/env_flag.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace tolvanmere::pipeline {

bool env_flag(const char* name, bool default_on) {
  const char* raw = std::getenv(name);
  if (!raw) return default_on;
  std::string value(raw);
  if (value == "0") return false;
  // std::tolower needs a value in the unsigned char range.
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return value != "false";
}

}  // namespace tolvanmere::pipeline
