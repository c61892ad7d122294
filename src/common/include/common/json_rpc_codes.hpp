#pragma once

namespace orbitdesk::json_rpc {

// The error codes JSON-RPC 2.0 itself defines; each protocol adds its own beside them.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

}  // namespace orbitdesk::json_rpc
