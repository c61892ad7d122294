#pragma once

#include <spdlog/logger.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "agent/gateway/mcp_server.hpp"

namespace orbitdesk::gateway {

// Whether a bearer key may use the endpoint.
using KeyCheck = std::function<bool(std::string_view key)>;

struct EndpointOptions {
    std::size_t max_sessions = 1024;  // beyond this the least recently used session is dropped
    std::size_t max_body_bytes = 8 * 1024 * 1024;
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

    struct Impl;
    [[nodiscard]] const std::shared_ptr<Impl>& impl() const { return impl_; }

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace orbitdesk::gateway
