/*
 * Walks a request's JSON depth first and stops at the first text that util::text_fault rejects,
 * which becomes the command's argument error. Every value travels with the key of the nearest
 * member above it, and that key both picks the bound and names the text in the error. Numbers,
 * booleans and null pass unchecked.
 */
#include "commands/request_texts.hpp"

#include <string>

#include "commands/command_args.hpp"
#include "util/text_bounds.hpp"

namespace tolvanmere::commands {
namespace {

Status check_text(std::string_view command, std::string_view key, std::string_view bound_by,
                  std::string_view text) {
  if (auto fault = util::text_fault(bound_by, text)) {
    return fail(invalid_args(key, command, *fault));
  }
  return {};
}

// A member's key as an error names it: an oversized key is not echoed whole.
std::string shown_key(std::string_view key) {
  constexpr std::size_t kShown = 64;
  if (key.size() <= kShown) return std::string(key);
  // key[cut] is the first byte left out. While it is a UTF-8 continuation byte the cut moves back,
  // so no character is split: with a three-byte character at bytes 62 to 64, cut goes from 64 to
  // 62.
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80) --cut;
  return std::string(key.substr(0, cut)) + "\u2026";
}

Status check_value(std::string_view command, std::string_view key, const Json& value) {
  if (value.is_string()) {
    return check_text(command, key, key, value.get_ref<const std::string&>());
  }
  if (value.is_array()) {
    for (const auto& item : value) {
      TRY(check_value(command, key, item));
    }
    return {};
  }
  if (!value.is_object()) return {};
  for (const auto& [member, item] : value.items()) {
    // A key is bounded as a name whatever it names.
    if (auto fault = util::text_fault("name", member)) {
      return fail(invalid_args(shown_key(member), command, *fault));
    }
    // The member's key has passed its own bound by now, so errors below this point can name it
    // whole.
    TRY(check_value(command, member, item));
  }
  return {};
}

}  // namespace

Status check_request_texts(std::string_view command, const Json& payload) {
  return check_value(command, "", payload);
}

}  // namespace tolvanmere::commands
