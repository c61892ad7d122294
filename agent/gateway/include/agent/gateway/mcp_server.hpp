#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "agent/gateway/builtin_tools.hpp"
#include "agent/gateway/mcp_protocol.hpp"
#include "agent/gateway/tool_backend.hpp"
#include "agent/gateway/tool_directory.hpp"

namespace orbitdesk::gateway {

// Arguments and results bigger than this are cut in the activity event, never in the answer.
inline constexpr std::size_t kMaxEventValueBytes = 64 * 1024;

// The way back for one client request: notifications about it (progress) and requests of its
// server to the client, then its response.
class ReplyChannel {
public:
    virtual ~ReplyChannel() = default;
    virtual void notify(const Json& notification) = 0;
    // Never dropped; false when it cannot reach the client any more.
    virtual bool ask(const Json& request) = 0;
    virtual void respond(const Json& response) = 0;
};

struct PendingCall;
struct PendingAsk;

// Requests of servers waiting for one client's answer, at most this many at once.
inline constexpr std::size_t kMaxAsksPerSession = 16;
// Resource subscriptions of one session of every server, at most this many.
inline constexpr std::size_t kMaxSubscriptionsPerSession = 256;
// Resource clashes told, at most this many over the agent's life.
inline constexpr std::size_t kMaxClashesTold = 100;

// What the gateway remembers of one client between its messages.
struct McpSession {
    // Empty: every server behind one endpoint, tools under routed names. Else the one server this
    // session speaks to, as that server is.
    std::string server_id;
    std::string protocol_version{kUnstatedProtocolVersion};
    std::string log_level = "info";
    Json client_capabilities = Json::object();                  // as its initialize declared them
    std::map<std::string, std::shared_ptr<PendingCall>> calls;  // in flight at a server, by id_key
    std::map<std::string, std::shared_ptr<PendingAsk>> asks;    // servers' requests, by id_key of ours
    std::uint64_t asks_sent = 0;
    std::set<std::string, std::less<>> subscriptions;  // resources it subscribed to, on /mcp
};

// Which sessions a notification is for.
using SessionFilter = std::function<bool(const McpSession&)>;

// The activity record of one finished call ({server_id, call_tool, arguments, result | error,
// success}) for the signed-in app links.
using ToolCallListener = std::function<void(const Json& payload)>;

// The MCP server side of the gateway, free of any transport. A session of every server is
// answered initialize, ping, logging/setLevel, tools/list and tools/call, calls routed to the
// servers that own the tools; a session of one server has every other request passed on to that
// server. Runs on the agent's io thread.
class McpServer {
public:
    McpServer(boost::asio::io_context& io, ToolBackend& backend, BuiltinTools& builtin,
              ToolCallListener on_call, GatewayOptions options = {});
    McpServer(const McpServer&) = delete;
    McpServer& operator=(const McpServer&) = delete;

    // Whether a session may be opened for this server ("" for every server): it is running.
    [[nodiscard]] bool serves(const std::string& server_id) const;
    // Whether answering this request waits on a server: it is then a call in flight.
    [[nodiscard]] bool waits_on_a_server(const McpSession& session, const std::string& method) const;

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

