#pragma once
// The fixed list of assistant tools the MCP mode announces: names, descriptions, argument
// schemas and behaviour hints. Keys are kept in byte order, as every object the server writes.
#include <nlohmann/json.hpp>

namespace tolvanmere::mcp {

nlohmann::json mcp_tool_catalogue();
nlohmann::json meeting_tool_entries();

}  // namespace tolvanmere::mcp
