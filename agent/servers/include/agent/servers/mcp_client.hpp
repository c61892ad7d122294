#pragma once

#include <spdlog/logger.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/gateway/tool_backend.hpp"
#include "agent/process_tree.hpp"
#include "agent/servers/bounded_listing.hpp"
#include "agent/servers/json_rpc_peer.hpp"
#include "agent/servers/log_journal.hpp"
#include "agent/servers/server_transport.hpp"
#include "agent/servers/supervisor_options.hpp"

namespace orbitdesk::agent::servers {

inline constexpr const char* kMcpProtocolVersion = "2025-11-25";
// Answers of servers that speak one of these are accepted.
inline constexpr std::array<const char*, 4> kAcceptedMcpVersions = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                                    "2024-11-05"};

// The MCP client of one server, over whichever transport reaches it: the handshake (initialize,
// initialized, logging level, paginated tools/list, then prompts and resources when offered),
// requests it makes of us (ping, roots/list), its log lines, and tool calls.
// Lives on the io thread; the supervisor decides what its events mean.
class McpClient : public std::enable_shared_from_this<McpClient> {
public:
    struct Events {
        std::function<void()> running;        // the tools are listed, the first time
        std::function<void()> tools_changed;  // a later listing differs
        // Prompts, resources or resource templates were listed the first time, or differ.
        std::function<void()> features_changed;
        // The handshake failed or timed out, or the server broke a bound (it does not read its
        // input); the process still runs until stop().
        std::function<void(const std::string& reason)> failed;
        // Something of the server's was left out (a message too deep, tools over the bounds);
        // under the same rate limit as its lines.
        std::function<void(const std::string& message)> warning;
        // The transport closed (a child ended and its output is read); nothing follows.
        std::function<void(const ExitStatus& status)> exited;
        // An "mcp_log" payload without server_id; lines over the rate limit never come here.
        std::function<void(nlohmann::ordered_json payload)> log;
        std::function<nlohmann::ordered_json()> roots;  // the "roots" of a roots/list answer
        // A notification the server sent on its own, as a whole message, for the gateway's
        // clients (progress goes to its request instead).
        std::function<void(const nlohmann::ordered_json& notification)> notification;
        // A request the server makes of a client (sampling, elicitation, roots); answered once.
        std::function<void(const std::string& method, const nlohmann::ordered_json& params,
                           gateway::DoneHandler answer)>
            client_request;
    };

    // What a server may list beside its tools, each paged and bounded alike.
    enum class ListKind : std::size_t { kTools, kPrompts, kResources, kResourceTemplates };

    McpClient(boost::asio::io_context& io, std::string id, const SupervisorOptions& options,
              std::shared_ptr<ServerTransport> transport, Events events);
    McpClient(const McpClient&) = delete;
    McpClient& operator=(const McpClient&) = delete;

    // Starts the transport and the handshake; on failure nothing was started.
    Status start();
    // Ends the transport's conversation; `exited` follows. `strays` are processes that left a
    // child's group (found below it in /proc).
    void stop(std::vector<ProcessIdentity> strays = {});

    // The child's process group, or -1 when the server is not a child of ours.
    [[nodiscard]] pid_t pid() const { return transport_->group(); }
    [[nodiscard]] bool is_running() const { return running_ && !exited_ && !stopping_; }
    [[nodiscard]] const std::vector<Json>& tools() const { return listed(ListKind::kTools); }
    // As the server listed them; empty when it offers none.
    [[nodiscard]] const std::vector<Json>& listed(ListKind kind) const {
        return listings_[index(kind)].entries;
    }
    // Its initialize answer's serverInfo: bounded strings and the first icon; empty before that.
    [[nodiscard]] const Json& server_info() const { return server_info_; }
    // Its capabilities, serverInfo and instructions, bounded, as a client of it alone sees them.
    [[nodiscard]] const gateway::ServerFacts& facts() const { return facts_; }
    [[nodiscard]] std::vector<std::string> stderr_tail() const { return {tail_.begin(), tail_.end()}; }
    // The first output that was not JSON-RPC, if any.
    [[nodiscard]] const std::optional<std::string>& non_mcp_output() const { return non_mcp_output_; }

    gateway::CancelCall call_tool(const std::string& tool, Json arguments, bool wants_progress,
                                  gateway::ProgressHandler on_progress, gateway::DoneHandler done);
    // A client's request as it came (a tool call is one too): the server's own answer comes back,
    // under the tool-call time limit; withdrawing it tells the server.
    gateway::CancelCall request(const std::string& method, Json params, bool wants_progress,
                                gateway::ProgressHandler on_progress, gateway::DoneHandler done);
    void notify_roots_changed();

private:
    void warn(const std::string& message);
    void handshake();
    struct Listing {
        bool offered = false;  // the server's capabilities name it (tools are always asked for)
        bool listed = false;   // listed at least once
        bool busy = false;     // a listing is under way
        bool again = false;    // it changed meanwhile: list once more after this one
        std::vector<Json> entries;
    };
    static constexpr std::size_t index(ListKind kind) { return static_cast<std::size_t>(kind); }
    void list(ListKind kind);
    void list_page(ListKind kind, std::string cursor, std::shared_ptr<BoundedListing> gathered, int page);
    void finish_listing(ListKind kind, std::vector<Json> entries);
    void list_offered_features();
    void on_message(std::string_view text);
    void on_too_large(std::optional<std::int64_t> id);
    void on_output(std::string text);
    void on_diagnostic(std::string_view line);
    void on_closed(const ExitStatus& status);
    void on_server_message(const Json& params);
    // Hands a notification of the server's to the gateway once it is running.
    void relay(const std::string& method, const Json& params);
    // Passes a request of the server's to the client whose call it is handling.
    void ask_client(const std::string& method, const Json& params, gateway::DoneHandler answer);
    bool admit_line();
    void emit_log(nlohmann::ordered_json payload);

    boost::asio::io_context& io_;
    std::string id_;
    const SupervisorOptions& options_;
    std::shared_ptr<ServerTransport> transport_;
    Events events_;
    std::shared_ptr<JsonRpcPeer> peer_;

    boost::asio::steady_timer dropped_timer_;
    LineRateLimiter limiter_;
    std::deque<std::string> tail_;
    std::optional<std::string> non_mcp_output_;

    bool running_ = false;
    bool stopping_ = false;
    bool exited_ = false;
    std::array<Listing, 4> listings_;
    Json server_info_ = Json::object();
    gateway::ServerFacts facts_;
    std::uint64_t next_progress_token_ = 1;
    std::map<std::string, gateway::ProgressHandler> progress_handlers_;
};

}  // namespace orbitdesk::agent::servers