    // Gets each notification for the sessions `to` admits (tools changed, the servers' own), to be
    // sent on their open streams.
    void on_notify(std::function<void(const Json& notification, const SessionFilter& to)> notify) {
        notify_ = std::move(notify);
    }
    // Gets what an operator should know, such as two servers listing one resource.
    void on_warning(std::function<void(const std::string& message)> warn) { warn_ = std::move(warn); }

private:
    Json initialize(McpSession& session, const Json& params);
    void set_log_level(McpSession& session, const Json& id, const Json& params,
                       const std::shared_ptr<ReplyChannel>& reply);
    void list_tools(McpSession& session, const Json& id, const Json& params,
                    const std::shared_ptr<ReplyChannel>& reply);
    // The tool a session's tools/call names: routed on the aggregate, the server's own otherwise.
    [[nodiscard]] std::optional<ToolRoute> find_tool(const McpSession& session,
                                                     const std::string& name) const;
    void call_tool(McpSession& session, const Json& id, const Json& params,
                   const std::shared_ptr<ReplyChannel>& reply);
    void start_call(McpSession& session, const Json& id, const ToolRoute& route, Json arguments,
                    const Json& progress_token, const std::shared_ptr<ReplyChannel>& reply);
    // Passes any other request on to the session's server as it came.
    void forward(McpSession& session, const Json& id, const std::string& server_id, const std::string& method,
                 const Json& params, const std::shared_ptr<ReplyChannel>& reply);
    [[nodiscard]] Json aggregate_capabilities() const;
    // One page of a list of every server (tools, prompts, resources, templates).
    void list_page_of(const Json& id, const std::string& method, const Json& params,
                      const std::shared_ptr<ReplyChannel>& reply);
    // A request of a client of every server for the server its prompt name or URI leads to.
    void route_request(McpSession& session, const Json& id, const std::string& method, Json params,
                       const std::shared_ptr<ReplyChannel>& reply);
    // Notes the session's (un)subscription; false when it is answered here, the server being
    // asked only for the first subscriber and told only after the last.
    bool track_subscription(McpSession& session, bool subscribe, const std::string& uri, const Json& id,
                            const std::shared_ptr<ReplyChannel>& reply);
    // Registers the session's request `id` as waiting on `server_id`; null (answered) when a
    // request with that id is still in flight.
    std::shared_ptr<PendingCall> open_call(McpSession& session, const Json& id, const std::string& server_id,
                                           const std::shared_ptr<ReplyChannel>& reply);
    // Times the call, relays its progress to `progress_token` (none when null) and sends it.
    using CallSender = std::function<CancelCall(ProgressHandler on_progress, DoneHandler done)>;
    void send_call(const std::shared_ptr<PendingCall>& call, const Json& progress_token,
                   const CallSender& send);
    void relay_server_notification(const std::string& server_id, const Json& notification);
    // A server's request for the client of its newest call in flight.
    void ask_client(ClientRequest request, DoneHandler answer);
    void take_answer(McpSession& session, const Json& response);
    // Builds the directory again and tells the sessions of every server whose prompts or
    // resources it changed.
    void rebuild_directory();
    // Logs a URI or template two servers offer, once per `key` (the agent's life long).
    void tell_clash(const std::string& clash, const std::string& key);

    boost::asio::io_context& io_;
    ToolBackend& backend_;
    BuiltinTools& builtin_;
    ToolCallListener on_call_;
    GatewayOptions options_;
    ToolDirectory directory_;
    // Bumped whenever that list of the directory changes: cursors of an older one are refused.
    struct ListGenerations {
        std::uint64_t tools = 0, prompts = 0, resources = 0, resource_templates = 0;
    } generations_;
    // Each running server's tools as it lists them, for the sessions of that server alone.
    std::map<std::string, std::vector<Json>, std::less<>> server_tools_;
    std::function<void(const Json&, const SessionFilter&)> notify_;
    // Calls in flight at the servers, oldest first, for the requests those servers make.
    std::shared_ptr<std::map<std::uint64_t, std::weak_ptr<PendingCall>>> in_flight_;
    std::uint64_t calls_started_ = 0;
    // Sessions of every server subscribed to each URI.
    std::map<std::string, std::size_t, std::less<>> subscribers_;
    std::function<void(const std::string&)> warn_;
    std::set<std::string, std::less<>> clashes_told_;  // each clash is told once
};

// A JSON value as the activity event carries it: whole up to the limit, else its text cut there.
Json value_for_event(const Json& value, std::size_t limit = kMaxEventValueBytes);

}  // namespace orbitdesk::gateway
