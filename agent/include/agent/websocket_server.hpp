#pragma once

#include <spdlog/logger.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "agent/gateway/mcp_http_endpoint.hpp"
#include "agent/rpc_service.hpp"
#include "agent/upgrade_policy.hpp"
#include "common/result.hpp"

namespace orbitdesk::agent {

// A larger message closes that one connection (WebSocket close code 1009).
inline constexpr std::size_t kMaxMessageBytes = 1024 * 1024;
// More than this waiting to be sent to one client closes its connection (close code 1008).
inline constexpr std::size_t kMaxQueuedBytes = 8 * 1024 * 1024;
// A client being closed for not reading gets this long to take the frame under way; then its
// socket is cut.
inline constexpr std::chrono::seconds kStalledClientGrace{10};
// Pause after a failed accept (out of file descriptors, say) before the next attempt.
inline constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

// The agent's endpoint on 127.0.0.1: WebSocket upgrades from allowed origins become RPC clients,
// other upgrades get 403, requests for /mcp go to the MCP endpoint when there is one, and other
// plain HTTP requests (readiness probes) get a short text answer.
// Everything runs on the threads of the given io_context; the agent runs exactly one.
class WebSocketServer {
public:
    WebSocketServer(boost::asio::io_context& io, RpcService& service, UpgradePolicy policy,
                    std::shared_ptr<spdlog::logger> log, gateway::McpHttpEndpoint* mcp = nullptr);
    ~WebSocketServer();
    WebSocketServer(const WebSocketServer&) = delete;
    WebSocketServer& operator=(const WebSocketServer&) = delete;

    // Binds 127.0.0.1:port (0 picks a free port) and starts accepting; answers the bound port.
    Result<std::uint16_t> listen(std::uint16_t port);

    // Stops accepting and closes every connection (WebSocket clients get close code 1001).
    // Call on the io_context's thread.
    void stop();

    struct Impl;  // defined beside the connections that share it

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace orbitdesk::agent
