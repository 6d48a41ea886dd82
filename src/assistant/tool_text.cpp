/*
 * Cleans untrusted text and builds the labels, folder lookups and failed outcomes that tool
 * replies are made of. Names are matched in their raw form and pass through
 * sanitize_untrusted_text only when they are put into a message. The folder lookups return either
 * a value or a finished ToolOutcome, which the caller hands back unchanged to end its call.
 * Nothing here keeps state between calls.
 */
#include "assistant/tool_text.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "bridge/wire.hpp"
#include "util/text.hpp"
#include "util/timecode.hpp"

namespace tolvanmere::assistant {

std::string_view activity_status_name(ActivityStatus status) {
  switch (status) {
    case ActivityStatus::ok:
      return "ok";
    case ActivityStatus::refused:
      return "refused";
    case ActivityStatus::error:
      break;
  }
  return "error";
}

ToolOutcome refused_outcome(std::string text, std::string note) {
  return ToolOutcome{std::move(text), {}, {}, std::move(note), ActivityStatus::refused};
}

ToolOutcome error_outcome(std::string text) {
  return ToolOutcome{std::move(text), {}, {}, std::nullopt, ActivityStatus::error};
}

namespace {

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// `rest` is the text just after a "<". Leading slashes are skipped, so closing forms count too,
// and the match is by prefix: "/Results>" and "meetings" are both caught. The limit of 10 is the
// length of "transcript", the longest guarded tag; a longer one added to kGuardedTags would never
// match until the limit grows with it.
bool opens_guarded_tag(std::string_view rest) {
  std::size_t i = 0;
  while (i < rest.size() && rest[i] == '/') ++i;
  std::string name;
  for (; i < rest.size() && name.size() < 10; ++i) {
    char c = rest[i];
    name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  for (auto tag : kGuardedTags) {
    if (name.starts_with(tag)) return true;
  }
  return false;
}

}  // namespace

std::string sanitize_untrusted_text(std::string_view text) {
  std::string joined;
  bool pending_space = false;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t size = 0;
    char32_t c = bridge::decode_utf8_at(text, at, size);
    // A gap is only noted here and written once a visible character follows. That drops it at the
    // start, where `joined` is empty, and at the end, where nothing follows: "  a \n b " becomes
    // "a b".
    if (is_control(c) || util::is_white_space(c)) {
      pending_space = !joined.empty();
    } else {
      if (pending_space) joined += ' ';
      pending_space = false;
      joined.append(text.substr(at, size));
    }
    at += size;
  }
  std::string out;
  out.reserve(joined.size());
  for (std::size_t i = 0; i < joined.size(); ++i) {
    // This runs on the collapsed text, so the check sees the characters the reply will carry.
    // Going byte by byte is enough, since in UTF-8 a "<" byte is never part of a longer character.
    if (joined[i] == '<' && opens_guarded_tag(std::string_view(joined).substr(i + 1))) {
      out += "\u2039";
    } else {
      out += joined[i];
    }
  }
  return out;
}

std::string folder_label(const std::vector<db::Folder>& folders,
                         const std::optional<std::string>& folder_id) {
  if (!folder_id) return "Unfiled";
  for (const auto& folder : folders) {
    if (folder.id == *folder_id) {
      return fmt::format("folder \"{}\"", sanitize_untrusted_text(folder.name));
    }
  }
  return "folder \"?\"";
}

std::string file_name_of(std::string_view path) {
  auto slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == ".." || name == ".") return "";
  return sanitize_untrusted_text(name);
}

bool same_ascii_case(std::string_view a, std::string_view b) {
  // Equal lengths let the loop index both texts. Bytes outside A-Z are compared as they are, so
  // "É" and "é" differ.
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string clock_text(double seconds) {
  return util::clock_text(seconds, util::ClockLayout::padded_when_needed);
}

std::variant<db::Folder, ToolOutcome> resolve_shared_folder(const std::vector<db::Folder>& folders,
                                                            std::string_view argument) {
  std::string_view wanted = util::trim_unicode_space(argument);
  // Ids are tried over the whole list before any name, so a folder named like another folder's id
  // cannot be picked in its place.
  for (const auto& folder : folders) {
    if (folder.id == wanted) return folder;
  }
  std::vector<const db::Folder*> named;
  for (const auto& folder : folders) {
    if (same_ascii_case(folder.name, wanted)) named.push_back(&folder);
  }
  if (named.size() == 1) return *named.front();
  // Only an id can settle a shared name, so the reply lists the ids to choose from. No match at
  // all is a refusal instead, with the shared names listed.
  if (named.size() > 1) {
    std::string ids;
    for (const auto* f : named) ids += (ids.empty() ? "" : ", ") + f->id;
    return error_outcome(
        fmt::format("Several shared folders are called \"{}\"; pass one of these ids: {}.",
                    sanitize_untrusted_text(wanted), ids));
  }
  std::string names;
  for (const auto& f : folders) {
    names += (names.empty() ? "\"" : ", \"") + sanitize_untrusted_text(f.name) + "\"";
  }
  return refused_outcome(
      fmt::format("No shared Vornik folder is called \"{}\". Shared folders: {}.",
                  sanitize_untrusted_text(wanted), names),
      "folder not shared or missing");
}

std::variant<std::set<std::string>, ToolOutcome> shared_folder_filter(
    const std::vector<db::Folder>& folders, std::string_view argument) {
  auto resolved = resolve_shared_folder(folders, argument);
  if (auto* refusal = std::get_if<ToolOutcome>(&resolved)) return std::move(*refusal);
  std::set<std::string> ids;
  for (const auto& f :
       db::expand_folder_descendants(folders, {std::get<db::Folder>(resolved).id})) {
    ids.insert(f.id);
  }
  return ids;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    // UTF-8 continuation bytes have the form 10xxxxxx; counting the other bytes counts characters,
    // so "é" with its two bytes adds one.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string_view take_chars(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // The cut falls before the first byte of the character that would exceed the limit: "aéb"
      // with limit 2 stops at byte 3 and gives "aé". The result is a view into `text` and must not
      // outlive it.
      if (count == limit) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

}  // namespace tolvanmere::assistant
