#pragma once

#include <spdlog/logger.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/gateway/tool_backend.hpp"
#include "agent/process_tree.hpp"
#include "agent/servers/group_watchdog.hpp"
#include "agent/servers/log_journal.hpp"
#include "agent/servers/mcp_client.hpp"
#include "agent/servers/server_environment.hpp"
#include "agent/servers/supervisor_options.hpp"

namespace orbitdesk::agent::servers {

// What the supervisor needs from the rest of the agent.
struct SupervisorHooks {
    // The stored edge configuration record (installedMCPs, mcp_json, workspacepaths).
    std::function<const Json&()> record;
    // Statuses, tools or errors changed; called at most once per coalescing period.
    std::function<void()> publish_config;
    // One "mcp_log" entry, to every signed-in link.
    std::function<void(const LogEntry&)> publish_log;
    // One of this server's lists (tools, prompts, resources, resource templates) changed.
    std::function<void(const std::string& server_id)> publish_features;
    // Replaces the references to stored secrets among a server's variables by their values.
    std::function<void(const std::string& id, std::map<std::string, std::string>& env)> resolve_secrets;
};

// How a restart request ended.
enum class RestartOutcome { kRestarting, kUnknown, kBuiltin, kStopped };

// Runs the MCP servers the configuration asks for: every id in installedMCPs with a launch
// record in mcp_json.mcpServers, except the built-in "orbitdesk"; one whose entry says
// "enabled": false is kept but not run (STOPPED). Keeps their runtime state
// (status, tools, lastError) apart from the stored configuration and lays it over the record
// that goes out. Also the gateway's way to the running servers' tools. Everything runs on the
// io_context's one thread.
class ServerSupervisor final : public gateway::ToolBackend {
public:
    ServerSupervisor(boost::asio::io_context& io, SupervisorOptions options, GroupRegistry* groups,
                     std::shared_ptr<spdlog::logger> log, SupervisorHooks hooks);
    ~ServerSupervisor() override;
    ServerSupervisor(const ServerSupervisor&) = delete;
    ServerSupervisor& operator=(const ServerSupervisor&) = delete;

    // What servers start with. Reading the login shell's PATH may take seconds, so it arrives
    // after construction; nothing starts before it.
    void set_environment(ServerEnvironment environment);

    // The configuration changed (or the agent started): reconcile once it has been quiet for a
    // while. A refresh also retries servers that failed or were given up. Tool switches
    // (disabledTools) take effect at once and never restart a server.
    void configuration_changed(bool refresh);

    // Stops the server's process and starts it again, with its back-off reset.
    RestartOutcome restart(const std::string& id);

    // {serverStatus, tools, prompts, resources, resourceTemplates} of an installed server (the
    // built-in one too), each list as the server listed it, switched-off tools included; empty
    // lists unless it is RUNNING. Nothing for an id the supervisor does not know.
    [[nodiscard]] std::optional<Json> features(const std::string& id) const;

    // Writes status, restartCount, runningSince, tools and lastError of each managed server, and the built-in
    // server's RUNNING status and tools, into a copy of the record about to be sent.
    void decorate(Json& record) const;

    [[nodiscard]] std::vector<LogEntry> log_entries_after(std::uint64_t seq) const {
        return journal_.entries_after(seq);
    }

    // Stops every server in parallel; `done` runs once all have exited. Nothing starts afterwards.
    void stop_all(std::function<void()> done);

    // gateway::ToolBackend
    [[nodiscard]] std::vector<gateway::ServerTools> running_tools() const override;
    gateway::CancelCall call_tool(gateway::ToolCall call, gateway::ProgressHandler on_progress,
                                  gateway::DoneHandler done) override;
    void on_tools_changed(std::function<void()> changed) override;
    void on_features_changed(std::function<void()> changed) override;
    [[nodiscard]] std::optional<gateway::ServerFacts> server_facts(
        const std::string& server_id) const override;
    gateway::CancelCall forward(gateway::ServerRequest request, gateway::ProgressHandler on_progress,
                                gateway::DoneHandler done) override;
    void on_server_notification(
        std::function<void(const std::string& server_id, const Json& notification)> heard) override;
    void on_client_request(
        std::function<void(gateway::ClientRequest request, gateway::DoneHandler answer)> ask) override;

private:
    struct LaunchRecord {
        std::string command;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        // A hosted server instead of a command: its URL, "type" and headers.
        std::string url;
        std::string type;
        std::map<std::string, std::string> headers;
        bool operator==(const LaunchRecord&) const = default;
    };
    struct Wanted {
        LaunchRecord launch;
        bool enabled = true;
    };
    struct Managed;

