#pragma once

#include <spdlog/logger.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "agent/agent_options.hpp"
#include "agent/api_key_registry.hpp"
#include "agent/edge_config_store.hpp"
#include "agent/gateway/builtin_tools.hpp"
#include "agent/gateway/mcp_http_endpoint.hpp"
#include "agent/gateway/mcp_server.hpp"
#include "agent/mcp_access_token.hpp"
#include "agent/rpc_service.hpp"
#include "agent/servers/server_supervisor.hpp"
#include "agent/websocket_server.hpp"
#include "common/result.hpp"

namespace orbitdesk::agent {

// The whole agent: its keys, its configuration, the RPC service, the MCP servers it runs, the MCP
// gateway over them and the listening endpoint, all driven by one io_context on the thread that
// calls run(); file work runs on a thread of its own.
class EdgeAgent {
public:
    // Loads keys and configuration and binds the port; logs "listening on 127.0.0.1:PORT". With
    // `stop_on_signals` the signal handling is in place before the port is announced, so a SIGTERM
    // that follows the announcement at once still stops the agent cleanly.
    static Result<std::unique_ptr<EdgeAgent>> create(const AgentOptions& options,
                                                     std::shared_ptr<spdlog::logger> log);
    ~EdgeAgent();
    EdgeAgent(const EdgeAgent&) = delete;
    EdgeAgent& operator=(const EdgeAgent&) = delete;

    [[nodiscard]] std::uint16_t port() const { return port_; }

    // Serves until stop(); returns once every connection is closed. A failure that escapes a
    // handler is logged and serving goes on.
    void run();

    // Safe from any thread.
    void stop();

private:
    EdgeAgent(std::shared_ptr<spdlog::logger> log, ApiKeyRegistry keys, McpAccessToken access_token,
              std::unique_ptr<EdgeConfigStore> store, const AgentOptions& options, UpgradePolicy policy);
    void stop_on_io_thread();
    // Whether a bearer credential may use the MCP endpoint now.
    [[nodiscard]] bool may_use_mcp_endpoint(std::string_view credential) const;
    void stop_on_signals();

    std::shared_ptr<spdlog::logger> log_;
    boost::asio::io_context io_;
    ApiKeyRegistry keys_;
    McpAccessToken access_token_;
    std::unique_ptr<EdgeConfigStore> store_;
    AiClientFiles ai_client_files_;
    boost::asio::thread_pool storage_{1};
    RpcService service_;
    servers::ServerSupervisor supervisor_;
    gateway::BuiltinTools builtin_tools_;
    gateway::McpServer mcp_server_;
    gateway::McpHttpEndpoint mcp_endpoint_;
    WebSocketServer server_;
    std::optional<boost::asio::signal_set> signals_;
    std::uint16_t port_ = 0;
    // Reads the login shell's PATH for the servers; last, so it is joined before the rest goes.
    std::jthread environment_reader_;
};

}  // namespace orbitdesk::agent
