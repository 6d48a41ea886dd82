/*
 * Recovers whole entries from JSON that does not parse by matching brackets instead of reading
 * values. complete_list_entries finds the list and passes each entry's start to bracket_end, whose
 * result both ends the slice and tells where to resume.
 */
#include "llm/reply_salvage.hpp"

#include <string>

namespace tolvanmere::llm {

std::size_t bracket_end(std::string_view text, std::size_t open) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

std::vector<std::string_view> complete_list_entries(std::string_view text, std::string_view key) {
  std::vector<std::string_view> out;
  const std::string quoted = "\"" + std::string(key) + "\"";
  std::size_t at = text.find(quoted);
  if (at == std::string_view::npos) return out;
  at = text.find('[', at + quoted.size());
  if (at == std::string_view::npos) return out;
  for (std::size_t i = at + 1; i < text.size();) {
    const char c = text[i];
    if (c == ']') break;
    if (c != '{' && c != '[') {
      ++i;
      continue;
    }
    // From `"k": [{"a":[1]}, {"b"` the first entry is kept, and the second, cut off, ends the
    // scan. The views point into `text`, which must outlive them.
    const std::size_t end = bracket_end(text, i);
    if (end == std::string_view::npos) break;
    out.push_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace tolvanmere::llm