    void reconcile();
    std::map<std::string, Wanted> wanted_servers() const;
    // Reads every entry's disabledTools; answers whether any changed.
    bool read_tool_switches();
    void switch_off(Managed& server, const std::map<pid_t, std::vector<ProcessIdentity>>& strays);
    // Starts wait their turn: a few milliseconds of them at a time with a pause between, so the
    // app's requests and frames go between them.
    void queue_start(const std::string& id);
    // The transport a launch record asks for, or the reason it cannot be had.
    Result<std::shared_ptr<ServerTransport>> transport_for(Managed& server);
    void start_queued();
    void start(const std::string& id);
    void retire(Managed& server, const std::map<pid_t, std::vector<ProcessIdentity>>& strays);
    void on_running(const std::string& id, std::uint64_t launch);
    void on_tools_listed(const std::string& id, std::uint64_t launch);
    void on_features_listed(const std::string& id, std::uint64_t launch);
    void on_failed(const std::string& id, std::uint64_t launch, const std::string& reason);
    void on_exit(const std::string& id, std::uint64_t launch, const ExitStatus& status);
    void schedule_restart(const std::string& id);
    void set_error(Managed& server, const std::string& status, Json last_error);
    Json error_record(const std::string& message, const McpClient* process, const ExitStatus* exit) const;
    void log_line(const std::string& id, const std::string& level, const std::string& message);
    void add_log(const std::string& id, Json payload);
    void schedule_publish();
    void wait_to_publish(std::chrono::steady_clock::duration delay);
    void set_tools(Managed& server, std::vector<Json> tools);
    void tools_changed();
    // What the server offers changed: the gateway's tools and the app's panel.
    void offers_changed(const std::string& id);
    void check_stopped();
    // The server whose current process is this launch, if it still is.
    Managed* current(const std::string& id, std::uint64_t launch);
    // The process of a RUNNING server, else nothing.
    [[nodiscard]] McpClient* running_process(const std::string& id) const;
    // Fails a request for a server that is not running, after the caller has returned.
    gateway::CancelCall answer_not_running(const std::string& id, gateway::DoneHandler done);

    boost::asio::io_context& io_;
    SupervisorOptions options_;
    std::optional<ServerEnvironment> environment_;
    bool reconcile_waiting_ = false;
    GroupRegistry* groups_;
    std::shared_ptr<spdlog::logger> log_;
    SupervisorHooks hooks_;
    LogJournal journal_;

    std::map<std::string, std::unique_ptr<Managed>> servers_;
    // Processes being stopped (removed, changed, or shutting down), until they have exited.
    std::map<std::uint64_t, std::shared_ptr<McpClient>> retiring_;
    std::uint64_t last_launch_ = 0;
    std::deque<std::string> start_queue_;
    boost::asio::steady_timer quiet_timer_;
    boost::asio::steady_timer publish_timer_;
    boost::asio::steady_timer start_timer_;
    bool start_scheduled_ = false;  // start_queued() is posted or waits on start_timer_
    bool refresh_wanted_ = false;
    bool publish_pending_ = false;
    std::chrono::steady_clock::time_point first_change_;  // the first not yet pushed
    std::chrono::steady_clock::time_point last_change_;
    bool shutting_down_ = false;
    std::function<void()> stopped_;
    Json roots_ = Json::array();
    std::vector<std::function<void()>> tools_listeners_;
    std::vector<std::function<void()>> features_listeners_;
    std::vector<std::function<void(const std::string&, const Json&)>> notification_listeners_;
    std::function<void(gateway::ClientRequest, gateway::DoneHandler)> ask_client_;
    // Each installed entry's switched-off tools, the built-in server's too.
    std::map<std::string, std::set<std::string>> switched_off_;
};

}  // namespace orbitdesk::agent::servers
