#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "agent/gateway/builtin_tools.hpp"
#include "agent/gateway/mcp_protocol.hpp"
#include "agent/gateway/tool_backend.hpp"
#include "agent/gateway/tool_directory.hpp"

namespace orbitdesk::gateway {

// Arguments and results bigger than this are cut in the activity event, never in the answer.
inline constexpr std::size_t kMaxEventValueBytes = 64 * 1024;

// The way back for one client request: notifications about it (progress), then its response.
class ReplyChannel {
public:
    virtual ~ReplyChannel() = default;
    virtual void notify(const Json& notification) = 0;
    virtual void respond(const Json& response) = 0;
};

struct PendingCall;

// What the gateway remembers of one client between its messages.
struct McpSession {
    std::string protocol_version{kUnstatedProtocolVersion};
    std::string log_level = "info";
    std::map<std::string, std::shared_ptr<PendingCall>> calls;  // in flight, by id_key
};

// The activity record of one finished call ({server_id, call_tool, arguments, result | error,
// success}) for the signed-in app links.
using ToolCallListener = std::function<void(const Json& payload)>;

// The MCP server side of the gateway, free of any transport: it answers initialize, ping,
// logging/setLevel, tools/list and tools/call for a session and routes calls to the servers that
// own the tools. Runs on the agent's io thread.
class McpServer {
public:
    McpServer(boost::asio::io_context& io, ToolBackend& backend, BuiltinTools& builtin,
              ToolCallListener on_call, GatewayOptions options = {});
    McpServer(const McpServer&) = delete;
    McpServer& operator=(const McpServer&) = delete;

    // A request (it has an id); `reply` gets its response exactly once, at once or later.
    void handle_request(McpSession& session, const Json& request, const std::shared_ptr<ReplyChannel>& reply);
    // A notification or a response from the client; nothing is answered.
    void handle_notification(McpSession& session, const Json& message);
    // Withdraws every call of the session still in flight (each answers "cancelled").
    void close_session(McpSession& session);

    // A call by the server's own names (the app's panel): routed, timed, cancelled and reported
    // exactly as a tools/call; a switched-off or unknown tool is refused alike. `id` names the
    // call within the session.
    void call_server_tool(McpSession& session, const Json& id, const std::string& server_id,
                          const std::string& tool, Json arguments,
                          const std::shared_ptr<ReplyChannel>& reply);
    // Withdraws the session's call with this id, if still in flight: it answers -32800 `why`.
    void cancel_call(McpSession& session, const Json& id, const std::string& why);

    // Runs after the set of tools changed, for the sessions that have a stream open.
    void on_tools_list_changed(std::function<void()> listener) { list_changed_ = std::move(listener); }

private:
    Json initialize(McpSession& session, const Json& params);
    void call_tool(McpSession& session, const Json& id, const Json& params,
                   const std::shared_ptr<ReplyChannel>& reply);
    void start_call(McpSession& session, const Json& id, const ToolRoute& route, Json arguments,
                    const Json& progress_token, const std::shared_ptr<ReplyChannel>& reply);
    void rebuild_directory();

    boost::asio::io_context& io_;
    ToolBackend& backend_;
    BuiltinTools& builtin_;
    ToolCallListener on_call_;
    GatewayOptions options_;
    ToolDirectory directory_;
    bool directory_stale_ = false;  // the tools changed since it was built
    std::function<void()> list_changed_;
};

// A JSON value as the activity event carries it: whole up to the limit, else its text cut there.
Json value_for_event(const Json& value, std::size_t limit = kMaxEventValueBytes);

}  // namespace orbitdesk::gateway
