#pragma once
// Bounds on the texts the application accepts from outside, by what the member holding a text
// names: a text the library stores is read back on every listing, so an oversized name or note
// would slow every later page load, and a NUL in a name or path would cut it short unseen.
#include <climits>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvanmere::util {

enum class TextKind { name, path, note, other };

inline constexpr std::size_t kMaxNameBytes = 1024;
inline constexpr std::size_t kMaxPathBytes = PATH_MAX - 1;  // the system's limit, without its NUL
inline constexpr std::size_t kMaxNoteBytes = 64 * 1024;
inline constexpr std::size_t kMaxTextBytes = 8 * 1024 * 1024;

// What a member holds, by its key in either spelling ("displayName", "display_name"): paths
// ("path", "paths", "dest", "file", and keys ending so), notes ("note", "notes"), names and labels
// ("name", "label", "title", ids, keys, terms, words, application labels), else other text.
TextKind text_kind(std::string_view key);

std::size_t max_bytes(TextKind kind);

// Why `text` may not be the value of the member `key`: "too long: N bytes, where a name or label
// may have at most 1024", "a path must not contain a NUL character"; none when it may.
std::optional<std::string> text_fault(std::string_view key, std::string_view text);

}  // namespace tolvanmere::util
