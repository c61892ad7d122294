#include "agent/servers/server_supervisor.hpp"

#include <signal.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <set>

#include "agent/gateway/builtin_tools.hpp"
#include "agent/gateway/tool_switches.hpp"
#include "agent/servers/http_transport.hpp"
#include "agent/servers/search_path.hpp"
#include "agent/servers/stdio_transport.hpp"

namespace orbitdesk::agent::servers {

namespace {

constexpr const char* kBuiltinId = "orbitdesk";
// How long servers are started one after another, and the pause before the next ones: a large
// update must not hold up the app's requests, nor the frames its links are sent (each start logs,
// and a link sends one frame per turn of the loop). A spawn waits for the child's exec, which
// takes long on a busy machine.
constexpr std::chrono::milliseconds kStartBudget{5};
constexpr std::chrono::milliseconds kStartPause{2};
// What the servers' tools and errors may add to one configuration push, all servers together: the
// push must fit the app link's queue beside a replay of the log journal.
constexpr std::size_t kRuntimeFieldsBudget = 2 * 1024 * 1024;
constexpr std::size_t kStderrTailBytes = 8 * 1024;

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string duration_text(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

std::map<std::string, std::string> string_map(const Json& object) {
    std::map<std::string, std::string> values;
    if (!object.is_object()) return values;
    for (const auto& [name, value] : object.items()) {
        if (value.is_string()) values[name] = value.get<std::string>();
    }
    return values;
}

// The tools as the installed record lists them.
std::size_t json_bytes(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace).size();
}

// The newest lines that fit in kStderrTailBytes, oldest first.
Json bounded_tail(const std::vector<std::string>& lines) {
    std::size_t bytes = 0;
    auto first = lines.end();
    while (first != lines.begin() && bytes + std::prev(first)->size() <= kStderrTailBytes) {
        --first;
        bytes += first->size();
    }
    return Json(std::vector<std::string>(first, lines.end()));
}

Json record_tools(const std::vector<Json>& tools) {
    Json listed = Json::array();
    for (const auto& tool : tools) {
        Json entry{{"name", tool["name"]}};
        if (tool.contains("description")) entry["description"] = tool["description"];
        if (tool.contains("inputSchema")) entry["inputSchema"] = tool["inputSchema"];
        listed.push_back(std::move(entry));
    }
    return listed;
}

Json file_roots(const Json& workspace_paths) {
    Json roots = Json::array();
    if (!workspace_paths.is_array()) return roots;
    for (const auto& path : workspace_paths) {
        if (!path.is_string() || path.get<std::string>().empty()) continue;
        const std::filesystem::path folder(path.get<std::string>());
        roots.push_back(Json{{"uri", "file://" + folder.string()}, {"name", folder.filename().string()}});
    }
    return roots;
}

}  // namespace

struct ServerSupervisor::Managed {
    std::string id;
    LaunchRecord launch;
    std::string status = "STARTING";
    Json last_error;  // null while there is none
    std::vector<Json> tools;
    std::vector<Json> prompts;
    std::vector<Json> resources;
    std::vector<Json> resource_templates;
    Json listed_tools = Json::array();  // as the record shows them
    std::size_t listed_bytes = 0;
    Json server_info = Json::object();  // of the process that last ran
    std::shared_ptr<McpClient> process;
    std::uint64_t launch_id = 0;      // which start `process` is, to tell its events from a retired one's
    bool failed = false;              // its handshake failed: the exit that follows is expected
    bool start_when_stopped = false;  // a changed server waits for its old process to go
    bool start_queued = false;        // waits its turn in start_queue_
    std::deque<std::chrono::steady_clock::time_point> restarts;  // within the back-off window
    // Processes started again with the same launch record since the user last started it
    // (installed, switched on, or its launch changed): crash restarts, refresh retries, requests.
    std::uint64_t restart_count = 0;
    std::int64_t running_since = 0;  // ms since the epoch when the current process became RUNNING
    std::unique_ptr<boost::asio::steady_timer> restart_timer;
};

ServerSupervisor::ServerSupervisor(boost::asio::io_context& io, SupervisorOptions options,
                                   GroupRegistry* groups, std::shared_ptr<spdlog::logger> log,
                                   SupervisorHooks hooks)
    : io_(io),
      options_(options),
      groups_(groups),
      log_(std::move(log)),
      hooks_(std::move(hooks)),
      journal_(JournalLimits{options_.log_entries_per_server, options_.log_bytes_per_server,
                             options_.log_bytes_in_all}),
      quiet_timer_(io),
      publish_timer_(io),
      start_timer_(io) {
    // Writing to a server that just died must fail the write, not end the agent.
    ::signal(SIGPIPE, SIG_IGN);
}

ServerSupervisor::~ServerSupervisor() = default;

void ServerSupervisor::set_environment(ServerEnvironment environment) {
    environment_ = std::move(environment);
    if (std::exchange(reconcile_waiting_, false)) reconcile();
}

void ServerSupervisor::configuration_changed(bool refresh) {
    if (shutting_down_) return;
    // A switch is read at once: a client must not call a tool for the quiet period after the
    // user switched it off.
    if (read_tool_switches()) tools_changed();
    refresh_wanted_ = refresh_wanted_ || refresh;
    quiet_timer_.expires_after(options_.quiet_period);
    quiet_timer_.async_wait([this](const boost::system::error_code& error) {
        if (!error) reconcile();
    });
}

bool ServerSupervisor::read_tool_switches() {
    std::map<std::string, std::set<std::string>> switched_off;
    const Json& record = hooks_.record();
    if (const auto installed = record.find("installedMCPs");
        installed != record.end() && installed->is_object()) {
        for (const auto& [id, entry] : installed->items()) {
            auto names = gateway::switched_off_tools(entry);
            if (!names.empty()) switched_off.emplace(id, std::move(names));
        }
    }
    if (switched_off == switched_off_) return false;
    switched_off_ = std::move(switched_off);
    return true;
}

std::map<std::string, ServerSupervisor::Wanted> ServerSupervisor::wanted_servers() const {
    std::map<std::string, Wanted> wanted;
    const Json& record = hooks_.record();
    const auto installed = record.find("installedMCPs");
    const auto document = record.find("mcp_json");
    if (installed == record.end() || !installed->is_object() || document == record.end() ||
        !document->is_object() || !document->contains("mcpServers") ||
        !(*document)["mcpServers"].is_object()) {
        return wanted;
    }
    const Json& launch_records = (*document)["mcpServers"];
    for (const auto& [id, entry] : installed->items()) {
        if (id == kBuiltinId || !launch_records.contains(id) || !launch_records[id].is_object()) continue;
        const Json& launch = launch_records[id];
        LaunchRecord wanted_launch;
        wanted_launch.command = launch.value("command", Json("")).is_string()
                                    ? launch.value("command", std::string())
                                    : std::string();
        if (const auto args = launch.find("args"); args != launch.end() && args->is_array()) {
            for (const auto& arg : *args) {
                wanted_launch.args.push_back(arg.is_string() ? arg.get<std::string>() : arg.dump());
            }
        }
        // As the interface shows it: the installed entry's variables, the launch record's winning.
        wanted_launch.env =
            string_map(entry.is_object() ? entry.value("env", Json::object()) : Json::object());
        for (auto& [name, value] : string_map(launch.value("env", Json::object())))
            wanted_launch.env[name] = value;
        if (const auto url = launch.find("url"); url != launch.end() && url->is_string()) {
            wanted_launch.url = url->get<std::string>();
            wanted_launch.type = launch.value("type", Json("")).is_string()
                                     ? launch.value("type", std::string())
                                     : std::string();
            wanted_launch.headers =
                string_map(entry.is_object() ? entry.value("headers", Json::object()) : Json::object());
            for (auto& [name, value] : string_map(launch.value("headers", Json::object())))
                wanted_launch.headers[name] = value;
        }
        // With the values, so that a changed secret restarts its server like any changed variable.
        if (hooks_.resolve_secrets) {
            hooks_.resolve_secrets(id, wanted_launch.env);
            hooks_.resolve_secrets(id, wanted_launch.headers);
        }
        const bool enabled = !entry.is_object() || entry.value("enabled", Json(true)) != Json(false);
        wanted.emplace(id, Wanted{std::move(wanted_launch), enabled});
    }
    return wanted;
}

void ServerSupervisor::reconcile() {
    if (shutting_down_) return;
    if (!environment_) {
        reconcile_waiting_ = true;
        return;
    }
    const bool refresh = std::exchange(refresh_wanted_, false);
    const auto wanted = wanted_servers();
    // One look at /proc for every server this pass stops.
    std::set<pid_t> leaving;
    for (const auto& [id, server] : servers_) {
        const auto found = wanted.find(id);
        if (server->process && server->process->pid() > 0 &&
            (found == wanted.end() || !found->second.enabled || found->second.launch != server->launch))
            leaving.insert(server->process->pid());
    }
    const auto strays =
        leaving.empty() ? std::map<pid_t, std::vector<ProcessIdentity>>{} : descendants_by_group(leaving);

    for (auto it = servers_.begin(); it != servers_.end();) {
        if (wanted.contains(it->first)) {
            ++it;
            continue;
        }
        log_line(it->first, "info", "Stopping: removed from the configuration");
        const bool had_tools = it->second->status == "RUNNING";
        retire(*it->second, strays);
        journal_.forget(it->first);
        it = servers_.erase(it);
        if (had_tools) tools_changed();
    }

    for (const auto& [id, wanted_server] : wanted) {
        const LaunchRecord& launch = wanted_server.launch;
        auto found = servers_.find(id);
        if (found == servers_.end()) {
            auto server = std::make_unique<Managed>();
            server->id = id;
            server->launch = launch;
            if (!wanted_server.enabled) server->status = "STOPPED";
            servers_.emplace(id, std::move(server));
            if (wanted_server.enabled) queue_start(id);
            schedule_publish();
            continue;
        }
        Managed& server = *found->second;
        if (!wanted_server.enabled) {
            server.launch = launch;
            if (server.status != "STOPPED") switch_off(server, strays);
            continue;
        }
        if (server.status == "STOPPED") {
            server.launch = launch;
            log_line(id, "info", "Starting: switched on");
            queue_start(id);
            continue;
        }
        const bool changed = server.launch != launch;
        const bool retry =
            refresh && !server.process && (server.status == "ERROR" || server.status == "CRASHED");
        if (!changed && !retry) continue;
        log_line(id, "info",
                 changed ? "Restarting: its command, arguments or environment changed"
                         : "Starting again after a refresh");
        const bool had_tools = server.status == "RUNNING";
        server.launch = launch;
        server.restart_count = changed ? 0 : server.restart_count + 1;
        server.restarts.clear();
        server.restart_timer.reset();
        server.last_error = nullptr;
        if (server.process) {
            retire(server, strays);
            server.status = "STARTING";
            server.start_when_stopped = true;
            schedule_publish();
        } else {
            queue_start(id);
        }
        if (had_tools) offers_changed(id);
    }

    const Json roots = file_roots(hooks_.record().value("workspacepaths", Json::array()));
    if (roots != roots_) {
        roots_ = roots;
        for (const auto& [id, server] : servers_) {
            if (server->process) server->process->notify_roots_changed();
        }
    }
}

void ServerSupervisor::switch_off(Managed& server,
                                  const std::map<pid_t, std::vector<ProcessIdentity>>& strays) {
    log_line(server.id, "info", "Stopping: switched off");
    const bool had_tools = server.status == "RUNNING";
    retire(server, strays);
    server.restarts.clear();
    server.restart_count = 0;
    server.last_error = nullptr;
    server.start_when_stopped = false;
    server.start_queued = false;
    server.status = "STOPPED";
    set_tools(server, {});
    schedule_publish();
    if (had_tools) offers_changed(server.id);
}

RestartOutcome ServerSupervisor::restart(const std::string& id) {
    if (id == kBuiltinId) return RestartOutcome::kBuiltin;
    const auto found = servers_.find(id);
    if (found == servers_.end() || shutting_down_) return RestartOutcome::kUnknown;
    Managed& server = *found->second;
    if (server.status == "STOPPED") return RestartOutcome::kStopped;
    log_line(id, "info", "Restarting on request");
    const bool had_tools = server.status == "RUNNING";
    server.restarts.clear();
    ++server.restart_count;
    server.last_error = nullptr;
    if (server.process) {
        const pid_t group = server.process->pid();
        auto strays =
            group > 0 ? descendants_by_group({group}) : std::map<pid_t, std::vector<ProcessIdentity>>{};
        retire(server, strays);
        server.status = "STARTING";
        server.start_when_stopped = true;
        schedule_publish();
    } else {
        server.restart_timer.reset();
        queue_start(id);
    }
    if (had_tools) offers_changed(id);
    return RestartOutcome::kRestarting;
}

void ServerSupervisor::queue_start(const std::string& id) {
    Managed& server = *servers_.at(id);
    server.status = "STARTING";
    if (server.start_queued) return;
    server.start_queued = true;
    start_queue_.push_back(id);
    schedule_publish();
    if (start_scheduled_) return;
    start_scheduled_ = true;
    boost::asio::post(io_, [this] { start_queued(); });
}

void ServerSupervisor::start_queued() {
    start_scheduled_ = false;
    const auto until = std::chrono::steady_clock::now() + kStartBudget;
    while (!start_queue_.empty() && std::chrono::steady_clock::now() < until) {
        const std::string id = std::move(start_queue_.front());
        start_queue_.pop_front();
        const auto found = servers_.find(id);
        // Removed, or started another way, while it waited.
        if (found == servers_.end() || !found->second->start_queued) continue;
        found->second->start_queued = false;
        if (shutting_down_ || found->second->process) continue;
        start(id);
    }
    if (start_queue_.empty() || shutting_down_) return;
    start_scheduled_ = true;
    start_timer_.expires_after(kStartPause);
    start_timer_.async_wait([this](const boost::system::error_code& error) {
        if (!error) start_queued();
    });
}

void ServerSupervisor::start(const std::string& id) {
    Managed& server = *servers_.at(id);
    server.start_when_stopped = false;
    server.start_queued = false;
    server.failed = false;
    set_tools(server, {});
    server.server_info = Json::object();

    auto transport = transport_for(server);
    if (!transport) {
        log_line(id, "error", transport.error());
        set_error(server, "ERROR", error_record(transport.error(), nullptr, nullptr));
        return;
    }

    const std::uint64_t launch = ++last_launch_;
    McpClient::Events events;
    events.running = [this, id, launch] { on_running(id, launch); };
    events.tools_changed = [this, id, launch] { on_tools_listed(id, launch); };
    events.features_changed = [this, id, launch] { on_features_listed(id, launch); };
    events.failed = [this, id, launch](const std::string& reason) { on_failed(id, launch, reason); };
    events.exited = [this, id, launch](const ExitStatus& status) { on_exit(id, launch, status); };
    events.log = [this, id](Json payload) { add_log(id, std::move(payload)); };
    events.warning = [this, id](const std::string& message) { log_line(id, "warning", message); };
    events.roots = [this] { return roots_; };
    events.client_request = [this, id](const std::string& method, const Json& params,
                                       gateway::DoneHandler answer) {
        if (!ask_client_) {
            return answer(gateway::ToolOutcome::failure(jsonrpc_code::kMethodNotFound, "No client to ask"));
        }
        ask_client_(gateway::ClientRequest{id, method, params}, std::move(answer));
    };
    events.notification = [this, id, launch](const Json& notification) {
        if (!current(id, launch)) return;
        for (const auto& listener : notification_listeners_) listener(id, notification);
    };
    auto process =
        std::make_shared<McpClient>(io_, id, options_, std::move(transport).value(), std::move(events));

    server.status = "STARTING";
    server.launch_id = launch;
    server.process = process;
    const std::size_t arg_count = server.launch.args.size();
    // Arguments, headers and a URL's query may carry keys: the log names the command and counts
    // the arguments, or shows the URL without its query.
    const std::string what = server.launch.url.empty() ? server.launch.command : "the server";
    log_line(id, "info",
             server.launch.url.empty()
                 ? "Starting " + server.launch.command + " (" + std::to_string(arg_count) +
                       (arg_count == 1 ? " argument)" : " arguments)")
                 : "Connecting to " + parse_hosted_url(server.launch.url).value().shown);
    if (auto started = process->start(); !started) {
        server.process.reset();
        const std::string message = "Cannot start " + what + ": " + started.error();
        log_line(id, "error", message);
        set_error(server, "ERROR", error_record(message, nullptr, nullptr));
        return;
    }
    if (process->pid() > 0) log_->info("MCP server {} started (pid {})", id, process->pid());
    schedule_publish();
}

Result<std::shared_ptr<ServerTransport>> ServerSupervisor::transport_for(Managed& server) {
    using Made = Result<std::shared_ptr<ServerTransport>>;
    const LaunchRecord& launch = server.launch;
    if (!launch.url.empty()) {
        auto url = parse_hosted_url(launch.url);
        if (!url) return Made::failure("The server's URL cannot be used: " + url.error());
        HttpTransport::Target target{std::move(url).value(), launch.headers, HttpTransport::Kind::kAny};
        if (launch.type == "http" || launch.type == "streamable-http")
            target.kind = HttpTransport::Kind::kStreamable;
        if (launch.type == "sse") target.kind = HttpTransport::Kind::kLegacySse;
        return Made::success(std::make_shared<HttpTransport>(io_, options_, std::move(target)));
    }
    LaunchSpec spec;
    spec.env = environment_->variables;
    for (const auto& [name, value] : launch.env) spec.env[name] = value;
    spec.args = launch.args;
    spec.working_dir = environment_->home;
    const std::string search_path = spec.env["PATH"];
    const auto program = find_executable(launch.command, search_path);
    if (launch.command.empty() || !program) {
        return Made::failure(launch.command.empty() ? "No command is configured"
                                                    : "Command not found: " + launch.command +
                                                          " (searched PATH: " + search_path + ")");
    }
    spec.program = *program;
    return Made::success(std::make_shared<StdioTransport>(io_, options_, groups_, std::move(spec)));
}

void ServerSupervisor::retire(Managed& server, const std::map<pid_t, std::vector<ProcessIdentity>>& strays) {
    server.restart_timer.reset();
    if (!server.process) return;
    auto process = std::move(server.process);
    retiring_.emplace(server.launch_id, process);
    const auto found = strays.find(process->pid());
    process->stop(found == strays.end() ? std::vector<ProcessIdentity>{} : found->second);
}

ServerSupervisor::Managed* ServerSupervisor::current(const std::string& id, std::uint64_t launch) {
    const auto found = servers_.find(id);
    if (found == servers_.end() || found->second->launch_id != launch || !found->second->process)
        return nullptr;
    return found->second.get();
}

void ServerSupervisor::on_running(const std::string& id, std::uint64_t launch) {
    Managed* server = current(id, launch);
    if (!server) return;
    server->status = "RUNNING";
    server->running_since = now_ms();
    server->last_error = nullptr;
    set_tools(*server, server->process->tools());
    server->server_info = server->process->server_info();
    log_line(id, "info", "Running with " + std::to_string(server->tools.size()) + " tools");
    schedule_publish();
    offers_changed(id);
}

void ServerSupervisor::on_tools_listed(const std::string& id, std::uint64_t launch) {
    Managed* server = current(id, launch);
    if (!server) return;
    set_tools(*server, server->process->tools());
    log_line(id, "info", "Tools changed: now " + std::to_string(server->tools.size()));
    schedule_publish();
    offers_changed(id);
}

void ServerSupervisor::on_features_listed(const std::string& id, std::uint64_t launch) {
    Managed* server = current(id, launch);
    if (!server) return;
    server->prompts = server->process->listed(McpClient::ListKind::kPrompts);
    server->resources = server->process->listed(McpClient::ListKind::kResources);
    server->resource_templates = server->process->listed(McpClient::ListKind::kResourceTemplates);
    for (const auto& listener : features_listeners_) listener();
    if (hooks_.publish_features) hooks_.publish_features(id);
}

void ServerSupervisor::on_failed(const std::string& id, std::uint64_t launch, const std::string& reason) {
    Managed* server = current(id, launch);
    if (!server) return;
    server->failed = true;
    const bool had_tools = server->status == "RUNNING";
    log_line(id, "error", reason);
    set_error(*server, "ERROR", error_record(reason, server->process.get(), nullptr));
    const pid_t group = server->process->pid();
    auto strays = group > 0 ? descendants_by_group({group}) : std::map<pid_t, std::vector<ProcessIdentity>>{};
    server->process->stop(std::move(strays[group]));
    if (had_tools) offers_changed(id);
}

void ServerSupervisor::on_exit(const std::string& id, std::uint64_t launch, const ExitStatus& status) {
    if (const auto retired = retiring_.find(launch); retired != retiring_.end()) {
        const auto process = std::move(retired->second);
        retiring_.erase(retired);
        log_line(id, "info", "Stopped (" + describe_exit(status) + ")");
        const auto found = servers_.find(id);
        if (found == servers_.end()) {
            journal_.forget(id);  // removed: its lines were for the links that were there
        } else if (found->second->start_when_stopped && !shutting_down_) {
            start(id);
        }
        check_stopped();
        return;
    }
    Managed* server = current(id, launch);
    if (!server) return;
    const auto process = std::move(server->process);
    const bool was_running = server->status == "RUNNING";
    const std::string how = !status.ended.empty() ? status.ended
                            : status.signal       ? "Killed by " + describe_exit(status)
                                                  : "Exited with " + describe_exit(status);
    if (server->failed) {
        log_line(id, "info", how);
        return;
    }
    if (!was_running) {
        std::string message = how + " while starting";
        if (process->non_mcp_output())
            message += "; its output is not MCP: \"" + *process->non_mcp_output() + "\"";
        log_line(id, "error", message);
        set_error(*server, "ERROR", error_record(message, process.get(), &status));
        return;
    }
    log_line(id, "error", how + " unexpectedly");
    set_error(*server, "CRASHED", error_record(how + " unexpectedly", process.get(), &status));
    offers_changed(id);
    schedule_restart(id);
}

void ServerSupervisor::schedule_restart(const std::string& id) {
    Managed& server = *servers_.at(id);
    const auto now = std::chrono::steady_clock::now();
    while (!server.restarts.empty() && now - server.restarts.front() > options_.restart_window) {
        server.restarts.pop_front();
    }
    if (static_cast<int>(server.restarts.size()) >= options_.max_restarts) {
        log_line(id, "error",
                 "Gave up after " + std::to_string(server.restarts.size()) + " restarts within " +
                     duration_text(options_.restart_window) +
                     "; change its configuration or refresh to try again");
        return;
    }
    auto delay = options_.restart_first_delay;
    for (std::size_t i = 0; i < server.restarts.size() && delay < options_.restart_max_delay; ++i) delay *= 2;
    delay = std::min(delay, options_.restart_max_delay);
    log_line(id, "info",
             "Restarting in " + duration_text(delay) + " (restart " +
                 std::to_string(server.restarts.size() + 1) + " of " + std::to_string(options_.max_restarts) +
                 ")");
    server.restart_timer = std::make_unique<boost::asio::steady_timer>(io_, delay);
    server.restart_timer->async_wait([this, id](const boost::system::error_code& error) {
        if (error || shutting_down_) return;
        const auto found = servers_.find(id);
        if (found == servers_.end() || found->second->process) return;
        found->second->restarts.push_back(std::chrono::steady_clock::now());
        ++found->second->restart_count;
        start(id);
    });
}

void ServerSupervisor::set_error(Managed& server, const std::string& status, Json last_error) {
    server.status = status;
    server.last_error = std::move(last_error);
    schedule_publish();
}

Json ServerSupervisor::error_record(const std::string& message, const McpClient* process,
                                    const ExitStatus* exit) const {
    Json error{{"message", message}};
    if (exit && exit->code) error["exitCode"] = *exit->code;
    if (exit && exit->signal) error["signal"] = describe_exit(*exit).substr(std::string("signal ").size());
    error["stderrTail"] = process ? bounded_tail(process->stderr_tail()) : Json::array();
    error["at"] = now_ms();
    return error;
}

void ServerSupervisor::log_line(const std::string& id, const std::string& level, const std::string& message) {
    if (level == "error") {
        log_->error("MCP server {}: {}", id, message);
    } else if (level == "warning") {
        log_->warn("MCP server {}: {}", id, message);
    } else {
        log_->info("MCP server {}: {}", id, message);
    }
    add_log(id, Json{{"logger", "supervisor"}, {"type", "log"}, {"level", level}, {"message", message}});
}

void ServerSupervisor::add_log(const std::string& id, Json payload) {
    Json entry{{"server_id", id}};
    for (auto& [key, value] : payload.items()) entry[key] = std::move(value);
    const LogEntry& stored = journal_.append(id, std::move(entry));
    if (hooks_.publish_log) hooks_.publish_log(stored);
}

// A push carries the whole record (thousands of servers make it hundreds of KiB): it goes once the
// changes pause, and at the latest push_max_delay after the first one it carries.
void ServerSupervisor::schedule_publish() {
    if (shutting_down_) return;
    last_change_ = std::chrono::steady_clock::now();
    if (publish_pending_) return;
    publish_pending_ = true;
    first_change_ = last_change_;
    wait_to_publish(options_.push_coalescing);
}

void ServerSupervisor::wait_to_publish(std::chrono::steady_clock::duration delay) {
    publish_timer_.expires_after(delay);
    publish_timer_.async_wait([this](const boost::system::error_code& error) {
        if (error) {
            publish_pending_ = false;
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        const auto due =
            std::min(last_change_ + options_.push_coalescing, first_change_ + options_.push_max_delay);
        if (now < due) {
            wait_to_publish(due - now);
            return;
        }
        publish_pending_ = false;
        if (hooks_.publish_config) hooks_.publish_config();
    });
}

void ServerSupervisor::set_tools(Managed& server, std::vector<Json> tools) {
    if (tools.empty()) {
        // A server that stops running offers nothing until it is listed again.
        server.prompts.clear();
        server.resources.clear();
        server.resource_templates.clear();
    }
    server.tools = std::move(tools);
    server.listed_tools = record_tools(server.tools);
    server.listed_bytes = json_bytes(server.listed_tools);
}

void ServerSupervisor::tools_changed() {
    for (const auto& listener : tools_listeners_) listener();
}

void ServerSupervisor::offers_changed(const std::string& id) {
    tools_changed();
    if (hooks_.publish_features) hooks_.publish_features(id);
}

void ServerSupervisor::decorate(Json& record) const {
    const auto installed = record.find("installedMCPs");
    if (installed == record.end() || !installed->is_object()) return;
    std::size_t budget = kRuntimeFieldsBudget;
    for (auto& [id, entry] : installed->items()) {
        if (!entry.is_object()) continue;
        if (id == kBuiltinId) {
            entry["status"] = "RUNNING";
            entry["tools"] = gateway::builtin_server_tools().tools;
            continue;
        }
        const auto found = servers_.find(id);
        if (found == servers_.end()) continue;
        const Managed& server = *found->second;
        entry["status"] = server.status;
        entry["restartCount"] = server.restart_count;
        if (server.status == "RUNNING") {
            entry["runningSince"] = server.running_since;
        } else {
            entry.erase("runningSince");
        }
        if (server.status == "RUNNING" || !server.tools.empty()) {
            // Past the budget a server is shown without its tools; they still serve /mcp.
            const bool fits = server.listed_bytes <= budget;
            entry["tools"] = fits ? server.listed_tools : Json::array();
            if (fits) budget -= server.listed_bytes;
        }
        const std::size_t info_bytes = server.server_info.empty() ? 0 : json_bytes(server.server_info);
        if (info_bytes > 0 && info_bytes <= budget) {
            entry["serverInfo"] = server.server_info;
            budget -= info_bytes;
        } else {
            entry.erase("serverInfo");
        }
        if (server.last_error.is_null()) {
            entry.erase("lastError");
            continue;
        }
        Json last_error = server.last_error;
        const std::size_t error_bytes = json_bytes(last_error);
        if (error_bytes <= budget) {
            budget -= error_bytes;
        } else {
            last_error["stderrTail"] = Json::array();
        }
        entry["lastError"] = std::move(last_error);
    }
}

void ServerSupervisor::stop_all(std::function<void()> done) {
    shutting_down_ = true;
    stopped_ = std::move(done);
    quiet_timer_.cancel();
    publish_timer_.cancel();
    start_timer_.cancel();
    std::set<pid_t> groups;
    for (const auto& [id, server] : servers_) {
        if (server->process && server->process->pid() > 0) groups.insert(server->process->pid());
    }
    const auto strays = descendants_by_group(groups);
    for (auto& [id, server] : servers_) retire(*server, strays);
    check_stopped();
}

void ServerSupervisor::check_stopped() {
    if (!shutting_down_ || !retiring_.empty() || !stopped_) return;
    boost::asio::post(io_, std::exchange(stopped_, nullptr));
}

std::vector<gateway::ServerTools> ServerSupervisor::running_tools() const {
    std::vector<gateway::ServerTools> running;
    for (const auto& [id, server] : servers_) {
        if (server->status != "RUNNING" || !server->process) continue;
        const auto switched_off = switched_off_.find(id);
        running.push_back({id,
                           switched_off == switched_off_.end()
                               ? server->tools
                               : gateway::switched_on(server->tools, switched_off->second),
                           server->prompts, server->resources, server->resource_templates});
    }
    return running;
}

McpClient* ServerSupervisor::running_process(const std::string& id) const {
    const auto found = servers_.find(id);
    if (found == servers_.end() || found->second->status != "RUNNING" || !found->second->process)
        return nullptr;
    return found->second->process.get();
}

gateway::CancelCall ServerSupervisor::answer_not_running(const std::string& id, gateway::DoneHandler done) {
    const auto found = servers_.find(id);
    const std::string status = found == servers_.end() ? "not running" : found->second->status;
    boost::asio::post(io_, [done = std::move(done),
                            message = "Server " + id + " is " +
                                      (status == "not running" ? status : "not running (" + status + ")")] {
        done(gateway::ToolOutcome::failure(jsonrpc_code::kPeerClosed, message));
    });
    return [] {};
}

std::optional<Json> ServerSupervisor::features(const std::string& id) const {
    const auto as_list = [](const std::vector<Json>& entries) { return Json(entries); };
    if (id == kBuiltinId) {
        return Json{{"serverStatus", "RUNNING"},
                    {"tools", as_list(gateway::builtin_server_tools().tools)},
                    {"prompts", Json::array()},
                    {"resources", Json::array()},
                    {"resourceTemplates", Json::array()}};
    }
    const auto found = servers_.find(id);
    if (found == servers_.end()) return std::nullopt;
    const Managed& server = *found->second;
    const bool running = server.status == "RUNNING" && server.process;
    const std::vector<Json> none;
    return Json{{"serverStatus", server.status},
                {"tools", as_list(running ? server.tools : none)},
                {"prompts", as_list(running ? server.prompts : none)},
                {"resources", as_list(running ? server.resources : none)},
                {"resourceTemplates", as_list(running ? server.resource_templates : none)}};
}

gateway::CancelCall ServerSupervisor::call_tool(gateway::ToolCall call, gateway::ProgressHandler on_progress,
                                                gateway::DoneHandler done) {
    auto* process = running_process(call.server_id);
    if (!process) return answer_not_running(call.server_id, std::move(done));
    return process->call_tool(call.tool, std::move(call.arguments), call.wants_progress,
                              std::move(on_progress), std::move(done));
}

void ServerSupervisor::on_tools_changed(std::function<void()> changed) {
    tools_listeners_.push_back(std::move(changed));
}

void ServerSupervisor::on_features_changed(std::function<void()> changed) {
    features_listeners_.push_back(std::move(changed));
}

std::optional<gateway::ServerFacts> ServerSupervisor::server_facts(const std::string& server_id) const {
    const auto* process = running_process(server_id);
    if (!process) return std::nullopt;
    return process->facts();
}

gateway::CancelCall ServerSupervisor::forward(gateway::ServerRequest request,
                                              gateway::ProgressHandler on_progress,
                                              gateway::DoneHandler done) {
    auto* process = running_process(request.server_id);
    if (!process) return answer_not_running(request.server_id, std::move(done));
    return process->request(request.method, std::move(request.params), request.wants_progress,
                            std::move(on_progress), std::move(done));
}

void ServerSupervisor::on_client_request(
    std::function<void(gateway::ClientRequest request, gateway::DoneHandler answer)> ask) {
    ask_client_ = std::move(ask);
}

void ServerSupervisor::on_server_notification(
    std::function<void(const std::string& server_id, const Json& notification)> heard) {
    notification_listeners_.push_back(std::move(heard));
}

}  // namespace orbitdesk::agent::servers
