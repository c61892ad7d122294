#pragma once

#include <spdlog/logger.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "agent/api_key_registry.hpp"
#include "agent/edge_config_store.hpp"

namespace orbitdesk::agent {

// JSON-RPC 2.0 error codes the agent answers with.
namespace rpc_error {
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kStorageFailed = -32000;
inline constexpr int kNotSignedIn = -32001;
}  // namespace rpc_error

using ClientId = std::uint64_t;
// Queues one text frame for a client; never calls back into the service.
using SendText = std::function<void(std::string)>;

// The agent's JSON-RPC side, independent of the transport: each client is a way to send text
// frames; incoming frames are handled one at a time on one thread, so nothing here is locked.
class RpcService {
public:
    RpcService(EdgeConfigStore& store, const ApiKeyRegistry& keys, std::shared_ptr<spdlog::logger> log);

    ClientId add_client(SendText send);
    void remove_client(ClientId client);
    void handle_message(ClientId client, std::string_view text);

    [[nodiscard]] std::size_t signed_in_count() const;

private:
    struct Client {
        SendText send;
        bool signed_in = false;
    };
    struct Reply;

    Reply dispatch(Client& client, ClientId id, const std::string& method, const Json& params);
    Reply login(Client& client, ClientId id, const Json& params);
    Reply update_edge_config(ClientId id, const Json& params);
    Reply refresh_mcp_config(ClientId id, const Json& params);

    void send_event(ClientId client, std::string_view type, const Json& payload);
    void push_config_to(ClientId client);
    void push_config_to_signed_in();
    void refresh_online_status();

    EdgeConfigStore& store_;
    const ApiKeyRegistry& keys_;
    std::shared_ptr<spdlog::logger> log_;
    std::map<ClientId, Client> clients_;
    ClientId next_client_ = 1;
};

}  // namespace orbitdesk::agent
