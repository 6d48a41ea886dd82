#pragma once
// How every assistant tool shapes library and caller texts before they go into a reply: one
// cleaning step, and the standard labels for folders and durations.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "assistant/tool_outcome.hpp"
#include "db/folders.hpp"

namespace tolvanmere::assistant {

// The block tags tool replies put data inside. A "<" that would open or close one of them in a
// data text is written "‹" instead, so no job name or transcript line can forge or end a block.
inline constexpr std::string_view kGuardedTags[] = {"transcript", "results", "titles", "meeting"};

// The separator between the parts of one reply line.
inline constexpr std::string_view kDot = " \u00b7 ";

// Control characters become spaces, runs of white space one space, the ends trimmed; then the
// block-tag guard above.
std::string sanitize_untrusted_text(std::string_view text);

// "Unfiled", or folder "name" for a folder of `folders`, or folder "?" for one not among them.
std::string folder_label(const std::vector<db::Folder>& folders,
                         const std::optional<std::string>& folder_id);

// The last part of a stored path, cleaned as above; "" for "." and "..".
std::string file_name_of(std::string_view path);

// Equal when they differ only in the case of ASCII letters.
bool same_ascii_case(std::string_view a, std::string_view b);

// 00:05, 01:05, 59:59, 1:02:05: whole seconds, negatives and NaN as 0.
std::string clock_text(double seconds);

// The shared folder an assistant's folder argument names (id first, then the name without
// regard to ASCII case), or the reply that ends the call.
std::variant<db::Folder, ToolOutcome> resolve_shared_folder(const std::vector<db::Folder>& folders,
                                                            std::string_view argument);

// The ids a folder argument selects: the shared folder it names and every folder below it; or
// the reply that ends the call when it names none or several.
std::variant<std::set<std::string>, ToolOutcome> shared_folder_filter(
    const std::vector<db::Folder>& folders, std::string_view argument);

// The number of Unicode scalar values of a UTF-8 text.
std::size_t char_count(std::string_view text);

// At most `limit` characters of `text`, whole characters only.
std::string_view take_chars(std::string_view text, std::size_t limit);

}  // namespace tolvanmere::assistant
