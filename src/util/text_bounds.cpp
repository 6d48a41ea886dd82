/*
 * Sorts a text by the ending of its key into path, note, name or other, then holds it to that
 * kind's byte limit and refuses a NUL. The key is folded first, so both spellings meet the same
 * lists of endings. text_fault runs the whole check and reports the first fault it finds, length
 * before NUL. Nothing is kept between calls.
 */
#include "util/text_bounds.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <span>

#include <fmt/format.h>

namespace tolvanmere::util {
namespace {

// The key in lower case without separators: "originalPath" and "original_path" read alike.
std::string folded(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    if (c == '_' || c == '-') continue;
    // tolower is undefined for negative values other than EOF, and a byte of a multi-byte UTF-8
    // character is negative where char is signed, hence the cast.
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

bool ends_with_any(std::string_view text, std::span<const std::string_view> endings) {
  return std::any_of(endings.begin(), endings.end(),
                     [&](std::string_view end) { return text.ends_with(end); });
}

std::string_view kind_name(TextKind kind) {
  switch (kind) {
    case TextKind::name:
      return "a name or label";
    case TextKind::path:
      return "a path";
    case TextKind::note:
      return "a note";
    case TextKind::other:
      break;
  }
  return "a text";
}

}  // namespace

TextKind text_kind(std::string_view key) {
  static constexpr std::array<std::string_view, 5> kPaths = {"path", "paths", "dest", "file",
                                                             "files"};
  static constexpr std::array<std::string_view, 2> kNotes = {"note", "notes"};
  static constexpr std::array<std::string_view, 14> kNames = {
      "name", "names", "label", "labels", "title", "id",      "ids",
      "key",  "keys",  "term",  "terms",  "word",  "snoozed", "apps"};
  const std::string k = folded(key);
  // Only the ending counts, not whole words: "file_name" folds to "filename", ends in "name" and
  // so is a name, while "profile" ends in "file" and is a path.
  if (ends_with_any(k, kPaths)) return TextKind::path;
  if (ends_with_any(k, kNotes)) return TextKind::note;
  if (ends_with_any(k, kNames)) return TextKind::name;
  return TextKind::other;
}

std::size_t max_bytes(TextKind kind) {
  // Without a default case the compiler can warn when a new kind is given no limit here.
  switch (kind) {
    case TextKind::name:
      return kMaxNameBytes;
    case TextKind::path:
      return kMaxPathBytes;
    case TextKind::note:
      return kMaxNoteBytes;
    case TextKind::other:
      break;
  }
  return kMaxTextBytes;
}

std::optional<std::string> text_fault(std::string_view key, std::string_view text) {
  const TextKind kind = text_kind(key);
  // Bytes are counted, not characters: a name of 600 two-byte letters has 1200 bytes and is
  // refused, while one of exactly 1024 bytes passes.
  if (text.size() > max_bytes(kind)) {
    return fmt::format("too long: {} bytes, where {} may have at most {}", text.size(),
                       kind_name(kind), max_bytes(kind));
  }
  // No text the program takes is binary: a NUL would cut it short wherever it is used as C text.
  if (text.find('\0') != std::string_view::npos) {
    return fmt::format("{} must not contain a NUL character", kind_name(kind));
  }
  return std::nullopt;
}

}  // namespace tolvanmere::util
