#pragma once

#include <spdlog/logger.h>

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/ai_client_files.hpp"
#include "agent/api_key_registry.hpp"
#include "agent/edge_config_store.hpp"
#include "agent/gateway/mcp_server.hpp"
#include "agent/mcp_access_token.hpp"
#include "agent/send_queue.hpp"
#include "agent/servers/log_journal.hpp"
#include "agent/servers/server_supervisor.hpp"
#include "common/json_rpc_codes.hpp"

namespace orbitdesk::agent {

// JSON-RPC 2.0 error codes the agent answers with.
namespace rpc_error {
using namespace json_rpc;
inline constexpr int kStorageFailed = -32000;
inline constexpr int kNotSignedIn = -32001;
// An AI client's file changed between the page's read and its write.
inline constexpr int kFileChanged = -32002;
}  // namespace rpc_error

using ClientId = std::uint64_t;
// Queues one text frame for a client; never calls back into the service.
using SendText = std::function<void(std::string text, FrameKind kind)>;

// JSON text of a message; text that is not valid UTF-8 (a file name, say) is sent with U+FFFD in
// place of the bad bytes instead of failing the whole message.
std::string to_frame_text(const Json& message);

// Lets a client's link read its next frame; called once per frame handed to the service.
using ReadMore = std::function<void()>;

// What the running MCP servers add to the conversation: their runtime state laid over the
// stored record, their log entries, and word that the configuration changed.
struct ServerActivity {
    std::function<void(Json& record)> decorate_record;
    std::function<void(bool refresh)> configuration_changed;
    std::function<std::vector<servers::LogEntry>(std::uint64_t after_seq)> log_entries_after;
    // What a server offers, for the server panel; nothing for an unknown id.
    std::function<std::optional<Json>(const std::string& server_id)> features;
    std::function<servers::RestartOutcome(const std::string& server_id)> restart;
};

// Tool calls one link may have in flight from the server panel.
inline constexpr std::size_t kMaxAppToolCalls = 128;
// A tool result larger than this is refused rather than sent: it must fit the link's queue.
inline constexpr std::size_t kMaxAppToolResultBytes = 8'000'000;

// The agent's JSON-RPC side, independent of the transport: each client is a way to send text
// frames; incoming frames are handled one at a time on the serving thread, so nothing here is
// locked. Whatever touches the files (reading, writing, fsync, rename) runs as jobs on `storage`,
// which must run them one at a time in order (one thread, or a strand), so a slow disk never holds
// up the other clients; a client waits for the answer to such a request before its next frame is
// read, so its replies and pushes keep their order.
class RpcService {
public:
    // `access_token` is the MCP endpoint's credential, which a signed-in link may read and replace.
    RpcService(EdgeConfigStore& store, const ApiKeyRegistry& keys, McpAccessToken& access_token,
               std::shared_ptr<spdlog::logger> log, boost::asio::any_io_executor serving,
               boost::asio::any_io_executor storage);

    ClientId add_client(SendText send);
    void remove_client(ClientId client);
    // `read_more` is called once this frame is answered: at once, or after its storage job.
    void handle_message(ClientId client, std::string_view text, ReadMore read_more = {});

    [[nodiscard]] std::size_t signed_in_count() const;

    // The port of the MCP endpoint, for the URL that "get_mcp_access" answers.
    void set_mcp_port(std::uint16_t port) { mcp_port_ = port; }

    // Pushes an "_event" of this type to every signed-in client.
    void broadcast_event(std::string_view type, const Json& payload);

    // The record as last stored, with the online status; safe to read on the serving thread. What
    // goes out to the clients is a copy with the running servers' state laid over it.
    [[nodiscard]] const Json& published_record() const { return published_; }

    void attach_servers(ServerActivity activity) { servers_ = std::move(activity); }
    // The AI clients' configuration files, used only by storage jobs; without them the requests
    // about AI clients fail.
    void attach_ai_client_files(AiClientFiles* files) { ai_client_files_ = files; }
    // The gateway's call path, which the panel's tool calls take too.
    void attach_tool_calls(gateway::McpServer& gateway) { gateway_ = &gateway; }
    // Pushes the record to every signed-in client.
    void publish_config() { push_config_to_signed_in(); }
    // Sends one "mcp_log" entry to every signed-in client that has not had it.
    void publish_log(const servers::LogEntry& entry);
    // Called whenever a credential of the MCP endpoint may have stopped passing: a link signed out
    // or went away, or the access token was replaced.
    void on_endpoint_access_withdrawn(std::function<void()> hook) { access_withdrawn_ = std::move(hook); }

private:
    struct Client {
        SendText send;
        bool signed_in = false;
        std::uint64_t last_log_seq = 0;  // log entries are numbered: none goes out twice
        gateway::McpSession tool_calls;  // the panel's calls in flight, by callId
    };
    struct Reply;
    class ToolCallReply;

    // `request_id` is null for a notification.
    Reply dispatch(Client& client, ClientId id, const Json* request_id, const std::string& method,
                   const Json& params);
    Reply login(Client& client, ClientId id, const Json& params);
    Reply logout(Client& client);
    [[nodiscard]] Json mcp_access_result() const;
    Reply regenerate_mcp_access();
    Reply update_edge_config(ClientId id, const Json& params);
    Reply refresh_mcp_config(ClientId id, const Json& params);
    Reply ai_client_request(const std::string& method, const Json& params);
    Reply get_server_features(const Json& params) const;
    Reply restart_server(const Json& params);
    Reply call_server_tool(Client& client, ClientId id, const Json* request_id, const Json& params);
    Reply cancel_server_tool_call(Client& client, const Json& params);
    void finish(ClientId client, const Json& id, bool is_notification, const Reply& reply);
    void run_storage_job(std::function<ChangeOutcome()> job, std::function<void(const ChangeOutcome&)> done);

    void send_event(ClientId client, std::string_view type, const Json& payload);
    // The published record with the running servers' state laid over it.
    [[nodiscard]] Json outgoing_record() const;
    void push_config_to(ClientId client);
    void push_config_to_signed_in();
    void refresh_online_status();
    // Answers whether the status changed.
    bool set_online(bool online);
    void send_log(ClientId id, Client& client, const servers::LogEntry& entry);
    void replay_logs_to(ClientId client);

    EdgeConfigStore& store_;  // touched only by storage jobs
    const ApiKeyRegistry& keys_;
    McpAccessToken& access_token_;
    std::shared_ptr<spdlog::logger> log_;
    boost::asio::any_io_executor serving_;
    boost::asio::any_io_executor storage_;
    // The record as last stored, with the online status; clients get it with the servers' state.
    Json published_;
    std::map<ClientId, Client> clients_;
    ServerActivity servers_;
    AiClientFiles* ai_client_files_ = nullptr;  // touched only by storage jobs
    gateway::McpServer* gateway_ = nullptr;
    std::function<void()> access_withdrawn_;
    ClientId next_client_ = 1;
    std::uint16_t mcp_port_ = 0;
};

}  // namespace orbitdesk::agent
