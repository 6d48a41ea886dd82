#pragma once
// The texts of every command's request, bounded once at the command table's edge (see
// util/text_bounds.hpp for the bounds).
#include <string_view>

#include "commands/invocation.hpp"
#include "util/result.hpp"

namespace tolvanmere::commands {

// Every text in `payload` at any depth, keys included (bounded as names), within the bound of the
// member that holds it; an element of a list counts as its list's member. The error is the
// command's argument error naming the member.
Status check_request_texts(std::string_view command, const Json& payload);

}  // namespace tolvanmere::commands
