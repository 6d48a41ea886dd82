#pragma once
// The MCP server mode: JSON-RPC 2.0 on standard input and output, one message per line. It holds
// no library data; every tool call goes to the running application through the relay, as a task
// on a bounded pool (mcp/call_pool), so a slow call never delays other requests and a burst of
// calls gathers neither threads nor descriptors. A call that cannot start is answered with a
// JSON-RPC error at once. Ids are echoed as the request wrote them.
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/relay.hpp"

namespace tolvanmere::mcp {

inline constexpr std::string_view kSupportedProtocolVersions[] = {"2025-11-25", "2025-06-18",
                                                                  "2025-03-26", "2024-11-05"};

std::string_view mcp_instructions();

// The initialize result for the request's params.
nlohmann::json initialize_result(const nlohmann::json& params);

// Serves `in_fd` until it ends, then waits for every running call; replies go to `out_fd`. When
// the client closes `out_fd` meanwhile, the process ends at once instead.
void run_mcp_server(ToolCallRelay& relay, int in_fd, int out_fd);

// The `--mcp` mode of the executable; the process's exit code.
int run_mcp_mode();

}  // namespace tolvanmere::mcp
