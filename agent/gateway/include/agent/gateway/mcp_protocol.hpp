#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "agent/gateway/tool_backend.hpp"
#include "common/json_rpc_codes.hpp"

namespace orbitdesk::gateway {

// Newest first: the answer to a client asking for a version we do not speak.
inline constexpr std::array<std::string_view, 3> kProtocolVersions = {"2025-11-25", "2025-06-18",
                                                                      "2025-03-26"};
// What a client that sends no MCP-Protocol-Version header is taken to speak.
inline constexpr std::string_view kUnstatedProtocolVersion = "2025-03-26";

namespace mcp_error {
using namespace json_rpc;
inline constexpr int kRequestTimeout = -32001;
inline constexpr int kRequestCancelled = -32800;
// A limit of the endpoint is reached (calls, sessions, bytes in flight): try again later.
inline constexpr int kServerBusy = -32000;
}  // namespace mcp_error

struct GatewayOptions {
    std::chrono::milliseconds call_timeout{120'000};  // a tool call not answered by then fails
    std::size_t list_page_size = 100;                 // entries per page of the lists of every server
};

bool is_supported_protocol_version(std::string_view version);

Json jsonrpc_result(const Json& id, Json result);
Json jsonrpc_error(const Json& id, int code, std::string message);
Json jsonrpc_notification(std::string method, Json params);

// A JSON-RPC id used as a map key: "s:" or "n:" with its text, so 1 and "1" stay apart.
std::string id_key(const Json& id);

}  // namespace orbitdesk::gateway
