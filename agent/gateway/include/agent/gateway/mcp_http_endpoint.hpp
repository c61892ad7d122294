#pragma once

#include <spdlog/logger.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "agent/gateway/client_quota.hpp"
#include "agent/gateway/mcp_server.hpp"

namespace orbitdesk::gateway {

// Whether a bearer key may use the endpoint.
using KeyCheck = std::function<bool(std::string_view key)>;

// Every number a client of the endpoint could otherwise drive up. A credential is the bearer value.
struct EndpointOptions {
    // When full, a new session ends the least recently used one that has no call in flight (of
    // the same credential when the credential's own limit is reached); with none such, initialize
    // is refused with 503.
    std::size_t max_sessions = 512;
    std::size_t max_sessions_per_key = 128;
    std::size_t max_body_bytes = 8 * 1024 * 1024;  // larger: 413
    // Calls in flight and the request bodies being read or carried by calls.
    QuotaLimits quota{};
    // Past this many bytes waiting to be written on one SSE stream, notifications are dropped
    // (never a response).
    std::size_t max_stream_queue_bytes = 1024 * 1024;
    // Open connections; a new one beyond it closes the oldest idle one, or gets 503.
    std::size_t max_connections = 256;
};

// MCP's Streamable HTTP transport for McpServer: POST carries client messages (answered as JSON,
// or as an SSE stream for a tool call so that progress can travel), GET opens the session's
// stream for server notifications, DELETE ends a session. Every request must come from loopback
// (Host and Origin) and carry an accepted bearer key. Connections arrive through
// serve_mcp_connection (mcp_http_connection.hpp), all on the agent's io thread.
class McpHttpEndpoint {
public:
    McpHttpEndpoint(McpServer& server, KeyCheck is_authorized, std::shared_ptr<spdlog::logger> log,
                    EndpointOptions options = {});
    ~McpHttpEndpoint();
    McpHttpEndpoint(const McpHttpEndpoint&) = delete;
    McpHttpEndpoint& operator=(const McpHttpEndpoint&) = delete;

    // Ends every session and closes every connection.
    void stop();

    [[nodiscard]] std::size_t session_count() const;

    // Asks the key check again for the credential each session was opened with, and ends (closing
    // its streams) every session whose credential no longer passes. Call on the io thread.
    void end_unauthorized_sessions();

    // Sets the cap on open connections (the listener sizes it from the descriptors it may use).
    void limit_connections(std::size_t max_connections);

    struct Impl;
    [[nodiscard]] const std::shared_ptr<Impl>& impl() const { return impl_; }

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace orbitdesk::gateway
